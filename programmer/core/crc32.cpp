#include "crc32.h"

void Crc32::init() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
        }
        table_[i] = c;
    }
    count_ = 0;
}

int Crc32::update(const uint8_t* data, uint32_t length, uint32_t* crc) {
    uint32_t c = *crc;
    for (uint32_t k = 0; k + 1 < length; k += 2) {
        c = (c << 8) ^ table_[((c >> 24) ^ data[k + 1]) & 0xFF];
        c = (c << 8) ^ table_[((c >> 24) ^ data[k]) & 0xFF];
        count_ += 2;
    }
    *crc = c;
    return 0;
}
