// Image-information slots and boot information in the chip's system area.
#include <glog/logging.h>

#include <cstring>

#include "command.h"
#include "flashlayout.h"

namespace {

bool hasPattern(const uint8_t* record) { return record[0] == 'V' && record[1] == 'K'; }

bool validIndex(int index) {
    if (index >= 0 && index < static_cast<int>(kImgSlotCount)) return true;
    LOG(ERROR) << "invalid image index " << index;
    return false;
}

uint32_t slotAddress(int index) {
    return g_flashStartAddr + kImgSlotTableOffset + kImgInfoSize * static_cast<uint32_t>(index);
}

}  // namespace

bool Command::isValidImage(uint32_t binSize, uint32_t loadAddr) {
    const uint64_t fwArea = uint64_t(g_flashEndAddr) - g_fwStartAddr + 1;
    return binSize != 0 && binSize < fwArea && g_fwStartAddr <= loadAddr &&
           loadAddr <= g_flashEndAddr;
}

ImageInfo Command::imageInfoFromRecord(const uint8_t* r, int index) {
    ImageInfo info;
    info.index = index;
    info.pattern = zvGetU16(r + 0);
    info.version = zvGetU16(r + 2);
    info.bin_size = static_cast<int32_t>(zvGetU32(r + 4));
    info.check_sum = static_cast<int32_t>(zvGetU32(r + 8));
    info.load_addr = static_cast<int32_t>(zvGetU32(r + 12));
    info.run_addr = static_cast<int32_t>(zvGetU32(r + 16));
    info.spi_access_mode = static_cast<int32_t>(zvGetU32(r + 20));
    info.boot_config = static_cast<int32_t>(zvGetU32(r + 24));
    size_t n = 0;
    while (n < 12 && r[28 + n] != 0) ++n;
    info.comments.assign(reinterpret_cast<const char*>(r + 28), n);
    return info;
}

void Command::recordFromImageInfo(const ImageInfo& info, uint8_t* r) {
    std::memset(r, 0, kImgInfoSize);
    zvPutU16(r + 0, static_cast<uint16_t>(info.pattern));
    zvPutU16(r + 2, static_cast<uint16_t>(info.version));
    zvPutU32(r + 4, static_cast<uint32_t>(info.bin_size));
    zvPutU32(r + 8, static_cast<uint32_t>(info.check_sum));
    zvPutU32(r + 12, static_cast<uint32_t>(info.load_addr));
    zvPutU32(r + 16, static_cast<uint32_t>(info.run_addr));
    zvPutU32(r + 20, static_cast<uint32_t>(info.spi_access_mode));
    zvPutU32(r + 24, static_cast<uint32_t>(info.boot_config));
    std::memcpy(r + 28, info.comments.data(),
                info.comments.size() < 12 ? info.comments.size() : 12);
}

int Command::systemConfigWrite(uint32_t address, const uint8_t* data, uint16_t length,
                               uint32_t destSize) {
    std::vector<uint8_t> req(7 + static_cast<size_t>(length));
    req[0] = 1;
    zvPutU32(&req[1], address);
    zvPutU16(&req[5], length);
    if (length != 0) std::memcpy(&req[7], data, length);
    std::vector<uint8_t> answer(destSize, 0);
    return link->sendAndReceive(CMD_SYSTEM_CONFIG, req.data(), static_cast<uint16_t>(req.size()),
                                answer.data(), destSize, 0);
}

int Command::systemConfigRead(uint32_t address, uint16_t length, uint8_t* answer,
                              uint32_t answerSize) {
    uint8_t req[7];
    req[0] = 0;
    zvPutU32(req + 1, address);
    zvPutU16(req + 5, length);
    if (link->sendAndReceiveWhole(CMD_SYSTEM_CONFIG, req, sizeof req, answer, answerSize) != 0) {
        return -1;
    }
    return systemAnswerIsFor(address, answer) ? 0 : -1;
}

