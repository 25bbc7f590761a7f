#include "efusewriter.h"

#include <glog/logging.h>

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <vector>

#include "TolvarServices_types.h"
#include "clock.h"
#include "crc32.h"

namespace {

struct EfuseImage {
    int size;
    int mainOffset;
    int backupOffset;
};

bool efuseImageOf(int type, EfuseImage* out) {
    switch (type) {
        case kEfuseTypeKeyInfo:
            *out = {kEfuseKeyInfoSize, kEfuseKeyInfoMain, kEfuseKeyInfoBackup};
            return true;
        case kEfuseTypeModeControl:
            *out = {kEfuseModeControlSize, kEfuseModeControlMain, kEfuseModeControlBackup};
            return true;
        default:
            return false;
    }
}

bool writesMain(int area) { return area == kEfuseAreaMain || area == kEfuseAreaBoth; }
bool writesBackup(int area) { return area == kEfuseAreaBackup || area == kEfuseAreaBoth; }

}  // namespace

// ---------------------------------------------------------------------------
// The image file

EfuseFileCheck checkEfuseFileName(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return EfuseFileCheck::kMissing;
    if (info.suffix() != "bin") return EfuseFileCheck::kNotBin;
    return EfuseFileCheck::kOk;
}

EfuseFileCheck checkEfuseFileContent(const QString& path, qint64 size, QByteArray* bytes) {
    // Only a regular file of the image's exact size is read at all: a device or
    // FIFO named *.bin must not be read without end.
    const QFileInfo info(path);
    if (!info.isFile()) return EfuseFileCheck::kUnreadable;
    if (bytes == nullptr) {
        return info.size() == size ? EfuseFileCheck::kOk : EfuseFileCheck::kWrongSize;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return EfuseFileCheck::kUnreadable;
    if (info.size() != size) return EfuseFileCheck::kWrongSize;
    *bytes = file.read(size + 1);
    return bytes->size() == size ? EfuseFileCheck::kOk : EfuseFileCheck::kWrongSize;
}

EfuseFileCheck checkEfuseFile(const QString& path, qint64 size, QByteArray* bytes) {
    const EfuseFileCheck name = checkEfuseFileName(path);
    return name != EfuseFileCheck::kOk ? name : checkEfuseFileContent(path, size, bytes);
}

void logEfuseFileFault(EfuseFileCheck fault, const std::string& shown) {
    switch (fault) {
        case EfuseFileCheck::kOk:
            return;
        case EfuseFileCheck::kMissing:
            LOG(ERROR) << "download efuse not exsit";
            LOG(ERROR) << "hint: no file at " << shown;
            return;
        case EfuseFileCheck::kNotBin:
            LOG(ERROR) << "the suffix of download efuse is wrong,it should be .bin";
            return;
        case EfuseFileCheck::kUnreadable:
            LOG(ERROR) << "open download efuse failed";
            return;
        case EfuseFileCheck::kWrongSize:
            LOG(ERROR) << "input efuse data size invalid!";
            return;
    }
}

// ---------------------------------------------------------------------------
// cCmdOperateBase

cCmdOperateBase::~cCmdOperateBase() = default;

int cCmdOperateBase::readEfuse(Connection*, int, int, uint8_t*) { return -1; }
int cCmdOperateBase::writeEfuse(Connection*, int, int, const uint8_t*) { return -1; }
int cCmdOperateBase::DownloadEfuse(Connection*, const QString&, int, int) { return -1; }

int cCmdOperateBase::getRegisterValue(Connection* link, uint32_t address, uint32_t* value) {
    if (link == nullptr) return -1;
    LOG(INFO) << "getRegisterValue";
    uint8_t req[5];
    req[0] = 1;
    zvPutU32(req + 1, address);
    uint8_t answer[5] = {};
    if (link->sendAndReceiveWhole(CMD_REGISTER, req, sizeof req, answer, sizeof answer) != 0) {
        LOG(ERROR) << "getRegisterValue Failed!";
        return -1;
    }
    if (value != nullptr) *value = zvGetU32(answer + 1);
    return 0;
}

int cCmdOperateBase::setRegisterValue(Connection* link, uint32_t address, uint32_t value) {
    if (link == nullptr) return -1;
    LOG(INFO) << "setRegisterValue";
    uint8_t req[9];
    req[0] = 0;
    zvPutU32(req + 1, address);
    zvPutU32(req + 5, value);
    uint8_t answer[1] = {};
    if (link->sendAndReceive(CMD_REGISTER, req, sizeof req, answer, sizeof answer, 0) != 0) {
        LOG(ERROR) << "setRegisterValue Failed!";
        return -1;
    }
    return 0;
}

int cCmdOperateBase::readEfuseShared(Connection* link, int offset, int length, uint8_t* buffer) {
    if (link == nullptr) return -1;
    if (buffer == nullptr || length < 0 || length % 4 != 0 || offset < 0) return -2;
    // The answer carries result, op, offset, count and the data; a read longer
    // than one answer can carry is refused by the chip, not by us.
    if (length > zv::kMaxEfuseTransfer) return -2;
    uint8_t req[5];
    req[0] = 1;
    zvPutU16(req + 1, static_cast<uint16_t>(offset));
    zvPutU16(req + 3, static_cast<uint16_t>(length));
    std::vector<uint8_t> answer(static_cast<size_t>(length) + 6, 0);
    if (link->sendAndReceiveWhole(CMD_EFUSE, req, sizeof req, answer.data(),
                                  static_cast<uint32_t>(answer.size())) != 0) {
        return -1;
    }
    if (zvGetU16(&answer[2]) != static_cast<uint32_t>(offset) ||
        zvGetU16(&answer[4]) != static_cast<uint32_t>(length)) {
        return -1;
    }
    if (length != 0) std::memcpy(buffer, &answer[6], static_cast<size_t>(length));
    return 0;
}

int cCmdOperateBase::writeEfuseShared(Connection* link, int offset, int length,
                                      const uint8_t* data) {
    if (link == nullptr) return -1;
    // Efuse bits cannot be cleared again: a field truncated to 16 bits on the
    // wire would burn another place than the caller named.
    if (data == nullptr || offset < 0 || length <= 0 || length > zv::kMaxEfuseTransfer ||
        offset > kEfuseSize - length) {
        LOG(ERROR) << "writeEfuse refused: offset " << offset << " length " << length
                   << " outside the " << kEfuseSize << "-byte efuse";
        return -2;
    }
    std::vector<uint8_t> req(5 + static_cast<size_t>(length));
    req[0] = 0;
    zvPutU16(&req[1], static_cast<uint16_t>(offset));
    zvPutU16(&req[3], static_cast<uint16_t>(length));
    std::memcpy(&req[5], data, static_cast<size_t>(length));
    uint8_t answer[6] = {};
    if (link->sendAndReceive(CMD_EFUSE, req.data(), static_cast<uint16_t>(req.size()), answer,
                             sizeof answer, 0) != 0) {
        return -1;
    }
    return 0;
}

bool cCmdOperateBase::CheckEfuseDataValidity(const uint8_t* data, int size, int type,
                                             uint32_t* crc) {
    uint32_t s = 0xFFFFFFFF;
    Crc32 engine;
    engine.init();
    if (type == kEfuseTypeKeyInfo) {
        if (data == nullptr || size < 4) return false;
        engine.update(data + 4, static_cast<uint32_t>(size - 4), &s);
        const uint32_t stored = zvGetU32(data);
        if (s != stored) {
            LOG(ERROR) << "CRC32 not match! data crc: " << stored << "calculate crc: " << s;
            return false;
        }
    }
    if (crc != nullptr) *crc = s;
    return true;
}

bool cCmdOperateBase::CheckEfuseMainAreaWritable(Connection* link, int offset, int type) {
    if (link == nullptr) return false;
    if (type != kEfuseTypeKeyInfo && type != kEfuseTypeModeControl) {
        LOG(INFO) << "Efuse is Allowed to Write";
        return true;
    }
    uint8_t word[4] = {};
    if (readEfuse(link, offset, 4, word) != 0) {
        LOG(ERROR) << "Read Efuse Failed!";
        return false;
    }
    if (zvGetU32(word) == 0) {
        LOG(INFO) << "Efuse is Allowed to Write";
        return true;
    }
    LOG(ERROR) << "Not Allowed to Write Efuse Data Because CRC32 Has Already Been Written!";
    return false;
}

namespace {

// What the checks leave for the write: the image's bytes, its layout and its
// software CRC.
struct CheckedEfuseImage {
    QByteArray bytes;
    EfuseImage image{};
    uint32_t swCrc = 0;
};

// The image file, its type and area: what can be refused before the chip is
// asked. Reads the file into out.
int readEfuseImageFile(const QString& path, int type, int area, CheckedEfuseImage* out) {
    const EfuseFileCheck name = checkEfuseFileName(path);
    if (name != EfuseFileCheck::kOk) {
        logEfuseFileFault(name, path.toStdString());
        return -1;
    }
    EfuseImage& image = out->image;
    if (!efuseImageOf(type, &image) ||
        (area != kEfuseAreaMain && area != kEfuseAreaBackup && area != kEfuseAreaBoth)) {
        LOG(ERROR) << "unsupported efuse type/area: type " << type << " area " << area;
        return -1;
    }
    // The mode-control image is verified by reading the main area back: written
    // to the backup area alone it would burn the backup and then fail.
    if (type == kEfuseTypeModeControl && area == kEfuseAreaBackup) {
        LOG(ERROR) << "the mode control image is written to the main area or both, not to the "
                      "backup area alone";
        return -1;
    }
    const EfuseFileCheck content = checkEfuseFileContent(path, image.size, &out->bytes);
    // Said once the file is open.
    if (content != EfuseFileCheck::kUnreadable) {
        LOG(ERROR) << "download type is " << static_cast<EfuseType::type>(type);
    }
    if (content != EfuseFileCheck::kOk) {
        logEfuseFileFault(content, path.toStdString());
        return -99;
    }
    return 0;
}

int checkEfuseImage(cCmdOperateBase& writer, Connection* link, const QString& path, int type,
                    int area, CheckedEfuseImage* out) {
    if (link == nullptr) return -1;
    const int refused = readEfuseImageFile(path, type, area, out);
    if (refused != 0) return refused;
    const int n = out->bytes.size();
    const auto* data = reinterpret_cast<const uint8_t*>(out->bytes.constData());
    if (writesMain(area) && !writer.CheckEfuseMainAreaWritable(link, out->image.mainOffset, type)) {
        LOG(ERROR) << "Check Efuse Main Area Writable Failed!";
        return -99;
    }
    if (!writer.CheckEfuseDataValidity(data, n, type, &out->swCrc)) {
        LOG(ERROR) << "CheckEfuseDataValidity Failed!";
        return -99;
    }
    return 0;
}

// The checked image into the areas asked for, main first.
int writeEfuseAreas(cCmdOperateBase& writer, Connection* link, const CheckedEfuseImage& checked,
                    int area) {
    const int n = checked.bytes.size();
    const auto* data = reinterpret_cast<const uint8_t*>(checked.bytes.constData());
    if (writesMain(area)) {
        LOG(INFO) << "write main offset " << checked.image.mainOffset;
        if (writer.writeEfuse(link, checked.image.mainOffset, n, data) != 0) {
            LOG(ERROR) << "Download Efuse Data Failed!";
            return -99;
        }
    }
    if (writesBackup(area)) {
        LOG(INFO) << "write back offset " << checked.image.backupOffset;
        if (writer.writeEfuse(link, checked.image.backupOffset, n, data) != 0) {
            LOG(ERROR) << "Download Efuse Backup Data Failed!";
            return -99;
        }
    }
    return 0;
}

// What was written, checked: an image without a CRC is read back from the
// main area; a key-information image by the generation's hardware CRC.
int verifyEfuseWrite(cCmdOperateBase& writer, Connection* link, const CheckedEfuseImage& checked,
                     int type, const std::function<bool(Connection*, uint32_t*)>& hwCrc) {
    const int n = checked.bytes.size();
    const auto* data = reinterpret_cast<const uint8_t*>(checked.bytes.constData());
    const uint32_t swCrc = checked.swCrc;
    if (type != kEfuseTypeKeyInfo) {
        LOG(INFO) << "enter compare";
        uint8_t readBack[kEfuseSize] = {};
        if (writer.readEfuse(link, checked.image.mainOffset, n, readBack) != 0) {
            LOG(ERROR) << "Read Efuse Failed!";
            return -99;
        }
        if (std::memcmp(readBack, data, static_cast<size_t>(n)) != 0) {
            LOG(ERROR) << "Compare Failed!";
            return -99;
        }
        return 0;
    }
    if (!hwCrc) {
        LOG(INFO) << "SWcrc32: " << swCrc;
        return 0;
    }
    uint32_t hw = 0;
    const bool ok = hwCrc(link, &hw);
    if (!ok) hw = 0;  // a failed or timed-out check never passes for a match
    if (!ok || hw != swCrc) {
        LOG(ERROR) << "CheckWrittenCRCwithHW Failed! SWcrc32: " << swCrc << " HWcrc32: " << hw;
        return -99;
    }
    return 0;
}

}  // namespace

int cCmdOperateBase::checkEfuseDownload(Connection* link, const QString& path, int type, int area) {
    CheckedEfuseImage checked;
    return checkEfuseImage(*this, link, path, type, area, &checked);
}

int cCmdOperateBase::downloadEfuseShared(Connection* link, const QString& path, int type, int area,
                                         const std::function<bool(Connection*, uint32_t*)>& hwCrc) {
    LOG(INFO) << "DownloadEfuse";
    CheckedEfuseImage checked;
    const int refused = checkEfuseImage(*this, link, path, type, area, &checked);
    if (refused != 0) return refused;
    const int failed = writeEfuseAreas(*this, link, checked, area);
    if (failed != 0) return failed;
    return verifyEfuseWrite(*this, link, checked, type, hwCrc);
}

// ---------------------------------------------------------------------------
// Clock registers and the hardware CRC engine

cEfuseClockSaver::cEfuseClockSaver(const zv::EfuseController& layout)
    : layout_(layout), count_(layout.clockCount) {
    // A row with more clock registers than the array holds is a table fault.
    if (count_ > layout.clock.size()) count_ = 0;
}

void cEfuseClockSaver::clear() {
    values_.fill(0);
    saved_.fill(false);
}

void cEfuseClockSaver::save(size_t field, uint32_t value) {
    if (field >= count_) return;
    values_[field] = value;
    saved_[field] = true;
}

int cEfuseClockSaver::restore(cCmdOperateBase& op, Connection* link) {
    if (link == nullptr) return -1;
    for (size_t i = 0; i < count_; ++i) {
        if (!saved_[i]) continue;
        if (op.setRegisterValue(link, layout_.clock[i], values_[i]) != 0) return -1;
        saved_[i] = false;
    }
    return 0;
}

bool cEfuseHwCrc::check(cCmdOperateBase& op, Connection* link, uint32_t base, uint32_t dataAddr,
                        const std::function<int(Connection*)>& open,
                        const std::function<int(Connection*)>& close, uint32_t* out) {
    if (link == nullptr) return false;
    if (open(link) != 0) {
        LOG(ERROR) << "Open Efuse Read Clock Failed!";
        close(link);  // undo what the open changed before it failed
        return false;
    }
    op.setRegisterValue(link, base + 0x18, dataAddr);
    uint32_t v = 0;
    // The control word is written back from what was read: without it, the
    // write would put made-up bits into the controller.
    if (op.getRegisterValue(link, base + 0x00, &v) != 0) {
        close(link);
        return false;
    }
    op.setRegisterValue(link, base + 0x00, (v & 0xFFEAFFFF) | 0x002A0000);
    op.setRegisterValue(link, base + 0x0C, 4);
    for (int poll = 0; poll < kPolls; ++poll) {
        uint32_t status = 0;
        if (op.getRegisterValue(link, base + 0x10, &status) == 0 && (status & 0x20) != 0) {
            uint32_t crc = 0;
            if (out != nullptr) *out = 0;
            if (op.getRegisterValue(link, base + 0x1C, &crc) == 0 && out != nullptr) *out = crc;
            if (close(link) != 0) {
                LOG(ERROR) << "Close Efuse Read Clock Failed!";
                return false;
            }
            return true;
        }
        zv::sleepMs(1);
    }
    LOG(ERROR) << "read efuse hardware crc time out";
    if (close(link) != 0) LOG(ERROR) << "Close Efuse Read Clock Failed!";
    return false;
}

// ---------------------------------------------------------------------------
// The writers with the CRC engine

HwCrcEfuseWriter::HwCrcEfuseWriter(const zv::EfuseController& layout)
    : layout_(layout), saved_(layout) {}

int HwCrcEfuseWriter::readEfuse(Connection* link, int offset, int length, uint8_t* buffer) {
    return readEfuseShared(link, offset, length, buffer);
}

int HwCrcEfuseWriter::writeEfuse(Connection* link, int offset, int length, const uint8_t* data) {
    return writeEfuseShared(link, offset, length, data);
}

int HwCrcEfuseWriter::DownloadEfuse(Connection* link, const QString& path, int type, int area) {
    return downloadEfuseShared(link, path, type, area, [this](Connection* l, uint32_t* crc) {
        return CheckWrittenCRCwithHW(l, crc);
    });
}

bool HwCrcEfuseWriter::CheckWrittenCRCwithHW(Connection* link, uint32_t* crc) {
    return cEfuseHwCrc::check(
        *this, link, layout_.base, layout_.crcData,
        [this](Connection* l) { return OpenEfuseReadClock(l); },
        [this](Connection* l) { return CloseEfuseReadClock(l); }, crc);
}

int HwCrcEfuseWriter::CloseEfuseReadClock(Connection* link) { return saved_.restore(*this, link); }

int HwCrcEfuseWriter::openByZeroing(Connection* link) {
    if (link == nullptr) return -1;
    saved_.clear();
    const size_t count = layout_.clockCount;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        if (getRegisterValue(link, layout_.clock[i], &v) != 0) return -1;
        saved_.save(i, v);
        if (setRegisterValue(link, layout_.clock[i], i + 1 < count ? 0u : 0xA4C0u) != 0) {
            return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Tolvar

cCmdOperateTovlar::cCmdOperateTovlar() : HwCrcEfuseWriter(zv::findProductType(0)->efuse) {}

int cCmdOperateTovlar::OpenEfuseReadClock(Connection* link) {
    if (link == nullptr) return -1;
    saved_.clear();
    const auto& clock = layout_.clock;
    uint32_t v = 0;
    // field 1 (0xA000E2A4), bit 0 cleared
    if (getRegisterValue(link, clock[1], &v) != 0) return -1;
    saved_.save(1, v);
    if (setRegisterValue(link, clock[1], v & ~1u) != 0) return -1;
    // field 2 (0xA000E2AC), bit 25 cleared
    if (getRegisterValue(link, clock[2], &v) != 0) return -1;
    saved_.save(2, v);
    if (setRegisterValue(link, clock[2], v & 0xFDFFFFFF) != 0) return -1;
    // field 0 (0xA000E2A0), bit 0 set
    if (getRegisterValue(link, clock[0], &v) != 0) return -1;
    saved_.save(0, v);
    if (setRegisterValue(link, clock[0], v | 1u) != 0) return -1;
    // field 2 again, bit 24 set (its saved value stays the one from before)
    if (getRegisterValue(link, clock[2], &v) != 0) return -1;
    if (setRegisterValue(link, clock[2], v | 0x01000000) != 0) return -1;
    // field 3 (0xA000C514), bit 10 set
    if (getRegisterValue(link, clock[3], &v) != 0) return -1;
    saved_.save(3, v);
    if (setRegisterValue(link, clock[3], v | 0x400) != 0) return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// TolvarII

cCmdOperateTovlarII::cCmdOperateTovlarII() : HwCrcEfuseWriter(zv::findProductType(4)->efuse) {}

int cCmdOperateTovlarII::OpenEfuseReadClock(Connection* link) { return openByZeroing(link); }

// ---------------------------------------------------------------------------
// Nessa

cCmdOperateNessa::cCmdOperateNessa() : HwCrcEfuseWriter(zv::findProductType(1)->efuse) {}

int cCmdOperateNessa::OpenEfuseReadClock(Connection* link) { return openByZeroing(link); }

// ---------------------------------------------------------------------------
// Ombrin

cCmdOperateOmbrin::cCmdOperateOmbrin() : unused_{0, 0, 0, 0} {}

int cCmdOperateOmbrin::readEfuse(Connection* link, int offset, int length, uint8_t* buffer) {
    return readEfuseShared(link, offset, length, buffer);
}
int cCmdOperateOmbrin::writeEfuse(Connection* link, int offset, int length, const uint8_t* data) {
    return writeEfuseShared(link, offset, length, data);
}
int cCmdOperateOmbrin::DownloadEfuse(Connection* link, const QString& path, int type, int area) {
    return downloadEfuseShared(link, path, type, area, nullptr);
}

// ---------------------------------------------------------------------------
// The writer of a product type

namespace {

template <class Writer>
cCmdOperateBase* makeWriter() {
    return new Writer;
}

// The writer class of each product type with an efuse controller.
struct WriterRow {
    int32_t productType;
    cCmdOperateBase* (*make)();
};
const WriterRow kWriters[] = {
    {0, &makeWriter<cCmdOperateTovlar>},
    {1, &makeWriter<cCmdOperateNessa>},
    {2, &makeWriter<cCmdOperateOmbrin>},
    {4, &makeWriter<cCmdOperateTovlarII>},
};

}  // namespace

cCmdOperateBase* makeEfuseWriter(int32_t productType) {
    for (const WriterRow& row : kWriters) {
        if (row.productType == productType) return row.make();
    }
    return nullptr;
}
