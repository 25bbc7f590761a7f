// Efuse access of the chip-generation probe classes: the efuse read over the
// mailbox, the data-key fetch that a secure chip needs before each NVDS
// record, and the efuse controller's registers where the row has them.
#include <glog/logging.h>

#include <cstring>
#include <vector>

#include "clock.h"
#include "generationprobe.h"
#include "producttypes.h"

namespace {

constexpr uint8_t kEfuseReadOp = 1;
// The answer carries result, sub-operation, offset u16 and count u16 first.
constexpr uint32_t kEfuseEchoSize = 6;

// The efuse word that names the chip's encryption mode (low 16 bits; 0: not
// secure).
constexpr int kEncModeOffset = 0x152;

// The data-key fetch registers (the same on every generation that fetches).
constexpr uint32_t kKeyFetchReset = 0xA000D458;
constexpr uint32_t kKeySelect = 0xA001720C;  // read, then copied to kKeyCopy
constexpr uint32_t kKeyCopy = 0xA000D46C;
constexpr uint32_t kKeySource = 0xA000D468;
constexpr uint32_t kKeySourceValue = 0xA0017060;
constexpr uint32_t kKeyControl = 0xA000D464;
constexpr uint32_t kKeyStart = 3;
constexpr uint32_t kKeyBusy = 1u << 0;
constexpr uint32_t kKeyDone = 0xA000D470;
// The chip clears the busy bit at once; one that never does must not hold
// the batch: a burst of reads, then reads 1 ms apart, half a second in all.
constexpr int kKeyBusyBurstReads = 300;
constexpr uint64_t kKeyBusyTimeoutMs = 500;

// The efuse controller's programming sequence (set-up registers written
// twice each, the step register and its status).
constexpr uint32_t kControlWord0Program = 0x10000050;
constexpr uint32_t kSetupRegisters[][3] = {
    {0xA000E254, 0x00000010, 0x00130010},
    {0xA000E258, 0x00000016, 0x00150016},
    {0xA000E25C, 0x00000012, 0x00090012},
};
constexpr uint32_t kStep = 0xA000E260;
constexpr uint32_t kStepStatus = 0xA000E264;
constexpr uint32_t kWordStatus = 0xA0016410;
constexpr uint32_t kStepIdle = 0x2800;
constexpr uint32_t kStepEnable = 0x2801;
constexpr uint32_t kStepProgram = 0x2805;
constexpr uint32_t kStepFinish = 0x2815;
constexpr uint32_t kStepReady = 1u << 0;
constexpr uint32_t kStepDone = 1u << 4;
constexpr uint32_t kWordDone = 1u << 6;
constexpr uint32_t kControlWord1Done = 0x2801;
constexpr int kStatusReads = 10;
constexpr uint32_t kControlWord1Read = 1u << 0;

// Whole words, within what one answer can carry, into memory that is there.
bool efuseCountOk(int count, const void* buffer) {
    return buffer != nullptr && count >= 0 && count % 4 == 0 && count <= zv::kMaxEfuseTransfer;
}

// Up to kStatusReads reads of the register, 1 ms after each, until the bit
// is set.
bool waitStatus(cjLinkOperate& probe, uint32_t addr, uint32_t bit) {
    for (int i = 0; i < kStatusReads; ++i) {
        uint32_t value = 0;
        const int r = probe.readMemU32(addr, 1, &value);
        zv::sleepMs(1);
        if (r != 0) return false;
        if ((value & bit) != 0) return true;
    }
    return false;
}

// Polls the key-fetch control until the busy bit clears, within the bound.
bool waitKeyNotBusy(cjLinkOperate& probe) {
    const uint64_t start = zv::nowMs();
    for (int reads = 0;; ++reads) {
        uint32_t value = 0;
        if (probe.readMemU32(kKeyControl, 1, &value) != 0) return false;
        if ((value & kKeyBusy) == 0) return true;
        if (reads >= kKeyBusyBurstReads) {
            if (zv::nowMs() - start >= kKeyBusyTimeoutMs) return false;
            zv::sleepMs(1);
        }
    }
}

}  // namespace

int GenerationProbe::readEfuse(int offset, int count, uint8_t* dest) {
    return readEfuseViaCmd(offset, count, dest);
}

