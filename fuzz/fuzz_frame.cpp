// The frame layer: the answer format checks and the checksum, against a reading of the
// frame rules of its own.
//
// Input: the expected type (u16, little-endian), then the bytes received.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "connection.h"
#include "fuzzsupport.h"

namespace {

constexpr size_t kAnswerBuffer = 1039;  // what the link's answer buffer holds
constexpr uint32_t kMaxLenField = 2000;

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool checksumHolds(const uint8_t* frame, size_t frameLen) {
    if (frameLen < 8) return false;
    uint32_t sum = 0;
    for (size_t i = 2; i < frameLen - 2; ++i) sum += frame[i];
    return u16(frame + frameLen - 2) == uint16_t(sum);
}

// extra: payload bytes the length field does not count (1 for the handshake answer).
bool wellFormed(const uint8_t* frame, size_t received, uint16_t type, uint32_t extra) {
    const size_t limit = received < kAnswerBuffer ? received : kAnswerBuffer;
    if (limit < 8 || frame[0] != 'V' || frame[1] != 'K' || u16(frame + 2) != type) return false;
    const uint32_t len = u16(frame + 4) + extra;
    if (len == 0 || len > kMaxLenField || len + 8 > limit) return false;
    return checksumHolds(frame, len + 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint16_t type = u16(data);
    // Exactly the bytes received, so that a read past them is a finding.
    const std::vector<uint8_t> frame(data + 2, data + size);
    const uint8_t* f = frame.data();
    const size_t n = frame.size();

    ZV_FUZZ_CHECK((Connection::checkRspFrameFormat(f, type, n) == 0) == wellFormed(f, n, type, 0));
    ZV_FUZZ_CHECK((Connection::checkHandshakeRspFormat(f, type, n) == 0) ==
                  wellFormed(f, n, type, 1));
    ZV_FUZZ_CHECK((Connection::verifyChecksum(f, uint32_t(n)) == 0) == checksumHolds(f, n));

    // A frame given the right checksum verifies.
    if (n >= 8) {
        std::vector<uint8_t> fixed = frame;
        Connection::fillChecksum(fixed.data(), uint32_t(n));
        ZV_FUZZ_CHECK(Connection::verifyChecksum(fixed.data(), uint32_t(n)) == 0);
    }
    return 0;
}
