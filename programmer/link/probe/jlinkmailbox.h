#pragma once

// What the generation-driven probe (generationprobe.h) is built from: the RAM
// mailbox to the DFU program, the target-alive probe, and the steps of its
// connect and go-to-DFU sequences over the generation's row
// (jlinkgenerations.h): the open step, the preparation steps and the wait for
// the DFU program's ready word.
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "jlinkgenerations.h"
#include "jlinkoperate.h"

namespace zvjlink {

constexpr uint32_t kMailboxPattern = 0x4B4F5256;  // bytes 56 52 4F 4B
constexpr uint32_t kMailboxAnswer = 0x10;
constexpr uint32_t kMailboxData = 0x20;
// The answer waits (6000 and 120000 polls of 1 ms), measured as time, so
// that slow probe reads do not stretch them.
constexpr uint32_t kReceiveTimeoutMs = 6000;
constexpr uint32_t kReceiveTimeoutMsExFlash = 120000;
// The DFU program answers most requests within a few milliseconds (a 1 KiB
// flash write takes up to 3): for this long an empty answer header is read
// again at once, after which the reads fall back to one per millisecond.
constexpr uint32_t kReadAgainUs = 4000;
// The pause between those reads. Back-to-back reads gain nothing and hold
// the probe library's lock nearly all the time, so that a chip simulated in
// the same process could hardly write its answer.
constexpr uint32_t kReadPauseUs = 10;
constexpr uint32_t kDfuReady = 0x577F7F75;
constexpr uint32_t kAliveAddr = 0x01007000;

// Registers of the Cortex-M4 core (ARMv7-M system control space).
constexpr uint32_t kVtor = 0xE000ED08;            // vector table offset
constexpr uint32_t kNvicIcer0 = 0xE000E180;       // interrupt clear-enable, IRQ 0-31
constexpr uint32_t kNvicIser0 = 0xE000E100;       // interrupt set-enable, IRQ 0-31
constexpr uint32_t kDemcr = 0xE000EDFC;           // debug exception and monitor control
constexpr uint32_t kDemcrVcCoreReset = 1;         // halt on the reset vector after a reset
constexpr uint32_t kAircr = 0xE000ED0C;           // application interrupt and reset control
constexpr uint32_t kAircrVectReset = 0x05FA0001;  // write key 0x05FA and VECTRESET

int mailboxSendReq(cjLinkOperate& probe, uint32_t base, const uint8_t* frame, uint16_t length);
// Polls the answer header for timeoutMs: at once for the first
// kReadAgainUs (on a clock that moves between sleeps), then 1 ms apart; the
// answer goes to buf, which holds cmdFrame::kBufferSize bytes. exFlash: the
// long wait's messages, which carry no code.
int mailboxReceive(cjLinkOperate& probe, uint32_t base, uint8_t* buf, int* received,
                   uint32_t timeoutMs, bool exFlash);

bool targetAlive(cjLinkOperate& probe);

// The connection settings a chip class records once the probe is open.
struct JLinkSettings {
    int opened = 0;
    int interface = 0;
    int serialNumber = 0;
    int speed = 0;
    std::string projectFile = "Tolvar.jlink";
    std::string device = "Cortex-M4";
};

// Close, select, open, commands, interface, speed and the target connect:
// the connect result, or -13 when the probe cannot be selected or opened
// (then *connectTried is false).
int openStep(cjLinkOperate& probe, int speedKHz, int serialNumber, const OpenStepStyle& style,
             JLinkSettings& settings, bool* connectTried = nullptr);

// The preparation steps, each over the generation's row: 0, or -1 after
// the failing step's line. typeFileFound: the generation's type file is
// there (kTypeFileReset).
int runSteps(cjLinkOperate& probe, const Generation& g, const std::vector<Step>& steps,
             bool typeFileFound);
void resetGoHalt(cjLinkOperate& probe, const Generation& g);
// The core runs from reset to the row's breakpoint; clearAfter removes the
// breakpoint once the core is halted there.
void runToBreakpoint(cjLinkOperate& probe, const Generation& g, bool clearAfter);
void writeHalted(cjLinkOperate& probe, const Generation& g);
void unlockDebug(cjLinkOperate& probe, const Generation& g);
int vectorCatchReset();
int checkedResetHalt(cjLinkOperate& probe);
int memoryPower(cjLinkOperate& probe, const MemoryPower& registers);
int checkChipVersion(cjLinkOperate& probe, const Generation& g);

// Waits and polls the ready word as the row says; clears it and returns 0
// when the DFU program reported ready, else the time-out line and -1.
int waitDfuReady(cjLinkOperate& probe, uint32_t readyWord, const ReadyWait& wait);

// The directory of the program file, where the configuration directories
// with the DFU images lie; tests may point it elsewhere.
QString appDir();
void setAppDirForTests(const QString& dir);
// appDir() joined with a relative path written with '/'.
QString configPath(const char* relative);

}  // namespace zvjlink
