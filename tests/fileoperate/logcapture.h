#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

// Collects the log lines written while it exists.
class LogCapture : public google::LogSink {
  public:
    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }

    void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
              const char* message, size_t len) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({severity, std::string(message, len)});
    }
    bool has(const std::string& text, google::LogSeverity severity) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& l : lines_) {
            if (l.severity == severity && l.text == text) return true;
        }
        return false;
    }
    size_t count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_) n += l.text == text;
        return n;
    }
    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.empty();
    }

  private:
    struct Line {
        google::LogSeverity severity;
        std::string text;
    };
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};
