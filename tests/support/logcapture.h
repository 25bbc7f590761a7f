#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// How a test names the log line it looks for: the whole line, a part of it,
// or its start. There is no conversion from a bare string, so every check
// says which one it means.
class LogText {
  public:
    enum class Match { ExactLine, Containing, StartingWith };

    LogText(Match match, std::string text) : match_(match), text_(std::move(text)) {}

    bool matches(const std::string& line) const {
        switch (match_) {
            case Match::ExactLine:
                return line == text_;
            case Match::Containing:
                return line.find(text_) != std::string::npos;
            case Match::StartingWith:
                return line.compare(0, text_.size(), text_) == 0;
        }
        return false;
    }

  private:
    Match match_;
    std::string text_;
};

inline LogText exactLine(std::string text) {
    return LogText(LogText::Match::ExactLine, std::move(text));
}
inline LogText containing(std::string text) {
    return LogText(LogText::Match::Containing, std::move(text));
}
inline LogText startingWith(std::string text) {
    return LogText(LogText::Match::StartingWith, std::move(text));
}

// Collects every line logged while it lives, with its severity. has and count
// take a severity only when the caller gives one: without it, any severity
// matches.
class LogCapture : public google::LogSink {
  public:
    struct Line {
        google::LogSeverity severity;
        std::string text;
    };

    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
              const char* message, size_t length) override {
        std::lock_guard<std::mutex> g(mutex_);
        lines_.push_back({severity, std::string(message, length)});
    }

    bool has(const LogText& text) const { return count(text) > 0; }
    bool has(const LogText& text, google::LogSeverity severity) const {
        return count(text, severity) > 0;
    }
    int count(const LogText& text) const {
        std::lock_guard<std::mutex> g(mutex_);
        int n = 0;
        for (const auto& l : lines_) n += text.matches(l.text) ? 1 : 0;
        return n;
    }
    int count(const LogText& text, google::LogSeverity severity) const {
        std::lock_guard<std::mutex> g(mutex_);
        int n = 0;
        for (const auto& l : lines_) n += l.severity == severity && text.matches(l.text) ? 1 : 0;
        return n;
    }

    bool empty() const {
        std::lock_guard<std::mutex> g(mutex_);
        return lines_.empty();
    }
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> g(mutex_);
        return lines_;
    }
    // Every line, one per row, for a failure message.
    std::string all() const {
        std::lock_guard<std::mutex> g(mutex_);
        std::string out;
        for (const auto& l : lines_) out += l.text + "\n";
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};
