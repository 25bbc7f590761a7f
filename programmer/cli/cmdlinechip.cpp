// The chip commands of the command line: program, erase, eraseall, download,
// writeefuse and reset, for the product type they are given; load and dump,
// which find out the chip they face first.
#include <glog/logging.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <iostream>
#include <string>

#include "clock.h"
#include "cmdlinelines.h"
#include "cmdlineoutput.h"
#include "cmdlineserver.h"
#include "configfileoperate.h"
#include "efusewriter.h"
#include "filefactory.h"
#include "flashlayout.h"
#include "memorymap.h"
#include "producttypes.h"

namespace {

using zvcli::fail;
using zvcli::isYesNo;
using zvcli::kDumpOutput;
using zvcli::parseUnsigned;
using zvcli::resolveOutput;
using zvcli::say;

constexpr uint32_t kProbeSpeedKHz = 4000;

constexpr uint32_t kPageSize = 4096;

constexpr uint32_t kChipInfoPauseMs = 800;

constexpr uint32_t kBeforeWriteMs = 1000;

constexpr uint32_t kAfterEraseMs = 300;

constexpr uint32_t kAfterSlotClearMs = 100;

// Below this erase time a failed whole erase ends load; above it, load
// waits out the rest of the erase and goes on.
constexpr int32_t kEraseWaitMinSeconds = 3;

// load holds the probe while it waits out the table's erase time, so the
// wait has a bound: ten minutes, ten times the longest erase of the parts in
// the table that ships (60 s for 16 MB). A longer time is cut to it.
constexpr int32_t kMaxEraseWaitSeconds = 600;

constexpr uint32_t kDefaultFlashKB = 1024;

// The largest flash, in bytes (0x3200000).
constexpr uint32_t kMaxDumpSize = zv::kMaxFlashKB * 1024;

// Opens the file for reading, or prints why not.
bool openOrSay(QFile& file, const char* missing, const char* unreadable) {
    if (!file.exists()) {
        say(missing);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        say(unreadable);
        return false;
    }
    return true;
}

// The checks the efuse writer makes of an image file before it writes, made
// here before the flash erase that precedes the write. The mode-control file
// gets the command's own lines for a missing or unreadable file.
bool efuseImageFileOk(const QString& path, int type, bool modeControl) {
    const qint64 size = type == kEfuseTypeKeyInfo ? kEfuseKeyInfoSize : kEfuseModeControlSize;
    QByteArray bytes;
    const EfuseFileCheck check = checkEfuseFile(path, size, &bytes);
    if (check != EfuseFileCheck::kOk) {
        if (modeControl && check == EfuseFileCheck::kMissing) {
            say("Mode control file path does not exsit");
        } else if (modeControl && check == EfuseFileCheck::kUnreadable) {
            say("open Mode control file failed");
        }
        logEfuseFileFault(check, path.toLocal8Bit().constData());
        return false;
    }
    cCmdOperateBase checker;
    return checker.CheckEfuseDataValidity(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                          static_cast<int>(size), type, nullptr);
}

// Beside a failed RAM load: the RAM range of the chip's type, when the image runs past it.
void hintRamFit(const QString& image, uint32_t addr) {
    MemoryMap map;
    if (!fileFactory::initMemoryMap(map)) return;
    const uint64_t size = static_cast<uint64_t>(QFileInfo(image).size());
    const uint64_t last = uint64_t(addr) + (size != 0 ? size - 1 : 0);
    for (const AddrRange& r : map.ramRanges) {
        if (!MemoryMap::rangeContains(r, addr) || last <= r.end) continue;
        LOG(ERROR) << "hint: the RAM image needs " << hexAddress(addr) << "-"
                   << hexAddress(uint32_t(last)) << ", past its RAM range " << hexAddress(r.start)
                   << "-" << hexAddress(r.end);
    }
}

// The flash start of a chip type (0 for a type without internal flash).
uint32_t flashStartOf(int chipType) { return zv::productTypeOrNone(chipType).flashStart; }

// The flash part of the identifier in config/flash_id.json beside the
// program. A table that cannot be read, or an entry without a usable size,
// leaves the default size.
struct FlashPart {
    bool known = false;  // the table holds the identifier
    uint32_t sizeKB = kDefaultFlashKB;
    int32_t eraseTime = 0;
};

// The entry's erase time as load may wait it: no number of seconds is no
// wait, a longer one than kMaxEraseWaitSeconds is cut to it; both said.
int32_t usableEraseTime(const FlashConfigEntry& entry, const std::string& flashId) {
    if (entry.eraseTimeUnreadable || entry.eraseTime < 0) {
        LOG(WARNING) << "flash table entry " << flashId
                     << " has no usable erase time, no erase wait";
        return 0;
    }
    if (entry.eraseTime > kMaxEraseWaitSeconds) {
        LOG(WARNING) << "flash table entry " << flashId << " has an erase time of "
                     << entry.eraseTime << " s, erase wait " << kMaxEraseWaitSeconds << " s";
        return kMaxEraseWaitSeconds;
    }
    return entry.eraseTime;
}

// announce: print "find config " when the table holds the identifier (load).
FlashPart lookUpFlash(const std::string& flashId, bool announce) {
    FlashPart part;
    const QString dir = QCoreApplication::applicationDirPath();
    const QString path = QDir::toNativeSeparators(dir + kFlashConfigRelPath);
    LOG(INFO) << "app dir path: " << dir.toLocal8Bit().constData();
    LOG(INFO) << "config path: " << path.toLocal8Bit().constData();
    QMap<QString, FlashConfigEntry> table;
    if (!kvConfigFileOperate().getConfigInfo(table, path)) {
        LOG(WARNING) << "flash table not read, flash size " << kDefaultFlashKB
                     << " KB: " << path.toLocal8Bit().constData();
        return part;
    }
    if (table.isEmpty()) {
        // Also what a document other than an array of parts reads as.
        LOG(WARNING) << "flash table holds no parts, flash size " << kDefaultFlashKB
                     << " KB: " << path.toLocal8Bit().constData();
        return part;
    }
    const auto entry = table.constFind(QString::fromStdString(flashId));
    if (entry == table.constEnd()) return part;
    part.known = true;
    part.eraseTime = usableEraseTime(*entry, flashId);
    if (entry->size < 1 || static_cast<uint32_t>(entry->size) > zv::kMaxFlashKB) {
        LOG(WARNING) << "flash table entry " << flashId << " has no usable size, flash size "
                     << kDefaultFlashKB << " KB";
        return part;
    }
    LOG(INFO) << "exflash flash:" << flashId;
    LOG(INFO) << "exflash size:" << entry->size;
    if (announce) say("find config ");
    part.sizeKB = static_cast<uint32_t>(entry->size);
    return part;
}

// The chip's flash identifier, and the flash layout set from the table's
// entry for it (the chip type's flash start); false when the chip does not
// say its identifier.
bool setChipFlash(Command& command, int chipType, bool announce, std::string& flashId,
                  FlashPart& part) {
    uint32_t reportedSize = kDefaultFlashKB;
    if (command.getFlashId(flashId, reportedSize, FlashType::internal) != 0) {
        LOG(INFO) << "get flash id failed!";
        return false;
    }
    LOG(INFO) << "flash " << flashId;
    // The size the chip reports is not used: the table's entry decides.
    part = lookUpFlash(flashId, announce);
    setFlashSize(flashStartOf(chipType), part.sizeKB);
    return true;
}

// Waits the seconds one by one, printing the seconds still left.
void countDown(int32_t seconds) {
    for (int32_t left = seconds - 1; left >= 0; --left) {
        zv::sleepMs(1000);
        std::cout << "erase wait " << left << "(s)." << std::endl;
    }
}

}  // namespace

