// The chip operations fed answers from the input: every read that turns a chip's answer into
// data (slots, boot information, efuse, NVDS, flash identifier, registers, flash dumps) and the
// efuse download with its hardware CRC polls, the OTP read (its length field and the copy of
// its data), and the efuse image files (size and CRC). What a read hands back must be the bytes
// the chip sent; a dump that fails leaves no file; no secret of an efuse image reaches the log;
// an image file of the wrong size, or a key image whose CRC does not match, writes nothing.
//
// Input: the operation, the product type, the flash (internal or external), a size byte, then
// the answers in the order the requests come: each a kind byte (bit 0 another type, bit 1 a
// wrong checksum, bit 2 no answer), a u16 length n (at most 1031) and n payload bytes, the
// result byte first. Requests past the last answer get none.
#include <glog/logging.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "command.h"
#include "connection.h"
#include "crc32.h"
#include "efusewriter.h"
#include "flashlayout.h"
#include "fuzzsupport.h"
#include "hextext.h"
#include "nvds.h"
#include "steppedclock.h"

namespace {

enum Op : uint8_t {
    kGetInfo,
    kGetImgInfo,
    kGetBootInfo,
    kGetBootInfoSector,
    kReadEfuse,
    kNvdsRead,
    kGetFlashId,
    kDump,
    kDumpToFile,
    kGetRegister,
    kDownloadEfuse,
    kReadOtp,
    kEfuseFile,
    kOpCount
};

constexpr int32_t kTypes[] = {0, 1, 2, 4};
constexpr uint32_t kFlashStart[] = {0x01000000, 0x00200000, 0x00200000, 0x00200000};
// Every line logged while an input runs, ERROR lines counted apart.
class LogText : public google::LogSink {
  public:
    void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
              const char* message, size_t length) override {
        text.append(message, length).push_back('\n');
        if (severity >= google::GLOG_ERROR) ++errors;
    }
    std::string text;
    int errors = 0;
};

struct Request {
    uint16_t type;
    std::vector<uint8_t> payload;
};

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A chip whose answers come from the script, one per request.
class ScriptLink : public Connection {
  public:
    ScriptLink(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    std::vector<Request> requests;
    std::vector<std::vector<uint8_t>> answers;  // the payloads handed back, by request

    int sendReq(uint8_t* frame, uint16_t length) override {
        // Every request is a well-formed frame that fits the chip's buffer.
        ZV_FUZZ_CHECK(length >= 8 && length <= cmdFrame::kBufferSize);
        ZV_FUZZ_CHECK(frame[0] == 'V' && frame[1] == 'K' && u16(frame + 4) + 8u == length);
        ZV_FUZZ_CHECK(verifyChecksum(frame, length) == 0);
        requests.push_back({u16(frame + 2), std::vector<uint8_t>(frame + 6, frame + length - 2)});
        answers.emplace_back();
        return 0;
    }

    int receiveRsp(uint8_t* buf, int* received) override {
        if (end_ - p_ < 3) return -1;
        const uint8_t kind = p_[0];
        const size_t n =
            std::min<size_t>({u16(p_ + 1), cmdFrame::kMaxPayload, size_t(end_ - p_ - 3)});
        const uint8_t* payload = p_ + 3;
        p_ += 3 + n;
        if ((kind & 4) != 0 || n == 0) return -1;
        const uint16_t type = uint16_t(requests.back().type + ((kind & 1) != 0 ? 1 : 0));
        buf[0] = 'V';
        buf[1] = 'K';
        zvPutU16(buf + 2, type);
        zvPutU16(buf + 4, uint16_t(n));
        std::memcpy(buf + 6, payload, n);
        fillChecksum(buf, uint32_t(n + 8));
        if ((kind & 2) != 0) buf[n + 7] ^= 0x5A;
        *received = int(n + 8);
        if ((kind & 3) == 0) answers.back().assign(payload, payload + n);
        return 0;
    }

    int receiveRsp4ExFlash(uint8_t* buf, int* received) override {
        return receiveRsp(buf, received);
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// The data bytes of the flash-read answers, in order: what a dump must hand back.
std::vector<uint8_t> dumpedBytes(const ScriptLink& link) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < link.requests.size(); ++i) {
        if (link.requests[i].type != CMD_READ_FLASH) continue;
        const size_t len = u16(&link.requests[i].payload[5]);
        const std::vector<uint8_t>& a = link.answers[i];
        ZV_FUZZ_CHECK(a.size() >= 7 + len);
        // Only the answer for this read: its address and length echoed.
        ZV_FUZZ_CHECK(zvGetU32(&a[1]) == zvGetU32(&link.requests[i].payload[1]));
        ZV_FUZZ_CHECK(u16(&a[5]) == len);
        out.insert(out.end(), a.begin() + 7, a.begin() + long(7 + len));
    }
    return out;
}

// The answer of the last request of a type.
const std::vector<uint8_t>& lastAnswer(const ScriptLink& link, uint16_t type) {
    for (size_t i = link.requests.size(); i-- > 0;) {
        if (link.requests[i].type == type) return link.answers[i];
    }
    ZV_FUZZ_CHECK(false);
    return link.answers.front();
}

// A key-information image with its CRC, keys that are easy to find in a log.
const std::vector<uint8_t>& keyInfoImage() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> b(kEfuseKeyInfoSize);
        for (size_t i = 4; i < b.size(); ++i) b[i] = uint8_t(0x3C + i * 7);
        uint32_t crc = 0xFFFFFFFF;
        Crc32 engine;
        engine.update(b.data() + 4, uint32_t(b.size() - 4), &crc);
        zvPutU32(b.data(), crc);
        return b;
    }();
    return image;
}

