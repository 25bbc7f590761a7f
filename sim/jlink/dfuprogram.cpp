#include "dfuprogram.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chipstate.h"
#include "simframe.h"

namespace zvsim {

namespace {

constexpr uint32_t kVtor = 0xE000ED08;
constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kUnlockKeyReg = 0x4000A704;
constexpr uint32_t kUnlockReg = 0x4000A700;

bool overlaps(uint64_t addr, uint64_t n, uint64_t base, uint64_t len) {
    return addr < base + len && base < addr + n;
}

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
// has passed on the chip's clock: the larger of the real milliseconds and the
// programmer's header polls since the request, so that a programmer running
// on a fake clock (polls without sleeping) meets the same delays.
struct Job {
    std::string dir;
    std::vector<uint8_t> answer;
    std::chrono::steady_clock::time_point start;
    uint64_t startPolls;
    uint64_t delayMs;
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
        Job& job = js.queue.front();
        const auto realMs =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - job.start)
                                      .count());
        const uint64_t polls = g_headerPolls.load() - job.startPolls;
        if (std::max(realMs, polls) < job.delayMs) {
            js.cv.wait_for(lk, std::chrono::milliseconds(1));
            continue;
        }
        Job done = std::move(job);
        js.queue.pop_front();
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

void answerLater(std::vector<uint8_t> answer, uint64_t delayMs) {
    Jobs& js = jobs();
    std::lock_guard<std::mutex> lk(js.mutex);
    if (!js.workerStarted) {
        std::thread(worker).detach();
        js.workerStarted = true;
    }
    js.queue.push_back(Job{ChipState::instance().dir(), std::move(answer),
                           std::chrono::steady_clock::now(), g_headerPolls.load(), delayMs});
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
        answerLater(std::move(answer), static_cast<uint64_t>(chip.confInt("dfu_answer_delay", 0)));
        return;
    }
    writeAnswer(std::move(answer));
}

}  // namespace

CoreState& core() {
    return *reinterpret_cast<CoreState*>(ChipState::instance().store("core", sizeof(CoreState), 0));
}

void coreReset(bool halt) {
    CoreState& c = core();
    c.dfuRunning = 0;
    // The core starts over in the boot ROM.
    for (uint32_t& r : c.regs) r = 0;
    c.halted = (halt || (probeRead32(kDemcr) & 1)) ? 1 : 0;
    probeWrite32(kVtor, 0);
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
    c.unlocked = 0;
    coreReset(false);
}

const char* coreGo() {
    ChipState& chip = ChipState::instance();
    CoreState& c = core();
    if (c.inReset) return "held in reset";
    c.halted = 0;
    const Generation& g = generation();
    const int family = static_cast<int>(chip.confInt("device_family", kCortexM4Family));
    uint32_t& pc = c.regs[pcRegister(family)];
    const uint32_t msp = c.regs[kMspRegister];
    const uint32_t word0 = probeRead32(g.loadAddr);
    const uint32_t word1 = probeRead32(g.loadAddr + 4);
    const bool vectorTable =
        (word1 & 1) != 0 && word1 > g.loadAddr && word1 < g.loadAddr + 0x10000 && inRam(g, word0);
    const bool atResetVector = vectorTable && (pc & ~1u) == (word1 & ~1u) && msp == word0;
    if (!atResetVector) return c.dfuRunning ? "resumes the DFU program" : "runs";
    if (!chip.conf("unlock_key").empty() && !c.unlocked) return "locked";
    if (probeRead32(kVtor) != g.loadAddr) ++c.vtorMismatches;
    c.dfuRunning = 1;
    ++c.dfuStarts;
    pc = word1 + 4;              // it runs on: a later Go resumes it
    probeWrite32(g.mailbox, 0);  // stale RAM is no request
    probeWrite32(g.mailbox + 4, 0);
    if (chip.conf("dfu_ready", "now") == "now") probeWrite32(g.readyWord, kDfuReady);
    return "starts the DFU program";
}

void dfuNoteRead(uint32_t addr, size_t n) {
    const Generation& g = generation();
    if (overlaps(addr, n, g.mailbox + 0x10, 6)) {
        ++g_headerPolls;
        jobs().cv.notify_all();
    }
}

void dfuNoteWrite(uint32_t addr, const uint8_t* src, size_t n) {
    ChipState& chip = ChipState::instance();
    probeWrite(addr, src, n);
    CoreState& c = core();
    if (overlaps(addr, n, kAircr, 4)) {
        const uint32_t v = probeRead32(kAircr);
        if ((v >> 16) == 0x05FA && (v & 0x5) != 0) coreReset(false);
    }
    if (overlaps(addr, n, kUnlockReg, 4)) {
        const std::string key = chip.conf("unlock_key");
        c.unlocked =
            key.empty() || probeRead32(kUnlockKeyReg) ==
                               static_cast<uint32_t>(std::strtoull(key.c_str(), nullptr, 0));
    }
    const Generation& g = generation();
    if (c.dfuRunning && !c.halted && overlaps(addr, n, g.mailbox, 4) &&
        probeRead32(g.mailbox) == kMailboxPattern) {
        serveRequest();
    }
}

}  // namespace zvsim
