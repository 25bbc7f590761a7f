#include "hexfileoperate.h"

#include <glog/logging.h>

#include <QFile>
#include <array>
#include <cstring>

#include "fileio_p.h"
#include "flashlayout.h"
#include "imagerecords.h"

namespace {

constexpr uint8_t kNotHex = 0xFF;
// What a byte array can hold; a flat image in memory stops there.
constexpr uint64_t kMaxImageInMemory = 0x7FFFF000;

constexpr std::array<uint8_t, 256> makeHexTable() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = kNotHex;
    for (int i = 0; i < 10; ++i) t['0' + i] = uint8_t(i);
    for (int i = 0; i < 6; ++i) {
        t['a' + i] = uint8_t(10 + i);
        t['A' + i] = uint8_t(10 + i);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kHexValue = makeHexTable();

// Decodes one text line: hex digit pairs become bytes, every other character is skipped.
// More than kMaxLineBytes bytes, or a lone digit, make the line unusable.
class LineDecoder {
  public:
    // Feeds the characters [p, end) of the current line.
    void feed(const uint8_t* p, const uint8_t* end) {
        size_t n = n_;
        uint8_t hi = hi_;
        bool half = half_;
        for (; p < end; ++p) {
            const uint8_t v = kHexValue[*p];
            if (v == kNotHex) continue;
            if (!half) {
                hi = v;
                half = true;
                continue;
            }
            half = false;
            if (n < kvHexFileOperate::kMaxLineBytes) {
                bytes_[n++] = uint8_t(hi << 4 | v);
            } else {
                overflow_ = true;
            }
        }
        n_ = n;
        hi_ = hi;
        half_ = half;
    }
    int parse(kvHexFileOperate::HexRecord& record) const {
        if (half_ || overflow_) {
            record = kvHexFileOperate::HexRecord();
            return 1;
        }
        return kvHexFileOperate::parseHexRecord(record, bytes_, n_);
    }
    void reset() {
        n_ = 0;
        half_ = false;
        overflow_ = false;
    }

  private:
    uint8_t bytes_[kvHexFileOperate::kMaxLineBytes];
    size_t n_ = 0;
    uint8_t hi_ = 0;
    bool half_ = false;
    bool overflow_ = false;
};

// One conversion: the hex text in pieces of any size, record by record through
// processRecord, the flat image out through the writer.
class HexConversion {
  public:
    HexConversion(kvHexFileOperate& hex, HexBinWriter& writer) : hex_(hex), writer_(writer) {
        hex_.resetCounters();
    }

    // The characters [p, end). Null while the text converts, else the reason it does not.
    const char* feed(const uint8_t* p, const uint8_t* const end) {
        while (p < end) {
            const auto* nl = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p)));
            const uint8_t* const lineEnd = nl ? nl : end;
            if (lineEnd > p) {
                lineOpen_ = true;
                decoder_.feed(p, lineEnd);
            }
            if (nl == nullptr) break;
            if (const char* failure = endLine()) return failure;
            p = nl + 1;
        }
        return nullptr;
    }

    // The end of the text: the last line may lack its line end.
    const char* finish() { return lineOpen_ ? endLine() : nullptr; }

  private:
    const char* endLine() {
        lineOpen_ = false;
        const int parsed = decoder_.parse(record_);
        decoder_.reset();
        if (parsed != 0) return "check sum err,hex file err";
        const int r = hex_.processRecord(record_, writer_, segmentBase_, linearBase_, currentAddr_,
                                         gapTotal_);
        if (r != kvHexFileOperate::kRecordOk && r != kvHexFileOperate::kRecordEofChecked) {
            return "to bin fail,hex file data err";
        }
        return nullptr;
    }

    kvHexFileOperate& hex_;
    HexBinWriter& writer_;
    LineDecoder decoder_;
    kvHexFileOperate::HexRecord record_;
    uint32_t segmentBase_ = 0, linearBase_ = 0, currentAddr_ = 0, gapTotal_ = 0;
    bool lineOpen_ = false;  // characters seen since the last line end
};

}  // namespace

HexBinWriter::HexBinWriter(QByteArray* image) : image_(image) {}

void HexBinWriter::fill(uint32_t count, uint8_t value) {
    size_ += count;
    ok_ = ok_ && size_ <= kMaxImageInMemory;
    if (ok_) image_->append(int(count), char(value));
}

void HexBinWriter::append(const uint8_t* data, size_t len) {
    size_ += len;
    ok_ = ok_ && size_ <= kMaxImageInMemory;
    if (ok_) image_->append(reinterpret_cast<const char*>(data), int(len));
}

kvHexFileOperate::kvHexFileOperate(const MemoryMap& map) : map_(map) {}

kvHexFileOperate::~kvHexFileOperate() = default;

bool kvHexFileOperate::convertFile(QString& outPath, ConvertResult&, QString inputPath) {
    outPath.clear();
    const QString binPath = inputPath + g_suffixTempBin;
    const QString err = hexToBin(inputPath, binPath);
    if (!err.isEmpty()) {
        LOG(ERROR) << "hex to bin fail:" << qUtf8Printable(err);
        return false;
    }
    outPath = binPath;
    return true;
}

