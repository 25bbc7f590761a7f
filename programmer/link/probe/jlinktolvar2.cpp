#include "jlinktolvar2.h"

#include <glog/logging.h>

#include <QFile>
#include <QFileInfo>

#include "clock.h"

int cjLinkTolvarII::connect(int speedKHz, int* serialNumber, bool /*close*/) {
    static const zvjlink::OpenStepStyle style = {
        "find serial number specific serial number not found on USB,SN:", false, nullptr, false,
        nullptr};
    return zvjlink::openStep(*this, speedKHz, serialNumber ? *serialNumber : 0, style, settings_);
}

int cjLinkTolvarII::enterDfu() {
    LOG(INFO) << "enter tolvar2 dfu ";
    const QString path = zvjlink::configPath("tolvar2config/tolvar2_dfu_jlink.bin");
    LOG(INFO) << "app dir path: " << zvjlink::appDir().toStdString();
    LOG(INFO) << "dfu path: " << path.toStdString();
    LOG(INFO) << "gotodfu: enter";
    const QString typePath = zvjlink::configPath("tolvar2config/tolvar2_type.json");
    LOG(INFO) << "type path: " << typePath.toStdString();

    if (QFileInfo::exists(typePath)) {
        // Reset through the core with a vector catch: it stops at the reset
        // vector.
        LOG(INFO) << "sepecail reset";
        JLINKARM_Halt();
        if (JLINKARM_WriteU32(0xE000EDFC, 1) != 0) {
            LOG(ERROR) << "Write 0xE000EDFC fail";
            return -1;
        }
        if (JLINKARM_WriteU32(0xE000ED0C, 0x05FA0001) != 0) {
            LOG(ERROR) << "Write 0xE000ED0C fail";
            return -1;
        }
        JLINKARM_Halt();
    } else {
        resetCore();
        go();
        zv::sleepMs(200);
        halt();
    }

    uint32_t version = 0;
    readMemU32(0x45004, 1, &version);
    LOG(INFO) << "chip_version: " << version;
    if (version != 0xCA0F33C7) {
        LOG(ERROR) << "Invalid chip version.";
        return -1;
    }
    if (zvjlink::memoryPower(*this, 0x4000A488, 0x4000A48C, 0x4000A490,
                             "Write MEM_PWR_APPLY fail") != 0) {
        return -1;
    }
    if (jlinkDownload(QFile::encodeName(path).constData(), kLoadAddr) < 0) {
        LOG(ERROR) << "Failed to DownloadFile to: 0x" << std::hex << kLoadAddr;
        return -1;
    }
    writeU32(zvjlink::kVtor, kLoadAddr);
    uint32_t pc = 0;
    uint32_t msp = 0;
    readMemU32(kLoadAddr + 4, 1, &pc);
    readMemU32(kLoadAddr, 1, &msp);
    writeU32(kReadyWord, 0);
    if (setPcMsp(pc, msp) != 0) LOG(ERROR) << "Resume Failed!";
    return zvjlink::waitDfuReady(*this, kReadyWord, 0, 6000, 1,
                                 "Checking DFU timeout! there maybe has hardware default.");
}
