// Flash read, dump, erase and download; external flash configuration and
// flash identification.
#include <glog/logging.h>

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "clock.h"
#include "command.h"
#include "durablefile.h"
#include "flashlayout.h"
#include "producttypes.h"

namespace {

uint8_t flashByte(FlashType::type flash) { return flash == FlashType::external ? 1 : 0; }

uint64_t internalFlashSize() { return uint64_t(g_flashEndAddr) - g_flashStartAddr + 1; }

void printPercent(uint64_t value) { std::cout << value << "%" << std::endl; }

}  // namespace

int Command::cofigExternalFlash(const ExternalFlash& config) {
    if (link == nullptr) return -1;
    LOG(INFO) << "cofigExternalFlash";
    uint8_t req[20];
    req[0] = static_cast<uint8_t>(config.type);
    const Signal* pins[6] = {&config.cs,       &config.clk, &config.mosi_io0,
                             &config.miso_io1, &config.io2, &config.io3};
    for (int i = 0; i < 6; ++i) {
        req[1 + 3 * i] = static_cast<uint8_t>(pins[i]->type);
        req[2 + 3 * i] = static_cast<uint8_t>(pins[i]->pin);
        req[3 + 3 * i] = static_cast<uint8_t>(pins[i]->mux);
    }
    req[19] = static_cast<uint8_t>(config.id);
    uint8_t answer[1];
    if (link->sendAndReceive(CMD_CONFIG_EXT_FLASH, req, sizeof req, answer, sizeof answer, 0) !=
        0) {
        LOG(ERROR) << "cofigExternalFlash Failed!";
        return -1;
    }
    externalFlashConfig = config;
    return 0;
}

int Command::configureExternal(FlashType::type flash) {
    if (flash != FlashType::external) return 0;
    if (cofigExternalFlash(externalFlashConfig) != 0) {
        LOG(ERROR) << "cofigExternalFlash Failed!";
        return -1;
    }
    return 0;
}

int Command::readDownload(const QString& path, qint64 size, bool exact, const char* unreadable,
                          QByteArray* data) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << unreadable;
        return -1;
    }
    *data = file.read(size);
    file.close();
    if (exact && data->size() != size) {
        LOG(ERROR) << unreadable;
        return -1;
    }
    return 0;
}

void Command::logOutOfFlash(const char* label, uint64_t value, const char* label2,
                            uint64_t value2) {
    std::ostringstream what;
    what << label << std::hex << value;
    if (label2 != nullptr) what << label2 << value2;
    LOG(ERROR) << "Address is out of the boundary of flash: " << what.str();
    LOG(ERROR) << "startaddr:" << std::hex << g_flashStartAddr;
    LOG(ERROR) << "endaddr:" << std::hex << g_flashEndAddr;
}

namespace {

// The file of a flash download, read whole once it is known to fit where it
// goes (internal or external flash). 0, -1, or -3 outside the flash.
int readFlashDownload(const QString& path, uint32_t address, FlashType::type flash,
                      QByteArray* data) {
    const QFileInfo info(path);
    if (!info.exists()) {
        LOG(ERROR) << "download file not exsit";
        LOG(ERROR) << "hint: no file at " << path.toStdString();
        return -1;
    }
    // Only a regular file is read, and only one that can fit where it goes.
    if (!info.isFile()) {
        LOG(ERROR) << "open download flash failed";
        return -1;
    }
    const uint64_t n = static_cast<uint64_t>(info.size());
    if (flash == FlashType::internal) {
        if (address < g_flashStartAddr || (n != 0 && address + n - 1 > g_flashEndAddr) ||
            n > internalFlashSize()) {
            Command::logOutOfFlash("start:", address, " file size:", n);
            return -3;
        }
    } else if (n > kMaxExternalDownload) {
        LOG(ERROR) << "download file too large for external flash: " << n;
        return -1;
    }
    return Command::readDownload(path, static_cast<qint64>(n), true, "open download flash failed",
                                 data);
}

}  // namespace

int Command::downloadFlash(const QString& path, uint32_t address, FlashType::type flash) {
    if (link == nullptr) return -1;
    LOG(INFO) << "downloadFlash";
    // The frames send every value but external as the internal flash, so the
    // internal range check and boot-area handling must apply to all of them.
    if (flash != FlashType::external) flash = FlashType::internal;
    QByteArray data;
    const int refused = readFlashDownload(path, address, flash, &data);
    if (refused != 0) return refused;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const uint32_t size = static_cast<uint32_t>(data.size());
    if (configureExternal(flash) != 0) return -1;

    const zv::BootAreaRule rule = zv::productTypeOrNone(g_productType).bootArea;
    if (rule != zv::BootAreaRule::kProgramExchange && flash == FlashType::internal &&
        isInBootArea(address)) {
        return downloadThroughBootArea(bytes, size, address, rule);
    }
    return flashProgram(size, bytes, address, 0, flash);
}