// The address echo of a system-area read (its length echo holds only in some
// modes): a late answer to an earlier read must not pass for this one.
bool Command::systemAnswerIsFor(uint32_t address, const uint8_t* answer) {
    if (zvGetU32(answer + 2) == address) return true;
    LOG(ERROR) << "answer for another system area read refused: address 0x" << std::hex
               << zvGetU32(answer + 2) << ", asked 0x" << address;
    return false;
}

int Command::getImgInfo(ChipImage& image) {
    if (link == nullptr) return -1;
    LOG(INFO) << "getImgInfo";
    uint8_t answer[8 + kImgSlotTableSize] = {};
    if (systemConfigRead(g_flashStartAddr + kImgSlotTableOffset, kImgSlotTableSize, answer,
                         sizeof answer) != 0) {
        LOG(ERROR) << "getImgInfo failed!";
        return -1;
    }
    const uint8_t mode = answer[1];
    image.securityMode = !(mode == 0 || mode == 1);
    if (image.securityMode) LOG(INFO) << "security Mode";
    if ((mode == 0 || mode == 16) && zvGetU16(answer + 6) != kImgSlotTableSize) {
        LOG(ERROR) << "getImgInfo data failed!";
        return -1;
    }
    for (uint32_t i = 0; i < kImgSlotCount; ++i) {
        const uint8_t* slot = answer + 8 + kImgInfoSize * i;
        if (!hasPattern(slot)) continue;
        const uint32_t size = zvGetU32(slot + 4);
        const uint32_t load = zvGetU32(slot + 12);
        if (isValidImage(size, load)) {
            ImageInfo info = imageInfoFromRecord(slot, static_cast<int>(i));
            LOG(INFO) << "image:" << i << ", comm:" << info.comments << ", size: " << std::hex
                      << size;
            image.images.push_back(info);
        } else {
            LOG(INFO) << "getImgInfo,the app size or load address is out of range. index:" << i;
            LOG(INFO) << "appsize:" << size;
            LOG(INFO) << "fw start addr:" << uint64_t(g_flashEndAddr) - g_fwStartAddr + 1;
            LOG(INFO) << "load addr:" << load;
            LOG(INFO) << "flash end addr:" << g_flashEndAddr;
        }
    }
    return 0;
}

int Command::getImgInfoSlot(int index, uint8_t* record40) {
    if (link == nullptr || record40 == nullptr) return -1;
    if (!validIndex(index)) return -1;
    uint8_t answer[8 + kImgInfoSize] = {};
    if (systemConfigRead(slotAddress(index), kImgInfoSize, answer, sizeof answer) != 0) {
        LOG(ERROR) << "getImgInfo failed!";
        return -1;
    }
    const uint8_t mode = answer[1];
    if ((mode == 0 || mode == 16) && zvGetU16(answer + 6) != kImgInfoSize) return -1;
    if (hasPattern(answer + 8)) std::memcpy(record40, answer + 8, kImgInfoSize);
    return 0;
}

int Command::setImgInfo(const ImageInfo& info) {
    if (link == nullptr) return -1;
    LOG(INFO) << "setImgInfo";
    if (!validIndex(info.index)) return -1;
    uint8_t record[kImgInfoSize];
    recordFromImageInfo(info, record);
    if (systemConfigWrite(slotAddress(info.index), record, kImgInfoSize, 48) != 0) {
        LOG(ERROR) << "setImgInfo failed!";
        return -1;
    }
    return 0;
}

int Command::setImgInfoRaw(uint32_t address, const uint8_t* record40) {
    if (link == nullptr || record40 == nullptr) return -1;
    LOG(INFO) << "setImgInfo";
    if (systemConfigWrite(address, record40, kImgInfoSize, 48) != 0) {
        LOG(ERROR) << "setImgInfo failed!";
        return -1;
    }
    return 0;
}

