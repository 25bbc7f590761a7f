#include "clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace zv {
namespace {

class RealClock : public Clock {
  public:
    void sleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    uint64_t nowMs() override { return nowUs() / 1000; }
    uint64_t nowUs() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    }
    bool movesBetweenSleeps() const override { return true; }
};

RealClock g_realClock;
std::atomic<Clock*> g_clock{&g_realClock};

}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void setClockForTests(Clock* replacement) {
    g_clock.store(replacement ? replacement : &g_realClock, std::memory_order_release);
}

void FakeClock::sleepMs(uint32_t ms) {
    nowUs_ += uint64_t(ms) * 1000;
    sleptMs_ += ms;
    // Let other threads (a simulated peer) make progress.
    std::this_thread::yield();
}

uint64_t FakeClock::nowMs() { return nowUs_.load() / 1000; }

uint64_t FakeClock::nowUs() { return nowUs_ += stepUs_.load(); }

bool FakeClock::movesBetweenSleeps() const { return stepUs_.load() != 0; }

uint64_t FakeClock::sleptMs() const { return sleptMs_.load(); }

void FakeClock::moveOnEachReading(uint32_t us) { stepUs_ = us; }

}  // namespace zv
