// The programmer's firmware download: the checks of the image file before anything is sent
// (name, size, tail, load address, the boot, NVDS and chip images it must not overlap, a slot
// free), over a chip that answers every request well, against a reading of its own. A refused
// file sends no program request; a taken one sends its tail's record, every byte of the file
// in order from its load address, and the byte sum.
//
// Input: a flags byte (bits 0-1 the file name's suffix, bits 2-3 the chip's mode, bit 4 'V','K'
// put 48 bytes from the end, bit 5 the load address below put into that tail, bit 6 a secure
// tail put in: marker and 'V','K'), the number of slots in use (mod 11), for each one a u16
// load offset and a u16 size (from the flash start), a u16 load offset for the file, then the
// file.
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command.h"
#include "connection.h"
#include "flashlayout.h"
#include "fuzzsupport.h"

namespace {

constexpr uint32_t kStart = 0x01000000;
constexpr uint32_t kFlashKB = 16;  // boot area 8 KiB, firmware 4 KiB, NVDS 4 KiB
constexpr uint32_t kTail = 48;
constexpr uint32_t kSecureTail = 904;
constexpr uint32_t kMarkerBack = 856;
constexpr uint32_t kMarker = 0xDEADBEEF;
constexpr uint8_t kModes[] = {0, 1, 16, 2};
const char* const kNames[] = {"fw.bin", "fw.BIN", "fw.hex", "fw"};

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t(u16(p)) | uint32_t(u16(p + 2)) << 16; }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

struct Slot {
    uint32_t load, size;
};

struct Request {
    uint16_t type;
    std::vector<uint8_t> payload;
};

// A chip that answers every request with success; the slot table read with the slots given.
class Chip : public Connection {
  public:
    uint8_t mode = 0;
    std::vector<Slot> images;
    std::vector<Request> requests;

    int sendReq(uint8_t* frame, uint16_t length) override {
        ZV_FUZZ_CHECK(length >= 8 && verifyChecksum(frame, length) == 0);
        requests.push_back({u16(frame + 2), std::vector<uint8_t>(frame + 6, frame + length - 2)});
        return 0;
    }

    int receiveRsp(uint8_t* buf, int* received) override {
        const Request& q = requests.back();
        std::vector<uint8_t> a{RSP_SUCCESS};
        if (q.type == CMD_SYSTEM_CONFIG) {
            a.resize(8 + kImgSlotTableSize, 0xFF);
            a[1] = mode;
            std::memcpy(&a[2], &q.payload[1], 4);
            a[6] = uint8_t(kImgSlotTableSize);
            a[7] = uint8_t(kImgSlotTableSize >> 8);
            for (size_t i = 0; i < images.size(); ++i) {
                uint8_t* r = &a[8 + kImgInfoSize * i];
                std::memset(r, 0, kImgInfoSize);
                r[0] = 'V';
                r[1] = 'K';
                put32(r + 4, images[i].size);
                put32(r + 12, images[i].load);
            }
        }
        buf[0] = 'V';
        buf[1] = 'K';
        buf[2] = uint8_t(q.type);
        buf[3] = uint8_t(q.type >> 8);
        buf[4] = uint8_t(a.size());
        buf[5] = uint8_t(a.size() >> 8);
        std::memcpy(buf + 6, a.data(), a.size());
        fillChecksum(buf, uint32_t(a.size() + 8));
        *received = int(a.size() + 8);
        return 0;
    }

    int receiveRsp4ExFlash(uint8_t* buf, int* received) override {
        return receiveRsp(buf, received);
    }
};

bool vkAt(const std::vector<uint8_t>& f, size_t back) {
    return f.size() >= back && f[f.size() - back] == 'V' && f[f.size() - back + 1] == 'K';
}

bool overlaps(uint64_t s, uint64_t e, uint64_t a, uint64_t b) { return s <= b && a <= e; }

