#pragma once

// A fresh simulated chip for one test, reached through the stand-in probe
// library, and a record of what the programmer logged and slept.
#include <glog/logging.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "clock.h"
#include "logcapture.h"
#include "tempdir.h"

namespace zvtest {

class SimChip {
  public:
    // Points this process at a new chip (and the programmer at the stand-in
    // library) with the given chip.conf keys; the call trace is on.
    SimChip() : SimChip({{"trace", "1"}}) {}
    explicit SimChip(std::initializer_list<std::pair<const std::string, std::string>> conf) {
        ::setenv("ZV8XXX_JLINK_DIR", ZV_BIN_DIR, 1);
        ::setenv("ZV8XXX_SIM_STATE", dir_.path().c_str(), 1);
        conf_ = conf;
        conf_.emplace("trace", "1");
        writeConf();
    }
    ~SimChip() {
        const char* now = std::getenv("ZV8XXX_SIM_STATE");
        if (now != nullptr && dir_.path() == now) ::unsetenv("ZV8XXX_SIM_STATE");
    }

    void set(const std::string& key, const std::string& value) {
        conf_[key] = value;
        writeConf();
    }
    std::string dir() const { return dir_.path(); }

    std::vector<std::string> trace() const {
        std::vector<std::string> lines;
        std::istringstream in(readFileText(dir_.file("probe.trace")));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    size_t traceSize() const { return trace().size(); }
    void clearTrace() const { writeFileText(dir_.file("probe.trace"), ""); }
    // Trace lines from the index on that start with the text.
    std::vector<std::string> calls(const std::string& prefix, size_t from = 0) const {
        std::vector<std::string> out;
        const auto all = trace();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].compare(0, prefix.size(), prefix) == 0) out.push_back(all[i]);
        }
        return out;
    }

  private:
    void writeConf() {
        std::string text;
        for (const auto& kv : conf_) text += kv.first + " = " + kv.second + "\n";
        writeFileText(dir_.file("chip.conf"), text);
    }

    TempDir dir_;
    std::map<std::string, std::string> conf_;
};

// A fake clock that also notes each sleep with the length of the probe
// trace at that moment, so that tests can place the waits between calls.
class RecordingClock : public zv::FakeClock {
  public:
    explicit RecordingClock(const SimChip* chip = nullptr) : chip_(chip) {
        zv::setClockForTests(this);
    }
    ~RecordingClock() override { zv::setClockForTests(nullptr); }
    void sleepMs(uint32_t ms) override {
        sleeps.push_back({ms, record_ && chip_ ? chip_->traceSize() : 0});
        ++count;
        total += ms;
        zv::FakeClock::sleepMs(ms);
    }
    void recordPositions(bool on) { record_ = on; }
    void watch(const SimChip* chip) { chip_ = chip; }

    std::vector<std::pair<uint32_t, size_t>> sleeps;  // length, trace lines before it
    uint64_t count = 0;
    uint64_t total = 0;

  private:
    const SimChip* chip_;
    bool record_ = false;
};

}  // namespace zvtest
