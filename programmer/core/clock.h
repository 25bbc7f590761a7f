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
};

Clock& clock();
// Installs a replacement (nullptr restores the real clock). Tests only.
void setClockForTests(Clock* replacement);

inline void sleepMs(uint32_t ms) { clock().sleepMs(ms); }
inline uint64_t nowMs() { return clock().nowMs(); }

// A fake clock that advances by the requested time without sleeping.
class FakeClock : public Clock {
public:
    void sleepMs(uint32_t ms) override;
    uint64_t nowMs() override;
    uint64_t sleptMs() const;

private:
    std::atomic<uint64_t> now_{0};
};

}  // namespace zv
