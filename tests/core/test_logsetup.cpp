#include <fcntl.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logsetup.h"
#include "tempdir.h"

namespace fs = std::filesystem;

namespace {

// Logging can be set up once per process, so each case runs in a child with
// its working directory in `cwd` and its standard error in cwd/stderr.txt.
struct Child {
    pid_t pid;
    int status;
};

Child runChild(const std::string& cwd, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open((cwd + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0 || chdir(cwd.c_str()) != 0) _exit(90);
        google::ShutdownGoogleLogging();  // the test main set it up already
        _exit(body());
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return {pid, status};
}

bool exitedOk(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The log files of a directory by severity, links left out.
std::map<std::string, std::vector<fs::path>> logFiles(const fs::path& dir) {
    std::map<std::string, std::vector<fs::path>> bySeverity;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        for (const char* sev : {"INFO", "WARNING", "ERROR", "FATAL"}) {
            if (name.find(std::string(".log.") + sev + ".") != std::string::npos) {
                bySeverity[sev].push_back(entry.path());
            }
        }
    }
    return bySeverity;
}

const char* const kHeaderStart = "Log file created at: ";
const size_t kHeaderLines = 4;

}  // namespace

// A fast writer fills several files within one second from two threads: no
// line is lost or torn, files roll over at 3 MB, and every severity's file
// holds its own lines and those above.
TEST(LogSetup, RollsOverWithinOneSecondWithoutLosingLines) {
    TempDir tmp;
    const int kLines = 14000;  // per thread; about 7 MB in all
    const std::string pad(200, 'x');
    const Child child = runChild(tmp.path(), [&] {
        zv::initLogging("log_test", "zvlogtest");
        auto work = [&](int t) {
            for (int i = 0; i < kLines; ++i) {
                if (i % 1000 == 999) {
                    LOG(ERROR) << "line " << t << "-" << i << " " << pad;
                } else if (i % 1000 == 500) {
                    LOG(WARNING) << "line " << t << "-" << i << " " << pad;
                } else {
                    LOG(INFO) << "line " << t << "-" << i << " " << pad;
                }
            }
        };
        std::thread a(work, 0);
        std::thread b(work, 1);
        a.join();
        b.join();
        return 0;
    });
    ASSERT_TRUE(exitedOk(child.status));

    const fs::path dir = fs::path(tmp.path()) / "log_test";
    const std::regex nameRe("zvlogtest\\..+\\.log\\.(INFO|WARNING|ERROR)\\.[0-9]{8}-[0-9]{6}\\." +
                            std::to_string(child.pid) + "(\\.[0-9]+)?");
    const std::regex lineRe(
        "[IWE][0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} +[0-9]+ "
        "test_logsetup\\.cpp:[0-9]+\\] line [01]-[0-9]+ x{200}");
    const uint64_t maxSize = (3u << 20) + 300;  // 3 MB and one line at most

    const auto files = logFiles(dir);
    ASSERT_EQ(files.size(), 3u);  // no FATAL file
    EXPECT_GE(files.at("INFO").size(), 3u);
    // What each severity's files hold: count of each line key.
    std::map<std::string, std::map<std::string, int>> seen;
    for (const auto& [sev, paths] : files) {
        for (const fs::path& p : paths) {
            EXPECT_TRUE(std::regex_match(p.filename().string(), nameRe)) << p;
            EXPECT_LE(fs::file_size(p), maxSize) << p;
            const auto lines = splitLines(readFileText(p.string()));
            ASSERT_GT(lines.size(), kHeaderLines) << p;
            EXPECT_EQ(lines[0].rfind(kHeaderStart, 0), 0u) << p;
            EXPECT_TRUE(std::regex_match(lines[kHeaderLines], lineRe)) << lines[kHeaderLines];
            EXPECT_TRUE(std::regex_match(lines.back(), lineRe)) << lines.back();
            for (size_t i = kHeaderLines; i < lines.size(); ++i) {
                const std::string& l = lines[i];
                const size_t at = l.find("] line ");
                ASSERT_NE(at, std::string::npos) << l;
                const size_t keyAt = at + 7;
                const size_t space = l.find(' ', keyAt);
                ASSERT_NE(space, std::string::npos) << l;
                ASSERT_EQ(l.substr(space + 1), pad) << "torn line: " << l;
                ++seen[sev][l[0] + l.substr(keyAt, space - keyAt)];
            }
        }
        // The link names the newest file of its severity.
        const fs::path link = dir / ("zvlogtest." + sev);
        ASSERT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_TRUE(fs::is_regular_file(dir / fs::read_symlink(link))) << link;
    }

    std::map<std::string, std::map<std::string, int>> expected;
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < kLines; ++i) {
            const std::string key = std::to_string(t) + "-" + std::to_string(i);
            const char sev = i % 1000 == 999 ? 'E' : i % 1000 == 500 ? 'W' : 'I';
            expected["INFO"][sev + key] = 1;
            if (sev != 'I') expected["WARNING"][sev + key] = 1;
            if (sev == 'E') expected["ERROR"][sev + key] = 1;
        }
    }
    for (const char* sev : {"INFO", "WARNING", "ERROR"}) {
        EXPECT_EQ(seen[sev].size(), expected[sev].size()) << sev;
        EXPECT_TRUE(seen[sev] == expected[sev]) << sev << " files lack lines or repeat them";
    }

    // ERROR lines also on standard error, without colour when that is no
    // terminal; nothing about files that could not be made.
    const std::string err = readFileText(tmp.file("stderr.txt"));
    size_t errorLines = 0;
    for (const auto& l : splitLines(err)) errorLines += l.find("] line ") != std::string::npos;
    EXPECT_EQ(errorLines, expected["ERROR"].size());
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(err.find("LOGGINGFILE"), std::string::npos);
    EXPECT_EQ(err.find("cannot create"), std::string::npos);
}

