// What the benchmarks over the serial link share: process clocks and a serial
// link that sees only the simulated chip.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <vector>

#include "usart.h"

namespace zvbench {

// Only the simulated chip: the host's own serial ports stay untouched.
class BenchUsart : public CUsart {
  protected:
    std::vector<PortEntry> platformPorts() const override { return {}; }
};

inline double cpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

inline double wallMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zvbench
