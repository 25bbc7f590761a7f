#include "peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tempdir.h"

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& kv : env) {
            if (std::strncmp(*e, (kv.first + "=").c_str(), kv.first.size() + 1) == 0) {
                replaced = true;
            }
        }
        if (!replaced) envText.push_back(*e);
    }
    for (const auto& kv : env) envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    for (auto& s : envText) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(&s[0]);
    argp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(fds[1], 1);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (wait(3000) == -1 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0) ::close(out_);
}

std::string ChildProcess::readLine(int timeoutMs) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char c;
        if (::read(out_, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return "";
}

int ChildProcess::wait(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return -1;
}

namespace {
std::string baseName(const std::string& p) { return p.substr(p.find_last_of('/') + 1); }
}  // namespace

SimBoot::SimBoot(const std::string& dir, const std::string& link,
                 const std::vector<std::string>& options)
    : link_(link),
      trace_(dir + "/trace-" + baseName(link) + ".txt"),
      proc_(
          [&] {
              std::vector<std::string> a{ZV_SIM_BOOT, "--link", link, "--trace",
                                         dir + "/trace-" + baseName(link) + ".txt"};
              a.insert(a.end(), options.begin(), options.end());
              return a;
          }(),
          {{"ZV8XXX_SIM_STATE", dir}}) {
    device_ = proc_.readLine();
}

std::vector<std::string> SimBoot::trace() const {
    std::vector<std::string> lines;
    std::ifstream in(trace_);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

CannedPeer::CannedPeer(const std::string& link, Reply reply)
    : link_(link), reply_(std::move(reply)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        throw std::runtime_error("pty");
    }
    const std::string device = ::ptsname(master_);
    slave_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::unlink(link_.c_str());
    if (::symlink(device.c_str(), link_.c_str()) != 0) throw std::runtime_error("symlink");
    thread_ = std::thread([this] { run(); });
}

CannedPeer::~CannedPeer() {
    stop_ = true;
    thread_.join();
    ::unlink(link_.c_str());
    ::close(slave_);
    ::close(master_);
}

void CannedPeer::run() {
    std::vector<uint8_t> in;
    uint8_t chunk[2048];
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(master_, chunk, sizeof(chunk));
        if (n <= 0) continue;
        in.insert(in.end(), chunk, chunk + n);
        for (;;) {
            while (!in.empty() && in[0] != 'V') in.erase(in.begin());
            if (in.size() < 6) break;
            const size_t len = size_t(in[4] | (in[5] << 8));
            if (in.size() < len + 8) break;
            const std::vector<uint8_t> frame(in.begin(), in.begin() + long(len + 8));
            in.erase(in.begin(), in.begin() + long(len + 8));
            std::vector<uint8_t> answer;
            const uint16_t type = uint16_t(frame[2] | (frame[3] << 8));
            if (type == CMD_HANDSHAKE) {
                answer = fromHex("564B00000600015A5638313078C801");
            } else if (type == CMD_RECOVERY) {
                answer = makeFrame(CMD_RECOVERY, {1});
            } else {
                answer = reply_(frame);
            }
            if (!answer.empty() && ::write(master_, answer.data(), answer.size()) < 0) break;
        }
    }
}

uint64_t SkipSleepClock::nowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) +
           skipped_.load();
}

void SkipSleepClock::sleepMs(uint32_t ms) {
    if (ms >= 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ms -= 30;
    }
    skipped_ += ms;
}

void SlowFakeClock::sleepMs(uint32_t ms) {
    FakeClock::sleepMs(ms);
    std::this_thread::sleep_for(std::chrono::microseconds(100 * ms));
}

std::vector<uint8_t> fromHex(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (c != ' ') hex += c;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

std::vector<uint8_t> makeFrame(uint16_t type, const std::vector<uint8_t>& payload) {
    // Sized once: growing a six-byte vector trips a false -Warray-bounds in GCC 12.
    std::vector<uint8_t> f(6 + payload.size());
    f[0] = 0x56;
    f[1] = 0x4B;
    f[2] = uint8_t(type);
    f[3] = uint8_t(type >> 8);
    f[4] = uint8_t(payload.size());
    f[5] = uint8_t(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), f.begin() + 6);
    uint16_t sum = 0;
    for (size_t i = 2; i < f.size(); ++i) sum = uint16_t(sum + f[i]);
    f.push_back(uint8_t(sum));
    f.push_back(uint8_t(sum >> 8));
    return f;
}