int Command::deleteFirmware(int index) {
    if (link == nullptr) return -1;
    LOG(INFO) << "deleteFirmware";
    if (!validIndex(index)) return -1;
    uint8_t record[kImgInfoSize] = {};
    if (getImgInfoSlot(index, record) != 0) return -1;
    const uint8_t zeros[kImgInfoSize] = {};
    if (systemConfigWrite(slotAddress(index), zeros, kImgInfoSize, 48) != 0) {
        LOG(ERROR) << "deleteFirmware failed!";
        return -1;
    }
    BootInfo boot;
    if (getBootInfo(boot) != 0) return 0;
    if (boot.bin_size == zvGetU32(record + 4) && boot.check_sum == zvGetU32(record + 8) &&
        boot.load_addr == zvGetU32(record + 12) && boot.run_addr == zvGetU32(record + 16) &&
        boot.spi_access_mode == zvGetU32(record + 20)) {
        if (deleteBootInfo(0, 0, 0, 0, 0, 0) != 0) return -1;
    }
    return 0;
}

void Command::logInvalidBoot(const BootInfo& info, bool sizeInHex) {
    LOG(INFO) << "size:" << std::hex << info.bin_size;
    LOG(INFO) << "loadaddr:" << std::hex << info.load_addr;
    LOG(INFO) << "startaddr:" << std::hex << g_fwStartAddr;
    LOG(INFO) << "endaddr:" << std::hex << g_flashEndAddr;
    const uint64_t fsize = uint64_t(g_flashEndAddr) - g_fwStartAddr + 1;
    if (sizeInHex) {
        LOG(INFO) << "fsize:" << std::hex << fsize;
    } else {
        LOG(INFO) << "fsize:" << fsize;
    }
    LOG(INFO) << "no data in boot info sector";
}

int Command::getBootInfo(BootInfo& info) {
    if (link == nullptr) return -1;
    uint8_t req[7 + BootInfo::kSize] = {};
    req[0] = 0;
    zvPutU32(req + 1, g_flashStartAddr);
    zvPutU16(req + 5, BootInfo::kSize);
    uint8_t answer[8 + BootInfo::kSize] = {};
    if (link->sendAndReceiveWhole(CMD_SYSTEM_CONFIG, req, sizeof req, answer, sizeof answer) != 0 ||
        !systemAnswerIsFor(g_flashStartAddr, answer)) {
        LOG(ERROR) << "get bootinfo failed!";
        return -1;
    }
    info = BootInfo::fromBytes(answer + 8);
    if (isValidImage(info.bin_size, info.load_addr)) {
        LOG(INFO) << "get boot info successfully";
        return 0;
    }
    logInvalidBoot(info, false);
    return -1;
}

int Command::deleteBootInfo(uint32_t binSize, uint32_t checkSum, uint32_t loadAddr,
                            uint32_t runAddr, uint32_t spiAccessMode, uint32_t bootConfig) {
    if (link == nullptr) return -1;
    BootInfo b;
    b.bin_size = binSize;
    b.check_sum = checkSum;
    b.load_addr = loadAddr;
    b.run_addr = runAddr;
    b.spi_access_mode = spiAccessMode;
    b.boot_config = bootConfig;
    uint8_t bytes[BootInfo::kSize];
    b.toBytes(bytes);
    if (systemConfigWrite(g_flashStartAddr, bytes, BootInfo::kSize, 8) != 0) {
        LOG(ERROR) << "delete bootinfo failed!";
        return -1;
    }
    return 0;
}

int Command::resetRunFirmware(const ImageInfo& info) {
    if (link == nullptr) return -1;
    uint8_t bytes[BootInfo::kSize];
    BootInfo::fromImageInfo(info).toBytes(bytes);
    return resetRunFirmwareRaw(bytes);
}

int Command::resetRunFirmwareRaw(const uint8_t* record24) {
    if (link == nullptr || record24 == nullptr) return -1;
    LOG(INFO) << "resetRunFirmware";
    uint8_t answer[1] = {};
    if (link->sendAndReceive(CMD_RESET, record24, BootInfo::kSize, answer, sizeof answer, 0) != 0) {
        LOG(ERROR) << "resetRunFirmware failed!";
        return -1;
    }
    return 0;
}
