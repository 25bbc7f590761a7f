#include "jlinktolvar.h"

#include <glog/logging.h>

#include <QFile>

#include "clock.h"

int cjLinkTolvar::connect(int speedKHz, int* serialNumber, bool close) {
    if (reset(serialNumber, close) != 0) {
        LOG(ERROR) << "reset failed,input SN:" << (serialNumber ? *serialNumber : 0);
        return -1;
    }
    zv::sleepMs(800);
    static const zvjlink::OpenStepStyle style = {
        "selected specific serial number not found on USB,SN:", true, "jlink open failed", false,
        nullptr};
    return zvjlink::openStep(*this, speedKHz, serialNumber ? *serialNumber : 0, style, settings_);
}

int cjLinkTolvar::enterDfu() {
    LOG(INFO) << "enter tolvar dfu ";
    const QString path = zvjlink::configPath("tolvarconfig/dfu_jlink_c4.bin");
    LOG(INFO) << "app dir path: " << zvjlink::appDir().toStdString();
    LOG(INFO) << "dfu path: " << path.toStdString();
    LOG(INFO) << "gotodfu: enter c4";

    // Run the boot code to its breakpoint, then quiet the interrupts.
    resetCore();
    LOG(INFO) << "set break point";
    setBreakpoint(1, 0x2F831);
    go();
    zv::sleepMs(500);
    JLINKARM_ClrBP(1);
    halt();
    writeU32(0xE000E180, 0xFFFFFFFF);
    writeU32(0xE000E100, 0);
    writeU32(0xA000C558, 0xA0010001);

    uint32_t version = 0;
    readMemU32(0x45004, 1, &version);
    LOG(INFO) << "chip_version: " << version;
    if (version != 0x00000B88) {
        LOG(ERROR) << "Invalid chip version.";
        return -1;
    }
    if (jlinkDownload(QFile::encodeName(path).constData(), kLoadAddr) < 0) {
        LOG(ERROR) << "Failed to DownloadFile to: " << std::hex << kLoadAddr;
        return -1;
    }
    writeU32(zvjlink::kVtor, kLoadAddr);
    uint32_t pc = 0;
    uint32_t msp = 0;
    readMemU32(kLoadAddr + 4, 1, &pc);
    readMemU32(kLoadAddr, 1, &msp);
    // A ready value left in RAM by an earlier run must not pass for this one.
    writeU32(kReadyWord, 0);
    if (setPcMsp(pc, msp) != 0) {
        LOG(ERROR) << "Resume Failed!";
        return -1;
    }
    return zvjlink::waitDfuReady(*this, kReadyWord, 0, 6000, 1, "Checking DFU timeout!");
}