void kvHexFileOperate::warnOfLoadAddress(const QString& hexPath, const QByteArray& image) const {
    // The flat image starts at the first data address, and its application information says
    // where the image goes; when they differ the image lands at load_addr, not where the hex
    // file put it.
    const QByteArray info = image.mid(int(kAppInfoOffset), 16);
    if (info.size() != 16) return;
    const auto word = [&info](int at) {
        uint32_t v = 0;
        std::memcpy(&v, info.constData() + at, sizeof v);
        return v;
    };
    if (word(0) != kAppInfoMagic || word(12) == firstDataAddr_) return;
    LOG(WARNING) << "hex file " << qUtf8Printable(hexPath) << ": its first data address "
                 << hexAddress(firstDataAddr_) << " differs from the load_addr "
                 << hexAddress(word(12))
                 << " of its application information; the image is placed at load_addr";
}

void kvHexFileOperate::logWhereDataGoes() const {
    const uint32_t last = dataEnd_ > firstDataAddr_ ? uint32_t(dataEnd_ - 1) : firstDataAddr_;
    LOG(ERROR) << "hint: the data lies at " << hexAddress(firstDataAddr_) << "-" << hexAddress(last)
               << " (first in " << map_.regionOf(firstDataAddr_) << ", last in "
               << map_.regionOf(last)
               << "); it must lie wholly in the flash or wholly in one RAM range: "
               << map_.describe();
}

int kvHexFileOperate::parseHexRecord(HexRecord& record, const uint8_t* bytes, size_t n) {
    record = HexRecord();
    // Only a line that is exactly one record is read: nothing beyond its bytes, nothing
    // beyond data[].
    if (n < 5 || n > kMaxLineBytes || n != size_t(bytes[0]) + 5) return 1;
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < n; ++i) sum = uint8_t(sum + bytes[i]);
    const uint8_t expected = uint8_t(0x100 - sum);
    record.len = bytes[0];
    record.address = uint16_t(bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    std::memcpy(record.data, bytes + 4, record.len);
    record.checksum = bytes[4 + record.len];
    return record.checksum == expected ? 0 : 1;
}

void kvHexFileOperate::resetCounters() {
    dataRecordCount_ = 0;
    flashRecordCount_ = 0;
    ramRecordCount_ = 0;
    firstDataAddr_ = 0;
    dataEnd_ = 0;
}

int kvHexFileOperate::processRecord(const HexRecord& record, HexBinWriter& out,
                                    uint32_t& segmentBase, uint32_t& linearBase,
                                    uint32_t& currentAddr, uint32_t& gapTotal) {
    switch (record.type) {
        case kData:
            return processDataRecord(record, out, segmentBase, linearBase, currentAddr, gapTotal);
        case kEndOfFile:
            return checkEndOfFile(gapTotal);
        case kExtSegmentAddr:
            segmentBase = uint32_t(record.data[0] << 8 | record.data[1]) * 16u;
            linearBase = 0;
            return kRecordOk;
        case kExtLinearAddr:
            linearBase = uint32_t(record.data[0] << 8 | record.data[1]) << 16;
            segmentBase = 0;
            return kRecordOk;
        case kStartSegmentAddr:
        case kStartLinearAddr:
            return kRecordOk;
        default:
            return kRecordUnknownType;
    }
}

int kvHexFileOperate::processDataRecord(const HexRecord& record, HexBinWriter& out,
                                        uint32_t segmentBase, uint32_t linearBase,
                                        uint32_t& currentAddr, uint32_t& gapTotal) {
    ++dataRecordCount_;
    uint32_t addr = record.address;
    if (segmentBase != 0) {
        addr = record.address + segmentBase;
    } else if (linearBase != 0) {
        addr = record.address | linearBase;
    }
    if (map_.isInFlash(addr)) {
        ++flashRecordCount_;
    } else if (isInRamRange(addr)) {
        ++ramRecordCount_;
    }
    if (currentAddr == 0) currentAddr = addr;
    if (dataRecordCount_ == 1) firstDataAddr_ = addr;
    const uint32_t gap = addr - currentAddr;
    gapTotal += gap;
    if (gap > kMaxGap) {
        LOG(ERROR) << "skip bytes over than 10M bytes";
        LOG(ERROR) << "hint: the data spans two regions: " << hexAddress(firstDataAddr_) << "-"
                   << hexAddress(currentAddr - 1) << " in " << map_.regionOf(firstDataAddr_)
                   << ", then " << hexAddress(addr) << " in " << map_.regionOf(addr)
                   << "; make one hex file per region (" << map_.describe() << ")";
        return kRecordDataError;
    }
    // No image is larger than the largest memory of the chip: stop filling as soon as the
    // output passes it, whatever records may follow.
    const uint64_t needed = out.size() + gap + record.len;
    if (needed > outputLimit()) return refuseOverLimit(needed, uint64_t(addr) + record.len);
    out.fill(gap, 0xFF);
    out.append(record.data, record.len);
    currentAddr += gap + record.len;
    dataEnd_ = uint64_t(addr) + record.len;
    return kRecordOk;
}

