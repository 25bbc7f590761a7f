// The chip's boot program on a pseudo-terminal: the serial handshake, then
// every request frame through the shared chip model. The device path of the
// terminal side is printed on the first line of standard output (and linked
// at --link PATH) once the terminal is ready. Runs until SIGTERM or SIGINT.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "chipstate.h"
#include "simframe.h"

namespace {

struct Options {
    std::string link;
    std::string trace;
    std::string family = "ZV810x";
    int handshakeLen = 6;
    int handshakeResult = 1;
    bool handshakeBadSum = false;
    bool silent = false;
    bool garbage = false;
    int delayMs = 0;
    int stray = 0;
    int split = 0;
    int gapMs = 5;
    std::set<unsigned> ignoreTypes;
};

const char kUsage[] =
    "usage: zv8xxx_sim_boot [--link PATH] [--trace FILE] [--silent] [--garbage]\n"
    "       [--family TEXT] [--handshake-len N] [--handshake-result N] [--handshake-badsum]\n"
    "       [--delay-ms N] [--stray N] [--split N] [--gap-ms N] [--ignore-type T]...\n";

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

uint64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

bool parseInt(const char* text, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
}

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        int n = 0;
        if (a == "--silent") {
            o.silent = true;
        } else if (a == "--garbage") {
            o.garbage = true;
        } else if (a == "--handshake-badsum") {
            o.handshakeBadSum = true;
        } else if (!hasValue) {
            return false;
        } else if (a == "--link") {
            o.link = argv[++i];
        } else if (a == "--trace") {
            o.trace = argv[++i];
        } else if (a == "--family") {
            o.family = argv[++i];
        } else if (parseInt(argv[i + 1], n)) {
            ++i;
            if (a == "--handshake-len") {
                o.handshakeLen = n;
            } else if (a == "--handshake-result") {
                o.handshakeResult = n;
            } else if (a == "--delay-ms") {
                o.delayMs = n;
            } else if (a == "--stray") {
                o.stray = n;
            } else if (a == "--split") {
                o.split = n;
            } else if (a == "--gap-ms") {
                o.gapMs = n;
            } else if (a == "--ignore-type") {
                o.ignoreTypes.insert(static_cast<unsigned>(n));
            } else {
                return false;
            }
        } else {
            return false;
        }
    }
    return o.handshakeLen <= 0xFFFF && o.handshakeResult <= 0xFF;
}

// The boot program's handshake answer: 15 bytes whose length field says 6
// although result and family text are 7 payload bytes.
std::vector<uint8_t> handshakeAnswer(const Options& o) {
    std::vector<uint8_t> f{'V', 'K', 0, 0};
    zvsim::wr16(f, static_cast<uint16_t>(o.handshakeLen));
    f.push_back(static_cast<uint8_t>(o.handshakeResult));
    f.insert(f.end(), o.family.begin(), o.family.end());
    uint16_t sum = 0;
    for (size_t i = 2; i < f.size(); ++i) sum = static_cast<uint16_t>(sum + f[i]);
    if (o.handshakeBadSum) sum = static_cast<uint16_t>(sum + 1);
    zvsim::wr16(f, sum);
    return f;
}

bool isHandshakeRequest(const zvsim::Frame& f) {
    static const uint8_t kText[] = {'Z', 'V', '8', '1', '0', 'x'};
    return f.type == 0 && f.payload.size() == 6 && std::memcmp(f.payload.data(), kText, 6) == 0;
}

std::string hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

struct Piece {
    uint64_t due;
    std::vector<uint8_t> bytes;
};

class BootProgram {
  public:
    BootProgram(const Options& o, int master) : o_(o), master_(master) {
        if (!o_.trace.empty()) trace_ = std::fopen(o_.trace.c_str(), "a");
    }
    ~BootProgram() {
        if (trace_) std::fclose(trace_);
    }

    void run() {
        uint8_t chunk[4096];
        while (!g_stop) {
            pollfd pfd{master_, POLLIN, 0};
            int timeout = 100;
            const uint64_t now = nowMs();
            if (!out_.empty()) timeout = out_.front().due > now ? int(out_.front().due - now) : 0;
            if (o_.garbage) timeout = 1;
            const int rc = ::poll(&pfd, 1, timeout);
            if (rc < 0 && errno != EINTR) break;
            if (rc > 0 && (pfd.revents & POLLIN)) {
                const ssize_t n = ::read(master_, chunk, sizeof(chunk));
                if (n > 0) {
                    if (nowMs() - lastInput_ > kStaleMs) in_.clear();
                    lastInput_ = nowMs();
                    in_.insert(in_.end(), chunk, chunk + n);
                    parse();
                }
            }
            if (o_.garbage) streamGarbage();
            flushDue();
        }
    }

