#pragma once

// What every harness shares: glog kept off the console and out of files, a count of the
// ERROR lines of one input, and a check that ends the run with a finding.

#include <glog/logging.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zvfuzz {

// Counts the ERROR lines that reach glog while it is installed.
class ErrorCount : public google::LogSink {
  public:
    void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
              const char*, size_t) override {
        if (severity >= google::GLOG_ERROR) ++errors_;
    }
    void reset() { errors_ = 0; }
    int errors() const { return errors_; }

  private:
    std::atomic<int> errors_{0};
};

// Log lines go to the sink alone: no log files, nothing on standard error, unless ZV_FUZZ_LOG
// is set (to look into one input: every line on standard error).
inline ErrorCount& initLogging() {
    static ErrorCount* sink = [] {
        google::InitGoogleLogging("zv_fuzz");
        const bool shown = std::getenv("ZV_FUZZ_LOG") != nullptr;
        FLAGS_logtostderr = shown;
        FLAGS_alsologtostderr = false;
        FLAGS_stderrthreshold = shown ? 0 : google::NUM_SEVERITIES;
        for (int s = 0; s < google::NUM_SEVERITIES; ++s) google::SetLogDestination(s, "");
        auto* count = new ErrorCount;
        google::AddLogSink(count);
        return count;
    }();
    return *sink;
}

// A broken promise of the code under test: libFuzzer keeps the input as a finding.
#define ZV_FUZZ_CHECK(cond)                                                               \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

}  // namespace zvfuzz
