#pragma once

// Peers for the serial-link tests: the simulated boot program as a child
// process on its own pseudo-terminal, a canned peer inside the test for
// answers no chip gives, the clocks the tests run under, and a log capture.

#include <glog/logging.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "logcapture.h"
#include "usart.h"

// Starts a program with its own environment additions; SIGTERM and reaps it
// when it goes. The child dies with the test process.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, std::string>>& env = {});
    ~ChildProcess();
    // The first line of its standard output ("" after timeoutMs or at EOF).
    std::string readLine(int timeoutMs = 5000);
    // Waits for the exit; the exit code, or -1 on a signal or after timeoutMs.
    int wait(int timeoutMs);
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

// The simulated boot program with its own state directory, linked at link.
class SimBoot {
  public:
    SimBoot(const std::string& dir, const std::string& link,
            const std::vector<std::string>& options = {});
    const std::string& link() const { return link_; }
    const std::string& device() const { return device_; }
    // The request frames it received, as upper-case hex lines.
    std::vector<std::string> trace() const;

  private:
    std::string link_;
    std::string trace_;
    std::string device_;
    ChildProcess proc_;
};

// A peer inside the test: answers the handshake and the recovery request
// as the boot program does, and every other frame with reply(frame).
class CannedPeer {
  public:
    using Reply = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;
    CannedPeer(const std::string& link, Reply reply);
    ~CannedPeer();

  private:
    void run();
    std::string link_;
    Reply reply_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Shortens the link's sleeps but lets the port waits run for real, so the
// peers still answer in real time. A pause of 100 ms or more keeps 30 ms of
// real time: an answer still on its way lands before the port is cleared, as
// with the whole pause; shorter sleeps are skipped.
class SkipSleepClock : public zv::Clock {
  public:
    void sleepMs(uint32_t ms) override;
    uint64_t nowMs() override;

  private:
    std::atomic<uint64_t> skipped_{0};
};

// A fake clock that gives each fake millisecond a little real time, so that a
// peer process still gets to answer while time-outs cost only a tenth.
class SlowFakeClock : public zv::FakeClock {
  public:
    void sleepMs(uint32_t ms) override;
};

// Installs a clock for one scope.
class ScopedClock {
  public:
    explicit ScopedClock(zv::Clock* c) { zv::setClockForTests(c); }
    ~ScopedClock() { zv::setClockForTests(nullptr); }
};

// A link that never asks the host for its own serial ports.
class TestUsart : public CUsart {
  protected:
    std::vector<PortEntry> platformPorts() const override { return {}; }
};

std::vector<uint8_t> fromHex(const std::string& hex);
std::string toHex(const std::vector<uint8_t>& bytes);
// A frame as the chip side builds it.
std::vector<uint8_t> makeFrame(uint16_t type, const std::vector<uint8_t>& payload);
