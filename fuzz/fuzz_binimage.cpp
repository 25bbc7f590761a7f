// The binary image checks: the one tail parse (secure, then plain), the application
// information and size checks, the output names and the converter that adds the tail. What
// the converter makes must read back as what it is.
//
// Input: one byte that picks the product type's memory map, one byte n and n bytes of the
// input's file name (UTF-8, up to 63), then the image.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "binfileoperate.h"
#include "fuzzsupport.h"
#include "imagetail.h"
#include "memorymaps.h"

namespace {

uint32_t byteSum(const QByteArray& bytes, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) sum += uint8_t(bytes[i]);
    return sum;
}

ImageTail tailOf(const QByteArray& bytes) {
    return parseImageTail(reinterpret_cast<const uint8_t*>(bytes.constData()),
                          size_t(bytes.size()));
}

// The tail parse on its own: what it found lies where it says, whole.
void checkTail(const uint8_t* image, size_t n) {
    const ImageTail tail = parseImageTail(image, n);
    if (!tail.found()) {
        ZV_FUZZ_CHECK(tail.size == 0);
        return;
    }
    ZV_FUZZ_CHECK(tail.size == (tail.secure() ? kSecureTailSize : kAfterbuildTailSize));
    ZV_FUZZ_CHECK(tail.size <= n);
    ZV_FUZZ_CHECK(std::memcmp(&tail.head, image + n - tail.size, sizeof tail.head) == 0);
    if (!tail.secure()) ZV_FUZZ_CHECK(tail.imgInfo().pattern == kImgInfoPattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    if (size < 2) return 0;
    const MemoryMap& map = zvfuzz::productMaps()[data[0] % zvfuzz::productMaps().size()];
    const size_t nameLen = data[1] % 64u;
    if (size < 2 + nameLen) return 0;
    const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), int(nameLen));
    const uint8_t* image = data + 2 + nameLen;
    const size_t n = size - 2 - nameLen;
    checkTail(image, n);

    const QByteArray bytes(reinterpret_cast<const char*>(image), int(n));
    kvBinFileOperate bin(map);
    ConvertResult result;
    BinConversion out;
    log.reset();
    if (!bin.convertImage(path, bytes, result, out)) {
        ZV_FUZZ_CHECK(out.outPath.isEmpty());
        ZV_FUZZ_CHECK(log.errors() > 0);
        return 0;
    }
    if (result.kind == kConvertKindRam) {
        ZV_FUZZ_CHECK(map.isInRamRange(result.loadAddr));
        ZV_FUZZ_CHECK(out.output == bytes);
        ZV_FUZZ_CHECK(out.outPath.endsWith("_ram.bin"));
        return 0;
    }
    ZV_FUZZ_CHECK(result.kind == kConvertKindFlash);
    ZV_FUZZ_CHECK(map.isInFlash(result.loadAddr));
    if (out.passThrough) {
        const ImageTail tail = tailOf(bytes);
        ZV_FUZZ_CHECK(out.outPath == path);
        ZV_FUZZ_CHECK(tail.found() && tail.imgInfo().pattern == kImgInfoPattern);
        ZV_FUZZ_CHECK(tail.imgInfo().load_addr == result.loadAddr);
        return 0;
    }

    // A new afterbuild image: the body padded to 16 bytes, then the tail that describes it.
    const int body = int((n + 15) / 16 * 16);
    ZV_FUZZ_CHECK(out.outPath.endsWith("_fw.bin"));
    ZV_FUZZ_CHECK(out.output.size() == body + int(kAfterbuildTailSize));
    ZV_FUZZ_CHECK(out.output.left(int(n)) == bytes);
    const ImageTail tail = tailOf(out.output);
    ZV_FUZZ_CHECK(tail.kind == ImageTailKind::kPlain);
    ZV_FUZZ_CHECK(tail.imgInfo().bin_size == uint32_t(body));
    ZV_FUZZ_CHECK(tail.imgInfo().check_sum == byteSum(out.output, body));
    ZV_FUZZ_CHECK(tail.imgInfo().load_addr == result.loadAddr);

    // Converted once more, it passes through as the same image.
    ConvertResult again;
    BinConversion second;
    ZV_FUZZ_CHECK(bin.convertImage(out.outPath, out.output, again, second));
    ZV_FUZZ_CHECK(second.passThrough && again.kind == kConvertKindFlash);
    ZV_FUZZ_CHECK(again.loadAddr == result.loadAddr);
    return 0;
}
