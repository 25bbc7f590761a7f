// The tool commands of the command line: generate (no chip), device (the
// probe list), load and dump (which find out the chip they face first).
#include <glog/logging.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "clock.h"
#include "cmdlinelines.h"
#include "cmdlineserver.h"
#include "configfileoperate.h"
#include "durablefile.h"
#include "filefactory.h"
#include "flashlayout.h"
#include "memorymap.h"
#include "producttypes.h"

namespace {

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

using zvcli::fail;
using zvcli::isYesNo;
using zvcli::parseUnsigned;
using zvcli::say;
using zvcli::syntaxError;

constexpr uint32_t kProbeSpeedKHz = 4000;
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

const char* const kSyntaxGenerate =
    "correct syntax:generate <input firmware file path> <output firmware file path> <flash start "
    "address(hex)> <flash size> <product type>";
const char* const kSyntaxDevice = "correct syntax:device <display count(optional)>";
const char* const kSyntaxLoad =
    "correct syntax:load <firmware file path> <erase type> <run immediately:y | n> "
    "<S/N(optional)>";
const char* const kSyntaxDump =
    "correct syntax:dump <start address(hex)> <size(hex)> <file path> <S/N(optional)>";

// The flash start of a chip type (0 for a type without internal flash).
uint32_t flashStartOf(int chipType) { return zv::productTypeOrNone(chipType).flashStart; }

// How generate and dump treat their output path.
struct OutputRules {
    const char* defaultName;  // appended to a directory
    bool appendSuffix;        // a name without ".bin" gets it (dump), else is refused
    const char* failed;       // the command's failure line
    const char* cannotRemove;
};

const OutputRules kGenerateOutput = {"/out_fw.bin", false, "generate failed.",
                                     "generate failed. file is existing, can not remove"};
const OutputRules kDumpOutput = {"/dump_temp.bin", true, "dump failed.",
                                 "dump failed. file is existing, can not remove"};

QString withDefaultName(QString dir, const char* defaultName) {
    while (dir.endsWith('/')) dir.chop(1);
    return dir + defaultName;
}

// The final output path: a directory gets the default name, a name its
// ".bin" (or a refusal), a missing directory part is made (one level). A file
// already there is not touched: the new output replaces it only when whole,
// so a run that fails leaves it as it was. Refused: keep (generate's input,
// which must survive a run that names it as the output) and a directory
// under the final name, which no file can replace. 0, or -1 after the lines.
int resolveOutput(const QString& given, const OutputRules& rules, const QString& keep,
                  QString& out) {
    const QFileInfo info(given);
    out = given;
    if (info.isDir()) {
        out = withDefaultName(given, rules.defaultName);
    } else {
        if (!info.exists() && info.fileName().isEmpty()) {
            out = withDefaultName(info.path(), rules.defaultName);
        } else if (info.suffix().toLower() != "bin") {
            if (!rules.appendSuffix) {
                say("output firmware file path error!");
                say("<output firmware file path> only support output .bin file");
                return fail(rules.failed);
            }
            say("output file add .bin suffix!");
            out = given + ".bin";
        }
        if (!info.exists()) {
            const QString dir = QFileInfo(out).absolutePath();
            if (!QDir(dir).exists() && !QDir().mkdir(dir)) {
                say("dir error!");
                say("can not make dir");
                return fail(rules.failed);
            }
        }
    }
    const QFileInfo target(out);
    if (!target.exists() && !target.isSymLink()) return 0;
    // A link that leads nowhere names no file, least of all a missing input.
    const QString canonical = target.canonicalFilePath();
    if (!keep.isEmpty() && !canonical.isEmpty() &&
        canonical == QFileInfo(keep).canonicalFilePath()) {
        say("output firmware file path error!");
        return fail(rules.failed);
    }
    if (target.isDir() && !target.isSymLink()) {
        say(rules.cannotRemove);
        return -1;
    }
    return 0;
}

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
    if (command.getFlashId(flashId, reportedSize, 0) != 0) {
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

int cCmdLineServer::generate(const std::vector<std::string>& words) {
    const char* const failed = "generate failed.";
    if (words.size() != 6) {
        syntaxError(kSyntaxGenerate);
        return fail(failed);
    }
    const QString input = QString::fromLocal8Bit(words[1].c_str());
    if (words[2].empty()) {
        // An empty output names no file; it is not taken for the root folder.
        say("output firmware file path error!");
        return fail(failed);
    }
    QString output;
    if (resolveOutput(QString::fromLocal8Bit(words[2].c_str()), kGenerateOutput, input, output) !=
        0) {
        return -1;
    }
    if (!QFileInfo::exists(input)) {
        say("file not exsit:" + words[1]);
        return fail(failed);
    }
    if (layoutOrSay(words[3], words[4], words[5], failed) != 0) return -1;
    // The image is made in memory and written once, under the output's name
    // only when whole: no intermediate lands beside the input.
    ImageConversion conversion;
    if (convertBySuffix(input, conversion) != 0) return fail(failed);
    const std::string target = QFile::encodeName(output).toStdString();
    if (zv::writeFileDurably(target, conversion.image.constData(),
                             size_t(conversion.image.size())) != zv::WriteStatus::kOk) {
        const int err = errno;
        LOG(ERROR) << "cannot write " << target << ": " << std::strerror(err);
        say("generate failed. copy file fail");
        return -1;
    }
    say("generate success.");
    return 0;
}

int cCmdLineServer::getdevice(const std::vector<std::string>& words) {
    const char* const failed = "getdevice failed.";
    if (words.size() != 1 && words.size() != 2) {
        syntaxError(kSyntaxDevice);
        return fail(failed);
    }
    uint32_t count = 0;
    if (words.size() == 2 && !parseUnsigned(words[1], 10, &count)) {
        LOG(ERROR) << "error convert cout fail, cout : " << words[1]
                   << " , there will get all the device";
        count = 0;
    }
    std::vector<JLinkEmuInfo> list;
    if (agency.getEmulators(list, static_cast<int>(count)) < 0) return fail(failed);
    if (list.empty()) return fail("did not find device");
    listProbes(list, count);
    say("getdevice success.");
    return 0;
}

void cCmdLineServer::listProbes(const std::vector<JLinkEmuInfo>& list, uint32_t count) {
    const std::string dashes(63, '-');
    say(dashes);
    std::cout << "get device count: " << list.size() << std::endl;
    say("get device list:");
    say(dashes);
    say("No.\tProduct\t\t\tS/N\t");
    for (size_t i = 0; i < list.size() && (count == 0 || i < count); ++i) {
        const std::string name = list[i].productName();
        const uint32_t serial = list[i].serialNumber();
        std::cout << i << '\t' << name << '\t' << serial << std::endl;
        LOG(INFO) << "No." << i << " product:" << name << " S/N:" << serial;
    }
    say(dashes);
}

int cCmdLineServer::eraseChipForLoad(const std::string& flashId, bool known, int32_t eraseTime) {
    const int32_t n = known ? eraseTime : 0;
    if (known) LOG(INFO) << "erasetime:" << n;
    if (command.eraseAllFlash(0) != 0) {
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

int cCmdLineServer::load(const std::vector<std::string>& words) {
    const char* const failed = "load failed.";
    if ((words.size() != 4 && words.size() != 5) ||
        (words[2] != "none" && words[2] != "sector" && words[2] != "chip") || !isYesNo(words[3])) {
        syntaxError(kSyntaxLoad);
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

int cCmdLineServer::dump(const std::vector<std::string>& words) {
    const char* const failed = "dump failed.";
    if (words.size() != 4 && words.size() != 5) {
        syntaxError(kSyntaxDump);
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
    if (command.dumpFlashToFile(start, size, 0, path) != 0) return fail(failed);
    std::cout << "dump data to " << path.toLocal8Bit().constData() << std::endl;
    say("dump success.");
    return 0;
}
