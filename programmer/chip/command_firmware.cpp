// Firmware programming and the program exchange (start, data chunks, end).
#include <glog/logging.h>

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <iostream>

#include "command.h"
#include "flashlayout.h"
#include "imagerecords.h"
#include "imagetail.h"

namespace {

bool patternAt(const uint8_t* bytes, uint32_t n, uint32_t back) {
    return n >= back && bytes[n - back] == 'V' && bytes[n - back + 1] == 'K';
}

void printProgress(uint64_t done, uint64_t total) {
    std::cout << (done * 100 / total) << "%" << std::endl;
}

}  // namespace

bool Command::isInBootArea(uint32_t address) {
    return g_bootInfoStartAddr <= address && address <= g_bootInfoEndAddr;
}

// The tail rule every image reader shares (secure tail first), so that
// signature bytes that happen to read 'V','K' 48 bytes from the end never
// make a secure image look plain.
int Command::parseImgInfo(uint8_t* secure, const uint8_t* bytes, const uint32_t* length,
                          uint8_t* tail48) {
    if (secure == nullptr || bytes == nullptr || length == nullptr || tail48 == nullptr) return -2;
    const ImageTail tail = parseImageTail(bytes, *length);
    if (!tail.found()) return -2;
    *secure = tail.secure() ? 1 : 0;
    static_assert(sizeof tail.head == kAfterbuildTailSize, "the 48-byte head of a tail");
    std::memcpy(tail48, &tail.head, kAfterbuildTailSize);
    return 0;
}

int Command::checkAddressConflict(uint64_t start, uint64_t end, const ChipImage& image,
                                  bool checkNvds) {
    auto conflicts = [start, end](uint64_t a, uint64_t b) {
        return (a <= start && start <= b) || (a <= end && end <= b) || (start <= a && b <= end);
    };
    if (conflicts(g_bootInfoStartAddr, g_bootInfoEndAddr)) {
        LOG(ERROR) << "Address conflict with boot info. start:" << std::hex << start
                   << " end:" << end;
        return -2;
    }
    if (checkNvds && conflicts(g_nvdsStartAddr, g_nvdsEndAddr)) {
        LOG(ERROR) << "Address conflict with nvds. start:" << std::hex << start << " end:" << end;
        LOG(ERROR) << "startaddr:" << std::hex << g_nvdsStartAddr;
        LOG(ERROR) << "endaddr:" << std::hex << g_nvdsEndAddr;
        return -2;
    }
    const uint64_t tail = image.securityMode ? kSecureTailSize : kAfterbuildTailSize;
    for (const ImageInfo& img : image.images) {
        const uint64_t a = static_cast<uint32_t>(img.load_addr);
        const uint64_t b = a + static_cast<uint32_t>(img.bin_size) + tail;
        if (conflicts(a, b)) {
            LOG(ERROR) << "Address conflict with firmware. start:" << std::hex << start
                       << " end:" << end;
            return -2;
        }
    }
    return 0;
}

namespace {

// The firmware file, read whole once its name and size allow it: nothing
// larger than the flash and a secure tail can fit. 0, -1, or -3 outside the
// flash.
int readFirmwareFile(const QString& path, QByteArray* data) {
    const QFileInfo info(path);
    if (!info.exists()) {
        LOG(ERROR) << "download firmware not exsit";
        LOG(ERROR) << "hint: no file at " << path.toStdString();
        return -1;
    }
    if (info.suffix() != "bin") {
        LOG(ERROR) << "the suffix of download firmware is wrong,it should be .bin";
        return -1;
    }
    if (!info.isFile()) {
        LOG(ERROR) << "open download firmware failed";
        return -1;
    }
    const uint64_t flashSize = uint64_t(g_flashEndAddr) - g_flashStartAddr + 1;
    if (static_cast<uint64_t>(info.size()) > flashSize + kSecureTailSize) {
        Command::logOutOfFlash("file size:", static_cast<uint64_t>(info.size()));
        return -3;
    }
    // One byte more than fits, so that a file grown since the check shows.
    const qint64 room = static_cast<qint64>(flashSize + kSecureTailSize + 1);
    return Command::readDownload(path, room, false, "open download firmware failed", data);
}

}  // namespace

int Command::downloadFirmware(const QString& path) {
    if (link == nullptr) return -1;
    LOG(INFO) << "downloadFirmware";
    QByteArray data;
    const int refused = readFirmwareFile(path, &data);
    if (refused != 0) return refused;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const uint32_t n = static_cast<uint32_t>(data.size());

    if (!patternAt(bytes, n, kSecureTailSize) && !patternAt(bytes, n, kAfterbuildTailSize)) {
        LOG(ERROR) << "cannot find parttern in firmware file";
        return -1;
    }
    ChipImage chip;
    if (getImgInfo(chip) != 0) {
        LOG(ERROR) << "getImgInfo failed!";
        return -1;
    }
    if (chip.images.size() >= kImgSlotCount) {
        LOG(ERROR) << "The number of firmwares in chip is already full,this firmware can not be "
                      "programed.";
        return -1;
    }
    // One parse: the same record gives the chunk address, the start frame and
    // both checks.
    uint8_t secure = 0;
    uint8_t tail[kAfterbuildTailSize] = {};
    if (parseImgInfo(&secure, bytes, &n, tail) != 0) {
        LOG(ERROR) << "Invalid firmware foramt!";
        return -1;
    }
    const uint32_t load = zvGetU32(tail + 12);
    const uint64_t end = uint64_t(load) + n;
    if (load < g_flashStartAddr || end - 1 > g_flashEndAddr) {
        logOutOfFlash("start:", load, " end:", end);
        return -3;
    }
    if (checkAddressConflict(load, end, chip, true) != 0) return -1;
    return programFirmware(tail, load, n, bytes);
}