// When the name of the second is taken, the file gets a suffix and the
// file already there is left alone.
TEST(LogSetup, TakenNameGetsSuffix) {
    TempDir tmp;
    ASSERT_TRUE(fs::create_directory(tmp.file("log_test")));
    const Child child = runChild(tmp.path(), [] {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        std::string user;
        if (const char* u = std::getenv("USER")) {
            user = u;
        } else if (const passwd* pw = getpwuid(geteuid())) {
            user = pw->pw_name;
        }
        // Every name this run could pick in the next moments.
        const std::time_t now = std::time(nullptr);
        for (std::time_t t = now - 1; t <= now + 2; ++t) {
            std::tm tm;
            localtime_r(&t, &tm);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
            writeFileText("log_test/zvlogtest." + std::string(host) + "." + user + ".log.INFO." +
                              stamp + "." + std::to_string(getpid()),
                          "taken\n");
        }
        zv::initLogging("log_test", "zvlogtest");
        LOG(INFO) << "after a taken name";
        LOG(ERROR) << "an error line";
        return 0;
    });
    ASSERT_TRUE(exitedOk(child.status));

    const auto files = logFiles(fs::path(tmp.path()) / "log_test");
    std::vector<fs::path> taken, fresh;
    for (const fs::path& p : files.at("INFO")) {
        (readFileText(p.string()) == "taken\n" ? taken : fresh).push_back(p);
    }
    ASSERT_EQ(taken.size(), 4u);
    ASSERT_EQ(fresh.size(), 1u);
    const std::string name = fresh[0].filename().string();
    ASSERT_GT(name.size(), 2u);
    EXPECT_EQ(name.substr(name.size() - 2), ".1");
    EXPECT_TRUE(fs::exists(fresh[0].parent_path() / name.substr(0, name.size() - 2)));
    const std::string info = readFileText(fresh[0].string());
    EXPECT_NE(info.find("after a taken name"), std::string::npos);
    EXPECT_NE(info.find("an error line"), std::string::npos);
    ASSERT_EQ(files.at("ERROR").size(), 1u);
    EXPECT_NE(readFileText(files.at("ERROR")[0].string()).find("an error line"), std::string::npos);
    EXPECT_EQ(readFileText(tmp.file("stderr.txt")).find("cannot create"), std::string::npos);
}

// A log directory that cannot be made leaves standard error as the only log.
TEST(LogSetup, NoDirectoryLogsToStandardErrorOnly) {
    TempDir tmp;
    writeFileText(tmp.file("log_test"), "a file, not a directory\n");
    const Child child = runChild(tmp.path(), [] {
        zv::initLogging("log_test", "zvlogtest");
        LOG(INFO) << "an info line";
        LOG(ERROR) << "an error line";
        return 0;
    });
    ASSERT_TRUE(exitedOk(child.status));
    const std::string err = readFileText(tmp.file("stderr.txt"));
    EXPECT_NE(err.find("logging to standard error only"), std::string::npos) << err;
    EXPECT_NE(err.find("an error line"), std::string::npos) << err;
    EXPECT_EQ(err.find("an info line"), std::string::npos) << err;
    EXPECT_EQ(readFileText(tmp.file("log_test")), "a file, not a directory\n");
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(tmp.path())) entries += !e.path().empty();
    EXPECT_EQ(entries, 2u);  // log_test and stderr.txt
}