int cCmdLineServer::checkRangeFree(uint64_t start, uint64_t end) {
    ChipImage chip;
    if (command.getImgInfo(chip) != 0) {
        LOG(ERROR) << "getImgInfo failed!";
        return -1;
    }
    return command.checkAddressConflict(start, end, chip, true) != 0 ? -1 : 0;
}

int cCmdLineServer::program(const std::vector<std::string>& words, const CommandRow& row) {
    const char* const failed = "program failed.";
    if ((words.size() != 6 && words.size() != 7) || !isYesNo(words[2])) {
        row.saySyntaxError();
        return fail(failed);
    }
    const QString path = QString::fromLocal8Bit(words[1].c_str());
    if (!QFileInfo::exists(path)) {
        say("file not exsit:" + words[1]);
        return fail(failed);
    }
    if (layoutOrSay(words[3], words[4], words[5], failed) != 0) return -1;
    uint32_t sn = 0;
    if (serialOf(words, 6, &sn) != 0) return fail(failed);
    ImageConversion conversion;
    QString image;
    if (convertBySuffix(path, conversion) != 0 || imageFileForChip(conversion, image) != 0) {
        return fail(failed);
    }

    if (connectDevice(sn, true) != 0) {
        LOG(ERROR) << "error connect";
        return fail(failed);
    }
    if (command.downloadFirmware(image) != 0) return fail(failed);
    if (words[2] == "y" && runImage(image) != 0) return fail(failed);
    return succeed("program success.");
}

