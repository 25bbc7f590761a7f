// The RPC service with the simulated chip: raw message bytes through the service's processor,
// protocol limits and handler, whose probe reaches a TolvarII chip through the stand-in probe
// library in this process (type file present). Each input starts from blank flash, efuse and
// OTP and the files it may name (app.bin, app.hex, data.bin, key.bin, mode.bin) in the
// harness's directory; the rest of the chip (registers, NVDS area, external flash) carries
// over from input to input.
// A call may succeed here; none may crash, hang or throw past the connection, and what a call
// reports as done must be so in the chip's own state: the efuse bits written (by register or
// from an image file, at its area), the flash erased or holding the file, a firmware image in a
// slot and its bytes at the slot's address, the slot table as the flash holds it, a dump or
// efuse dump holding the chip's bytes, OTP written and read as its store holds it, an NVDS
// record read back as the same batch wrote it.
//
// Input: the bytes a client sends on one connection (binary protocol, one or more messages).
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crc32.h"
#include "flashlayout.h"
#include "fuzzsupport.h"
#include "imagerecords.h"
#include "jlinkmailbox.h"
#include "rpcservice.h"

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ZV_FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
}

constexpr uint32_t kLoad = 0x00202000;  // in TolvarII's flash, past the system area

// A small application as a firmware build leaves it: vector table, code-like bytes, the
// application information at its offset.
QByteArray appImage() {
    QByteArray b(2048, '\0');
    for (int i = 8; i < b.size(); ++i) b[i] = char(i * 7 + 3);
    const uint32_t vectors[] = {kLoad + 0x8000, kLoad + 0x101};
    std::memcpy(b.data(), vectors, sizeof vectors);
    AppInfo info{};
    info.magic = kAppInfoMagic;
    info.info_word1 = 0x00010002;
    info.info_word2 = 0x20261231;
    info.load_addr = kLoad;
    info.run_addr = kLoad + 0x100;
    info.check_sum =
        info.magic + info.info_word1 + info.info_word2 + info.load_addr + info.run_addr;
    info.boot_flag0 = 1;
    info.boot_flag2 = 3;
    std::memcpy(info.comments, "fuzz", 4);
    std::memcpy(b.data() + kAppInfoOffset, &info, sizeof info);
    return b;
}

// The same image as Intel hex records of 16 bytes.
QByteArray hexOf(const QByteArray& image, uint32_t load) {
    QByteArray hex;
    const auto record = [&hex](uint8_t type, uint16_t addr, const QByteArray& bytes) {
        QByteArray r;
        r.append(char(bytes.size())).append(char(addr >> 8)).append(char(addr & 0xFF));
        r.append(char(type)).append(bytes);
        uint8_t sum = 0;
        for (const char c : r) sum = uint8_t(sum + uint8_t(c));
        r.append(char(uint8_t(0 - sum)));
        hex += ":" + r.toHex().toUpper() + "\n";
    };
    record(4, 0, QByteArray::fromHex(QByteArray::number(load >> 16, 16).rightJustified(4, '0')));
    for (int at = 0; at < image.size(); at += 16) {
        record(0, uint16_t((load + uint32_t(at)) & 0xFFFF), image.mid(at, 16));
    }
    record(1, 0, QByteArray());
    return hex;
}

QByteArray keyInfoImage() {
    QByteArray b(172, '\0');
    for (int i = 4; i < b.size(); ++i) b[i] = char(0x3C + i * 7);
    uint32_t crc = 0xFFFFFFFF;
    Crc32 engine;
    engine.update(reinterpret_cast<const uint8_t*>(b.constData()) + 4, 168, &crc);
    std::memcpy(b.data(), &crc, 4);
    return b;
}

std::string exeDir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    ZV_FUZZ_CHECK(n > 0);
    buf[n] = '\0';
    std::string path(buf);
    return path.substr(0, path.rfind('/'));
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

constexpr uint32_t kFlashBase = 0x00200000;
constexpr uint32_t kFlashSize = 1024 * 1024;

// The handler, each reported success held against the chip's state files.
class SimHandler : public zvfuzz::FuzzHandler {
  public:
    SimHandler(const QString& files, const QString& state)
        : FuzzHandler(files, true), state_(state) {}