bool logsSecret(const std::string& log, const std::vector<uint8_t>& image) {
    // The ECC, firmware, HMAC and data keys: bytes 44 to 171.
    const uint8_t* keys = image.data() + 44;
    for (size_t at = 0; at + 8 <= 128; at += 8) {
        if (log.find(CommandHexText::bytesToHex(keys + at, 8)) != std::string::npos ||
            log.find(CommandHexText::bytesToHexColon(keys + at, 8)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// An efuse image file for kEfuseFile, from the size byte: the image's own size (0 mod 4), one
// byte short or over (1, 2), or the byte's value (3); a key image with one byte changed when
// bit 4 is set, at the place bits 5 to 7 name. Whether the image is one to write.
bool efuseFileOf(int type, uint32_t n, std::vector<uint8_t>* file) {
    const bool key = type == kEfuseTypeKeyInfo;
    *file = key ? keyInfoImage() : std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF};
    const size_t exact = file->size();
    const size_t sizes[] = {exact, exact - 1, exact + 1, n};
    file->resize(sizes[n % 4], 0x5A);
    bool whole = file->size() == exact;
    if (key && (n & 0x10) != 0 && !file->empty()) {
        (*file)[((n >> 5) * 23) % file->size()] ^= 0x01;
        whole = false;  // the CRC (or the data it covers) no longer matches
    }
    return whole;
}

struct Files {
    QTemporaryDir dir;
    QString keyInfo;
    Files() {
        keyInfo = dir.filePath("key.bin");
        QFile f(keyInfo);
        ZV_FUZZ_CHECK(f.open(QIODevice::WriteOnly));
        const std::vector<uint8_t>& b = keyInfoImage();
        f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::initLogging();
    // The dumps' percentages go to standard output; the fuzzer's own lines to standard error.
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    static LogText* log = [] {
        auto* sink = new LogText;
        google::AddLogSink(sink);
        return sink;
    }();
    static zvfuzz::SteppedClock clock;
    zv::setClockForTests(&clock);
    static Files* files = new Files;
    if (size < 4) return 0;
    const Op op = Op(data[0] % kOpCount);
    const size_t t = data[1] % 4;
    const FlashType::type flash = (data[2] & 1) != 0 ? FlashType::external : FlashType::internal;
    const uint32_t n = data[3];
    g_productType = kTypes[t];
    setFlashSize(kFlashStart[t], 1024);

    ScriptLink link(data + 4, size - 4);
    Command command;
    command.setConnection(&link);
    log->text.clear();
    log->errors = 0;
    int r = 0;
    switch (op) {
        case kGetInfo: {
            ChipInfo info;
            r = command.getInfo(info);
            break;
        }
        case kGetImgInfo: {
            ChipImage image;
            r = command.getImgInfo(image);
            if (r == 0) {
                ZV_FUZZ_CHECK(image.images.size() <= kImgSlotCount);
                for (const ImageInfo& info : image.images) {
                    ZV_FUZZ_CHECK(info.index >= 0 && info.index < int(kImgSlotCount));
                }
            }
            break;
        }
        case kGetBootInfo: {
            BootInfo info;
            r = command.getBootInfo(info);
            break;
        }
        case kGetBootInfoSector: {
            BootInfo info;
            r = command.getBootInfoSector(info);
            if (r == 0) ZV_FUZZ_CHECK(Command::isValidImage(info.bin_size, info.load_addr));
            break;
        }
        case kReadEfuse: {
            const int length = 4 * int(1 + n % 64);
            const int offset = 4 * int(data[2] >> 1);
            std::vector<uint8_t> buffer(size_t(length), 0xA5);
            r = command.readEfuse(offset, length, buffer.data());
            if (r == 0) {
                const std::vector<uint8_t>& a = lastAnswer(link, CMD_EFUSE);
                ZV_FUZZ_CHECK(a.size() >= 6 + size_t(length));
                ZV_FUZZ_CHECK(u16(&a[2]) == offset && u16(&a[4]) == length);
                ZV_FUZZ_CHECK(std::memcmp(buffer.data(), &a[6], size_t(length)) == 0);
            }
            break;
        }
        case kNvdsRead: {
            std::vector<uint8_t> dest(kNvdsRecordSize, 0xA5);
            uint16_t length = 0;
            r = nvdsRead(link, uint16_t(n), &length, dest.data());
            if (r == 0) {
                const std::vector<uint8_t>& a = lastAnswer(link, CMD_NVDS);
                ZV_FUZZ_CHECK(length <= kNvdsRecordSize && a.size() >= 6u + length);
                ZV_FUZZ_CHECK(a[1] == 1 && u16(&a[2]) == uint16_t(n));  // this tag's answer
                ZV_FUZZ_CHECK(std::memcmp(dest.data(), &a[6], length) == 0);
            }
            break;
        }
        case kGetFlashId: {
            std::string id;
            uint32_t kb = 1024;
            r = command.getFlashId(id, kb, flash);
            if (r == 0) {
                const std::vector<uint8_t>& a = lastAnswer(link, CMD_GET_FLASH_ID);
                char text[16];
                std::snprintf(text, sizeof text, "%06X", zvGetU32(&a[1]));
                ZV_FUZZ_CHECK(id == text);
            }
            break;
        }
        case kDump: {
            const uint32_t bytes = n * 13;
            std::vector<uint8_t> dest(bytes);
            r = command.dumpFlash(kFlashStart[t], bytes, flash, dest.data());
            if (r == 0) ZV_FUZZ_CHECK(dumpedBytes(link) == dest);
            break;
        }
        case kDumpToFile: {
            const uint32_t bytes = n * 13;
            const QString path = files->dir.filePath("dump.bin");
            QFile::remove(path);
            r = command.dumpFlashToFile(kFlashStart[t], bytes, flash, path);
            QFile file(path);
            if (r != 0) {
                ZV_FUZZ_CHECK(!file.exists());
            } else {
                ZV_FUZZ_CHECK(file.open(QIODevice::ReadOnly));
                const QByteArray got = file.readAll();
                const std::vector<uint8_t> want = dumpedBytes(link);
                ZV_FUZZ_CHECK(std::vector<uint8_t>(got.begin(), got.end()) == want);
            }
            // Nothing else is left in the directory.
            ZV_FUZZ_CHECK(QDir(files->dir.path()).entryList(QDir::Files).size() ==
                          (r == 0 ? 2 : 1));
            break;
        }
        case kGetRegister: {
            uint32_t value = 0;
            r = command.getRegisterValue(0x40000000u + n * 4, &value);
            if (r == 0) ZV_FUZZ_CHECK(value == zvGetU32(&lastAnswer(link, CMD_REGISTER)[1]));
            break;
        }
        case kDownloadEfuse:
            r = command.downloadEfuse(files->keyInfo, kEfuseTypeKeyInfo, data[2] % 3);
            ZV_FUZZ_CHECK(!logsSecret(log->text, keyInfoImage()));
            break;
        case kReadOtp: {
            uint32_t length = 4 * n + (data[2] >> 1);
            const uint32_t asked = length;
            // As large as the callers' buffers: one transfer.
            std::vector<uint8_t> dest(kOtpMaxTransfer, 0xA5);
            const bool ok = command.readOTP(0x00010000u + n * 16, &length, dest.data());
            r = ok ? 0 : -1;
            if (ok) {
                // The answer: result, the request's echo, the length (u16 at 5), the data.
                const std::vector<uint8_t>& a = lastAnswer(link, CMD_OTP);
                ZV_FUZZ_CHECK(a.size() >= 7 && length == u16(&a[5]));
                ZV_FUZZ_CHECK(length <= kOtpMaxTransfer && a.size() >= 7 + size_t(length));
                ZV_FUZZ_CHECK(std::memcmp(dest.data(), &a[7], length) == 0);
                for (size_t i = length; i < dest.size(); ++i) ZV_FUZZ_CHECK(dest[i] == 0xA5);
            }
            ZV_FUZZ_CHECK(link.requests.size() <= 1);
            if (!link.requests.empty()) {
                const std::vector<uint8_t>& q = link.requests[0].payload;
                ZV_FUZZ_CHECK(q.size() == 7 && u16(&q[5]) == std::min(asked, kOtpMaxTransfer));
            }
            break;
        }
        case kEfuseFile: {
            const int type = (data[2] & 1) != 0 ? kEfuseTypeModeControl : kEfuseTypeKeyInfo;
            std::vector<uint8_t> image;
            const bool whole = efuseFileOf(type, n, &image);
            const QString path = files->dir.filePath("image.bin");
            {
                QFile f(path);
                ZV_FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(reinterpret_cast<const char*>(image.data()), qint64(image.size()));
            }
            r = command.downloadEfuse(path, type, (data[2] >> 1) % 3);
            if (!whole) {
                ZV_FUZZ_CHECK(r != 0);
                // Not one efuse write went out (reads of the efuse may have).
                for (const Request& q : link.requests) {
                    ZV_FUZZ_CHECK(q.type != CMD_EFUSE || q.payload.empty() || q.payload[0] != 0);
                }
            }
            if (type == kEfuseTypeKeyInfo) ZV_FUZZ_CHECK(!logsSecret(log->text, keyInfoImage()));
            QFile::remove(path);
            break;
        }
        case kOpCount:
            break;
    }
    ZV_FUZZ_CHECK(r <= 0);
    // A failure says why; the efuse read alone leaves its line to its callers, and a boot
    // record that names no valid image is the chip's state, not a broken answer.
    const bool noBootInfo = (op == kGetBootInfo || op == kGetBootInfoSector) &&
                            log->text.find("no data in boot info sector\n") != std::string::npos;
    // An OTP read that fails says so at INFO only; its callers report it.
    if (r != 0 && op != kReadEfuse && op != kReadOtp && !noBootInfo) {
        ZV_FUZZ_CHECK(log->errors > 0);
    }
    g_productType = kProductTypeNone;
    return 0;
}
