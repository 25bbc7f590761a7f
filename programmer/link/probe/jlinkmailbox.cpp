#include "jlinkmailbox.h"

#include <glog/logging.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "framelog.h"

namespace zvjlink {

namespace {
const uint8_t kPatternBytes[4] = {0x56, 0x52, 0x4F, 0x4B};
QString g_appDirForTests;

// A failed probe access while an answer is taken; the long wait's lines
// carry no code.
int receiveFailure(const char* what, int code, bool exFlash) {
    if (exFlash) {
        LOG(ERROR) << "[receiveRsp] " << what << "!";
    } else {
        LOG(ERROR) << "[receiveRsp] " << what << ": " << code;
    }
    return -1;
}

// In real time whatever the clock, since it makes room for another thread;
// busy, since a sleep, however short, lasts tens of microseconds longer.
void pauseUs(uint32_t us) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < until) {
    }
}
}  // namespace

int mailboxSendReq(cjLinkOperate& probe, uint32_t base, const uint8_t* frame, uint16_t length) {
    if (length >= cmdFrame::kBufferSize + 1) return -2;
    LOG(INFO) << "sendReq: " << zv::frameLogText(frame, length, zv::FrameDirection::Request);
    // An answer that came after an earlier time-out must not pass for the
    // answer to this request: the header is cleared before anything else.
    const uint8_t zeros[6] = {};
    int r = probe.writeMem(base + kMailboxAnswer, sizeof zeros, zeros);
    if (r != 0) {
        LOG(ERROR) << "writeMemory header failed: " << r;
        return -1;
    }
    r = probe.writeMem(base + kMailboxData, length, frame);
    if (r != 0) {
        LOG(ERROR) << "writeMemory data_addr failed: " << r;
        return -1;
    }
    const uint8_t lengthWord[4] = {static_cast<uint8_t>(length & 0xFF),
                                   static_cast<uint8_t>(length >> 8), 0, 0};
    r = probe.writeMem(base + 0x04, sizeof lengthWord, lengthWord);
    if (r != 0) {
        LOG(ERROR) << "writeMemory len failed: " << r;
        return -1;
    }
    r = probe.writeMem(base, sizeof kPatternBytes, kPatternBytes);
    if (r != 0) {
        LOG(ERROR) << "writeMemory data failed: " << r;
        return -1;
    }
    return 0;
}

int mailboxReceive(cjLinkOperate& probe, uint32_t base, uint8_t* buf, int* received,
                   uint32_t timeoutMs, bool exFlash) {
    const uint64_t start = zv::nowUs();
    const bool readAgainAtOnce = zv::clock().movesBetweenSleeps();
    for (;;) {
        uint8_t header[6] = {};
        int r = probe.readMem(base + kMailboxAnswer, sizeof header, header);
        if (r != 0) return receiveFailure("read patten error", r, exFlash);
        if (std::memcmp(header, kPatternBytes, sizeof kPatternBytes) != 0) {
            if (readAgainAtOnce && zv::nowUs() - start < kReadAgainUs) {
                pauseUs(kReadPauseUs);
                continue;
            }
            zv::sleepMs(1);
            if (zv::nowUs() - start >= uint64_t(timeoutMs) * 1000) break;
            continue;
        }
        const uint32_t length = header[4] + 256u * header[5];
        const uint8_t zeros[6] = {};
        r = probe.writeMem(base + kMailboxAnswer, sizeof zeros, zeros);
        if (r != 0) return receiveFailure("writeMemory error", r, exFlash);
        // An announced length of 0 or beyond the answer buffer is refused
        // as the probe refuses a read it cannot take.
        r = (length == 0 || length > cmdFrame::kBufferSize)
                ? kProbeBadArgument
                : probe.readMem(base + kMailboxData, length, buf);
        if (r != 0) return receiveFailure("ReadMemory error", r, exFlash);
        if (received != nullptr) *received = static_cast<int>(length);
        LOG(INFO) << "Read Result: " << zv::frameLogText(buf, length, zv::FrameDirection::Answer);
        return 0;
    }
    LOG(ERROR) << "[receiveRsp] timeout";
    return -1;
}