    bool writeEfuse(int32_t offset, int32_t size, const std::string& data) override {
        const bool ok = FuzzHandler::writeEfuse(offset, size, data);
        if (ok) {
            const QByteArray efuse = store("efuse", 512, '\0');
            for (int32_t i = 0; i < size; ++i) {
                const uint8_t want = uint8_t(data[size_t(i)]);
                ZV_FUZZ_CHECK((uint8_t(efuse[offset + i]) & want) == want);
            }
        }
        return ok;
    }
    void dumpEfuse(std::string& _return) override {
        FuzzHandler::dumpEfuse(_return);
        if (_return.empty()) return;
        const QByteArray efuse = store("efuse", 512, '\0');
        ZV_FUZZ_CHECK(_return == efuse.left(int(_return.size())).toStdString());
    }
    bool eraseAllFlash(FlashType::type flash) override {
        const bool ok = FuzzHandler::eraseAllFlash(flash);
        if (ok && flash == FlashType::internal) ZV_FUZZ_CHECK(erased(0, kFlashSize));
        return ok;
    }
    bool erasePageFlash(int32_t startPage, int32_t endPage, FlashType::type flash) override {
        const bool ok = FuzzHandler::erasePageFlash(startPage, endPage, flash);
        if (ok && flash != FlashType::external) {
            ZV_FUZZ_CHECK(
                erased(uint32_t(startPage) * 4096, uint32_t(endPage - startPage + 1) * 4096));
        }
        return ok;
    }
    bool downloadFlash(const std::string& path, int32_t addr, FlashType::type flash) override {
        const bool ok = FuzzHandler::downloadFlash(path, addr, flash);
        if (ok && flash != FlashType::external) {
            const QByteArray file = readFile(QString::fromStdString(inside(path)));
            const auto a = uint32_t(addr);
            // Product types 1 and 4 take only the first 464 bytes of the boot-information area,
            // and only from its start: a file starting in the area skips the rest of it.
            uint32_t skipFrom = 0, skipTo = 0;
            if ((g_productType == 1 || g_productType == 4) && a >= g_bootInfoStartAddr &&
                a - g_bootInfoStartAddr < kBootInfoAreaSize) {
                skipFrom = a == g_bootInfoStartAddr ? 464 : 0;
                skipTo = kBootInfoAreaSize - (a - g_bootInfoStartAddr);
            }
            const auto n = uint32_t(file.size());
            skipTo = std::min(skipTo, n);
            skipFrom = std::min(skipFrom, skipTo);
            ZV_FUZZ_CHECK(skipTo - skipFrom < n);  // some byte reached the chip
            ZV_FUZZ_CHECK(flashBytes(a, skipFrom) == file.left(int(skipFrom)));
            ZV_FUZZ_CHECK(flashBytes(a + skipTo, n - skipTo) == file.mid(int(skipTo)));
        }
        return ok;
    }
    bool dumpFlash(int32_t addr, int32_t size, FlashType::type flash,
                   const std::string& path) override {
        const bool ok = FuzzHandler::dumpFlash(addr, size, flash, path);
        const QFileInfo out(QString::fromStdString(inside(path)));
        if (ok && flash != FlashType::external) {
            // A dump of nothing reads nothing, wherever it starts.
            const QByteArray want =
                size == 0 ? QByteArray() : flashBytes(uint32_t(addr), uint32_t(size));
            ZV_FUZZ_CHECK(readFile(out.filePath()) == want);
        }
        return ok;
    }