// The range lines are said only where they are true; the limit line says what stopped the
// file.
int kvHexFileOperate::refuseOverLimit(uint64_t needed, uint64_t dataEnd) {
    if (dataRecordCount_ == ramRecordCount_) {
        LOG(ERROR) << "skip addr out of ram range";
    } else if (dataRecordCount_ == flashRecordCount_) {
        LOG(ERROR) << "skip addr out of flash range";
    }
    LOG(ERROR) << "flat image over the size limit: needs at least " << needed << " bytes, limit "
               << outputLimit() << " bytes";
    dataEnd_ = dataEnd;
    logWhereDataGoes();
    return kRecordDataError;
}

int kvHexFileOperate::checkEndOfFile(uint32_t gapTotal) const {
    if (dataRecordCount_ == flashRecordCount_) {
        if (gapTotal > map_.flashEnd - map_.flashStart) {
            LOG(ERROR) << "skip addr out of flash range";
            logWhereDataGoes();
            return kRecordDataError;
        }
        return kRecordEofChecked;
    }
    if (dataRecordCount_ == ramRecordCount_) {
        if (gapTotal > ramRangesSize()) {
            LOG(ERROR) << "skip addr out of ram range";
            logWhereDataGoes();
            return kRecordDataError;
        }
        return kRecordEofChecked;
    }
    LOG(ERROR) << "hex file data address not equal to flash address";
    logWhereDataGoes();
    return kRecordDataError;
}

QString kvHexFileOperate::hexToBin(const QString& hexPath, const QString& binPath,
                                   qint64 pieceSize) {
    if (!checkFileSuffix(hexPath, "hex")) return "file not exist";
    if (!zvfile::outputPathUsable(binPath)) return "open bin file fail " + binPath;
    QByteArray image;
    const QString err = hexFileToImage(hexPath, image, pieceSize);
    if (!err.isEmpty()) return err;
    switch (zvfile::writeWholeFile(binPath, image)) {
        case zvfile::WriteStatus::Ok:
            return QString();
        case zvfile::WriteStatus::CannotOpen:
            return "open bin file fail " + binPath;
        case zvfile::WriteStatus::WriteError:
            break;
    }
    return "write bin file fail " + binPath;
}

QString kvHexFileOperate::hexFileToImage(const QString& hexPath, QByteArray& image,
                                         qint64 pieceSize) {
    image.clear();
    if (!checkFileSuffix(hexPath, "hex")) return "file not exist";
    QFile input(hexPath);
    if (!input.open(QIODevice::ReadOnly)) return "open hex file fail";

    HexBinWriter writer(&image);
    HexConversion conversion(*this, writer);
    QByteArray chunk(int(qBound<qint64>(1, pieceSize, kReadPiece)), Qt::Uninitialized);
    const char* failure = nullptr;
    while (failure == nullptr) {
        const qint64 n = input.read(chunk.data(), chunk.size());
        if (n < 0) {
            failure = "read hex file fail";
            break;
        }
        if (n == 0) {
            failure = conversion.finish();
            break;
        }
        const auto* p = reinterpret_cast<const uint8_t*>(chunk.constData());
        failure = conversion.feed(p, p + n);
    }
    if (failure == nullptr && !writer.ok()) failure = "flat image too large";
    if (failure == nullptr) {
        warnOfLoadAddress(hexPath, image);
        return QString();
    }
    image.clear();
    return failure;
}

QString kvHexFileOperate::hexToBinBytes(const QByteArray& hexText, QByteArray& image) {
    image.clear();
    HexBinWriter writer(&image);
    HexConversion conversion(*this, writer);
    const auto* p = reinterpret_cast<const uint8_t*>(hexText.constData());
    const char* failure = conversion.feed(p, p + hexText.size());
    if (failure == nullptr) failure = conversion.finish();
    if (failure == nullptr && !writer.ok()) failure = "flat image too large";
    if (failure == nullptr) return QString();
    image.clear();
    return failure;
}

int kvHexFileOperate::getHexStartAddress(QString path, uint32_t& address) {
    if (!checkFileSuffix(path, "hex")) return 1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 3;
    // A line longer than a record can be is not a record: read no more than that.
    constexpr qint64 kMaxLine = 4096;
    const QByteArray line = file.readLine(kMaxLine);
    if (line.isEmpty()) return 0;
    LineDecoder decoder;
    const auto* p = reinterpret_cast<const uint8_t*>(line.constData());
    decoder.feed(p, p + (line.endsWith('\n') ? line.size() - 1 : line.size()));
    HexRecord record;
    if (decoder.parse(record) != 0) return 2;
    if (record.type == kExtLinearAddr) {
        const uint32_t upper = uint32_t(record.data[0] << 8 | record.data[1]);
        address = ((address + upper) << 16) + record.address;
    }
    return 0;
}
