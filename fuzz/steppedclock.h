#pragma once

#include <cstdint>

#include "clock.h"

namespace zvfuzz {

// Time moves only when slept, and scale times as fast: the waits of the code under test cost
// nothing, and a wait for an answer that never comes ends after a scale-th of its polls.
class SteppedClock : public zv::Clock {
  public:
    explicit SteppedClock(uint32_t scale = 1) : scale_(scale) {}
    void sleepMs(uint32_t ms) override { now_ += uint64_t(ms) * scale_; }
    uint64_t nowMs() override { return now_; }

  private:
    uint32_t scale_;
    uint64_t now_ = 0;
};

}  // namespace zvfuzz