int Command::programFirmware(const uint8_t* tail48, uint32_t load, uint32_t n,
                             const uint8_t* bytes) {
    if (firmwareProgramStart(tail48) != 0) {
        LOG(ERROR) << "ProgramStart failed!";
        return -1;
    }
    if (firmwareProgramFlash(load, n, bytes) != 0) {
        LOG(ERROR) << "ProgramFlash failed!";
        return -1;
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += bytes[i];
    if (firmwareProgramEnd(0, sum) != 0) {
        LOG(ERROR) << "ProgramEnd failed!";
        return -1;
    }
    LOG(INFO) << "Program firmware success!";
    return 0;
}

int Command::programChunks(uint8_t sub, uint32_t address, uint32_t length, const uint8_t* bytes) {
    uint8_t req[7 + kProgramChunk];
    uint8_t answer[1];
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t len = length - offset < kProgramChunk ? length - offset : kProgramChunk;
        req[0] = sub;
        zvPutU32(req + 1, address + offset);
        zvPutU16(req + 5, static_cast<uint16_t>(len));
        std::memcpy(req + 7, bytes + offset, len);
        if (link->sendAndReceive(CMD_PROGRAM_FLASH, req, static_cast<uint16_t>(7 + len), answer,
                                 sizeof answer, 0) != 0) {
            LOG(ERROR) << "programFlash failed";
            return -1;
        }
        offset += len;
        printProgress(offset, length);
    }
    return 0;
}

int Command::firmwareProgramStart(const uint8_t* record48) {
    LOG(INFO) << "firmwareProgramStart";
    if (link == nullptr || record48 == nullptr) return -1;
    uint8_t req[1 + kImgInfoSize];
    req[0] = 0;
    std::memcpy(req + 1, record48, kImgInfoSize);
    uint8_t answer[1];
    return link->sendAndReceive(CMD_PROGRAM_START, req, sizeof req, answer, sizeof answer, 0);
}

int Command::firmwareProgramFlash(uint32_t address, uint32_t length, const uint8_t* bytes) {
    LOG(INFO) << "firmwareProgramFlash";
    if (link == nullptr || (bytes == nullptr && length != 0)) return -1;
    return programChunks(1, address, length, bytes);
}

int Command::firmwareProgramEnd(uint8_t kind, uint32_t sum) {
    LOG(INFO) << "firmwareProgramEnd";
    if (link == nullptr) return -1;
    uint8_t req[5];
    req[0] = kind;
    zvPutU32(req + 1, sum);
    uint8_t answer[1];
    return link->sendAndReceive(CMD_PROGRAM_END, req, sizeof req, answer, sizeof answer, 0);
}

int Command::flashProgramStart(uint32_t address, uint32_t length, FlashType::type flash) {
    LOG(INFO) << "flashProgramStart";
    if (link == nullptr) return -1;
    uint8_t req[9];
    req[0] = flash == FlashType::external ? 1 : 0;
    zvPutU32(req + 1, address);
    zvPutU32(req + 5, length);
    uint8_t answer[1];
    return link->sendAndReceive(CMD_PROGRAM_START, req, sizeof req, answer, sizeof answer, 0);
}

int Command::flashProgramFlash(uint32_t address, uint32_t length, const uint8_t* bytes,
                               FlashType::type flash) {
    LOG(INFO) << "flashProgramFlash";
    if (link == nullptr || (bytes == nullptr && length != 0)) return -1;
    return programChunks(flash == FlashType::external ? 17 : 1, address, length, bytes);
}

int Command::flashProgramEnd(uint32_t sum, FlashType::type flash) {
    LOG(INFO) << "flashProgramEnd";
    if (link == nullptr) return -1;
    uint8_t req[5];
    req[0] = flash == FlashType::external ? 18 : 2;
    zvPutU32(req + 1, sum);
    uint8_t answer[1];
    return link->sendAndReceive(CMD_PROGRAM_END, req, sizeof req, answer, sizeof answer, 0);
}

int Command::flashProgram(uint32_t n, const uint8_t* bytes, uint32_t address, uint32_t pos,
                          FlashType::type flash) {
    if (link == nullptr || pos > n) return -1;
    if (flashProgramStart(address + pos, n - pos, flash) != 0) {
        LOG(ERROR) << "ProgramStart failed!";
        return -1;
    }
    if (flashProgramFlash(address + pos, n - pos, bytes + pos, flash) != 0) {
        LOG(ERROR) << "ProgramFlash failed!";
        return -1;
    }
    uint32_t sum = 0;
    for (uint32_t i = pos; i < n; ++i) sum += bytes[i];
    if (flashProgramEnd(sum, flash) != 0) {
        LOG(ERROR) << "ProgramEnd failed!";
        return -1;
    }
    LOG(INFO) << "ProgramFlash succeed!";
    return 0;
}

int Command::downloadData(uint16_t length, const uint8_t* bytes, uint32_t address,
                          uint32_t offset) {
    if (link == nullptr || bytes == nullptr || length > kProgramChunk) return -1;
    if (systemConfigWrite(address, bytes + offset, length, 8) != 0) {
        LOG(ERROR) << "download data failed!";
        return -1;
    }
    return 0;
}