int Command::downloadThroughBootArea(const uint8_t* bytes, uint32_t size, uint32_t address,
                                     zv::BootAreaRule rule) {
    if (size == 0) {
        LOG(ERROR) << "download file is empty";
        return -1;
    }
    const uint32_t off = address - g_bootInfoStartAddr;
    const uint32_t areaPart = size < kBootInfoAreaSize - off ? size : kBootInfoAreaSize - off;
    const bool firstChunkOnly = rule == zv::BootAreaRule::kFirstChunkOnly;
    static_assert(zv::kBootAreaFirstChunk == kImgSlotTableOffset + kImgSlotTableSize,
                  "the first chunk ends with the image slot table");
    const uint32_t chunk = firstChunkOnly ? zv::kBootAreaFirstChunk : kProgramChunk;
    uint32_t sent = 0;
    uint32_t skipped = 0;
    while (sent < areaPart) {
        const uint32_t len = areaPart - sent < chunk ? areaPart - sent : chunk;
        if (!firstChunkOnly || (sent == 0 && off == 0)) {
            if (downloadData(static_cast<uint16_t>(len), bytes, address + sent, sent) != 0) {
                return -1;
            }
        } else {
            skipped += len;
        }
        sent += len;
        LOG(INFO) << "download data size:" << sent;
        zv::sleepMs(20);
    }
    // Not one byte of the file reaches the chip: that is no download.
    if (skipped == size) {
        LOG(ERROR) << "boot area bytes not written: " << skipped;
        return -1;
    }
    if (skipped != 0) LOG(WARNING) << "boot area bytes not written: " << skipped;
    if (uint64_t(address) + size <= g_bootInfoEndAddr) return 0;
    return flashProgram(size, bytes, address, sent, FlashType::internal);
}

int Command::dumpFlashChunks(uint32_t address, uint32_t size, FlashType::type flash,
                             const std::function<bool(const uint8_t*, uint32_t, uint32_t)>& sink) {
    if (link == nullptr) return -1;
    LOG(INFO) << "dumpFlash";
    const uint64_t limit = flash == FlashType::external ? kMaxExternalDump : internalFlashSize();
    if (size == 0) return 0;  // nothing to read, not even the pin configuration
    if (size > limit) {
        LOG(ERROR) << "dump size out of range: " << size << " (at most " << limit << ")";
        return -1;
    }
    if (configureExternal(flash) != 0) return -1;
    uint8_t req[7];
    uint8_t answer[7 + kProgramChunk];
    for (uint32_t pos = 0; pos < size;) {
        const uint32_t len = size - pos < kProgramChunk ? size - pos : kProgramChunk;
        req[0] = flashByte(flash);
        zvPutU32(req + 1, address + pos);
        zvPutU16(req + 5, static_cast<uint16_t>(len));
        std::memset(answer, 0, sizeof answer);
        if (link->sendAndReceiveWhole(CMD_READ_FLASH, req, sizeof req, answer, 7 + len) != 0) {
            LOG(ERROR) << "dumpFlash failed";
            return -1;
        }
        // A late answer to an earlier read must not pass for this one.
        const uint32_t at = address + pos;
        if (zvGetU32(answer + 1) != at || zvGetU16(answer + 5) != len) {
            LOG(ERROR) << "answer for another read refused: address 0x" << std::hex
                       << zvGetU32(answer + 1) << " length 0x" << zvGetU16(answer + 5)
                       << ", asked 0x" << at << " length 0x" << len;
            LOG(ERROR) << "dumpFlash failed";
            return -1;
        }
        if (!sink(answer + 7, pos, len)) return -1;
        pos += len;
        printPercent(uint64_t(pos) * 100 / size);
    }
    return 0;
}

int Command::dumpFlash(uint32_t address, uint32_t size, FlashType::type flash,
                       uint8_t* destination) {
    if (destination == nullptr && size != 0) return -1;
    return dumpFlashChunks(address, size, flash,
                           [destination](const uint8_t* data, uint32_t pos, uint32_t len) {
                               std::memcpy(destination + pos, data, len);
                               return true;
                           });
}