bool targetAlive(cjLinkOperate& probe) {
    uint8_t byte = 0;
    return probe.readMem(kAliveAddr, 1, &byte) == 0;
}

int openStep(cjLinkOperate& probe, int speedKHz, int serialNumber, const OpenStepStyle& style,
             JLinkSettings& settings, bool* connectTried) {
    if (connectTried != nullptr) *connectTried = false;
    JLINKARM_Close();
    if (serialNumber != 0 && probe.selectEmulatorBySN(serialNumber) < 0) {
        LOG(ERROR) << style.selectFailure << serialNumber;
        return kProbeNotOpen;
    }
    if (style.logAroundOpen) LOG(INFO) << "start open jlink :" << serialNumber;
    JLINKARM_Open();
    if (style.logAroundOpen) LOG(INFO) << "finish open jlink :" << serialNumber;
    if (JLINKARM_IsOpen() == 0) {
        if (style.notOpen != nullptr) LOG(ERROR) << style.notOpen;
        return kProbeNotOpen;
    }
    if (style.errorOut != nullptr) JLINKARM_SetErrorOutHandler(style.errorOut);
    settings.opened = 1;
    settings.interface = 1;
    settings.serialNumber = serialNumber;
    settings.speed = speedKHz;
    char command[256];
    std::snprintf(command, sizeof command, "device = %s", settings.device.c_str());
    const int device = JLINKARM_ExecCommand(command, nullptr, 0);
    std::snprintf(command, sizeof command, "ProjectFile = %s", settings.projectFile.c_str());
    const int project = JLINKARM_ExecCommand(command, nullptr, 0);
    const int tif = JLINKARM_TIF_Select(settings.interface);
    if (style.logCommands) {
        LOG(INFO) << "jlink sdevice:" << device;
        LOG(INFO) << "jlink settings:" << project;
        LOG(INFO) << "jlink tif:" << tif;
    }
    JLINKARM_SetSpeed(static_cast<uint32_t>(settings.speed));
    if (connectTried != nullptr) *connectTried = true;
    return JLINKARM_Connect();
}

void resetGoHalt(cjLinkOperate& probe, const Generation& g) {
    probe.resetCore();
    probe.go();
    zv::sleepMs(g.pauseMs);
    probe.halt();
}

void runToBreakpoint(cjLinkOperate& probe, const Generation& g, bool clearAfter) {
    LOG(INFO) << "set break point";
    probe.setBreakpoint(1, g.breakpoint);
    probe.go();
    zv::sleepMs(g.pauseMs);
    if (clearAfter) JLINKARM_ClrBP(1);
    probe.halt();
}

void writeHalted(cjLinkOperate& probe, const Generation& g) {
    for (const RegisterWrite& w : g.haltedWrites) probe.writeU32(w.addr, w.value);
}

void unlockDebug(cjLinkOperate& probe, const Generation& g) {
    probe.writeU32(g.unlockKeyRegister, g.unlockKey != nullptr ? g.unlockKey() : 0);
    probe.writeU32(g.unlockRegister, g.unlockValue);
}

// Reset through the core with a vector catch: it stops at the reset vector.
int vectorCatchReset() {
    JLINKARM_Halt();
    if (JLINKARM_WriteU32(kDemcr, kDemcrVcCoreReset) != 0) {
        LOG(ERROR) << "Write 0xE000EDFC fail";
        return -1;
    }
    if (JLINKARM_WriteU32(kAircr, kAircrVectReset) != 0) {
        LOG(ERROR) << "Write 0xE000ED0C fail";
        return -1;
    }
    JLINKARM_Halt();
    return 0;
}

int checkedResetHalt(cjLinkOperate& probe) {
    int r = probe.resetCore();
    if (r != 0) {
        LOG(ERROR) << "reset fail:" << r;
        return -1;
    }
    r = probe.halt();
    if (r != 0) {
        LOG(ERROR) << "halt fail:" << r;
        return -1;
    }
    return 0;
}

