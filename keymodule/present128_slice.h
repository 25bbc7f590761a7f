#pragma once

// Shared by the bit-sliced paths of PRESENT-128 (present128.cpp and
// present128_avx2.cpp); not part of the key module's interface.

#include <cstddef>
#include <cstdint>

#include "present128.h"

namespace present128slice {

// The round keys as one all-ones or all-zero word per bit: m[r][63 - j]
// carries bit j of round key r, as the reflected state does.
struct KeyMasks {
    uint64_t m[32][64];
};

void makeKeyMasks(const Present128Key* ctx, KeyMasks* keys);

// Reflects a 64x64 bit matrix on its anti-diagonal: afterwards word 63-j bit
// 63-i is what word i bit j was. Applied twice it is the identity.
void antiTranspose64(uint64_t a[64]);

// Where the bit permutation moves bit i: 16*i mod 63, bit 63 stays.
struct Positions {
    uint8_t to[64];
    constexpr Positions() : to() {
        for (int i = 0; i < 64; ++i) to[i] = static_cast<uint8_t>(i == 63 ? 63 : (16 * i) % 63);
    }
};
inline constexpr Positions kPositions;

// Encrypts whole slices of 256 blocks with AVX2 and returns how many blocks
// it did (count rounded down to 256). Only call when present128HasAvx2().
size_t encryptSlicesAvx2(const KeyMasks& keys, const uint64_t* in, uint64_t* out, size_t count);
// The counter mode of present128CtrXorWords on whole slices of 256 words;
// returns how many words it did. Only call when present128HasAvx2().
size_t ctrXorSlicesAvx2(const KeyMasks& keys, uint32_t counter, const uint8_t* in, uint8_t* out,
                        size_t words);

}  // namespace present128slice