// What the download must do with the file: 0, -1 or -3; *tailBack is where its tail starts,
// counted back from the end.
int expected(const Chip& chip, const char* name, const std::vector<uint8_t>& f,
             uint32_t* tailBack) {
    const size_t n = f.size();
    const uint64_t flashEnd = kStart + kFlashKB * 1024 - 1;
    if (std::strcmp(name, "fw.bin") != 0) return -1;
    if (n > kFlashKB * 1024 + kSecureTail) return -3;
    if (!vkAt(f, kSecureTail) && !vkAt(f, kTail)) return -1;
    const uint64_t fwStart = kStart + 0x2000;
    size_t used = 0;
    for (const Slot& s : chip.images) {
        if (s.size != 0 && s.size < flashEnd - fwStart + 1 && fwStart <= s.load &&
            s.load <= flashEnd) {
            ++used;
        }
    }
    if (used >= kImgSlotCount) return -1;
    const bool marker = n >= kSecureTail && u32(&f[n - kMarkerBack]) == kMarker;
    if (marker && vkAt(f, kSecureTail)) {
        *tailBack = kSecureTail;
    } else if (vkAt(f, kTail)) {
        *tailBack = kTail;
    } else if (marker) {
        *tailBack = kSecureTail;
    } else {
        return -1;
    }
    const uint64_t load = u32(&f[n - *tailBack + 12]);
    if (load < kStart || load + n - 1 > flashEnd) return -3;
    const uint64_t end = load + n;
    if (overlaps(load, end, kStart, kStart + 0x1FFF)) return -1;
    if (overlaps(load, end, flashEnd - 0xFFF, flashEnd)) return -1;
    const uint64_t chipTail = (chip.mode == 0 || chip.mode == 1) ? kTail : kSecureTail;
    for (const Slot& s : chip.images) {
        if (!(s.size != 0 && s.size < flashEnd - fwStart + 1 && fwStart <= s.load &&
              s.load <= flashEnd)) {
            continue;
        }
        if (overlaps(load, end, s.load, uint64_t(s.load) + s.size + chipTail)) return -1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::initLogging();
    // The download's percentages go to standard output; the fuzzer's own lines to standard error.
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    static QTemporaryDir* dir = new QTemporaryDir;
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    Chip chip;
    chip.mode = kModes[(flags >> 2) & 3];
    const size_t inUse = data[1] % 11;
    size_t at = 2;
    for (size_t i = 0; i < inUse && at + 4 <= size; ++i, at += 4) {
        chip.images.push_back({kStart + u16(data + at), u16(data + at + 2)});
    }
    if (at + 2 > size) return 0;
    const uint32_t load = kStart + u16(data + at);
    at += 2;
    std::vector<uint8_t> file(data + at, data + size);
    const size_t n = file.size();
    if ((flags & 0x40) != 0 && n >= kSecureTail) {
        put32(&file[n - kMarkerBack], kMarker);
        file[n - kSecureTail] = 'V';
        file[n - kSecureTail + 1] = 'K';
    }
    if ((flags & 0x10) != 0 && n >= kTail) {
        file[n - kTail] = 'V';
        file[n - kTail + 1] = 'K';
    }
    if ((flags & 0x20) != 0 && n >= kTail) put32(&file[n - kTail + 12], load);

    const char* name = kNames[flags & 3];
    const QString path = dir->filePath(name);
    {
        QFile f(path);
        ZV_FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(file.data()), qint64(n));
    }
    setFlashSize(kStart, kFlashKB);
    Command command;
    command.setConnection(&chip);
    const int r = command.downloadFirmware(path);
    QFile::remove(path);

    uint32_t tailBack = 0;
    ZV_FUZZ_CHECK(r == expected(chip, name, file, &tailBack));
    std::vector<const Request*> program;
    for (const Request& q : chip.requests) {
        if (q.type == CMD_PROGRAM_START || q.type == CMD_PROGRAM_FLASH ||
            q.type == CMD_PROGRAM_END) {
            program.push_back(&q);
        }
    }
    if (r != 0) {
        ZV_FUZZ_CHECK(program.empty());
        return 0;
    }
    // The start with the tail's record, the file in chunks from its load address, the sum.
    ZV_FUZZ_CHECK(program.size() >= 3 && program.front()->type == CMD_PROGRAM_START);
    const std::vector<uint8_t>& start = program.front()->payload;
    ZV_FUZZ_CHECK(start.size() == 1 + kImgInfoSize && start[0] == 0);
    ZV_FUZZ_CHECK(std::equal(start.begin() + 1, start.end(), file.end() - long(tailBack)));
    const uint32_t fileLoad = u32(&file[n - tailBack + 12]);
    std::vector<uint8_t> sent;
    for (size_t i = 1; i + 1 < program.size(); ++i) {
        const std::vector<uint8_t>& q = program[i]->payload;
        ZV_FUZZ_CHECK(program[i]->type == CMD_PROGRAM_FLASH && q.size() >= 7 && q[0] == 1);
        ZV_FUZZ_CHECK(u32(&q[1]) == fileLoad + sent.size() && u16(&q[5]) + 7u == q.size());
        sent.insert(sent.end(), q.begin() + 7, q.end());
    }
    ZV_FUZZ_CHECK(sent == file);
    const std::vector<uint8_t>& end = program.back()->payload;
    uint32_t sum = 0;
    for (uint8_t b : file) sum += b;
    ZV_FUZZ_CHECK(program.back()->type == CMD_PROGRAM_END && end.size() == 5 && end[0] == 0);
    ZV_FUZZ_CHECK(u32(&end[1]) == sum);
    return 0;
}
