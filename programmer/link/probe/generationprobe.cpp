#include "generationprobe.h"

#include <glog/logging.h>

#include <QFileInfo>

#include "clock.h"

// A process that never loaded the probe library has no probe open; loading
// it only to close would start the library (and open its chip) at the exit
// of commands that need no chip.
GenerationProbe::~GenerationProbe() {
    if (zvjlink::processLibrary().loaded()) JLINKARM_Close();
}

void GenerationProbe::errorOutHandler(const char* text) { LOG(ERROR) << (text ? text : ""); }

int GenerationProbe::sendReq(uint8_t* frame, uint16_t length) {
    return zvjlink::mailboxSendReq(*this, generation_.mailboxBase, frame, length);
}

int GenerationProbe::receiveRsp(uint8_t* buf, int* received) {
    return zvjlink::mailboxReceive(*this, generation_.mailboxBase, buf, received,
                                   zvjlink::kReceiveTimeoutMs, false);
}

int GenerationProbe::receiveRsp4ExFlash(uint8_t* buf, int* received) {
    return zvjlink::mailboxReceive(*this, generation_.mailboxBase, buf, received,
                                   zvjlink::kReceiveTimeoutMsExFlash, true);
}

bool GenerationProbe::isTargetAlive() { return zvjlink::targetAlive(*this); }

int GenerationProbe::reset(int* serialNumber, bool close) {
    return resetWithHold(serialNumber, close, generation_.resetHoldMs);
}

int GenerationProbe::connect(int speedKHz, int* serialNumber, bool close) {
    constexpr int kAttempts = 200;
    constexpr uint32_t kFirstPauseMs = 800;
    constexpr uint32_t kRetryPauseMs = 200;
    const int attempts = generation_.retried ? kAttempts : 1;
    int r = -1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (generation_.resetFirst) {
            if (reset(serialNumber, close) != 0) {
                LOG(ERROR) << "reset failed,input SN:" << (serialNumber ? *serialNumber : 0);
                return -1;
            }
            zv::sleepMs(attempt == 1 ? kFirstPauseMs : kRetryPauseMs);
        }
        bool connectTried = false;
        r = zvjlink::openStep(*this, speedKHz, serialNumber ? *serialNumber : 0, generation_.open,
                              settings_, &connectTried);
        // Only the target connect is retried.
        if (!generation_.retried || !connectTried) return r;
        if (r == 0) {
            LOG(INFO) << "jlink connect cnt:" << attempt;
            break;
        }
    }
    LOG(INFO) << "jlink connect ret:" << r;
    return r;
}

int GenerationProbe::GoToDFU() {
    LOG(INFO) << "enter gotodfu ";
    return enterDfu();
}

int GenerationProbe::enterDfu() {
    const zvjlink::Generation& g = generation_;
    LOG(INFO) << g.dfuLine;
    const QString path = zvjlink::configPath(g.dfuImage);
    if (g.logsAppDir) LOG(INFO) << "app dir path: " << zvjlink::appDir().toStdString();
    LOG(INFO) << "dfu path: " << path.toStdString();
    LOG(INFO) << g.entryLine;
    bool typeFileFound = false;
    if (g.typeFile != nullptr) {
        const QString typePath = zvjlink::configPath(g.typeFile);
        LOG(INFO) << "type path: " << typePath.toStdString();
        typeFileFound = QFileInfo::exists(typePath);
        if (typeFileFound) LOG(INFO) << "sepecail reset";
    }
    if (zvjlink::runSteps(*this, g, g.dfuPreparation, typeFileFound) != 0) return -1;
    return startDfu(path);
}

namespace {

// The probe library reads the file it is given to its end: only a regular,
// non-empty file that fits the RAM from the load address goes to it.
bool dfuImageUsable(const QString& path, const zvjlink::Generation& g) {
    const QFileInfo info(path);
    const uint64_t room = uint64_t(g.ramEnd) - g.loadAddr;
    if (!info.exists()) {
        LOG(ERROR) << "DFU image not found: " << path.toStdString();
    } else if (!info.isFile()) {
        LOG(ERROR) << "DFU image is not a regular file: " << path.toStdString();
    } else if (info.size() == 0) {
        LOG(ERROR) << "DFU image is empty: " << path.toStdString();
    } else if (static_cast<uint64_t>(info.size()) > room) {
        LOG(ERROR) << "DFU image too large: " << path.toStdString() << " has " << info.size()
                   << " bytes, more than the " << room << " bytes of RAM from 0x" << std::hex
                   << g.loadAddr;
    } else {
        return true;
    }
    return false;
}

}  // namespace

int GenerationProbe::startDfu(const QString& path) {
    const zvjlink::Generation& g = generation_;
    if (!dfuImageUsable(path, g) ||
        jlinkDownload(QFile::encodeName(path).constData(), g.loadAddr) < 0) {
        if (g.downloadFailureNamesPath) {
            LOG(ERROR) << g.downloadFailure << path.toStdString() << " to 0x" << std::hex
                       << g.loadAddr;
        } else {
            LOG(ERROR) << g.downloadFailure << std::hex << g.loadAddr;
        }
        return g.startFailureWaits ? clearReadyAndWait() : -1;
    }
    writeU32(zvjlink::kVtor, g.loadAddr);
    uint32_t pc = 0;
    uint32_t msp = 0;
    if (g.checksVector) {
        if (readMemU32(g.loadAddr + 4, 1, &pc) != 0 || pc == 0xFFFFFFFF) {
            LOG(ERROR) << "read pc Failed!" << std::hex << pc;
            return g.startFailureWaits ? clearReadyAndWait() : -1;
        }
        if (readMemU32(g.loadAddr, 1, &msp) != 0) {
            LOG(ERROR) << "read msp Failed!" << std::hex << msp;
            return g.startFailureWaits ? clearReadyAndWait() : -1;
        }
    } else {
        readMemU32(g.loadAddr + 4, 1, &pc);
        readMemU32(g.loadAddr, 1, &msp);
    }
    // A ready value left in RAM by an earlier run must not pass for this one.
    writeU32(g.readyWord, 0);
    if (setPcMsp(pc, msp) != 0) {
        LOG(ERROR) << "Resume Failed!";
        if (!g.resumeFailureWaits) return -1;
    }
    return zvjlink::waitDfuReady(*this, g.readyWord, g.ready);
}

// Nothing was started: a ready value left in RAM by an earlier run must not
// pass for a fresh start.
int GenerationProbe::clearReadyAndWait() {
    writeU32(generation_.readyWord, 0);
    return zvjlink::waitDfuReady(*this, generation_.readyWord, generation_.ready);
}
