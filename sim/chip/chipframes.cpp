#include <algorithm>
#include <cstdio>

#include "chipstate.h"
#include "frames.h"

namespace zvsim {

namespace {

std::vector<uint8_t> answerFrame(const Frame& req, Responder who) {
    switch (req.type) {
        case 0x01:
        case 0x02:
        case 0x2E:
            return frameInfo(req, who);
        case 0x2C:
            return frameRegister(req, who);
        case 0x29:
            return frameEfuse(req, who);
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x27:
        case 0x2A:
        case 0x2B:
            return frameFlash(req, who);
        case 0x28:
            return frameNvds(req, who);
        case 0x31:
            return frameOtp(req, who);
        default:
            return refuse(req);
    }
}

// "truncate_0xNN = k": the answer to command NN carries only the first k
// bytes of its payload (the result byte is byte 0), with its length field and
// checksum made to match: a well-formed answer that holds less than the
// request asked for.
std::vector<uint8_t> truncated(std::vector<uint8_t> answer, uint16_t type) {
    char key[32];
    std::snprintf(key, sizeof key, "truncate_0x%02X", static_cast<unsigned>(type));
    const int64_t k = ChipState::instance().confInt(key, -1);
    Frame f;
    if (k < 0 || !parseFrame(answer.data(), answer.size(), f) || f.payload.size() <= size_t(k)) {
        return answer;
    }
    f.payload.resize(static_cast<size_t>(k));
    return buildFrame(f.type, f.payload);
}

// "late_0xNN = 1": the chip answers command NN one request late. Each request
// of it is answered with the answer to the one before (kept in the store
// late_0xNN), and the first goes unanswered: an answer that comes after the
// programmer's wait has ended arrives during its next request.
constexpr size_t kLateHeld = 2 + 1100;  // length u16, then the frame

std::vector<uint8_t> oneLate(std::vector<uint8_t> answer, uint16_t type) {
    char key[32];
    std::snprintf(key, sizeof key, "late_0x%02X", static_cast<unsigned>(type));
    ChipState& chip = ChipState::instance();
    if (chip.confInt(key, 0) != 1) return answer;
    uint8_t* held = chip.store(key, kLateHeld, 0);
    const size_t was = std::min<size_t>(size_t(held[0] | (held[1] << 8)), kLateHeld - 2);
    std::vector<uint8_t> previous(held + 2, held + 2 + was);
    const size_t n = std::min(answer.size(), kLateHeld - 2);
    held[0] = static_cast<uint8_t>(n);
    held[1] = static_cast<uint8_t>(n >> 8);
    std::copy(answer.begin(), answer.begin() + static_cast<long>(n), held + 2);
    return previous;
}

}  // namespace

bool resultOverride(const Frame& req, std::vector<uint8_t>* answer) {
    char key[32];
    std::snprintf(key, sizeof key, "result_0x%02X", static_cast<unsigned>(req.type));
    const int64_t v = ChipState::instance().confInt(key, -1);
    if (v < 0) return false;
    *answer = buildAnswer(req.type, static_cast<uint8_t>(v));
    return true;
}

std::vector<uint8_t> handleFrame(const uint8_t* data, size_t len, Responder who) {
    Frame req;
    if (!parseFrame(data, len, req)) return {};  // a chip ignores what it cannot read
    ChipState::Lock lock;
    std::vector<uint8_t> answer = answerFrame(req, who);
    return answer.empty() ? answer : oneLate(truncated(std::move(answer), req.type), req.type);
}

}  // namespace zvsim
