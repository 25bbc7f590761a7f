#include "registers.h"

#include <string>

#include "chipstate.h"

namespace zvsim {

namespace {

// The data-key fetch: the chip copies the key selected by 0xA001720C's word
// once 0xA000D464 := 3 starts it; bit 0 of 0xA000D464 says busy. The other
// registers of the sequence (0xA000D458, 0xA000D46C, 0xA000D468, 0xA000D470)
// are plain words.
constexpr uint32_t kKeyWord = 0xA001720C;
constexpr uint32_t kKeyWordDefault = 0x5A5A1234;
constexpr uint32_t kKeyControl = 0xA000D464;
constexpr uint32_t kKeyStart = 3;
constexpr uint32_t kKeyBusy = 1u << 0;

// The efuse controller's programming steps: 0x2805 in the step register
// opens programming (step status bit 0 then sets), every data word written
// meanwhile lands in the efuse (word status bit 6 sets after each), 0x2815
// closes it (step status bit 4 sets).
constexpr uint32_t kStep = 0xA000E260;
constexpr uint32_t kStepStatus = 0xA000E264;
constexpr uint32_t kWordStatus = 0xA0016410;
constexpr uint32_t kStepProgram = 0x2805;
constexpr uint32_t kStepFinish = 0x2815;
constexpr uint32_t kStepReady = 1u << 0;
constexpr uint32_t kStepDone = 1u << 4;
constexpr uint32_t kWordDone = 1u << 6;
constexpr uint32_t kEfuseWindow = 0x400;  // the efuse data lies below the control block
constexpr uint32_t kEfuseSize = 512;

// A status bit that takes its new state after a number of reads of its
// register: `reads` counts the reads that still see the old state; -1: the
// bit never changes.
struct Countdown {
    uint32_t armed;
    uint32_t addr;
    uint32_t mask;
    uint32_t becomesSet;
    int32_t reads;
};

struct RegisterState {
    Countdown keyBusy;
    Countdown stepReady;
    Countdown stepDone;
    Countdown wordDone;
};

RegisterState& state() {
    return *reinterpret_cast<RegisterState*>(
        ChipState::instance().store("registers", sizeof(RegisterState), 0));
}

// chip.conf counts: a number, or "never" (-1).
int32_t readsOf(const char* key) {
    ChipState& chip = ChipState::instance();
    if (chip.conf(key) == "never") return -1;
    const int64_t n = chip.confInt(key, 0);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

void arm(Countdown& d, uint32_t addr, uint32_t mask, bool becomesSet, const char* key) {
    ChipState& chip = ChipState::instance();
    const uint32_t v = chip.read32(addr);
    chip.write32(addr, becomesSet ? v & ~mask : v | mask);  // the old state first
    d = Countdown{1, addr, mask, becomesSet ? 1u : 0u, readsOf(key)};
}

void tick(Countdown& d, uint32_t addr, size_t n) {
    if (!d.armed || !overlaps(addr, n, d.addr, 4) || d.reads < 0) return;
    if (d.reads > 0) {
        --d.reads;
        return;
    }
    ChipState& chip = ChipState::instance();
    const uint32_t v = chip.read32(d.addr);
    chip.write32(d.addr, d.becomesSet ? v | d.mask : v & ~d.mask);
    d.armed = 0;
}

}  // namespace

void registersBeforeRead(uint32_t addr, size_t n) {
    ChipState& chip = ChipState::instance();
    if (overlaps(addr, n, kKeyWord, 4)) {
        chip.write32(kKeyWord, static_cast<uint32_t>(chip.confInt("key_word", kKeyWordDefault)));
    }
    RegisterState& s = state();
    tick(s.keyBusy, addr, n);
    tick(s.stepReady, addr, n);
    tick(s.stepDone, addr, n);
    tick(s.wordDone, addr, n);
}

void registersWritten(uint32_t addr, size_t n) {
    ChipState& chip = ChipState::instance();
    RegisterState& s = state();
    if (overlaps(addr, n, kKeyControl, 4) && chip.read32(kKeyControl) == kKeyStart) {
        arm(s.keyBusy, kKeyControl, kKeyBusy, false, "key_busy_reads");
    }
    const uint32_t ctl = generation().efuseCtl;
    if (ctl == 0) return;
    if (overlaps(addr, n, kStep, 4)) {
        const uint32_t step = chip.read32(kStep);
        if (step == kStepProgram) arm(s.stepReady, kStepStatus, kStepReady, true, "efusectl_reads");
        if (step == kStepFinish) arm(s.stepDone, kStepStatus, kStepDone, true, "efusectl_reads");
    }
    const uint32_t window = ctl - kEfuseWindow;
    if (chip.read32(kStep) != kStepProgram || !overlaps(addr, n, window, kEfuseSize)) return;
    // Whole words only, as the controller programs them; bits only set.
    uint8_t* efuse = chip.store("efuse", kEfuseSize, 0);
    const uint32_t first = addr < window ? 0 : (addr - window) & ~3u;
    for (uint64_t off = first; off < kEfuseSize && window + off < uint64_t(addr) + n; off += 4) {
        for (uint32_t k = 0; k < 4; ++k) efuse[off + k] |= *chip.mem(window + uint32_t(off) + k);
    }
    arm(s.wordDone, kWordStatus, kWordDone, true, "efusectl_reads");
}

}  // namespace zvsim