    bool downloadFirmware(const std::string& path) override {
        const bool ok = FuzzHandler::downloadFirmware(path);
        if (ok) {
            const QByteArray file = readFile(QString::fromStdString(inside(path)));
            const std::vector<ImageInfo> now = heldSlots();
            // Its slot is the one whose flash holds the start of the file.
            bool found = false;
            for (const ImageInfo& s : now) {
                const auto n = uint32_t(s.bin_size);
                found = found || (n <= uint32_t(file.size()) &&
                                  flashBytes(uint32_t(s.load_addr), n) == file.left(int(n)));
            }
            ZV_FUZZ_CHECK(found);
        }
        return ok;
    }
    void commitFirmware(std::vector<CommitEvent>& _return,
                        const std::vector<CommitEvent>& events) override {
        FuzzHandler::commitFirmware(_return, events);
        // The table a last "getimg" gives, as the flash holds it.
        if (!_return.empty() && _return.back().action == "getimg" && _return.back().result) {
            ZV_FUZZ_CHECK(sameSlots(_return.back().chipimg.images));
        }
    }
    void getFirmwareImg(ChipImage& _return) override {
        FuzzHandler::getFirmwareImg(_return);
        if (_return.result) ZV_FUZZ_CHECK(sameSlots(_return.images));
    }
    bool selectFirmwareImg(const ImageInfo& image) override {
        const bool ok = FuzzHandler::selectFirmwareImg(image);
        if (ok) tableReadsAsStored();
        return ok;
    }
    bool setFirmwareImg(const ImageInfo& image) override {
        const bool ok = FuzzHandler::setFirmwareImg(image);
        if (ok) tableReadsAsStored();
        return ok;
    }
    bool downloadEfuse(const std::string& path, EfuseType::type type,
                       EfuseArea::type area) override {
        const bool ok = FuzzHandler::downloadEfuse(path, type, area);
        if (ok && type != EfuseType::config) {
            // The key information at 0x154 (backup 0x64), the mode control at 0x150 (0x60).
            const QByteArray file = readFile(QString::fromStdString(inside(path)));
            const bool key = type == EfuseType::smt;
            ZV_FUZZ_CHECK(file.size() == (key ? 172 : 4));
            const QByteArray efuse = store("efuse", 512, '\0');
            for (const int at : {area != EfuseArea::backup ? (key ? 0x154 : 0x150) : -1,
                                 area != EfuseArea::main ? (key ? 0x64 : 0x60) : -1}) {
                if (at < 0) continue;
                for (int i = 0; i < file.size(); ++i) {
                    ZV_FUZZ_CHECK((efuse[at + i] & file[i]) == file[i]);
                }
            }
        }
        return ok;
    }
    void otpOperate(std::vector<OTPInfo>& _return, const std::vector<OTPInfo>& infos) override {
        FuzzHandler::otpOperate(_return, infos);
        if (_return.size() != infos.size()) return;
        const QByteArray otp = store("otp", 64 * 1024, '\xff');
        for (size_t i = 0; i < _return.size(); ++i) {
            const OTPInfo& r = _return[i];
            const uint32_t at = uint32_t(infos[i].startAddr) & 0xFFFF;
            const auto n = uint32_t(infos[i].size);
            if (!r.status || (infos[i].operation != 0 && infos[i].operation != 1) ||
                at + uint64_t(n) > 0x10000 || touchedLater(infos, i, at, n)) {
                continue;
            }
            const QByteArray held = otp.mid(int(at), int(n));
            if (infos[i].operation == 1) {
                ZV_FUZZ_CHECK(r.readValue == held.toHex().toUpper().toStdString());
            } else {
                // The value's pairs of hex digits (another character counts as 0), zeros past
                // its end; OTP bits are only cleared: what it holds has no bit the write lacked.
                const std::string& text = infos[i].writeValue;
                std::vector<uint8_t> want(n, 0);
                for (size_t k = 0; k < n && 2 * k + 1 < text.size(); ++k) {
                    want[k] = uint8_t(hexValue(text[2 * k]) << 4 | hexValue(text[2 * k + 1]));
                }
                for (uint32_t k = 0; k < n; ++k)
                    ZV_FUZZ_CHECK((uint8_t(held[k]) & ~want[k] & 0xFF) == 0);
            }
        }
    }
    void nvds(std::vector<NVDSInfo>& _return, const std::vector<NVDSInfo>& infos) override {
        FuzzHandler::nvds(_return, infos);
        if (_return.size() != infos.size()) return;
        // What this batch wrote and erased; a read of such a tag gives that, or nothing.
        std::map<int32_t, std::string> known;
        for (size_t i = 0; i < _return.size(); ++i) {
            if (!_return[i].status) continue;
            const int32_t tag = infos[i].tagID;
            const auto it = known.find(tag);
            if (infos[i].operation == 3) {
                known.clear();  // another area
            } else if (infos[i].operation == 0) {
                // The size's bytes of the value as the handler converts it.
                const std::string& text = infos[i].value;
                QByteArray bytes(std::max(0, infos[i].size), '\0');
                for (int k = 0; k < bytes.size() && 2 * size_t(k) + 1 < text.size(); ++k) {
                    bytes[k] = char(hexValue(text[2 * size_t(k)]) << 4 |
                                    hexValue(text[2 * size_t(k) + 1]));
                }
                known[tag] = bytes.toHex().toUpper().toStdString();
            } else if (infos[i].operation == 2) {
                known[tag] = "erased";
            } else if (infos[i].operation == 1 && it != known.end()) {
                ZV_FUZZ_CHECK(it->second != "erased");
                ZV_FUZZ_CHECK(_return[i].value == it->second);
            }
        }
    }

