#pragma once

#include <atomic>
#include <cstdint>

namespace zv {

// The one seam for time. The programs always use the real clock; unit tests
// install a fake so that time-out paths run in milliseconds.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual void sleepMs(uint32_t ms) = 0;
    // Monotonic milliseconds.
    virtual uint64_t nowMs() = 0;
    // Monotonic microseconds, for waits shorter than a sleep.
    virtual uint64_t nowUs() { return nowMs() * 1000; }
    // Whether time passes between sleeps. A wait may read again at once
    // until some microseconds have passed only on such a clock: on one that
    // moves only when slept, it would never end.
    virtual bool movesBetweenSleeps() const { return false; }
};

Clock& clock();
// Installs a replacement (nullptr restores the real clock). Tests only.
void setClockForTests(Clock* replacement);

inline void sleepMs(uint32_t ms) { clock().sleepMs(ms); }
inline uint64_t nowMs() { return clock().nowMs(); }
inline uint64_t nowUs() { return clock().nowUs(); }

// A fake clock that advances by the requested time without sleeping and,
// when asked to, by a step at each reading of its microseconds: the time
// that work between two sleeps (a probe read, say) would take.
class FakeClock : public Clock {
  public:
    void sleepMs(uint32_t ms) override;
    uint64_t nowMs() override;
    uint64_t nowUs() override;
    bool movesBetweenSleeps() const override;
    uint64_t sleptMs() const;
    void moveOnEachReading(uint32_t us);

  private:
    std::atomic<uint64_t> nowUs_{0};
    std::atomic<uint64_t> sleptMs_{0};
    std::atomic<uint32_t> stepUs_{0};
};

}  // namespace zv
