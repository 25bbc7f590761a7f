#include "jlinknessa.h"

#include <glog/logging.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>

#include "clock.h"

uint32_t cjLinkNessa::unlockKey = 0x00000000;

uint32_t cjLinkNessa::currentUnlockKey() {
    const char* text = std::getenv(kUnlockKeyEnv);
    if (text == nullptr || *text == '\0') return unlockKey;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull || text[0] == '-') {
        LOG(ERROR) << kUnlockKeyEnv << " is no 32-bit number; using the default key";
        return unlockKey;
    }
    return static_cast<uint32_t>(value);
}

void cjLinkNessa::errorOutHandler(const char* text) { LOG(ERROR) << (text ? text : ""); }

int cjLinkNessa::reset(int* serialNumber, bool close) {
    return resetWithHold(serialNumber, close, 160);
}

int cjLinkNessa::connect(int speedKHz, int* serialNumber, bool close) {
    static const zvjlink::OpenStepStyle style = {
        "find serial number specific serial number not found on USB,SN:", false, "already open",
        true, &cjLinkNessa::errorOutHandler};
    return retriedConnect(speedKHz, serialNumber, close, style, settings_);
}

int cjLinkNessa::enterDfu() {
    LOG(INFO) << "enter nessa dfu ";
    const QString path = zvjlink::configPath("nessaconfig/dfu_jlink_nessa_b1.bin");
    LOG(INFO) << "dfu path: " << path.toStdString();
    LOG(INFO) << "gotodfu: enter nessa";

    int r = resetCore();
    if (r != 0) {
        LOG(ERROR) << "reset fail:" << r;
        return -1;
    }
    r = halt();
    if (r != 0) {
        LOG(ERROR) << "halt fail:" << r;
        return -1;
    }
    writeU32(0x4000A704, currentUnlockKey());
    writeU32(0x4000A700, 0x01000000);
    if (zvjlink::memoryPower(*this, 0xA000A488, 0xA000A48C, 0xA000A490,
                             "read MEM_PWR_APPLY fail") != 0) {
        return -1;
    }
    LOG(INFO) << "set break point";
    setBreakpoint(1, 0x3FFB5);
    go();
    zv::sleepMs(500);
    JLINKARM_ClrBP(1);
    halt();

    uint32_t version = 0;
    readMemU32(0x45004, 1, &version);
    LOG(INFO) << "chip_version:0x" << std::hex << version;
    if (version != 0xF83A64D9) {
        LOG(ERROR) << "Invalid chip version. 0x" << std::hex << version;
        return -1;
    }
    if (jlinkDownload(QFile::encodeName(path).constData(), kLoadAddr) < 0) {
        LOG(ERROR) << "Failed to DownloadFile " << path.toStdString() << " to 0x" << std::hex
                   << kLoadAddr;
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
    return zvjlink::waitDfuReady(*this, kReadyWord, 2000, 600, 10, "Checking DFU timeout!");
}
