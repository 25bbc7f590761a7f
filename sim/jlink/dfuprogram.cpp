#include "dfuprogram.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chipstate.h"
#include "registers.h"
#include "simframe.h"

namespace zvsim {

namespace {

constexpr uint32_t kVtor = 0xE000ED08;
constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kUnlockKeyReg = 0x4000A704;
constexpr uint32_t kUnlockReg = 0x4000A700;

// Program-counter register of a device family, as the probe library numbers
// the core registers; unknown families keep the core's own register 15.
int pcRegister(int family) {
    static const int table[][2] = {{1, 15}, {2, 20},  {3, 15},  {6, 15}, {7, 9},   {8, 9},
                                   {9, 9},  {10, 9},  {11, 9},  {12, 9}, {13, 19}, {14, 15},
                                   {15, 9}, {16, 36}, {17, 54}, {18, 32}};
    for (const auto& row : table) {
        if (row[0] == family) return row[1];
    }
    return 15;
}

bool inRam(const Generation& g, uint32_t addr) {
    for (const auto& r : g.ram) {
        if (r.size != 0 && addr >= r.base && uint64_t(addr) <= uint64_t(r.base) + r.size)
            return true;
    }
    return false;
}

std::atomic<uint64_t> g_headerPolls{0};

// Answers given late, from a background thread. A job is due when its delay
// has passed: in real time, or, for a delay given in milliseconds, also when
// the programmer has polled the answer header once per millisecond of it, so
// that a programmer running on a fake clock (polls without sleeping) meets
// the same delays.
struct Job {
    std::string dir;
    std::vector<uint8_t> answer;
    std::chrono::steady_clock::time_point due;
    uint64_t startPolls;
    uint64_t duePolls;  // 0: real time only
};

// Never destroyed: the worker may still wait on them when the process exits.
struct Jobs {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Job> queue;
    bool workerStarted = false;
};
Jobs& jobs() {
    static Jobs* j = new Jobs;
    return *j;
}

void writeAnswer(std::vector<uint8_t> answer) {
    ChipState& chip = ChipState::instance();
    const Generation& g = generation();
    const std::string fault = chip.conf("dfu_answer_fault", "none");
    uint32_t announced = static_cast<uint32_t>(answer.size());
    auto refreshSum = [&answer]() {
        const uint16_t sum = frameChecksum(answer.data(), answer.size());
        answer[answer.size() - 2] = uint8_t(sum);
        answer[answer.size() - 1] = uint8_t(sum >> 8);
    };
    if (fault == "checksum") {
        answer.back() ^= 0xFF;
    } else if (fault == "type") {
        answer[2] ^= 0x01;
        refreshSum();
    } else if (fault == "result" && answer.size() > 8) {
        answer[6] = static_cast<uint8_t>(chip.confInt("dfu_answer_result", 0));
        refreshSum();
    } else if (fault.compare(0, 3, "len") == 0) {
        announced = static_cast<uint32_t>(std::strtoul(fault.c_str() + 3, nullptr, 10));
    }
    if (answer.size() > kFrameBuffer) answer.resize(kFrameBuffer);
    probeWrite(g.mailbox + 0x20, answer.data(), answer.size());
    // Pattern and length in one write: the programmer never meets a pattern
    // without its length.
    const uint8_t header[6] = {0x56, 0x52, 0x4F, 0x4B, uint8_t(announced), uint8_t(announced >> 8)};
    probeWrite(g.mailbox + 0x10, header, sizeof header);
}

void worker() {
    Jobs& js = jobs();
    std::unique_lock<std::mutex> lk(js.mutex);
    for (;;) {
        if (js.queue.empty()) {
            js.cv.wait(lk);
            continue;
        }
        // The first job that is due goes out; a long delay holds back no
        // shorter one queued after it.
        const auto now = std::chrono::steady_clock::now();
        const uint64_t polls = g_headerPolls.load();
        auto due = js.queue.end();
        auto next = js.queue.begin();
        for (auto it = js.queue.begin(); it != js.queue.end(); ++it) {
            if (it->due <= now || (it->duePolls != 0 && polls - it->startPolls >= it->duePolls)) {
                due = it;
                break;
            }
            if (it->due < next->due) next = it;
        }
        if (due == js.queue.end()) {
            // Polls notify the condition; real time is met by the deadline.
            js.cv.wait_until(lk, next->due);
            continue;
        }
        Job done = std::move(*due);
        js.queue.erase(due);
        lk.unlock();
        {
            ChipState::Lock lock;
            // A job for another chip (a test moved on) or a program that has
            // stopped in the meantime is dropped.
            if (ChipState::instance().dir() == done.dir && core().dfuRunning) {
                writeAnswer(std::move(done.answer));
            }
        }
        lk.lock();
    }
}

void answerLater(std::vector<uint8_t> answer, uint64_t delayUs, bool countPolls) {
    Jobs& js = jobs();
    std::lock_guard<std::mutex> lk(js.mutex);
    if (!js.workerStarted) {
        std::thread(worker).detach();
        js.workerStarted = true;
    }
    const uint64_t polls = countPolls ? delayUs / 1000 : 0;
    js.queue.push_back(Job{ChipState::instance().dir(), std::move(answer),
                           std::chrono::steady_clock::now() + std::chrono::microseconds(delayUs),
                           g_headerPolls.load(), polls});
    js.cv.notify_all();
}

// One request from the mailbox, taken as the DFU program takes it.
void serveRequest() {
    ChipState& chip = ChipState::instance();
    const Generation& g = generation();
    const uint32_t len = probeRead32(g.mailbox + 0x04);
    probeWrite32(g.mailbox, 0);  // consumed
    if (len < 8 || len > kFrameBuffer) return;
    std::vector<uint8_t> frame(len);
    probeRead(g.mailbox + 0x20, frame.data(), len);
    const bool isReset = frame[0] == 'V' && frame[1] == 'K' && rd16(&frame[2]) == 0x02;
    std::vector<uint8_t> answer = handleFrame(frame.data(), len, Responder::DfuProgram);
    if (isReset) {  // the chip resets and runs what its flash holds
        core().dfuRunning = 0;
        core().halted = 0;
        probeWrite32(kVtor, 0);
        return;
    }
    if (answer.size() < 8) return;
    const std::string mode = chip.conf("dfu_answer", "now");
    if (mode == "never") return;
    if (mode == "delay") {
        const int64_t us = chip.confInt("dfu_answer_delay_us", -1);
        if (us >= 0) {
            answerLater(std::move(answer), static_cast<uint64_t>(us), false);
        } else {
            const int64_t ms = std::max<int64_t>(chip.confInt("dfu_answer_delay", 0), 0);
            answerLater(std::move(answer), static_cast<uint64_t>(ms) * 1000, true);
        }
        return;
    }
    writeAnswer(std::move(answer));
}

}  // namespace

CoreState& core() {
    return *reinterpret_cast<CoreState*>(ChipState::instance().store("core", sizeof(CoreState), 0));
}

namespace {

bool ramPowered(const Generation& g, const CoreState& c) {
    return g.memPower[0] == 0 || c.ramPowered != 0 ||
           ChipState::instance().confInt("ram_powered", 0) != 0;
}

uint32_t& pcOf(CoreState& c) {
    const int family =
        static_cast<int>(ChipState::instance().confInt("device_family", kCortexM4Family));
    return c.regs[pcRegister(family)];
}

// Breakpoints compare without the Thumb bit, as the core's comparators do.
bool breakpointAt(const CoreState& c, uint32_t addr) {
    for (unsigned i = 0; i < kBreakpoints; ++i) {
        if (c.bpSet[i] && (c.bpAddr[i] & ~1u) == (addr & ~1u)) return true;
    }
    return false;
}

// The boot program runs after a reset. A generation with a stop address
// halts there when a breakpoint is set at it; otherwise, and when resumed
// from the stop, it runs on, which leaves that generation's chip unfit for
// its DFU program until the next core reset.
std::string runBoot(CoreState& c, const Generation& g) {
    char text[96];
    if (c.bootState == kBootFresh && g.bootStop != 0 && breakpointAt(c, g.bootStop)) {
        c.bootState = kBootStopped;
        c.halted = 1;
        pcOf(c) = g.bootStop & ~1u;
        std::snprintf(text, sizeof text, "runs the boot program to its breakpoint 0x%08X",
                      g.bootStop);
        return text;
    }
    if (c.bootState == kBootRanOn) return "runs";
    c.bootState = kBootRanOn;
    return "runs the boot program on";
}

// The chip's side of the preparation each generation's DFU program needs;
// empty when all of it was done, else what is missing.
std::string missingPreparation(const Generation& g, const CoreState& c) {
    ChipState& chip = ChipState::instance();
    char text[200];
    if (g.needsUnlock && !c.unlocked) {
        return "the chip is locked (0x4000A704 := its key, then 0x4000A700 := 0x01000000, are "
               "due after the nRESET)";
    }
    if (!ramPowered(g, c)) {
        std::snprintf(text, sizeof text,
                      "RAM not powered (0x%08X := 0x002AAAAA, 0x%08X := 0x00000220, 0x%08X |= 1, "
                      "in this order, are due after the nRESET)",
                      g.memPower[0], g.memPower[1], g.memPower[2]);
        return text;
    }
    if (g.bootStop != 0 && c.bootState != kBootStopped) {
        std::snprintf(text, sizeof text,
                      "the boot program did not halt at its breakpoint 0x%08X after the core reset",
                      g.bootStop);
        return text;
    }
    for (int i = 0; i < 3 && g.required[i].addr != 0; ++i) {
        const auto& w = g.required[i];
        if (!c.requiredSeen[i]) {
            std::snprintf(text, sizeof text, "0x%08X := 0x%08X is missing since the core reset",
                          w.addr, w.value);
            return text;
        }
        if (c.requiredValue[i] != w.value) {
            std::snprintf(text, sizeof text, "0x%08X was written 0x%08X, not 0x%08X", w.addr,
                          c.requiredValue[i], w.value);
            return text;
        }
    }
    if (chip.confInt("vector_catch_start", 0) != 0 &&
        !(c.vectorCatch && c.bootState == kBootFresh)) {
        return "no vector-catch reset (0xE000EDFC := 1, then 0xE000ED0C := 0x05FA0001) before "
               "the start, or the boot program ran after it";
    }
    return "";
}

// A DFU image at the generation's load address: a vector table whose reset
// handler lies inside the image, a stack in RAM, and the marker.
bool dfuImage(const Generation& g, uint32_t* reset, uint32_t* stack) {
    const uint32_t word0 = probeRead32(g.loadAddr);
    const uint32_t word1 = probeRead32(g.loadAddr + 4);
    char marker[sizeof kDfuMarker - 1];
    probeRead(g.loadAddr + kDfuMarkerOffset, reinterpret_cast<uint8_t*>(marker), sizeof marker);
    *reset = word1;
    *stack = word0;
    return (word1 & 1) != 0 && word1 > g.loadAddr && word1 < g.loadAddr + 0x10000 &&
           inRam(g, word0) && std::memcmp(marker, kDfuMarker, sizeof marker) == 0;
}

std::string startDfu(CoreState& c, const Generation& g, uint32_t& pc, uint32_t reset) {
    ChipState& chip = ChipState::instance();
    const std::string missing = missingPreparation(g, c);
    if (!missing.empty()) return "DFU program not started: " + missing;
    if (probeRead32(kVtor) != g.loadAddr) ++c.vtorMismatches;
    c.dfuRunning = 1;
    ++c.dfuStarts;
    pc = reset + 4;              // it runs on: a later Go resumes it
    probeWrite32(g.mailbox, 0);  // stale RAM is no request
    probeWrite32(g.mailbox + 4, 0);
    if (chip.conf("dfu_ready", "now") == "now") probeWrite32(g.readyWord, kDfuReady);
    return "starts the DFU program";
}

// A RAM program: the core started at the reset vector of the image the probe
// downloaded last, with the stack pointer of its word 0.
bool ramProgram(const Generation& g, const CoreState& c, uint32_t pc, uint32_t msp) {
    if (c.downloadSize < 8 || !inRam(g, c.downloadAddr)) return false;
    const uint32_t word0 = probeRead32(c.downloadAddr);
    const uint32_t word1 = probeRead32(c.downloadAddr + 4);
    return word1 != 0xFFFFFFFFu && (word1 & ~1u) == (pc & ~1u) && word0 == msp;
}

}  // namespace

void coreReset(bool halt) {
    CoreState& c = core();
    c.dfuRunning = 0;
    // The core starts over in the boot ROM.
    for (uint32_t& r : c.regs) r = 0;
    for (uint32_t& seen : c.requiredSeen) seen = 0;
    c.bootState = kBootFresh;
    c.vectorCatch = 0;
    c.halted = (halt || (probeRead32(kDemcr) & 1)) ? 1 : 0;
    probeWrite32(kVtor, 0);
    if (!c.halted) runBoot(c, generation());
}

void resetLine(bool low) {
    CoreState& c = core();
    if (low) {
        c.inReset = 1;
        c.dfuRunning = 0;
        c.halted = 0;
        return;
    }
    if (!c.inReset) return;
    c.inReset = 0;
    // The whole chip starts over: locked, and its RAM without power.
    c.unlocked = 0;
    c.unlockKeyWritten = 0;
    c.ramPowered = 0;
    c.memPowerStep = 0;
    const Generation& g = generation();
    for (uint32_t r : g.memPower) {
        if (r != 0) probeWrite32(r, 0);
    }
    coreReset(false);
}

std::string coreGo() {
    CoreState& c = core();
    if (c.inReset) return "held in reset";
    c.halted = 0;
    const Generation& g = generation();
    uint32_t& pc = pcOf(c);
    const uint32_t msp = c.regs[kMspRegister];
    uint32_t reset = 0;
    uint32_t stack = 0;
    if (dfuImage(g, &reset, &stack) && (pc & ~1u) == (reset & ~1u) && msp == stack) {
        return startDfu(c, g, pc, reset);
    }
    if (ramProgram(g, c, pc, msp)) {
        c.dfuRunning = 0;
        ++c.ramStarts;
        char text[128];
        std::snprintf(text, sizeof text,
                      "starts the RAM program at 0x%08X (pc 0x%08X, msp 0x%08X, vtor 0x%08X)",
                      c.downloadAddr, pc, msp, probeRead32(kVtor));
        return text;
    }
    if (c.dfuRunning) return "resumes the DFU program";
    return runBoot(c, g);
}

bool ramWritable(uint32_t addr, uint64_t n) {
    const Generation& g = generation();
    return ramPowered(g, core()) || !touchesRam(g, addr, n);
}

void noteDownload(uint32_t addr, uint32_t size) {
    CoreState& c = core();
    c.downloadAddr = addr;
    c.downloadSize = size;
}

void dfuNoteRead(uint32_t addr, size_t n) {
    const Generation& g = generation();
    if (overlaps(addr, n, g.mailbox + 0x10, 6)) {
        ++g_headerPolls;
        jobs().cv.notify_all();
    }
}

namespace {

// R1 := 0x002AAAAA, R2 := 0x00000220, R3 with bit 0 set: each step counts
// only right after the one before it.
void noteMemoryPower(const Generation& g, CoreState& c, uint32_t addr, size_t n) {
    constexpr uint32_t kWakeup = 0x002AAAAA;
    constexpr uint32_t kWakeup1 = 0x00000220;
    if (g.memPower[0] == 0) return;
    for (int i = 0; i < 3; ++i) {
        if (!overlaps(addr, n, g.memPower[i], 4)) continue;
        const uint32_t v = probeRead32(g.memPower[i]);
        if (i == 0) {
            c.memPowerStep = v == kWakeup ? 1 : 0;
        } else if (i == 1) {
            c.memPowerStep = c.memPowerStep == 1 && v == kWakeup1 ? 2 : 0;
        } else {
            if (c.memPowerStep == 2 && (v & 1) != 0) c.ramPowered = 1;
            c.memPowerStep = 0;
        }
    }
}

// The key goes to 0x4000A704 first; 0x4000A700 := 0x01000000 then unlocks.
void noteUnlock(CoreState& c, uint32_t addr, size_t n) {
    constexpr uint32_t kUnlockValue = 0x01000000;
    ChipState& chip = ChipState::instance();
    if (overlaps(addr, n, kUnlockKeyReg, 4)) {
        const uint32_t key = static_cast<uint32_t>(chip.confInt("unlock_key", 0));
        c.unlockKeyWritten = probeRead32(kUnlockKeyReg) == key ? 1 : 0;
    }
    if (overlaps(addr, n, kUnlockReg, 4)) {
        if (c.unlockKeyWritten && probeRead32(kUnlockReg) == kUnlockValue) c.unlocked = 1;
        c.unlockKeyWritten = 0;
    }
}

}  // namespace

void dfuNoteWrite(uint32_t addr, const uint8_t* src, size_t n) {
    probeWrite(addr, src, n);
    CoreState& c = core();
    const Generation& g = generation();
    for (int i = 0; i < 3 && g.required[i].addr != 0; ++i) {
        if (overlaps(addr, n, g.required[i].addr, 4)) {
            c.requiredSeen[i] = 1;
            c.requiredValue[i] = probeRead32(g.required[i].addr);
        }
    }
    noteMemoryPower(g, c, addr, n);
    noteUnlock(c, addr, n);
    registersWritten(addr, n);
    if (overlaps(addr, n, kAircr, 4)) {
        const uint32_t v = probeRead32(kAircr);
        if ((v >> 16) == 0x05FA && (v & 0x5) != 0) {
            const bool caught = (v & 1) != 0 && (probeRead32(kDemcr) & 1) != 0;
            coreReset(false);
            c.vectorCatch = caught ? 1 : 0;
        }
    }
    if (c.dfuRunning && !c.halted && overlaps(addr, n, g.mailbox, 4) &&
        probeRead32(g.mailbox) == kMailboxPattern) {
        serveRequest();
    }
}

}  // namespace zvsim
