// The service methods for the flash: the layout and product type the service
// works with, download, dump, erase, the external flash and the flash
// identifier.
#include <glog/logging.h>

#include <QFileInfo>
#include <QString>
#include <cstdint>
#include <string>

#include "command.h"
#include "flashlayout.h"
#include "jlinkagency.h"
#include "producttypes.h"
#include "servicehandler.h"

bool TolvarServicesHandler::downloadFlash(const std::string& path, int32_t addr,
                                          FlashType::type flash) {
    return command != nullptr && command->downloadFlash(QString::fromStdString(path),
                                                        static_cast<uint32_t>(addr), flash) == 0;
}

bool TolvarServicesHandler::dumpFlash(int32_t addr, int32_t size, FlashType::type flash,
                                      const std::string& path) {
    if (command == nullptr) return false;
    if (!writableOutput("dumpFlash", path)) return false;
    // The dump replaces a file, never a device, FIFO or directory.
    const QFileInfo out(QString::fromStdString(path));
    if (out.exists() && !out.isFile()) {
        LOG(ERROR) << "dump file is not a regular file: " << path;
        return false;
    }
    return command->dumpFlashToFile(static_cast<uint32_t>(addr), static_cast<uint32_t>(size), flash,
                                    QString::fromStdString(path)) == 0;
}

bool TolvarServicesHandler::eraseAllFlash(FlashType::type flash) {
    return command != nullptr && command->eraseAllFlash(flash) == 0;
}

bool TolvarServicesHandler::erasePageFlash(int32_t startPage, int32_t endPage,
                                           FlashType::type flash) {
    return command != nullptr &&
           command->erasePageFlash(static_cast<uint32_t>(startPage), static_cast<uint32_t>(endPage),
                                   flash) == 0;
}

bool TolvarServicesHandler::configExternalFlash(const ExternalFlash& config) {
    LOG(INFO) << "start config exflash";
    return command != nullptr && command->cofigExternalFlash(config) == 0;
}

void TolvarServicesHandler::getFlashId(std::string& _return, FlashType::type flash) {
    _return.clear();
    if (command == nullptr) return;
    uint32_t size = 0;
    command->getFlashId(_return, size, flash);
}

void TolvarServicesHandler::setFlashSize(int64_t startAddr, int32_t size, int16_t productType) {
    if (startAddr < 0) {
        LOG(ERROR) << "start addr error!,start addr:" << startAddr;
        return;
    }
    // The start is taken to 32 bits; a flash that would end past the top of
    // the address space would wrap its end below its start.
    const auto start = static_cast<uint32_t>(startAddr);
    if (!flashSizeAllowed(size) || uint64_t(start) + uint64_t(size) * 1024 > 0x100000000u) {
        LOG(ERROR) << "size error!,size:" << size;
        return;
    }
    logFlashChoice(startAddr, size);
    LOG(INFO) << "product type: " << productType;
    const zv::ProductType* type = zv::findProductType(productType);
    if (type == nullptr) {
        LOG(ERROR) << "product type error!";
        return;
    }
    if (chooseChip(*type, start, static_cast<uint32_t>(size)) == ChipChoice::kOtherType) {
        agency->updateAgency(g_productType);
    }
}
