#pragma once

// The four chip generations as the probe reaches them: one row per
// generation, read by the one connect and go-to-DFU sequence of
// GenerationProbe (generationprobe.h). The addresses and values are chip
// facts; the texts are the generations' own log lines.
#include <cstdint>
#include <string>
#include <vector>

#include "jlinkbinding.h"
#include "producttypes.h"

class cjLinkOperate;

namespace zvjlink {

// How a generation's open step reports (the texts differ by generation).
struct OpenStepStyle {
    const char* selectFailure;
    bool logAroundOpen;
    const char* notOpen;  // nullptr: fails without a line
    bool logCommands;
    JLinkErrorOutFn errorOut;  // nullptr: none installed
};

// The steps that bring a chip from reset to where its DFU program can be
// loaded, each one function over the row (jlinkmailbox.h), so that any
// sequence that prepares a chip runs them in its generation's order.
enum class Step {
    kResetCore,         // core reset, result not checked
    kCheckedResetHalt,  // core reset, then halt; each failure ends the sequence
    kResetGoHalt,       // core reset, run for pauseMs, halt
    kTypeFileReset,     // with the type file a vector-catch reset, else kResetGoHalt
    kRunToBreakpoint,   // run for pauseMs to the breakpoint, clear it, halt
    kRunToBreakKept,    // as kRunToBreakpoint, the breakpoint left set
    kHaltedWrites,      // the register writes of haltedWrites
    kUnlock,            // the debug unlock: the key, then the unlock value
    kMemoryPower,       // wakes the RAM the DFU program is loaded into
    kCheckVersion,      // the chip-version word must hold the row's version
};

struct RegisterWrite {
    uint32_t addr;
    uint32_t value;
};

// The three memory-power registers; the message of a failed read of the
// last one differs by generation.
struct MemoryPower {
    uint32_t wakeup;   // MEM_PWR_WKUP
    uint32_t wakeup1;  // MEM_PWR_WKUP_1
    uint32_t apply;    // MEM_PWR_APPLY
    const char* applyReadFailure;
};

// The efuse controller block that the register access drives (control
// words 0 and 1, the efuse data from offset 0); none when controlWord0 is 0.
struct EfuseController {
    uint32_t controlWord0 = 0;
    uint32_t controlWord1 = 0;
    uint32_t data = 0;
};

// Waits initialMs, then polls the ready word up to polls times, intervalMs
// apart.
struct ReadyWait {
    uint32_t initialMs;
    uint32_t polls;
    uint32_t intervalMs;
    const char* timeout;
    const char* timeoutHint = nullptr;  // the likely cause, logged after timeout
};

struct Generation {
    // The product type's row: its number, name, RAM and efuse controller.
    const zv::ProductType* product = nullptr;
    const char* name = nullptr;  // as the chip is named in logs and settings
    int productType = -1;
    // A new probe object of the generation's class, owned by the caller.
    cjLinkOperate* (*makeProbe)() = nullptr;

    // Connect: with resetFirst the reset pulse (nRESET held resetHoldMs) and
    // a pause come before the open step; retried connects repeat all of it
    // until the target connects, up to 200 times.
    bool resetFirst = false;
    bool retried = false;
    uint32_t resetHoldMs = 0;
    OpenStepStyle open{};

    // The chip-version word: go-to-DFU accepts version only, the type
    // detection every value of knownVersions. Logged after versionLine (in
    // hexadecimal with versionInHex); a mismatch logs versionFailure, then
    // the word when in hexadecimal.
    uint32_t versionAddr = 0;
    uint32_t version = 0;
    std::vector<uint32_t> knownVersions;
    const char* versionLine = "chip_version: ";
    const char* versionFailure = "Invalid chip version.";
    bool versionInHex = false;

    // Go-to-DFU: the log lines before the preparation, the DFU image and
    // the type file (nullptr: none), relative to the program directory.
    const char* dfuLine = nullptr;
    const char* entryLine = nullptr;
    bool logsAppDir = false;
    const char* dfuImage = nullptr;
    const char* typeFile = nullptr;

    // The preparation, in order, and what its steps read.
    std::vector<Step> dfuPreparation;
    uint32_t pauseMs = 0;     // how long the core runs before it is halted again
    uint32_t breakpoint = 0;  // where the boot code stops (breakpoint 1)
    std::vector<RegisterWrite> haltedWrites;
    uint32_t unlockKeyRegister = 0;
    uint32_t unlockRegister = 0;
    uint32_t unlockValue = 0;
    uint32_t (*unlockKey)() = nullptr;
    MemoryPower memoryPower{};

    // The DFU program: where it is loaded and run, its mailbox and its ready
    // word. ramEnd: the first address past the RAM range that holds
    // loadAddr (from the product type's RAM ranges); a larger image is not
    // handed to the probe library.
    uint32_t loadAddr = 0;
    uint32_t ramEnd = 0;
    uint32_t mailboxBase = 0;
    uint32_t readyWord = 0;
    // A failed download logs downloadFailure, then (downloadFailureNamesPath)
    // the image path and " to 0x", then the load address in hexadecimal.
    const char* downloadFailure = nullptr;
    bool downloadFailureNamesPath = false;
    // checksVector: the reset vector and stack pointer reads are checked.
    // startFailureWaits: a failed download or vector read is followed by the
    // ready wait all the same; resumeFailureWaits: so is a failed start.
    bool checksVector = false;
    bool startFailureWaits = false;
    bool resumeFailureWaits = false;
    ReadyWait ready{};

    // A RAM program (the load command): the preparation, in order, before
    // the download; a failed download logs ramDownloadFailure, then the
    // address in hexadecimal. The start passes the reset vector with bit 0
    // cleared when ramPcClearsThumbBit; ramStartClearsReadyWord clears the
    // ready word between reading the vector table and the start.
    std::vector<Step> ramPreparation;
    const char* ramDownloadFailure = nullptr;
    bool ramPcClearsThumbBit = false;
    bool ramStartClearsReadyWord = false;

    // Efuse: fetchesDataKey: the data key is fetched before each NVDS record
    // on a secure chip; efuseController: the register access, where the
    // product type's row gives its efuse data an address.
    bool fetchesDataKey = false;
    EfuseController efuseController{};
};

const Generation& tolvar();
const Generation& tolvarII();
const Generation& nessa();
const Generation& ombrin();

// The row of a product type; nullptr for a type without a generation.
const Generation* generationOf(int productType);

// Every row, in the order the type detection reads their version words.
const std::vector<const Generation*>& generations();

// The line beside a refused chip-version word read at addr: the generation and
// product type it belongs to, or that it belongs to none.
std::string versionHint(uint32_t addr, uint32_t word);

}  // namespace zvjlink