int memoryPower(cjLinkOperate& probe, const MemoryPower& registers) {
    constexpr uint32_t kWakeupValue = 0x002AAAAA;
    constexpr uint32_t kWakeup1Value = 0x00000220;
    constexpr uint32_t kApplyBit = 1;
    if (JLINKARM_WriteU32(registers.wakeup, kWakeupValue) != 0) {
        LOG(ERROR) << "Write MEM_PWR_WKUP fail";
        return -1;
    }
    if (JLINKARM_WriteU32(registers.wakeup1, kWakeup1Value) != 0) {
        LOG(ERROR) << "Write MEM_PWR_WKUP_1 fail";
        return -1;
    }
    uint32_t apply = 0;
    if (probe.readMemU32(registers.apply, 1, &apply) != 0) {
        LOG(ERROR) << registers.applyReadFailure;
        return -1;
    }
    if (JLINKARM_WriteU32(registers.apply, apply | kApplyBit) != 0) {
        LOG(ERROR) << "Write MEM_PWR_APPLY fail";
        return -1;
    }
    return 0;
}

int checkChipVersion(cjLinkOperate& probe, const Generation& g) {
    uint32_t version = 0;
    probe.readMemU32(g.versionAddr, 1, &version);
    if (g.versionInHex) {
        LOG(INFO) << g.versionLine << std::hex << version;
    } else {
        LOG(INFO) << g.versionLine << version;
    }
    if (version == g.version) return 0;
    if (g.versionInHex) {
        LOG(ERROR) << g.versionFailure << std::hex << version;
    } else {
        LOG(ERROR) << g.versionFailure;
    }
    LOG(ERROR) << versionHint(g.versionAddr, version);
    return -1;
}

namespace {

int runStep(cjLinkOperate& probe, const Generation& g, Step step, bool typeFileFound) {
    switch (step) {
        case Step::kResetCore:
            probe.resetCore();
            return 0;
        case Step::kCheckedResetHalt:
            return checkedResetHalt(probe);
        case Step::kResetGoHalt:
            resetGoHalt(probe, g);
            return 0;
        case Step::kTypeFileReset:
            if (typeFileFound) return vectorCatchReset();
            resetGoHalt(probe, g);
            return 0;
        case Step::kRunToBreakpoint:
            runToBreakpoint(probe, g, true);
            return 0;
        case Step::kRunToBreakKept:
            runToBreakpoint(probe, g, false);
            return 0;
        case Step::kHaltedWrites:
            writeHalted(probe, g);
            return 0;
        case Step::kUnlock:
            unlockDebug(probe, g);
            return 0;
        case Step::kMemoryPower:
            return memoryPower(probe, g.memoryPower);
        case Step::kCheckVersion:
            return checkChipVersion(probe, g);
    }
    return -1;
}

}  // namespace

int runSteps(cjLinkOperate& probe, const Generation& g, const std::vector<Step>& steps,
             bool typeFileFound) {
    for (const Step step : steps) {
        if (runStep(probe, g, step, typeFileFound) != 0) return -1;
    }
    return 0;
}

int waitDfuReady(cjLinkOperate& probe, uint32_t readyWord, const ReadyWait& wait) {
    if (wait.initialMs != 0) zv::sleepMs(wait.initialMs);
    for (uint32_t poll = 0; poll < wait.polls; ++poll) {
        uint32_t word = 0;
        if (probe.readMemU32(readyWord, 1, &word) == 0 && word == kDfuReady) {
            probe.writeU32(readyWord, 0);
            LOG(INFO) << "GoToDFU success!";
            return 0;
        }
        zv::sleepMs(wait.intervalMs);
    }
    LOG(ERROR) << wait.timeout;
    if (wait.timeoutHint != nullptr) LOG(ERROR) << wait.timeoutHint;
    return -1;
}

QString appDir() {
    if (!g_appDirForTests.isEmpty()) return g_appDirForTests;
    return QCoreApplication::applicationDirPath();
}

void setAppDirForTests(const QString& dir) { g_appDirForTests = dir; }

QString configPath(const char* relative) {
    return QDir::cleanPath(appDir() + "/" + QString::fromUtf8(relative));
}

}  // namespace zvjlink
