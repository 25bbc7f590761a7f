#pragma once

// The simulated core behind the probe and the DFU program it runs from RAM.
// No ARM code is executed: when the core is started at the reset vector of a
// DFU image loaded at the generation's load address, the chip behaves as its
// DFU program: it reports ready and serves the RAM mailbox through the chip
// model (zvsim::handleFrame).
#include <cstddef>
#include <cstdint>

namespace zvsim {

constexpr int kCoreRegisters = 64;
constexpr unsigned kBreakpoints = 8;
constexpr int kCortexM4Family = 14;  // its program counter is register 15
constexpr int kMspRegister = 17;
constexpr uint32_t kMailboxPattern = 0x4B4F5256;
constexpr uint32_t kDfuReady = 0x577F7F75;

// Kept in the state directory, so that the next process meets the same core.
struct CoreState {
    uint32_t halted;
    uint32_t inReset;  // nRESET held low
    uint32_t dfuRunning;
    uint32_t unlocked;  // the unlock sequence of the generation that has one
    uint32_t dfuStarts;
    uint32_t vtorMismatches;
    uint32_t regs[kCoreRegisters];
    uint32_t bpSet[kBreakpoints];
    uint32_t bpAddr[kBreakpoints];
};

CoreState& core();
// A core reset (the probe's reset, or AIRCR): the DFU program stops and VTOR
// returns to 0; the core halts when asked or when DEMCR catches the reset.
void coreReset(bool halt);
// The nRESET line: held low, the chip is in reset; released, it boots.
void resetLine(bool low);
// Runs the core; returns what it runs, for the trace.
const char* coreGo();
// Side effects of probe memory access (the write itself included).
void dfuNoteWrite(uint32_t addr, const uint8_t* src, size_t n);
void dfuNoteRead(uint32_t addr, size_t n);

}  // namespace zvsim
