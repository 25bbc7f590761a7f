#include <cstdio>
#include <cstring>

#include "frames.h"

namespace zvsim {

// OTP: a 64 KB store (otp.img), blank 0xFF, kept across resets and runs.
// The OTP decodes the low 16 bits of an address as the offset into the store;
// what lies past its end is refused. Programming clears bits only (a cell
// holds the AND of what was written since its erase); an erase sets its range
// back to 0xFF.
//
// Requests: [sub][addr u32][len u16][data]: sub 0 write (7 + len bytes),
// 1 read (7 bytes, len at most 1024), 2 erase (7 bytes). Answers: [1] for a
// write and an erase, [1][addr u32][len u16][data] for a read (the address
// field echoed as it came). With "trace = 1" each request is noted in
// otp.trace with its raw address field: "erase 0x00012345 16 = 1".

namespace {

constexpr size_t kOtpSize = 64 * 1024;
constexpr size_t kMaxTransfer = 1024;
constexpr uint32_t kOffsetMask = 0xFFFF;

enum Sub : uint8_t { kWrite = 0, kRead = 1, kErase = 2 };

std::vector<uint8_t> answerOtp(const Frame& req) {
    std::vector<uint8_t> answer;
    if (resultOverride(req, &answer)) return answer;
    const auto& p = req.payload;
    if (p.size() < 7) return refuse(req);
    const uint32_t addr = rd32(&p[1]);
    const uint16_t len = rd16(&p[5]);
    const uint32_t off = addr & kOffsetMask;
    if (size_t(off) + len > kOtpSize) return refuse(req);
    uint8_t* otp = ChipState::instance().store("otp", kOtpSize, 0xFF);
    switch (p[0]) {
        case kWrite:
            if (len > kMaxTransfer || p.size() != 7u + len) return refuse(req);
            for (size_t i = 0; i < len; ++i) otp[off + i] &= p[7 + i];
            return buildAnswer(req.type, 1);
        case kRead: {
            if (len > kMaxTransfer || p.size() != 7) return refuse(req);
            std::vector<uint8_t> data;
            wr32(data, addr);
            wr16(data, len);
            data.insert(data.end(), otp + off, otp + off + len);
            return buildAnswer(req.type, 1, data);
        }
        case kErase:
            if (p.size() != 7) return refuse(req);
            std::memset(otp + off, 0xFF, len);
            return buildAnswer(req.type, 1);
        default:
            return refuse(req);
    }
}

}  // namespace

std::vector<uint8_t> frameOtp(const Frame& req, Responder) {
    std::vector<uint8_t> answer = answerOtp(req);
    const auto& p = req.payload;
    if (p.size() >= 7) {
        static const char* const kNames[] = {"write", "read", "erase"};
        char line[96];
        std::snprintf(line, sizeof line, "%s 0x%08X %u = %u", p[0] < 3 ? kNames[p[0]] : "sub",
                      rd32(&p[1]), static_cast<unsigned>(rd16(&p[5])),
                      answer.size() > 6 ? static_cast<unsigned>(answer[6]) : 0u);
        ChipState::instance().traceLine("otp.trace", line);
    }
    return answer;
}

}  // namespace zvsim