  private:
    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    }
    // Whether a later operation of the batch reaches into [at, at + n) of the OTP.
    static bool touchedLater(const std::vector<OTPInfo>& infos, size_t i, uint32_t at, uint32_t n) {
        for (size_t k = i + 1; k < infos.size(); ++k) {
            if (infos[k].operation == 1) continue;
            // An erase is not read here: it may reach anywhere.
            if (infos[k].operation != 0) return true;
            const uint32_t a = uint32_t(infos[k].startAddr) & 0xFFFF;
            if (a < at + n && at < a + uint64_t(uint32_t(infos[k].size))) return true;
        }
        return false;
    }
    // The image slots as the flash holds them: ten records of 40 bytes from the flash start +
    // 64, each in use when it starts with "VK".
    std::vector<ImageInfo> heldSlots() const {
        std::vector<ImageInfo> out;
        const QByteArray area = flashBytes(kFlashBase + 64, 10 * 40);
        for (int i = 0; i < 10; ++i) {
            const auto* r = reinterpret_cast<const uint8_t*>(area.constData()) + 40 * i;
            if (r[0] != 'V' || r[1] != 'K') continue;
            const auto word = [r](int at) {
                return int32_t(uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 |
                               uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 24);
            };
            ImageInfo info;
            info.index = i;
            info.bin_size = word(4);
            info.load_addr = word(12);
            info.run_addr = word(16);
            out.push_back(info);
        }
        return out;
    }
    // Each image of a table is a slot in use, as the flash holds it (a slot whose size or
    // address is out of range is left out of a table).
    bool sameSlots(const std::vector<ImageInfo>& images) const {
        const std::vector<ImageInfo> held = heldSlots();
        int last = -1;
        for (const ImageInfo& image : images) {
            if (image.index <= last) return false;
            last = image.index;
            const auto s = std::find_if(held.begin(), held.end(),
                                        [&](const ImageInfo& h) { return h.index == image.index; });
            if (s == held.end() || s->load_addr != image.load_addr ||
                s->bin_size != image.bin_size || s->run_addr != image.run_addr) {
                return false;
            }
        }
        return true;
    }
    void tableReadsAsStored() {
        ChipImage table;
        FuzzHandler::getFirmwareImg(table);
        if (table.result) ZV_FUZZ_CHECK(sameSlots(table.images));
    }

    // A store of the chip as the simulator keeps it; a store it has not made yet is blank.
    QByteArray store(const char* name, int size, char blank) const {
        const QByteArray b = readFile(state_ + "/" + name + ".img");
        return b.isEmpty() ? QByteArray(size, blank) : b;
    }
    QByteArray flashBytes(uint32_t addr, uint32_t size) const {
        if (size == 0) return QByteArray();
        if (addr < kFlashBase || uint64_t(addr) + size > uint64_t(kFlashBase) + kFlashSize) {
            return QByteArray("outside the flash");
        }
        return store("flash", int(kFlashSize), '\xff').mid(int(addr - kFlashBase), int(size));
    }
    bool erased(uint32_t offset, uint32_t size) const {
        return flashBytes(kFlashBase + offset, size) == QByteArray(int(size), '\xff');
    }

    QString state_;
};

// Overwrites a store of the simulated chip in place, if it has one yet; the simulator keeps its
// stores mapped, so that it sees the new bytes at once.
void blank(const QString& path, int size, char value) {
    QFile f(path);
    if (!f.exists()) return;
    ZV_FUZZ_CHECK(f.open(QIODevice::ReadWrite) && f.write(QByteArray(size, value)) == size);
}

struct Setup {
    QTemporaryDir dir;
    QString files;
    QString state;

    Setup() {
        files = dir.filePath("files");
        state = dir.filePath("chip");
        ZV_FUZZ_CHECK(QDir().mkpath(state));
        writeFile(state + "/chip.conf",
                  "chip = tolvar2\nflash_base = 0x00200000\nflash_kb = 1024\n"
                  "vector_catch_start = 1\n");
        ::setenv("ZV8XXX_SIM_STATE", state.toLocal8Bit().constData(), 1);
        // The DFU images and type files that the build wrote beside the harness.
        zvjlink::setAppDirForTests(QString::fromStdString(exeDir()));
    }

    // The chip's flash, efuse and OTP blank again (one chip for the whole run: a state
    // directory per input would map a new address space each time), and the files as they
    // were at the start: what an input wrote (a dump, a converted image) is gone.
    void reset() const {
        blank(state + "/flash.img", int(kFlashSize), '\xff');
        blank(state + "/efuse.img", 512, '\0');
        blank(state + "/otp.img", 64 * 1024, '\xff');
        QDir(files).removeRecursively();
        ZV_FUZZ_CHECK(QDir().mkpath(files));
        writeFile(files + "/app.bin", appImage());
        writeFile(files + "/data.bin", QByteArray(3000, '\x5a'));
        writeFile(files + "/key.bin", keyInfoImage());
        writeFile(files + "/mode.bin", QByteArray("\0\0\xff\xff", 4));
        writeFile(files + "/app.hex", hexOf(appImage(), kLoad));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::initLogging();
    // The dumps' and downloads' percentages go to standard output.
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    static zvfuzz::SteppedClock clock(50);
    zv::setClockForTests(&clock);
    static const zvfuzz::Layout layout;
    static Setup* setup = new Setup;
    layout.restore();
    setup->reset();
    auto handler = std::make_shared<SimHandler>(setup->files, setup->state);
    zvfuzz::serve(handler, data, size);
    return 0;
}
