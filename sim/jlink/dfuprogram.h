#pragma once

// The simulated core behind the probe and the DFU program it runs from RAM.
// No ARM code is executed: when the core is started at the reset vector of a
// DFU image loaded at the generation's load address, and the chip was
// prepared as that generation needs, the chip behaves as its DFU program: it
// reports ready and serves the RAM mailbox through the chip model
// (zvsim::handleFrame).
#include <cstddef>
#include <cstdint>
#include <string>

namespace zvsim {

constexpr int kCoreRegisters = 64;
constexpr unsigned kBreakpoints = 8;
constexpr int kCortexM4Family = 14;  // its program counter is register 15
constexpr int kMspRegister = 17;
constexpr uint32_t kMailboxPattern = 0x4B4F5256;
constexpr uint32_t kDfuReady = 0x577F7F75;
// The simulated DFU images carry this text at offset 0x40, behind their
// vector table; an image without it is a RAM program like any other.
constexpr char kDfuMarker[] = "ZV8xxx simulated DFU program: ";
constexpr uint32_t kDfuMarkerOffset = 0x40;

// What the boot program did since the last core reset.
enum BootState : uint32_t {
    kBootFresh = 0,    // not run yet (the core halted at the reset)
    kBootStopped = 1,  // halted at the generation's breakpoint
    kBootRanOn = 2,    // ran past the stop, or has no stop
};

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
    uint32_t ramPowered;        // the memory-power sequence ran since the nRESET
    uint32_t memPowerStep;      // how much of that sequence has been seen, in order
    uint32_t bootState;         // BootState
    uint32_t vectorCatch;       // the last core reset was VECTRESET caught by DEMCR
    uint32_t unlockKeyWritten;  // the key went to 0x4000A704 since the nRESET
    uint32_t requiredSeen[3];   // the generation's required writes since the core reset
    uint32_t requiredValue[3];
    uint32_t downloadAddr;  // the last file download
    uint32_t downloadSize;
    uint32_t ramStarts;  // RAM programs started (not the DFU program)
};

CoreState& core();
// A core reset (the probe's reset, or AIRCR): the DFU program stops and VTOR
// returns to 0; the core halts when asked or when DEMCR catches the reset,
// and otherwise runs its boot program at once. The memory power and the
// unlock of the generation stay (they belong to the chip, not the core).
void coreReset(bool halt);
// The nRESET line: held low, the chip is in reset; released, it boots with
// its RAM unpowered and locked again.
void resetLine(bool low);
// Runs the core; returns what it runs, for the trace.
std::string coreGo();
// Whether the probe may write [addr, addr + n): RAM that is not powered
// refuses writes.
bool ramWritable(uint32_t addr, uint64_t n);
// A file the probe downloaded (the candidate RAM program).
void noteDownload(uint32_t addr, uint32_t size);
// Side effects of probe memory access (the write itself included).
void dfuNoteWrite(uint32_t addr, const uint8_t* src, size_t n);
void dfuNoteRead(uint32_t addr, size_t n);

}  // namespace zvsim
