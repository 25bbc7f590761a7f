// The service methods for the efuse: the image download, the dump and the
// write of bytes.
#include <glog/logging.h>

#include <QFileInfo>
#include <QString>
#include <cstdint>
#include <string>

#include "command.h"
#include "efusewriter.h"
#include "flashlayout.h"
#include "producttypes.h"
#include "servicehandler.h"

bool TolvarServicesHandler::efuseDownloadAcceptable(const std::string& path, int efuseType,
                                                    int area) const {
    if (command->connection() == nullptr) {
        LOG(ERROR) << "no connect info";
        return false;
    }
    if (command->efuseWriter() == nullptr) {
        LOG(ERROR) << "oper null";
        return false;
    }
    if (area != kEfuseAreaMain && area != kEfuseAreaBackup && area != kEfuseAreaBoth) {
        LOG(ERROR) << "unsupported efuse type/area: type " << efuseType << " area " << area;
        return false;
    }
    const QString file = QString::fromStdString(path);
    const qint64 size =
        efuseType == kEfuseTypeModeControl ? kEfuseModeControlSize : kEfuseKeyInfoSize;
    // Nothing is read here: the writer's own checks read the file.
    const EfuseFileCheck check = checkEfuseFile(file, size, nullptr);
    logEfuseFileFault(check, path);
    return check == EfuseFileCheck::kOk;
}

bool TolvarServicesHandler::downloadEfuse(const std::string& path, EfuseType::type efuseType,
                                          EfuseArea::type area) {
    if (command == nullptr) return false;
    const int type = static_cast<int>(efuseType);
    if (efuseType == EfuseType::testmode) {
        // The mode-control image goes in after a whole erase of the flash:
        // a request the download would refuse must not cost the flash.
        if (!efuseDownloadAcceptable(path, type, static_cast<int>(area)) ||
            command->checkEfuseDownload(QString::fromStdString(path), type,
                                        static_cast<int>(area)) != 0) {
            LOG(ERROR) << "jlinkDownloadEfuse failed";
            return false;
        }
        if (command->eraseAllFlash(FlashType::internal) != 0) {
            LOG(ERROR) << "eraseAllFlash failed";
            return false;
        }
    }
    if (command->downloadEfuse(QString::fromStdString(path), type, static_cast<int>(area)) != 0) {
        LOG(ERROR) << "jlinkDownloadEfuse failed";
        return false;
    }
    return true;
}

void TolvarServicesHandler::dumpEfuse(std::string& _return) {
    _return.clear();
    if (command == nullptr) return;
    uint8_t buffer[kEfuseSize] = {};
    const int n = zv::productTypeOrNone(g_productType).efuseDumpSize;
    if (command->readEfuse(0, n, buffer) != 0) {
        LOG(ERROR) << "DumpEfuse failed";
        return;
    }
    // Binary: zero bytes are data.
    _return.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

bool TolvarServicesHandler::writeEfuse(int32_t offset, int32_t size, const std::string& data) {
    if (command == nullptr) return false;
    // Efuse bits cannot be cleared: a write is sent only when it names
    // exactly the bytes it carries, all inside the efuse.
    if (size < 1 || size > kEfuseSize || data.size() != static_cast<size_t>(size) || offset < 0 ||
        offset > kEfuseSize - size) {
        LOG(ERROR) << "writeEfuse refused: offset " << offset << " size " << size << " data "
                   << data.size() << " bytes (the efuse holds " << kEfuseSize << ")";
        LOG(ERROR) << "writeEfuse failed";
        return false;
    }
    if (command->writeEfuse(offset, size, reinterpret_cast<const uint8_t*>(data.data())) != 0) {
        LOG(ERROR) << "writeEfuse failed";
        return false;
    }
    return true;
}
