#include "jlinkmailbox.h"

#include <glog/logging.h>

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "framelog.h"

namespace zvjlink {

namespace {
const uint8_t kPatternBytes[4] = {0x56, 0x52, 0x4F, 0x4B};
QString g_appDirForTests;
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

int mailboxReceive(cjLinkOperate& probe, uint32_t base, uint8_t* buf, int* received, uint32_t polls,
                   bool exFlash) {
    for (uint32_t poll = 0; poll < polls; ++poll) {
        uint8_t header[6] = {};
        int r = probe.readMem(base + kMailboxAnswer, sizeof header, header);
        if (r != 0) {
            if (exFlash) {
                LOG(ERROR) << "[receiveRsp] read patten error!";
            } else {
                LOG(ERROR) << "[receiveRsp] read patten error: " << r;
            }
            return -1;
        }
        if (std::memcmp(header, kPatternBytes, sizeof kPatternBytes) != 0) {
            zv::sleepMs(1);
            continue;
        }
        const uint32_t length = header[4] + 256u * header[5];
        const uint8_t zeros[6] = {};
        r = probe.writeMem(base + kMailboxAnswer, sizeof zeros, zeros);
        if (r != 0) {
            if (exFlash) {
                LOG(ERROR) << "[receiveRsp] writeMemory error!";
            } else {
                LOG(ERROR) << "[receiveRsp] writeMemory error: " << r;
            }
            return -1;
        }
        // An announced length of 0 or beyond the answer buffer is refused
        // as the probe refuses a read it cannot take.
        r = (length == 0 || length > cmdFrame::kBufferSize)
                ? kProbeBadArgument
                : probe.readMem(base + kMailboxData, length, buf);
        if (r != 0) {
            if (exFlash) {
                LOG(ERROR) << "[receiveRsp] ReadMemory error!";
            } else {
                LOG(ERROR) << "[receiveRsp] ReadMemory error: " << r;
            }
            return -1;
        }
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

int memoryPower(cjLinkOperate& probe, uint32_t r1, uint32_t r2, uint32_t r3,
                const char* r3ReadFailure) {
    if (JLINKARM_WriteU32(r1, 0x002AAAAA) != 0) {
        LOG(ERROR) << "Write MEM_PWR_WKUP fail";
        return -1;
    }
    if (JLINKARM_WriteU32(r2, 0x00000220) != 0) {
        LOG(ERROR) << "Write MEM_PWR_WKUP_1 fail";
        return -1;
    }
    uint32_t apply = 0;
    if (probe.readMemU32(r3, 1, &apply) != 0) {
        LOG(ERROR) << r3ReadFailure;
        return -1;
    }
    if (JLINKARM_WriteU32(r3, apply | 1) != 0) {
        LOG(ERROR) << "Write MEM_PWR_APPLY fail";
        return -1;
    }
    return 0;
}

int waitDfuReady(cjLinkOperate& probe, uint32_t readyWord, uint32_t initialMs, uint32_t polls,
                 uint32_t intervalMs, const char* timeoutMessage) {
    if (initialMs != 0) zv::sleepMs(initialMs);
    for (uint32_t poll = 0; poll < polls; ++poll) {
        uint32_t word = 0;
        if (probe.readMemU32(readyWord, 1, &word) == 0 && word == kDfuReady) {
            probe.writeU32(readyWord, 0);
            LOG(INFO) << "GoToDFU success!";
            return 0;
        }
        zv::sleepMs(intervalMs);
    }
    LOG(ERROR) << timeoutMessage;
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

cjLinkMailboxOperate::~cjLinkMailboxOperate() { JLINKARM_Close(); }

int cjLinkMailboxOperate::sendReq(uint8_t* frame, uint16_t length) {
    return zvjlink::mailboxSendReq(*this, mailboxBase_, frame, length);
}

int cjLinkMailboxOperate::receiveRsp(uint8_t* buf, int* received) {
    return zvjlink::mailboxReceive(*this, mailboxBase_, buf, received, zvjlink::kReceivePolls,
                                   false);
}

int cjLinkMailboxOperate::receiveRsp4ExFlash(uint8_t* buf, int* received) {
    return zvjlink::mailboxReceive(*this, mailboxBase_, buf, received,
                                   zvjlink::kReceivePollsExFlash, true);
}

bool cjLinkMailboxOperate::isTargetAlive() { return zvjlink::targetAlive(*this); }

int cjLinkMailboxOperate::GoToDFU() {
    LOG(INFO) << "enter gotodfu ";
    return enterDfu();
}

int cjLinkMailboxOperate::retriedConnect(int speedKHz, int* serialNumber, bool close,
                                         const zvjlink::OpenStepStyle& style,
                                         zvjlink::JLinkSettings& settings) {
    int r = -1;
    for (int attempt = 1; attempt <= 200; ++attempt) {
        if (reset(serialNumber, close) != 0) {
            LOG(ERROR) << "reset failed,input SN:" << (serialNumber ? *serialNumber : 0);
            return -1;
        }
        zv::sleepMs(attempt == 1 ? 800 : 200);
        bool connectTried = false;
        r = zvjlink::openStep(*this, speedKHz, serialNumber ? *serialNumber : 0, style, settings,
                              &connectTried);
        if (!connectTried) return r;  // only the target connect is retried
        if (r == 0) {
            LOG(INFO) << "jlink connect cnt:" << attempt;
            break;
        }
    }
    LOG(INFO) << "jlink connect ret:" << r;
    return r;
}
