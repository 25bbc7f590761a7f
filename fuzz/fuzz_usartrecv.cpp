// The serial link's receive: answer bytes collected from a port, piece by piece, until they
// are one whole frame, against a reading of the frame rules of its own. A frame it takes must
// pass the transaction's format check too.
//
// Input: the pieces that reach the port, one per poll, each a length byte n and n bytes (n = 0:
// nothing arrives in that poll). What a read leaves in the port is read at the next poll.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clock.h"
#include "connection.h"
#include "fuzzsupport.h"
#include "usart.h"

namespace {

constexpr int kAnswerBuffer = 1039;  // what the transaction's answer buffer holds

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool preamble(const std::vector<uint8_t>& b) { return b.size() >= 2 && b[0] == 'V' && b[1] == 'K'; }

// Exactly one frame, nothing before or after it.
bool oneFrame(const std::vector<uint8_t>& b) {
    if (b.size() <= 8 || !preamble(b) || b.size() != size_t(u16(&b[4])) + 8) return false;
    uint16_t sum = 0;
    for (size_t i = 2; i + 2 < b.size(); ++i) sum = uint16_t(sum + b[i]);
    return u16(&b[b.size() - 2]) == sum;
}

// More bytes than the buffer, or a header announcing more.
bool tooLong(const std::vector<uint8_t>& b) {
    if (b.size() > size_t(kAnswerBuffer)) return true;
    return b.size() >= 6 && preamble(b) && u16(&b[4]) + 8 > kAnswerBuffer;
}

struct Port {
    std::vector<std::vector<uint8_t>> arrivals;  // by poll
    std::vector<uint8_t> pending;
    size_t poll = 0;

    // What one read of at most room bytes takes at this poll.
    bool read(int room, std::vector<uint8_t>& piece) {
        if (poll < arrivals.size()) {
            pending.insert(pending.end(), arrivals[poll].begin(), arrivals[poll].end());
        }
        ++poll;
        piece.clear();
        if (pending.empty()) return false;
        const size_t n = std::min(pending.size(), size_t(room));
        piece.assign(pending.begin(), pending.begin() + long(n));
        pending.erase(pending.begin(), pending.begin() + long(n));
        return true;
    }
};

enum class Outcome { kFrame, kTooLong, kTimeout };

// The expected outcome and, for a frame, its bytes.
Outcome expected(Port port, int polls, std::vector<uint8_t>* frame) {
    std::vector<uint8_t> got;
    std::vector<uint8_t> piece;
    for (int i = 0; i < polls; ++i) {
        const int room = kAnswerBuffer + 1 - int(got.size());
        if (port.read(room, piece)) {
            got.insert(got.end(), piece.begin(), piece.end());
            if (tooLong(got)) return Outcome::kTooLong;
        }
        if (oneFrame(got)) {
            *frame = got;
            return Outcome::kFrame;
        }
    }
    return Outcome::kTimeout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    Port port;
    for (size_t i = 0; i < size;) {
        const size_t n = std::min(size_t(data[i]), size - i - 1);
        port.arrivals.emplace_back(data + i + 1, data + i + 1 + n);
        i += 1 + n;
    }
    // Each poll takes one poll's time on a clock of its own, so that the
    // wait's span holds exactly this many polls.
    zv::FakeClock clock;
    zv::setClockForTests(&clock);
    const int polls = CUsart::kReceiveTimeoutMs / CUsart::kPollMs;
    std::vector<uint8_t> want;
    const Outcome outcome = expected(port, polls, &want);

    // Exactly the answer buffer's room, so that a copy past it is a finding.
    std::vector<uint8_t> buf(kAnswerBuffer, 0);
    int received = -7;
    std::vector<uint8_t> piece;
    log.reset();
    const int r = CUsart::collectAnswer(
        [&](int room, QByteArray& out) {
            ZV_FUZZ_CHECK(room >= 1 && room <= kAnswerBuffer + 1);
            zv::sleepMs(CUsart::kPollMs);
            if (!port.read(room, piece)) return false;
            out = QByteArray(reinterpret_cast<const char*>(piece.data()), int(piece.size()));
            return true;
        },
        CUsart::kReceiveTimeoutMs, buf.data(), &received);
    zv::setClockForTests(nullptr);

    ZV_FUZZ_CHECK((r == 0) == (outcome == Outcome::kFrame));
    if (r != 0) {
        ZV_FUZZ_CHECK(log.errors() == 1);
        ZV_FUZZ_CHECK(received == -7);
        return 0;
    }
    ZV_FUZZ_CHECK(log.errors() == 0);
    ZV_FUZZ_CHECK(received == int(want.size()));
    ZV_FUZZ_CHECK(std::memcmp(buf.data(), want.data(), want.size()) == 0);
    // What the link takes, the transaction must read as well formed.
    ZV_FUZZ_CHECK(Connection::checkRspFrameFormat(buf.data(), u16(&buf[2]), size_t(received)) == 0);
    return 0;
}
