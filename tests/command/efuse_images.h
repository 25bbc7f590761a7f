#pragma once

#include <cstdint>
#include <vector>

// Efuse images as the product tool writes them, with the CRC computed here
// bit by bit, independently of the programmer's table-driven Crc32.
inline uint32_t referenceCrc(const uint8_t* d, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i + 1 < n; i += 2) {
        for (uint8_t byte : {d[i + 1], d[i]}) {
            crc ^= uint32_t(byte) << 24;
            for (int b = 0; b < 8; ++b)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

inline std::vector<uint8_t> keyInfoImage(uint8_t seed) {
    std::vector<uint8_t> img(172);
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (size_t i = 4; i < img.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        img[i] = static_cast<uint8_t>(x >> 24);
    }
    const uint32_t crc = referenceCrc(img.data() + 4, 168);
    for (int i = 0; i < 4; ++i) img[i] = static_cast<uint8_t>(crc >> (8 * i));
    return img;
}

inline std::vector<uint8_t> modeControlImage() { return {0x5A, 0x01, 0x00, 0x80}; }