int GenerationProbe::readEfuseViaCmd(int offset, int count, uint8_t* dest) {
    if (!efuseCountOk(count, dest)) return kProbeBadArgument;
    uint8_t req[5] = {kEfuseReadOp};
    zvPutU16(req + 1, static_cast<uint16_t>(offset));
    zvPutU16(req + 3, static_cast<uint16_t>(count));
    const uint32_t room = kEfuseEchoSize + static_cast<uint32_t>(count);
    std::vector<uint8_t> answer(room, 0);
    uint32_t carried = 0;
    if (sendAndReceive(CMD_EFUSE, req, sizeof req, answer.data(), room, 0, &carried) != 0) {
        return -1;
    }
    // The echo is compared with the full request: an offset or count that
    // did not fit its field never matches. A shorter answer has no data.
    if (carried < room || zvGetU16(&answer[2]) != offset || zvGetU16(&answer[4]) != count) {
        return -1;
    }
    if (count != 0) std::memcpy(dest, &answer[kEfuseEchoSize], static_cast<size_t>(count));
    return 0;
}

bool GenerationProbe::fetch_Data_key_after_write() {
    if (!generation_.fetchesDataKey) return true;
    LOG(INFO) << "enter fetch_Data_key_after_write";
    LOG(INFO) << "check secure mode";
    uint8_t mode[4] = {};
    if (readEfuse(kEncModeOffset, sizeof mode, mode) != 0) {
        LOG(ERROR) << "read Efuse Data Failed!";
        return false;
    }
    const uint16_t encMode = zvGetU16(mode);
    LOG(INFO) << "read encMode value is " << encMode;
    if (encMode == 0) {
        LOG(INFO) << "none-secure mode ,return !";
        return true;
    }
    LOG(INFO) << "start fetch data key !";
    if (!fetchDataKey()) {
        LOG(ERROR) << "fetch_Data_key_after_write access memory failed";
        return false;
    }
    LOG(INFO) << "fetch_Data_key_after_write succeed";
    return true;
}

bool GenerationProbe::fetchDataKey() {
    if (writeU32(kKeyFetchReset, 0) != 0) return false;
    uint32_t key = 0;
    if (readMemU32(kKeySelect, 1, &key) != 0) return false;
    if (writeU32(kKeyCopy, key) != 0) return false;
    if (writeU32(kKeySource, kKeySourceValue) != 0) return false;
    if (writeU32(kKeyControl, kKeyStart) != 0) return false;
    if (!waitKeyNotBusy(*this)) return false;
    return writeU32(kKeyDone, 1) == 0;
}

int GenerationProbe::readEfuseByReg(int offset, int count, uint32_t* dest) {
    const zvjlink::EfuseController& ctl = generation_.efuseController;
    if (ctl.controlWord0 == 0) return cjLinkOperate::readEfuseByReg(offset, count, dest);
    if (!efuseCountOk(count, dest)) return kProbeBadArgument;
    if (openEfuseReadClock() != 0) {
        LOG(ERROR) << "Open Efuse Read Clock Failed!";
        return -1;
    }
    uint32_t control = 0;
    if (readMemU32(ctl.controlWord1, 1, &control) != 0 ||
        writeU32(ctl.controlWord1, control | kControlWord1Read) != 0) {
        return -1;
    }
    for (int i = 0; i < count / 4; ++i) {
        const uint32_t addr =
            ctl.data + static_cast<uint32_t>(offset) + 4u * static_cast<uint32_t>(i);
        if (readMemU32(addr, 1, &dest[i]) != 0) return -1;
    }
    if (closeEfuseReadClock() != 0) LOG(ERROR) << "Close Efuse Read Clock Failed!";
    return 0;
}

int GenerationProbe::writeEfuseByReg(int offset, int count, const uint32_t* src) {
    const zvjlink::EfuseController& ctl = generation_.efuseController;
    if (ctl.controlWord0 == 0) return cjLinkOperate::writeEfuseByReg(offset, count, src);
    if (!efuseCountOk(count, src)) return kProbeBadArgument;
    if (writeU32(ctl.controlWord0, kControlWord0Program) != 0 ||
        writeU32(ctl.controlWord1, 0) != 0) {
        return -1;
    }
    for (const auto& setup : kSetupRegisters) {
        if (writeU32(setup[0], setup[1]) != 0 || writeU32(setup[0], setup[2]) != 0) return -1;
    }
    for (const uint32_t step : {kStepIdle, kStepEnable, kStepProgram}) {
        if (writeU32(kStep, step) != 0) return -1;
    }
    if (!waitStatus(*this, kStepStatus, kStepReady)) return -1;
    for (int i = 0; i < count / 4; ++i) {
        const uint32_t addr =
            ctl.data + static_cast<uint32_t>(offset) + 4u * static_cast<uint32_t>(i);
        if (writeU32(addr, src[i]) != 0) return -1;
        if (!waitStatus(*this, kWordStatus, kWordDone)) return -1;
    }
    if (writeU32(kStep, kStepFinish) != 0) return -1;
    if (!waitStatus(*this, kStepStatus, kStepDone)) return -1;
    if (writeU32(kStep, kStepIdle) != 0 || writeU32(ctl.controlWord1, kControlWord1Done) != 0) {
        return -1;
    }
    return 0;
}
