// Commit-event lists: a batch of slot operations run in order.
#include <glog/logging.h>

#include <QFileInfo>

#include "clock.h"
#include "command.h"
#include "flashlayout.h"

int Command::commitFirmware(std::vector<CommitEvent>& out, const std::vector<CommitEvent>& in) {
    LOG(INFO) << "commitFirmware";
    for (const CommitEvent& event : in) {
        CommitEvent e = event;
        const std::string& action = e.action;
        int r = -1;
        if (action == "add") {
            LOG(INFO) << "path is " << e.path;
            const QString path = QString::fromStdString(e.path);
            if (!QFileInfo::exists(path)) {
                e.result = false;
                out.push_back(e);
                LOG(ERROR) << "invalid input file path" << e.path;
                continue;
            }
            r = downloadFirmware(path);
        } else if (action == "delete") {
            r = deleteFirmware(e.index);
        } else if (action == "startup") {
            if (e.bootinfo.size() != 2 * BootInfo::kSize) {
                LOG(ERROR) << "invalid input bootinfo lenth";
                return -1;
            }
            uint8_t bytes[BootInfo::kSize] = {};
            hexStringToBytes(e.bootinfo, bytes);
            r = resetRunFirmwareRaw(bytes);
        } else if (action == "update") {
            if (e.imageinfo.size() != 2 * kImgInfoSize) {
                LOG(ERROR) << "invalid input imageinfo lenth";
                return -1;
            }
            uint8_t bytes[kImgInfoSize] = {};
            hexStringToBytes(e.imageinfo, bytes);
            if (e.index < 0 || e.index >= static_cast<int>(kImgSlotCount)) {
                LOG(ERROR) << "invalid image index " << e.index;
            } else {
                r = setImgInfoRaw(
                    g_flashStartAddr + kImgSlotTableOffset + kImgInfoSize * uint32_t(e.index),
                    bytes);
            }
        } else if (action == "getimg") {
            // The chip's images only: what the host sent in the record is not
            // part of the answer.
            e.chipimg.images.clear();
            r = getImgInfo(e.chipimg);
            e.chipimg.result = r == 0;
        } else {
            e.result = false;
            out.push_back(e);
            LOG(ERROR) << "invalid action type";
            continue;
        }
        e.result = r == 0;
        out.push_back(e);
        zv::sleepMs(300);
    }
    return 0;
}
