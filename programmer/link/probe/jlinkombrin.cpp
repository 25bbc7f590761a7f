#include "jlinkombrin.h"

#include <glog/logging.h>

#include <QFile>
#include <QFileInfo>

#include "clock.h"

void cjLinkOmbrin::errorOutHandler(const char* text) { LOG(ERROR) << (text ? text : ""); }

int cjLinkOmbrin::reset(int* serialNumber, bool close) {
    return resetWithHold(serialNumber, close, 160);
}

int cjLinkOmbrin::connect(int speedKHz, int* serialNumber, bool close) {
    static const zvjlink::OpenStepStyle style = {
        "selected specific serial number not found on USB,SN:", false, nullptr, false,
        &cjLinkOmbrin::errorOutHandler};
    return retriedConnect(speedKHz, serialNumber, close, style, settings_);
}

int cjLinkOmbrin::enterDfu() {
    LOG(INFO) << "enter ombrin dfu ";
    const QString path = zvjlink::configPath("ombrinconfig/dfu_jlink_down.bin");
    LOG(INFO) << "app dir path: " << zvjlink::appDir().toStdString();
    LOG(INFO) << "dfu path: " << path.toStdString();
    LOG(INFO) << "gotodfu: enter";
    const QString typePath = zvjlink::configPath("ombrinconfig/ombrin_type.json");
    LOG(INFO) << "type path: " << typePath.toStdString();
    if (QFileInfo::exists(typePath)) LOG(INFO) << "sepecail reset";

    resetCore();
    go();
    zv::sleepMs(200);
    halt();

    uint32_t version = 0;
    readMemU32(0x204, 1, &version);
    LOG(INFO) << "chip_version: " << std::hex << version;
    if (version != 0x00354083) {
        LOG(ERROR) << "Invalid chip version." << std::hex << version;
        return -1;
    }
    if (zvjlink::memoryPower(*this, 0x4000A488, 0x4000A48C, 0x4000A490,
                             "Write MEM_PWR_APPLY fail") != 0) {
        return -1;
    }
    if (start() != 0) {
        // Nothing was started: a ready value left in RAM by an earlier run
        // must not pass for a fresh start.
        writeU32(kReadyWord, 0);
    }
    return zvjlink::waitDfuReady(*this, kReadyWord, 0, 6000, 1,
                                 "Checking DFU timeout! there maybe has hardware default.");
}

// Download, vector table and start; each failure is logged and then the
// ready word is waited for all the same.
int cjLinkOmbrin::start() {
    const QString path = zvjlink::configPath("ombrinconfig/dfu_jlink_down.bin");
    if (jlinkDownload(QFile::encodeName(path).constData(), kLoadAddr) < 0) {
        LOG(ERROR) << "Failed to DownloadFile to: 0x" << std::hex << kLoadAddr;
        return -1;
    }
    writeU32(zvjlink::kVtor, kLoadAddr);
    uint32_t pc = 0;
    if (readMemU32(kLoadAddr + 4, 1, &pc) != 0 || pc == 0xFFFFFFFF) {
        LOG(ERROR) << "read pc Failed!" << std::hex << pc;
        return -1;
    }
    uint32_t msp = 0;
    if (readMemU32(kLoadAddr, 1, &msp) != 0) {
        LOG(ERROR) << "read msp Failed!" << std::hex << msp;
        return -1;
    }
    writeU32(kReadyWord, 0);
    if (setPcMsp(pc, msp) != 0) LOG(ERROR) << "Resume Failed!";
    return 0;
}