// Streams the dump into the file; the file appears, replacing what it held,
// only when the whole dump succeeded, and is on the disk when this returns.
int Command::dumpFlashToFile(uint32_t address, uint32_t size, FlashType::type flash,
                             const QString& path) {
    if (link == nullptr) return -1;
    zv::DurableFile file(QFile::encodeName(path).toStdString());
    if (!file.open()) {
        LOG(ERROR) << "failed to open file: " << path.toStdString();
        return -1;
    }
    const int r = dumpFlashChunks(
        address, size, flash,
        [&file](const uint8_t* data, uint32_t, uint32_t len) { return file.write(data, len); });
    if (r != 0) return -1;
    if (file.commit() != zv::WriteStatus::kOk) {
        LOG(ERROR) << "failed to write file: " << path.toStdString();
        return -1;
    }
    return 0;
}

int Command::getBootInfoSector(BootInfo& info) {
    if (link == nullptr) return -1;
    LOG(INFO) << "get bool info sector";
    uint8_t bytes[BootInfo::kSize] = {};
    if (dumpFlash(g_flashStartAddr, BootInfo::kSize, FlashType::internal, bytes) != 0) {
        LOG(ERROR) << "get boot info Failed!";
        return -1;
    }
    info = BootInfo::fromBytes(bytes);
    if (isValidImage(info.bin_size, info.load_addr)) {
        LOG(INFO) << "get boot info successfully";
        return 0;
    }
    logInvalidBoot(info, true);
    return -1;
}

int Command::eraseAllFlash(FlashType::type flash) {
    if (link == nullptr) return -1;
    LOG(INFO) << "eraseAllFlash";
    if (configureExternal(flash) != 0) return -1;
    uint8_t req[3] = {static_cast<uint8_t>(flash == FlashType::external ? 17 : 16), 0, 0};
    uint8_t answer[1];
    if (link->sendAndReceive(CMD_ERASE_FLASH, req, sizeof req, answer, sizeof answer,
                             flashByte(flash)) != 0) {
        LOG(ERROR) << "eraseAllFlash Failed!";
        return -1;
    }
    return 0;
}

int Command::erasePageFlash(uint32_t firstPage, uint32_t lastPage, FlashType::type flash) {
    if (link == nullptr) return -1;
    LOG(INFO) << "erasePageFlash";
    if (lastPage < firstPage || lastPage > 0xFFFF) {
        LOG(ERROR) << "para error!"
                   << " startpage:" << firstPage << " endpage:" << lastPage;
        LOG(ERROR) << "Erase Page Failed!";
        return -3;
    }
    if (flash != FlashType::external) {
        const uint32_t s = g_flashStartAddr + kFlashPageSize * firstPage;
        const uint32_t e = g_flashStartAddr + kFlashPageSize * lastPage;
        if (s < g_flashStartAddr || e < s || e > g_flashEndAddr) {
            LOG(ERROR) << "invalid address! "
                       << " start:" << std::hex << s << " end:" << e << " range ("
                       << g_flashStartAddr << "-" << g_flashEndAddr << ")";
            return -3;
        }
    } else if (configureExternal(flash) != 0) {
        return -1;
    }
    for (uint32_t p = firstPage; p <= lastPage; ++p) {
        uint8_t req[3];
        req[0] = flashByte(flash);
        zvPutU16(req + 1, static_cast<uint16_t>(p));
        uint8_t answer[1];
        if (link->sendAndReceive(CMD_ERASE_FLASH, req, sizeof req, answer, sizeof answer, 0) != 0) {
            LOG(ERROR) << "erasePageFlash";
            return -1;
        }
        if (lastPage > firstPage) {
            printPercent(uint64_t(p - firstPage) * 100 / (lastPage - firstPage));
        }
    }
    return 0;
}

int Command::getFlashId(std::string& id, uint32_t& size, FlashType::type flash) {
    if (link == nullptr) return -1;
    if (configureExternal(flash) != 0) return -1;
    LOG(INFO) << "getFlashId";
    uint8_t req[1] = {flashByte(flash)};
    uint8_t answer[9] = {};
    if (link->sendAndReceiveWhole(CMD_GET_FLASH_ID, req, sizeof req, answer, sizeof answer) != 0) {
        LOG(ERROR) << "Read Flash Data Failed!";
        return -1;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%06X", zvGetU32(answer + 1));
    id = text;
    LOG(INFO) << "flash id: " << id;
    size = zvGetU32(answer + 5);
    LOG(INFO) << "flash size(KB): " << size / 1024;
    return 0;
}