int cCmdLineServer::runImage(const QString& image) {
    QFile file(image);
    if (!openOrSay(file, "download firmware not exsit", "open download firmware failed")) {
        return -1;
    }
    QByteArray bytes = file.readAll();
    file.close();
    uint8_t secure = 0;
    uint32_t length = static_cast<uint32_t>(bytes.size());
    uint8_t tail[kAfterbuildTailSize] = {};
    if (command.parseImgInfo(&secure, reinterpret_cast<uint8_t*>(bytes.data()), &length, tail) !=
        0) {
        say("Invalid firmware foramt!");
        return -1;
    }
    // The tail starts with the image's record, as a slot holds it.
    const ImageInfo info = Command::imageInfoFromRecord(tail, 0);
    return command.resetRunFirmware(info) != 0 ? -1 : 0;
}

int cCmdLineServer::download(const std::vector<std::string>& words, const CommandRow& row) {
    const char* const failed = "download failed.";
    uint32_t start = 0;
    if ((words.size() != 7 && words.size() != 8) || !parseUnsigned(words[2], 16, &start)) {
        row.saySyntaxError();
        return fail(failed);
    }
    if ((start & (kPageSize - 1)) != 0) {
        say("start address error!");
        say("correct syntax:  <start address(hex)> download start address should align(4K).");
        return fail(failed);
    }
    if (!isYesNo(words[3])) {
        row.saySyntaxError();
        return fail(failed);
    }
    if (prepareFlashCommand(words) != 0) return fail(failed);
    const QString path = QString::fromLocal8Bit(words[1].c_str());
    if (words[3] == "n") {
        QFileInfo file(path);
        if (!file.exists()) {
            LOG(ERROR) << "download flash not exsit";
            LOG(ERROR) << "hint: no file at " << words[1];
            return fail(failed);
        }
        // Not wrapped at 4 GB: a range past the top must not look like one at 0.
        const uint64_t end = uint64_t(start) + static_cast<uint64_t>(file.size());
        if (checkRangeFree(start, end) != 0) return fail(failed);
    }
    if (command.downloadFlash(path, start, FlashType::internal) != 0) return fail(failed);
    return succeed("download success.");
}