  private:
    static constexpr uint64_t kStaleMs = 100;  // a partial frame this old is dropped

    void parse() {
        for (;;) {
            size_t at = 0;
            while (at < in_.size() &&
                   !(in_[at] == 'V' && (at + 1 == in_.size() || in_[at + 1] == 'K'))) {
                ++at;
            }
            in_.erase(in_.begin(), in_.begin() + long(at));
            if (in_.size() < 6) return;
            const size_t len = zvsim::rd16(&in_[4]);
            if (len + 8 > zvsim::kFrameBuffer) {
                in_.erase(in_.begin());
                continue;
            }
            if (in_.size() < len + 8) return;
            zvsim::Frame f;
            if (!zvsim::parseFrame(in_.data(), len + 8, f)) {
                in_.erase(in_.begin());
                continue;
            }
            std::vector<uint8_t> frame(in_.begin(), in_.begin() + long(len + 8));
            in_.erase(in_.begin(), in_.begin() + long(len + 8));
            handle(frame, f);
        }
    }

    void handle(const std::vector<uint8_t>& frame, const zvsim::Frame& f) {
        if (trace_) {
            std::fprintf(trace_, "%s\n", hex(frame.data(), frame.size()).c_str());
            std::fflush(trace_);
        }
        if (o_.silent || o_.garbage || o_.ignoreTypes.count(f.type) != 0) return;
        std::vector<uint8_t> answer;
        if (isHandshakeRequest(f)) {
            answer.assign(size_t(o_.stray), 0x11);
            const std::vector<uint8_t> h = handshakeAnswer(o_);
            answer.insert(answer.end(), h.begin(), h.end());
        } else if (f.type != 0) {
            answer = zvsim::handleFrame(frame.data(), frame.size(), zvsim::Responder::BootProgram);
        }
        if (answer.empty()) return;
        uint64_t due = nowMs() + uint64_t(o_.delayMs);
        if (!out_.empty() && out_.back().due > due) due = out_.back().due;
        const size_t step = o_.split > 0 ? size_t(o_.split) : answer.size();
        for (size_t i = 0; i < answer.size(); i += step) {
            const size_t n = std::min(step, answer.size() - i);
            out_.push_back({due, std::vector<uint8_t>(answer.begin() + long(i),
                                                      answer.begin() + long(i + n))});
            due += uint64_t(o_.gapMs);
        }
    }

    void flushDue() {
        while (!out_.empty() && out_.front().due <= nowMs()) {
            Piece& p = out_.front();
            const ssize_t n = ::write(master_, p.bytes.data(), p.bytes.size());
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) return;
                out_.pop_front();  // nobody can take it
                continue;
            }
            p.bytes.erase(p.bytes.begin(), p.bytes.begin() + n);
            if (!p.bytes.empty()) return;
            out_.pop_front();
        }
    }

    // Bytes without a 'V', so no frame can ever be found in them.
    void streamGarbage() {
        uint8_t junk[64];
        for (uint8_t& b : junk) b = static_cast<uint8_t>(garbageCounter_++ % 0x56);
        if (::write(master_, junk, sizeof(junk)) < 0 && errno != EAGAIN) return;
    }

    const Options& o_;
    int master_;
    FILE* trace_ = nullptr;
    std::vector<uint8_t> in_;
    std::deque<Piece> out_;
    uint64_t lastInput_ = 0;
    unsigned garbageCounter_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("zv8xxx_sim_boot: pseudo-terminal");
        return 1;
    }
    const char* name = ::ptsname(master);
    if (name == nullptr) {
        std::perror("zv8xxx_sim_boot: ptsname");
        return 1;
    }
    const std::string device = name;
    // Holding the terminal side open keeps the pair alive between the
    // programmer's opens, and lets us make it raw without echo: an echoing
    // line would hand the programmer its own requests as answers.
    const int slave = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave < 0 || ::tcgetattr(slave, &tio) != 0) {
        std::perror("zv8xxx_sim_boot: terminal");
        return 1;
    }
    ::cfmakeraw(&tio);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHONL);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    if (!o.link.empty()) {
        struct stat st {};
        if (::lstat(o.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(o.link.c_str());
        if (::symlink(device.c_str(), o.link.c_str()) != 0) {
            std::perror("zv8xxx_sim_boot: link");
            return 1;
        }
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    try {
        zvsim::ChipState::instance();  // the state directory is there before we say we are ready
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zv8xxx_sim_boot: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", device.c_str());
    std::fflush(stdout);

    BootProgram(o, master).run();

    if (!o.link.empty()) ::unlink(o.link.c_str());
    ::close(slave);
    ::close(master);
    return 0;
}
