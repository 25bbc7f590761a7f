// The signing tool's firmware load, from a file and from memory, against a reading of its
// own: an image is taken when it holds a plain 48-byte tail, no secure tail, and fits the
// flash with the secure tail; a taken image gives the padded body length and a secure tail
// that starts with its tail, the marker, the version and the product id; a refused one leaves
// the image loaded before it as it was.
//
// Input: the flash size in KB (1 to 8, so that the bound is within reach), a flags byte (bit 0
// through a file, bit 1 a good image loaded first, bit 2 'V','K' put 48 bytes from the end,
// bit 3 the secure marker put 856 bytes from the end, bit 4 'V','K' 904 bytes from the end), two
// bytes of product id, then the image.
#include <QByteArray>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "flashlayout.h"
#include "fuzzsupport.h"
#include "fw_encrypt_signature.h"

namespace {

constexpr uint32_t kTail = 48;
constexpr uint32_t kMarkerBack = 856;
constexpr uint32_t kMarker = 0xDEADBEEF;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether the load must take the image.
bool takes(const std::string& image, uint64_t flashBytes) {
    const size_t n = image.size();
    if (n < kTail || n + kMarkerBack > flashBytes) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(image.data());
    auto vk = [b, n](size_t back) { return b[n - back] == 'V' && b[n - back + 1] == 'K'; };
    // A secure tail (its marker and pattern) is told apart before a plain one is looked for.
    const size_t secure = FwEncryptSignature::kSecureTailSize;
    if (n >= secure && le32(b + n - kMarkerBack) == kMarker && vk(secure)) return false;
    return vk(kTail);
}

// The secure tail a taken image starts.
void checkTaken(const FwEncryptSignature& signer, const std::string& image, uint16_t id) {
    const size_t n = image.size();
    ZV_FUZZ_CHECK(signer.bodyRegionLength() == ((n - kTail + 15) & ~size_t(15)));
    const uint8_t* t = signer.secureTail();
    ZV_FUZZ_CHECK(std::memcmp(t, image.data() + n - kTail, kTail) == 0);
    ZV_FUZZ_CHECK(le32(t + 48) == kMarker);
    ZV_FUZZ_CHECK(t[52] == 8 && t[53] == 0);
    ZV_FUZZ_CHECK(t[54] == uint8_t(id) && t[55] == uint8_t(id >> 8));
    for (size_t i = 56; i < FwEncryptSignature::kSecureTailSize; ++i) ZV_FUZZ_CHECK(t[i] == 0);
    // Nothing signed yet.
    ZV_FUZZ_CHECK(signer.output().empty());
}

bool load(FwEncryptSignature& signer, const std::string& image, bool viaFile,
          const std::string& path) {
    if (!viaFile) {
        return signer.LoadFirmwareImage(path, QByteArray(image.data(), int(image.size())));
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(image.data(), std::streamsize(image.size()));
        ZV_FUZZ_CHECK(bool(out));
    }
    return signer.LoadFirmware(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::initLogging();
    static QTemporaryDir* dir = new QTemporaryDir;
    if (size < 4) return 0;
    const uint32_t kb = 1 + data[0] % 8;
    const uint8_t flags = data[1];
    const uint16_t id = uint16_t(data[2] | data[3] << 8);
    std::string image(reinterpret_cast<const char*>(data + 4), size - 4);
    const size_t n = image.size();
    if ((flags & 4) != 0 && n >= kTail) {
        image[n - kTail] = 'V';
        image[n - kTail + 1] = 'K';
    }
    if ((flags & 8) != 0 && n >= FwEncryptSignature::kSecureTailSize) {
        for (int i = 0; i < 4; ++i) image[n - kMarkerBack + i] = char(kMarker >> (8 * i));
    }
    if ((flags & 16) != 0 && n >= FwEncryptSignature::kSecureTailSize) {
        image[n - FwEncryptSignature::kSecureTailSize] = 'V';
        image[n - FwEncryptSignature::kSecureTailSize + 1] = 'K';
    }
    setFlashSize(0x01000000, kb);
    const uint64_t flashBytes = uint64_t(kb) * 1024;
    const std::string path = dir->filePath("fw.bin").toStdString();

    FwEncryptSignature signer;
    ZV_FUZZ_CHECK(signer.SetProductId(id));
    // An earlier image: 16 body bytes and a tail of its own.
    std::string before(16 + kTail, '\x11');
    before[16] = 'V';
    before[17] = 'K';
    const bool loadedBefore = (flags & 2) != 0;
    if (loadedBefore) {
        ZV_FUZZ_CHECK(load(signer, before, false, path));
        checkTaken(signer, before, id);
    }

    const bool took = load(signer, image, (flags & 1) != 0, path);
    ZV_FUZZ_CHECK(took == takes(image, flashBytes));
    if (took) {
        checkTaken(signer, image, id);
    } else if (loadedBefore) {
        checkTaken(signer, before, id);
    }
    return 0;
}
