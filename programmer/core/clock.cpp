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
    uint64_t nowMs() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

RealClock g_realClock;
std::atomic<Clock*> g_clock{&g_realClock};

}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void setClockForTests(Clock* replacement) {
    g_clock.store(replacement ? replacement : &g_realClock, std::memory_order_release);
}

void FakeClock::sleepMs(uint32_t ms) {
    now_ += ms;
    // Let other threads (a simulated peer) make progress.
    std::this_thread::yield();
}

uint64_t FakeClock::nowMs() { return now_.load(); }

uint64_t FakeClock::sleptMs() const { return now_.load(); }

}  // namespace zv