int cCmdLineServer::erase(const std::vector<std::string>& words, const CommandRow& row) {
    const char* const failed = "erase failed.";
    uint32_t start = 0;
    uint32_t end = 0;
    if ((words.size() != 7 && words.size() != 8) || !parseUnsigned(words[1], 16, &start) ||
        !parseUnsigned(words[2], 16, &end) || !isYesNo(words[3])) {
        row.saySyntaxError();
        return fail(failed);
    }
    if (start >= end) {
        say("syntax error!");
        say("'start address' should less than 'end address'");
        return fail(failed);
    }
    if (prepareFlashCommand(words) != 0) return fail(failed);
    const uint32_t firstPage = (start - g_flashStartAddr) / kPageSize;
    const uint32_t lastPage = (end - g_flashStartAddr) / kPageSize;
    if (words[3] == "n") {
        // Whole pages go, so the whole pages are what must be free.
        const uint32_t from = g_flashStartAddr + firstPage * kPageSize;
        const uint32_t to = g_flashStartAddr + lastPage * kPageSize + (kPageSize - 1);
        if (checkRangeFree(from, to) != 0) return fail(failed);
    }
    if (command.erasePageFlash(firstPage, lastPage, FlashType::internal) != 0) return fail(failed);
    return succeed("erase success.");
}

int cCmdLineServer::eraseall(const std::vector<std::string>& words, const CommandRow& row) {
    const char* const failed = "eraseall failed.";
    if (words.size() != 2 && words.size() != 3) {
        row.saySyntaxError();
        return fail(failed);
    }
    if (setProductType(words[1]) != 0) return fail(failed);
    if (connectWithOptionalSN(words, 2) != 0 || command.eraseAllFlash(FlashType::internal) != 0)
        return fail(failed);
    return succeed("eraseall success.");
}

int cCmdLineServer::reset(const std::vector<std::string>& words, const CommandRow& row) {
    const char* const failed = "reset failed.";
    if (words.size() != 2 && words.size() != 3) {
        row.saySyntaxError();
        say(failed);
        LOG(ERROR) << "para error";
        return -1;
    }
    if (setProductType(words[1]) != 0) {
        say(failed);
        LOG(ERROR) << "update agent fail";
        return -1;
    }
    if (connectWithOptionalSN(words, 2) != 0) return fail(failed);
    // Success means the request reached the link; the chip never answers it.
    if (command.resetChip() != 0) return fail(failed);
    if (closeAgency() != 0) {
        LOG(ERROR) << "disconnect fail";
        return -1;
    }
    say("reset success.");
    return 0;
}

int cCmdLineServer::writeefuse(const std::vector<std::string>& words, const CommandRow& row) {
    const char* const failed = "writeefuse failed.";
    if (words.size() != 4 && words.size() != 5) {
        row.saySyntaxError();
        return fail(failed);
    }
    if (setProductType(words[3]) != 0) return fail(failed);
    const QString keyInfo = QString::fromLocal8Bit(words[1].c_str());
    const QString modeControl = QString::fromLocal8Bit(words[2].c_str());
    // Both images are checked before anything touches the chip: the write
    // begins with a whole-flash erase that must not happen for a bad file.
    if (!efuseImageFileOk(keyInfo, kEfuseTypeKeyInfo, false) ||
        !efuseImageFileOk(modeControl, kEfuseTypeModeControl, true)) {
        return fail(failed);
    }
    if (connectWithOptionalSN(words, 4) != 0) return fail(failed);
    // The chip's side of the checks too (both main areas still blank) before
    // the erase: a chip that would refuse the images keeps its flash.
    if (command.checkEfuseDownload(keyInfo, kEfuseTypeKeyInfo, kEfuseAreaBoth) != 0 ||
        command.checkEfuseDownload(modeControl, kEfuseTypeModeControl, kEfuseAreaBoth) != 0) {
        return fail(failed);
    }
    if (command.eraseAllFlash(FlashType::internal) != 0) {
        say("eraseAllFlash failed");
        return fail(failed);
    }
    if (command.downloadEfuse(keyInfo, 0, 2) != 0) return fail(failed);
    QFile mode(modeControl);
    if (!openOrSay(mode, "Mode control file path does not exsit",
                   "open Mode control file failed")) {
        return fail(failed);
    }
    mode.close();
    if (command.downloadEfuse(modeControl, 1, 2) != 0) return fail(failed);
    return succeed("writeefuse success.");
}

