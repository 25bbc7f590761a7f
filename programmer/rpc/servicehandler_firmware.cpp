// The service methods for the firmware image and its slots.
#include <glog/logging.h>

#include <QString>
#include <string>

#include "command.h"
#include "imagerecords.h"
#include "servicehandler.h"

bool TolvarServicesHandler::downloadFirmware(const std::string& path) {
    return command != nullptr && command->downloadFirmware(QString::fromStdString(path)) == 0;
}

bool TolvarServicesHandler::selectFirmwareImg(const ImageInfo& image) {
    return command != nullptr && command->resetRunFirmware(image) == 0;
}

bool TolvarServicesHandler::setFirmwareImg(const ImageInfo& image) {
    return command != nullptr && command->setImgInfo(image) == 0;
}

void TolvarServicesHandler::getFirmwareImg(ChipImage& _return) {
    if (command == nullptr) return;
    if (command->getImgInfo(_return) != 0) {
        _return.result = false;
        return;
    }
    if (_return.images.empty()) {
        // An empty table with a valid boot record: the boot record becomes
        // slot 0, and is listed once the chip holds it.
        BootInfo boot;
        if (command->getBootInfoSector(boot) == 0) {
            ImageInfo info;
            info.index = 0;
            info.pattern = kImgInfoPattern;
            info.version = 1;
            boot.toImageInfo(info);
            info.comments = "from_boot";
            if (command->setImgInfo(info) == 0) _return.images.push_back(info);
        }
    }
    _return.result = true;
}

void TolvarServicesHandler::commitFirmware(std::vector<CommitEvent>& _return,
                                           const std::vector<CommitEvent>& events) {
    _return.clear();
    if (command == nullptr) return;
    // A batch that stops early returns the events it processed.
    command->commitFirmware(_return, events);
}
