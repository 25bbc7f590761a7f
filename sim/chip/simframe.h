#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvsim {

// The chip's view of a frame: 'V' 'K', u16 type, u16 len, payload, u16 sum of
// the bytes from type to the end of the payload.
struct Frame {
    uint16_t type = 0;
    std::vector<uint8_t> payload;
};

constexpr size_t kFrameBuffer = 1039;

uint16_t frameChecksum(const uint8_t* frame, size_t frameLen);
// Parses one whole frame of exactly len bytes; false when it is not one.
bool parseFrame(const uint8_t* data, size_t len, Frame& out);
std::vector<uint8_t> buildFrame(uint16_t type, const std::vector<uint8_t>& payload);
// An answer: result byte, then data.
std::vector<uint8_t> buildAnswer(uint16_t type, uint8_t result, const std::vector<uint8_t>& data = {});

inline uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void wr16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
inline void wr32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

}  // namespace zvsim