int cCmdLineServer::readChipType(uint32_t sn, int* chipType, const char* failed) {
    LOG(INFO) << "start get chip info, sn:" << sn;
    int serial = static_cast<int>(sn);
    // The agency holds the generic probe here: no product type is set yet.
    if (agency.reset(&serial, true) != 0) {
        say("connect failed!");
        return fail(failed);
    }
    zv::sleepMs(kChipInfoPauseMs);
    if (agency.connect(kProbeSpeedKHz, &serial, false) != 0) {
        say("connect device failed.");
        return fail(failed);
    }
    if (agency.getChipType(chipType) != 0) {
        say("read chip version failed.");
        return fail(failed);
    }
    agency.close();
    LOG(INFO) << "finish get chip info";
    return 0;
}

int cCmdLineServer::connectAsChipType(uint32_t sn, int chipType, const char* failed) {
    const std::string type = std::to_string(chipType);
    if (setNVDSReserve(type) != 0) return fail(failed);
    if (setProductType(type) != 0) {
        say("update agent failed.");
        return fail(failed);
    }
    if (connectDevice(sn, false) != 0) {
        LOG(ERROR) << "error connect";
        return fail(failed);
    }
    return 0;
}

int cCmdLineServer::eraseChipForLoad(const std::string& flashId, bool known, int32_t eraseTime) {
    const int32_t n = known ? eraseTime : 0;
    if (known) LOG(INFO) << "erasetime:" << n;
    if (command.eraseAllFlash(FlashType::internal) != 0) {
        LOG(INFO) << "erase fail:" << flashId;
        if (n <= kEraseWaitMinSeconds) {
            say("erase flash failed ");
            if (closeAgency() != 0) LOG(ERROR) << "error disconnect";
            return fail("load failed.");
        }
        // The chip may still be erasing: wait out the rest, then go on.
        LOG(INFO) << "erase wait:" << flashId;
        countDown(n - kEraseWaitMinSeconds);
    } else {
        LOG(INFO) << "erase response " << flashId;
        if (n > kEraseWaitMinSeconds) {
            LOG(INFO) << "erase wait:" << flashId;
            countDown(n);
        }
    }
    LOG(INFO) << "erase chip finish " << flashId;
    zv::sleepMs(kAfterEraseMs);
    return 0;
}

int cCmdLineServer::load(const std::vector<std::string>& words, const CommandRow& row) {
    const char* const failed = "load failed.";
    if ((words.size() != 4 && words.size() != 5) ||
        (words[2] != "none" && words[2] != "sector" && words[2] != "chip") || !isYesNo(words[3])) {
        row.saySyntaxError();
        return fail(failed);
    }
    uint32_t sn = 0;
    if (serialOf(words, 4, &sn) != 0) return fail(failed);
    int chipType = kProductTypeNone;
    if (readChipType(sn, &chipType, failed) != 0) return -1;
    if (connectAsChipType(sn, chipType, failed) != 0) return -1;

    std::string flashId;
    FlashPart part;
    if (!setChipFlash(command, chipType, true, flashId, part)) return fail(failed);

    const QString path = QString::fromLocal8Bit(words[1].c_str());
    if (!QFileInfo::exists(path)) {
        say("file not exsit:" + words[1]);
        return fail(failed);
    }
    ImageConversion conversion;
    QString image;
    if (convertBySuffix(path, conversion) != 0 || imageFileForChip(conversion, image) != 0) {
        return fail(failed);
    }
    const ConvertResult& convert = conversion.result;
    zv::sleepMs(kBeforeWriteMs);

    if (convert.kind == kConvertKindFlash) {
        LOG(INFO) << "flash data";
        if (words[2] == "chip") {
            if (eraseChipForLoad(flashId, part.known, part.eraseTime) != 0) return -1;
        } else if (words[2] == "sector") {
            for (int slot = 0; slot < static_cast<int>(kImgSlotCount); ++slot) {
                command.deleteFirmware(slot);
                zv::sleepMs(kAfterSlotClearMs);
            }
        }
        if (command.downloadFirmware(image) != 0) return fail(failed);
        if (words[3] == "y" && runImage(image) != 0) return fail(failed);
    } else if (convert.kind == kConvertKindRam) {
        LOG(INFO) << "ram data";
        LOG(INFO) << "start:" << words[3];
        if (agency.downloadRamBin(image, convert.loadAddr, words[3] == "y") != 0) {
            hintRamFit(image, convert.loadAddr);
            return fail(failed);
        }
    } else {
        say("file data err.");
        return fail(failed);
    }
    if (closeAgency() != 0) return fail("disconnect failed.");
    say("load success.");
    return 0;
}

