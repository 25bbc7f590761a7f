// A program loaded into the chip's RAM through the probe and, on request,
// started there: the generation's row says how the chip is prepared first
// and how the start differs.
#include <glog/logging.h>

#include <QFile>

#include "generationprobe.h"

int GenerationProbe::downloadRamBin(const QString& path, uint32_t addr, bool run) {
    const zvjlink::Generation& g = generation_;
    LOG(INFO) << "download ram bin" << path.toStdString();
    // The steps themselves are not checked; only a wrong chip ends here.
    if (zvjlink::runSteps(*this, g, g.ramPreparation, false) != 0) return -1;
    if (jlinkDownload(QFile::encodeName(path).constData(), addr) < 0) {
        LOG(ERROR) << g.ramDownloadFailure << std::hex << addr;
        return -1;
    }
    if (verifyBin(path, addr) != 0) {
        LOG(ERROR) << "verify fail" << std::hex << addr;
        return -1;
    }
    if (run && startRamProgram(addr) != 0) return -1;
    LOG(INFO) << "load to ram finish";
    return 0;
}

int GenerationProbe::startRamProgram(uint32_t addr) {
    const zvjlink::Generation& g = generation_;
    LOG(INFO) << "set start ";
    writeU32(zvjlink::kVtor, addr);
    // A vector table that could not be read would start the core at 0 and
    // report a program as running that never ran.
    uint32_t pc = 0;
    uint32_t msp = 0;
    if (readMemU32(addr + 4, 1, &pc) != 0) {
        LOG(ERROR) << "read pc Failed!";
        return -1;
    }
    if (readMemU32(addr, 1, &msp) != 0) {
        LOG(ERROR) << "read msp Failed!";
        return -1;
    }
    LOG(INFO) << "pc:0x" << std::hex << pc;
    if (g.ramStartClearsReadyWord) writeU32(g.readyWord, 0);
    LOG(INFO) << "msp:0x" << std::hex << msp;
    constexpr uint32_t kThumbBit = 1;
    if (setPcMsp(g.ramPcClearsThumbBit ? pc & ~kThumbBit : pc, msp) != 0) {
        LOG(ERROR) << "Resume Failed!";
        return -1;
    }
    return 0;
}
