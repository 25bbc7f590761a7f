#include "logsetup.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace zv {

namespace {

// glog's own parts of a log file name: host and user as glog finds them.
std::string hostName() {
    struct utsname buf;
    if (uname(&buf) != 0) return "";
    return buf.nodename;
}

std::string userName() {
    std::string name;
    if (const char* user = std::getenv("USER")) {
        name = user;
    } else {
        struct passwd pwd;
        struct passwd* result = nullptr;
        char buffer[1024] = {};
        const uid_t uid = geteuid();
        if (getpwuid_r(uid, &pwd, buffer, sizeof buffer, &result) == 0 && result) {
            name = pwd.pw_name;
        } else {
            name = "uid" + std::to_string(uid);
        }
    }
    return name.empty() ? "invalid-user" : name;
}

// Writes the log files in place of glog's file output, with glog's names,
// header, line format and rollover. glog names a file by the second it was
// made and drops lines until the clock ticks when that name is taken, which
// happens whenever a file fills within one second; here a taken name gets a
// suffix ".1", ".2", ... instead.
class LogFiles : public google::LogSink {
  public:
    LogFiles(const std::string& dir, const std::string& program)
        : dir_(dir + "/"),
          program_(program),
          base_(dir_ + program + "." + hostName() + "." + userName() + ".log."),
          start_(std::time(nullptr)) {}

    void send(google::LogSeverity severity, const char* /*fullFilename*/, const char* baseFilename,
              int line, const google::LogMessageTime& time, const char* message,
              size_t messageLen) override {
        std::string text = ToString(severity, baseFilename, line, time, message, messageLen);
        text += '\n';
        std::lock_guard<std::mutex> lock(mutex_);
        if (diskFull_) {
            // Look again once a flush interval has gone by, as glog does.
            if (std::chrono::steady_clock::now() < retryAt_) return;
            diskFull_ = false;
        }
        // A line goes to its own severity's file and to every lower one.
        for (int s = severity; s >= google::GLOG_INFO; --s) writeTo(s, text, time);
    }

  private:
    struct File {
        int fd = -1;
        uint64_t length = 0;
        pid_t pid = 0;
    };

    static uint64_t maxBytes() {
        const int32_t mb = FLAGS_max_log_size > 0 && FLAGS_max_log_size < 4096
                               ? static_cast<int32_t>(FLAGS_max_log_size)
                               : 1;
        return static_cast<uint64_t>(mb) << 20;
    }

    void writeTo(int severity, const std::string& text, const google::LogMessageTime& time) {
        File& f = files_[severity];
        if (f.fd >= 0 && (f.length >= maxBytes() || f.pid != getpid())) {
            ::close(f.fd);
            f = File();
        }
        if (f.fd < 0 && !open(severity, time)) return;
        const size_t done = writeAll(f.fd, text);
        f.length += done;
        if (done < text.size() && errno == ENOSPC && FLAGS_stop_logging_if_full_disk) {
            diskFull_ = true;
            retryAt_ = std::chrono::steady_clock::now() +
                       std::chrono::seconds(FLAGS_logbufsecs > 0 ? FLAGS_logbufsecs : 1);
        }
    }

    static size_t writeAll(int fd, const std::string& text) {
        size_t done = 0;
        errno = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

    bool open(int severity, const google::LogMessageTime& time) {
        const std::tm& tm = time.tm();
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d.%d", 1900 + tm.tm_year,
                      1 + tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(getpid()));
        const std::string name = base_ + google::GetLogSeverityName(severity) + "." + stamp;
        std::string path;
        int fd = -1;
        for (int n = 0; n < 10000 && fd < 0; ++n) {
            path = n == 0 ? name : name + "." + std::to_string(n);
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC,
                        static_cast<mode_t>(FLAGS_logfile_mode));
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            // Said once per run of failures, not once per lost line.
            if (!openFailed_) {
                std::fprintf(stderr, "cannot create log file %s: %s\n", path.c_str(),
                             std::strerror(errno));
            }
            openFailed_ = true;
            return false;
        }
        openFailed_ = false;

        File& f = files_[severity];
        f.fd = fd;
        f.pid = getpid();
        f.length = writeAll(fd, header(time));

        // <program>.<SEVERITY> points at the newest file, as glog's link does.
        const std::string link = dir_ + program_ + "." + google::GetLogSeverityName(severity);
        ::unlink(link.c_str());
        if (::symlink(path.c_str() + dir_.size(), link.c_str()) != 0) {
            // A missing convenience link loses no line.
        }
        return true;
    }

    std::string header(const google::LogMessageTime& time) const {
        const std::tm& tm = time.tm();
        const long up = static_cast<long>(std::difftime(time.timestamp(), start_));
        char buf[512];
        std::snprintf(
            buf, sizeof buf,
            "Log file created at: %04d/%02d/%02d %02d:%02d:%02d%s\n"
            "Running on machine: %s\n"
            "Running duration (h:mm:ss): %ld:%02ld:%02ld\n"
            "Log line format: [IWEF]%s threadid file:line] msg\n",
            1900 + tm.tm_year, 1 + tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            FLAGS_log_utc_time ? " UTC" : "", hostName().c_str(), up / 3600, up / 60 % 60, up % 60,
            FLAGS_log_year_in_prefix ? "yyyymmdd hh:mm:ss.uuuuuu" : "mmdd hh:mm:ss.uuuuuu");
        return buf;
    }

    std::mutex mutex_;  // glog calls sinks from every logging thread
    const std::string dir_;
    const std::string program_;
    const std::string base_;  // <dir>/<program>.<host>.<user>.log.
    const std::time_t start_;
    File files_[google::NUM_SEVERITIES];
    bool openFailed_ = false;
    bool diskFull_ = false;
    std::chrono::steady_clock::time_point retryAt_;
};

std::mutex g_logDirMutex;
std::string g_logDir;

}  // namespace

std::string logDirectory() {
    std::lock_guard<std::mutex> lock(g_logDirMutex);
    return g_logDir;
}

void initLogging(const char* dirName, const char* programName) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::current_path(ec) / dirName;
    bool haveDir = false;
    if (!ec) {
        // Created only when nothing exists under that path.
        if (!fs::exists(dir, ec)) fs::create_directory(dir, ec);
        haveDir = fs::is_directory(dir, ec);
    }

    FLAGS_colorlogtostderr = isatty(STDERR_FILENO) == 1;
    FLAGS_logbuflevel = -1;
    FLAGS_max_log_size = 3;
    FLAGS_logbufsecs = 1;
    FLAGS_stop_logging_if_full_disk = true;
    FLAGS_stderrthreshold = google::GLOG_ERROR;
    if (haveDir) FLAGS_log_dir = dir.string();

    google::InitGoogleLogging(programName);
    // glog's own files are off either way: the sink below writes them.
    for (int s = google::GLOG_INFO; s < google::NUM_SEVERITIES; ++s) {
        google::SetLogDestination(s, "");
    }
    if (!haveDir) {
        std::fprintf(stderr, "cannot create log directory %s; logging to standard error only\n",
                     dir.string().c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_logDirMutex);
        g_logDir = dir.string();
    }
    const char* slash = std::strrchr(programName, '/');
    // Lives as long as the process: glog may log up to the very end.
    static LogFiles* files = new LogFiles(dir.string(), slash ? slash + 1 : programName);
    google::AddLogSink(files);
}

}  // namespace zv
