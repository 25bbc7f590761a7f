#include "simframe.h"

namespace zvsim {

uint16_t frameChecksum(const uint8_t* frame, size_t frameLen) {
    uint32_t sum = 0;
    for (size_t i = 2; i + 2 < frameLen; ++i) sum += frame[i];
    return static_cast<uint16_t>(sum & 0xFFFF);
}

bool parseFrame(const uint8_t* data, size_t len, Frame& out) {
    if (len < 8 || data[0] != 'V' || data[1] != 'K') return false;
    const size_t payloadLen = rd16(data + 4);
    if (payloadLen + 8 != len) return false;
    if (rd16(data + len - 2) != frameChecksum(data, len)) return false;
    out.type = rd16(data + 2);
    out.payload.assign(data + 6, data + 6 + payloadLen);
    return true;
}

std::vector<uint8_t> buildFrame(uint16_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f{'V', 'K'};
    wr16(f, type);
    wr16(f, static_cast<uint16_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(0);
    f.push_back(0);
    const uint16_t sum = frameChecksum(f.data(), f.size());
    f[f.size() - 2] = uint8_t(sum);
    f[f.size() - 1] = uint8_t(sum >> 8);
    return f;
}

std::vector<uint8_t> buildAnswer(uint16_t type, uint8_t result, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> payload{result};
    payload.insert(payload.end(), data.begin(), data.end());
    return buildFrame(type, payload);
}

}  // namespace zvsim
