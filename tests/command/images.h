#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Firmware images as the image code and the signing tool lay them out: the
// body padded to 16 bytes, then the 48-byte tail (ImgInfo, 4 bytes of the
// application information, 4 zero bytes); a secure image carries the 904-byte
// tail instead, which starts with the same 48 bytes and the marker 0xDEADBEEF.
struct ImageSpec {
    uint32_t load = 0;
    uint32_t bodySize = 1000;
    bool secure = false;
    std::string comment = "app";
    uint8_t seed = 1;
};

inline void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> imgInfoRecord(uint32_t binSize, uint32_t checkSum, uint32_t load,
                                          const std::string& comment) {
    std::vector<uint8_t> r(40, 0);
    r[0] = 'V';
    r[1] = 'K';
    r[2] = 1;
    putU32(&r[4], binSize);
    putU32(&r[8], checkSum);
    putU32(&r[12], load);
    putU32(&r[16], load + 0x200);
    putU32(&r[20], 11);
    putU32(&r[24], 0x44);
    std::memcpy(&r[28], comment.data(), comment.size() < 12 ? comment.size() : 12);
    return r;
}

inline std::vector<uint8_t> makeImage(const ImageSpec& s) {
    const uint32_t padded = (s.bodySize + 15) / 16 * 16;
    std::vector<uint8_t> img(padded, 0);
    uint32_t x = 2654435761u * (s.seed + 7u);
    for (uint32_t i = 0; i < s.bodySize; ++i) {
        x = x * 1103515245u + 12345u;
        img[i] = static_cast<uint8_t>(x >> 16);
    }
    uint32_t sum = 0;
    for (uint8_t b : img) sum += b;
    std::vector<uint8_t> tail = imgInfoRecord(padded, sum, s.load, s.comment);
    tail.resize(48, 0);
    tail[40] = 0x12;
    tail[41] = 0x34;
    if (s.secure) {
        tail.resize(904, 0);
        putU32(&tail[48], 0xDEADBEEF);
        for (size_t i = 52; i < tail.size(); ++i) {
            x = x * 1103515245u + 12345u;
            tail[i] = static_cast<uint8_t>(x >> 16);
        }
    }
    img.insert(img.end(), tail.begin(), tail.end());
    return img;
}

inline uint32_t byteSum(const std::vector<uint8_t>& v) {
    uint32_t s = 0;
    for (uint8_t b : v) s += b;
    return s;
}