int cCmdLineServer::dump(const std::vector<std::string>& words, const CommandRow& row) {
    const char* const failed = "dump failed.";
    if (words.size() != 4 && words.size() != 5) {
        row.saySyntaxError();
        return fail(failed);
    }
    uint32_t start = 0;
    uint32_t size = 0;
    if (!parseUnsigned(words[1], 16, &start)) {
        LOG(ERROR) << "error convert flash start address : " << words[1];
        return -1;
    }
    if (!parseUnsigned(words[2], 16, &size)) {
        LOG(ERROR) << "error convert size : " << words[2];
        return -1;
    }
    if (size < 1 || size > kMaxDumpSize) {
        LOG(ERROR) << "flash size out of range(0,50M) : " << size;
        return -1;
    }
    if (words[3].empty()) return fail("dump failed, file path is empty.");
    uint32_t sn = 0;
    if (serialOf(words, 4, &sn) != 0) return fail(failed);
    QString path;
    if (resolveOutput(QString::fromLocal8Bit(words[3].c_str()), kDumpOutput, QString(), path) !=
        0) {
        return -1;
    }
    int chipType = kProductTypeNone;
    if (readChipType(sn, &chipType, failed) != 0) return -1;
    const uint32_t flashStart = flashStartOf(chipType);
    if (flashStart != 0 && (start < flashStart || start + size < flashStart)) {
        std::cout << "dump failed, start address error. start addr:" << start << " size:" << size
                  << " flash start:" << flashStart << std::endl;
        return -1;
    }
    if (connectAsChipType(sn, chipType, failed) != 0) return -1;
    // The flash as load finds it bounds the size: the layout in force is the
    // initial one, which knows nothing of this chip.
    std::string flashId;
    FlashPart part;
    if (!setChipFlash(command, chipType, false, flashId, part)) return fail(failed);
    // The chip refuses a read past its flash only at the chunk that crosses
    // the end, after the whole range before it has been read for nothing. A
    // size larger than the flash is the dump's own size check's to refuse.
    const uint64_t last = uint64_t(start) + size - 1;
    if (size <= uint64_t(g_flashEndAddr) - g_flashStartAddr + 1 && last > g_flashEndAddr) {
        LOG(ERROR) << "dump range " << hexAddress(start) << "-" << hexAddress(uint32_t(last))
                   << " runs past the end of flash";
        LOG(ERROR) << "hint: the flash is " << hexAddress(g_flashStartAddr) << "-"
                   << hexAddress(g_flashEndAddr) << "; from " << hexAddress(start) << " at most "
                   << hexAddress(start <= g_flashEndAddr ? g_flashEndAddr - start + 1 : 0)
                   << " bytes can be dumped";
        return fail(failed);
    }
    if (command.dumpFlashToFile(start, size, FlashType::internal, path) != 0) return fail(failed);
    std::cout << "dump data to " << path.toLocal8Bit().constData() << std::endl;
    say("dump success.");
    return 0;
}
