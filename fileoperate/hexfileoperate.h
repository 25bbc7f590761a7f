#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "ifileoperate.h"
#include "memorymap.h"

// Intermediate class of the hex converter.
class HexFileOperate : public fileOperateBase {};

// Sink for the flat image of a hex conversion, straight into a byte array. Remembers the first
// failed append (an image past what a byte array holds) and counts the bytes given to it.
class HexBinWriter {
  public:
    // Appends to image, which must outlive the writer.
    explicit HexBinWriter(QByteArray* image);
    ~HexBinWriter() = default;
    HexBinWriter(const HexBinWriter&) = delete;
    HexBinWriter& operator=(const HexBinWriter&) = delete;

    void fill(uint32_t count, uint8_t value);
    void append(const uint8_t* data, size_t len);
    bool ok() const { return ok_; }
    uint64_t size() const { return size_; }

  private:
    QByteArray* image_ = nullptr;
    uint64_t size_ = 0;
    bool ok_ = true;
};

// Intel hex to flat binary: the data bytes in address order from the first data record on,
// gaps filled with 0xFF, written to the input path + "_temp.bin".
class kvHexFileOperate : public HexFileOperate {
  public:
    // A decoded line holds at most 50 bytes: length, address (2), type, data, checksum.
    static constexpr size_t kMaxLineBytes = 50;
    static constexpr size_t kMaxRecordData = kMaxLineBytes - 5;
    static constexpr uint32_t kMaxGap = 0xA00000;
    // Room past the largest memory for the last record, which may start at its last byte.
    static constexpr uint64_t kOutputSlack = 256;

    enum RecordType : uint8_t {
        kData = 0,
        kEndOfFile = 1,
        kExtSegmentAddr = 2,
        kStartSegmentAddr = 3,
        kExtLinearAddr = 4,
        kStartLinearAddr = 5,
    };
    // processRecord results.
    enum { kRecordOk = 0, kRecordUnknownType = 4, kRecordDataError = 5, kRecordEofChecked = 6 };

    struct HexRecord {
        uint8_t len = 0;
        uint16_t address = 0;
        uint8_t type = 0;
        uint8_t data[kMaxRecordData] = {};  // bytes beyond len are zero
        uint8_t checksum = 0;
    };

    explicit kvHexFileOperate(const MemoryMap& map);
    ~kvHexFileOperate() override;

    // outPath = inputPath + "_temp.bin" on success. result is not touched.
    bool convertFile(QString& outPath, ConvertResult& result, QString inputPath) override;

    // The hex file is read in pieces of this many bytes.
    static constexpr qint64 kReadPiece = 1 << 20;

    // Empty text on success, else the reason. Writes binPath whole and durably, or not at all.
    // A smaller piece size puts the piece boundaries where a test wants them.
    QString hexToBin(const QString& hexPath, const QString& binPath, qint64 pieceSize = kReadPiece);
    // hexToBin without the output file: image gets the flat image on success and is empty
    // otherwise.
    QString hexFileToImage(const QString& hexPath, QByteArray& image,
                           qint64 pieceSize = kReadPiece);
    // hexToBin on bytes in memory: the same records, checks and messages; image gets the flat
    // image on success and is empty otherwise.
    QString hexToBinBytes(const QByteArray& hexText, QByteArray& image);

    // 0 when bytes[0..n) is one well-formed record (n == len + 5, checksum right), else 1.
    static int parseHexRecord(HexRecord& record, const uint8_t* bytes, size_t n);
    static int parseHexRecord(HexRecord& record, const QByteArray& bytes) {
        return parseHexRecord(record, reinterpret_cast<const uint8_t*>(bytes.constData()),
                              static_cast<size_t>(bytes.size()));
    }

    // The last four arguments are kept by the caller across the records of one file.
    // Result kRecordOk, kRecordUnknownType, kRecordDataError or kRecordEofChecked.
    virtual int processRecord(const HexRecord& record, HexBinWriter& out, uint32_t& segmentBase,
                              uint32_t& linearBase, uint32_t& currentAddr, uint32_t& gapTotal);
    virtual void resetCounters();
    // Reads the first record: 1 no such hex file, 3 cannot open, 2 does not parse, else 0.
    // A first record of type 4 sets address; nothing else changes it.
    virtual int getHexStartAddress(QString path, uint32_t& address);

    bool rangeContains(const AddrRange& range, uint32_t addr) const {
        return MemoryMap::rangeContains(range, addr);
    }
    bool isInRamRange(uint32_t addr) const { return map_.isInRamRange(addr); }
    uint32_t ramRangesSize() const { return map_.ramRangesSize(); }

    const MemoryMap& memoryMap() const { return map_; }
    // No flat image is larger than the largest memory of the chip, plus the slack.
    uint64_t outputLimit() const { return map_.largestMemorySpan() + kOutputSlack; }
    uint32_t dataRecordCount() const { return dataRecordCount_; }
    uint32_t flashRecordCount() const { return flashRecordCount_; }
    uint32_t ramRecordCount() const { return ramRecordCount_; }

  private:
    // The record kinds of processRecord that are more than an address base. A data record is
    // placed and counted; the end of the file checks what the counts and gaps add up to.
    int processDataRecord(const HexRecord& record, HexBinWriter& out, uint32_t segmentBase,
                          uint32_t linearBase, uint32_t& currentAddr, uint32_t& gapTotal);
    int refuseOverLimit(uint64_t needed, uint64_t dataEnd);
    int checkEndOfFile(uint32_t gapTotal) const;
    // The hint beside a refused file: where its data lies and where it may go.
    void logWhereDataGoes() const;
    // The warning of a hex file whose data starts elsewhere than its load_addr.
    void warnOfLoadAddress(const QString& hexPath, const QByteArray& image) const;

    MemoryMap map_;
    // The first data record's address, and the address past the last data byte so far.
    uint32_t firstDataAddr_ = 0;
    uint64_t dataEnd_ = 0;
    uint32_t dataRecordCount_ = 0;
    uint32_t flashRecordCount_ = 0;
    uint32_t ramRecordCount_ = 0;
};
