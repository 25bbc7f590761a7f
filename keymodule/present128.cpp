/*
 * Encrypts 64-bit blocks with PRESENT-128, singly through lookup tables or many at a time as bit
 * slices, and builds a counter mode on top. present128_setkey has to fill the round keys before
 * anything else reads them. A batch of 64 blocks or more first turns them into bit masks, gives
 * whole slices of 256 to the AVX2 code where that is allowed, goes on in slices of 64 and finishes
 * singly. Counter mode encrypts counter values and XORs the low half of each result into the data.
 */
#include "present128.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "present128_slice.h"

namespace {

constexpr uint8_t kSbox[16] = {0xC, 0x5, 0x6, 0xB, 0x9, 0x0, 0xA, 0xD,
                               0x3, 0xE, 0xF, 0x8, 0x4, 0x7, 0x1, 0x2};

// Bit i moves to bit 16*i mod 63; bit 63 stays.
constexpr uint64_t permute(uint64_t x) {
    uint64_t out = 0;
    for (int i = 0; i < 64; ++i) {
        // 16 * 63 mod 63 is 0, where bit 0 already goes, so bit 63 needs its own case. Bit 5 moves
        // to 80 mod 63 = 17.
        const int to = i == 63 ? 63 : (16 * i) % 63;
        out |= ((x >> i) & 1u) << to;
    }
    return out;
}

// kLayer[b][v]: the permuted S-box output of byte value v standing at byte b.
// Both layers are per bit position, so a round is the XOR of eight entries.
struct Tables {
    uint64_t layer[8][256];
    constexpr Tables() : layer() {
        for (int b = 0; b < 8; ++b) {
            for (int v = 0; v < 256; ++v) {
                // Value 0x01 has the nibbles 0 and 1, which become 0xC and 0x5, so s is 0xC5
                // before it is shifted to byte b and permuted.
                const uint64_t s = static_cast<uint64_t>(kSbox[v & 0xF]) |
                                   static_cast<uint64_t>(kSbox[v >> 4]) << 4;
                layer[b][v] = permute(s << (8 * b));
            }
        }
    }
};

constexpr Tables kTables;

// The permutation sends different input bits to different places, so the eight entries never
// overlap and XOR merges them without loss.
inline uint64_t roundLayers(uint64_t s) {
    const auto& t = kTables.layer;
    return t[0][s & 0xFF] ^ t[1][(s >> 8) & 0xFF] ^ t[2][(s >> 16) & 0xFF] ^
           t[3][(s >> 24) & 0xFF] ^ t[4][(s >> 32) & 0xFF] ^ t[5][(s >> 40) & 0xFF] ^
           t[6][(s >> 48) & 0xFF] ^ t[7][s >> 56];
}

uint64_t loadLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void storeLe64(uint64_t v, uint8_t* p) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void present128_setkey(Present128Key* ctx, const uint8_t key[16]) {
    uint64_t hi = loadLe64(key + 8);  // bits 127..64
    uint64_t lo = loadLe64(key);      // bits 63..0
    ctx->roundKey[0] = hi;
    for (uint64_t round = 1; round <= 31; ++round) {
        // Rotate the 128-bit register left by 61 bits.
        const uint64_t nhi = (hi << 61) | (lo >> 3);
        // Both new halves come from the old hi and lo, so neither may be assigned before the two
        // are computed.
        const uint64_t nlo = (lo << 61) | (hi >> 3);
        hi = nhi;
        lo = nlo;
        // S-box on the two top nibbles.
        const uint64_t top = hi >> 56;
        const uint64_t sub = static_cast<uint64_t>(kSbox[top >> 4]) << 4 | kSbox[top & 0xF];
        hi = (hi & 0x00FFFFFFFFFFFFFFull) | (sub << 56);
        // Round counter into bits 66..62: bits 66..64 are hi's 2..0, 63..62 lo's top two.
        hi ^= round >> 2;
        // For round 6 (binary 110) hi takes 1 and lo takes 2 << 62, which flips bit 63.
        lo ^= (round & 3) << 62;
        ctx->roundKey[round] = hi;
    }
    // Each update step can be undone, so the last register state would lead back to the key.
    mbedtls_platform_zeroize(&hi, sizeof hi);
    mbedtls_platform_zeroize(&lo, sizeof lo);
}

uint64_t present128_encrypt_block(const Present128Key* ctx, uint64_t block) {
    for (int r = 0; r < 31; ++r) block = roundLayers(block ^ ctx->roundKey[r]);
    return block ^ ctx->roundKey[31];
}

namespace present128slice {

void antiTranspose64(uint64_t a[64]) {
    uint64_t m = 0x00000000FFFFFFFFull;
    // Each pass swaps the low j bits of every 2j-bit group in row k with the high j bits in row k
    // + j. The mask splits as j halves: for j = 16 it is 0x0000FFFF0000FFFF.
    for (int j = 32; j != 0; j >>= 1, m ^= (m << j)) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const uint64_t t = (a[k] ^ (a[k | j] >> j)) & m;
            a[k] ^= t;
            a[k | j] ^= t << j;
        }
    }
}

void makeKeyMasks(const Present128Key* ctx, KeyMasks* keys) {
    for (int r = 0; r < 32; ++r) {
        // 0 - 1 wraps to all ones, so XOR with the mask flips that bit in all 64 blocks; a zero
        // mask changes nothing.
        for (int j = 0; j < 64; ++j) keys->m[r][63 - j] = 0 - ((ctx->roundKey[r] >> j) & 1);
    }
}

}  // namespace present128slice

namespace {

using present128slice::KeyMasks;
using present128slice::kPositions;

// 64 blocks at once, bit-sliced: after the reflection, word 63-j holds bit j
// of every block. The S-box is a 14-gate circuit on the four words of a
// nibble, the permutation is where its results are written.
void encrypt64(const KeyMasks& keys, uint64_t blocks[64]) {
    // Two buffers, because a round writes its results to permuted places whose old words later
    // nibbles still have to read.
    uint64_t bufA[64], bufB[64];
    uint64_t* cur = bufA;
    uint64_t* next = bufB;
    std::memcpy(cur, blocks, sizeof bufA);
    present128slice::antiTranspose64(cur);
    auto bit = [](uint64_t* w, int j) -> uint64_t& { return w[63 - j]; };
    for (int r = 0; r < 31; ++r) {
        for (int j = 0; j < 64; ++j) cur[j] ^= keys.m[r][j];
#pragma GCC unroll 16
        for (int n = 0; n < 16; ++n) {
            const uint64_t x0 = bit(cur, 4 * n + 3), x1 = bit(cur, 4 * n + 2);
            const uint64_t x2 = bit(cur, 4 * n + 1), x3 = bit(cur, 4 * n);
            // x0 and y0 are the top bits of the nibble. Input 0 gives y0 = y1 = 1 and y2 = y3 = 0,
            // that is 0xC, the first entry of kSbox.
            uint64_t t1 = x2 ^ x1;
            uint64_t t2 = x1 & t1;
            const uint64_t t3 = x0 ^ t2;
            const uint64_t y3 = x3 ^ t3;
            t2 = t1 & t3;
            t1 ^= y3;
            t2 ^= x1;
            const uint64_t t4 = x3 | t2;
            const uint64_t y2 = t1 ^ t4;
            t2 ^= ~x3;
            const uint64_t y0 = y2 ^ t2;
            t2 |= t1;
            const uint64_t y1 = t3 ^ t2;
            // The outputs of nibble n land on bits n + 48, n + 32, n + 16 and n, so no separate
            // permutation step is needed.
            bit(next, kPositions.to[4 * n + 3]) = y0;
            bit(next, kPositions.to[4 * n + 2]) = y1;
            bit(next, kPositions.to[4 * n + 1]) = y2;
            bit(next, kPositions.to[4 * n]) = y3;
        }
        std::swap(cur, next);
    }
    for (int j = 0; j < 64; ++j) cur[j] ^= keys.m[31][j];
    present128slice::antiTranspose64(cur);
    // After 31 swaps cur points to bufB, so the result has to be taken through cur. The size comes
    // from the array, as cur is only a pointer.
    std::memcpy(blocks, cur, sizeof bufA);
    mbedtls_platform_zeroize(bufA, sizeof bufA);
    mbedtls_platform_zeroize(bufB, sizeof bufB);
}

// Slices of 64, then single blocks.
void encryptPortable(const Present128Key* ctx, const KeyMasks& keys, const uint64_t* in,
                     uint64_t* out, size_t count) {
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        uint64_t b[64];
        std::memcpy(b, in + i, sizeof b);
        encrypt64(keys, b);
        std::memcpy(out + i, b, sizeof b);
    }
    for (; i < count; ++i) out[i] = present128_encrypt_block(ctx, in[i]);
}

// The wide path where it pays, the portable path for the rest.
void encryptBlocks(const Present128Key* ctx, const uint64_t* in, uint64_t* out, size_t count,
                   bool wide) {
    // Too few blocks to fill one slice, so the 16 KiB of masks are not built.
    if (count < 64) {
        for (size_t i = 0; i < count; ++i) out[i] = present128_encrypt_block(ctx, in[i]);
        return;
    }
    KeyMasks keys;
    present128slice::makeKeyMasks(ctx, &keys);
    // With 1000 blocks and wide set, AVX2 does 768; the portable path then does three slices of 64
    // and 40 single blocks. wide may be true only on a processor with AVX2.
    const size_t done = wide ? present128slice::encryptSlicesAvx2(keys, in, out, count) : 0;
    encryptPortable(ctx, keys, in + done, out + done, count - done);
    mbedtls_platform_zeroize(&keys, sizeof keys);
}

// Byte 4i of the body takes the top byte of word i's keystream, byte 4i + 3
// its lowest: the keystream word as it lies in memory most significant first.
inline uint32_t streamInMemoryOrder(uint32_t stream) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(stream);
#else
    return stream;
#endif
}

void ctrXorWords(const Present128Key* ctx, uint32_t counter, const uint8_t* in, uint8_t* out,
                 size_t words, bool wide) {
    size_t done = 0;
    if (wide && words >= 256) {
        KeyMasks keys;
        present128slice::makeKeyMasks(ctx, &keys);
        done = present128slice::ctrXorSlicesAvx2(keys, counter, in, out, words);
        mbedtls_platform_zeroize(&keys, sizeof keys);
    }
    if (done == words) return;
    // The rest, or all of it on the portable path: counter blocks in batches.
    constexpr size_t kBatch = 4096;
    std::vector<uint64_t> blocks(std::min(words - done, kBatch));
    for (size_t first = done; first < words; first += kBatch) {
        const size_t count = std::min(kBatch, words - first);
        for (size_t j = 0; j < count; ++j) {
            // The index counts from the start of the data, so the stream goes on where the AVX2
            // part stopped. The sum wraps in 32 bits before it is widened: counter 0xFFFFFFFC
            // gives block 0 for word 1.
            blocks[j] = static_cast<uint32_t>(counter + 4u * static_cast<uint32_t>(first + j));
        }
        encryptBlocks(ctx, blocks.data(), blocks.data(), count, false);
        const uint8_t* src = in + 4 * first;
        uint8_t* dst = out + 4 * first;
        for (size_t j = 0; j < count; ++j) {
            uint32_t word;
            // memcpy, because the bytes may lie at any alignment. The word is read before its
            // place is written, which lets out be in.
            std::memcpy(&word, src + 4 * j, 4);
            word ^= streamInMemoryOrder(static_cast<uint32_t>(blocks[j]));
            std::memcpy(dst + 4 * j, &word, 4);
        }
    }
    // The batch holds keystream, which together with the output would give the input back.
    mbedtls_platform_zeroize(blocks.data(), blocks.size() * sizeof(uint64_t));
}

}  // namespace

void present128CtrXorWords(const Present128Key* ctx, uint32_t counter, const uint8_t* in,
                           uint8_t* out, size_t words) {
    ctrXorWords(ctx, counter, in, out, words, present128HasAvx2());
}

void present128CtrXorWordsPortable(const Present128Key* ctx, uint32_t counter, const uint8_t* in,
                                   uint8_t* out, size_t words) {
    ctrXorWords(ctx, counter, in, out, words, false);
}

void present128_encrypt_blocks(const Present128Key* ctx, const uint64_t* in, uint64_t* out,
                               size_t count) {
    encryptBlocks(ctx, in, out, count, count >= 256 && present128HasAvx2());
}

void present128EncryptBlocksPortable(const Present128Key* ctx, const uint64_t* in, uint64_t* out,
                                     size_t count) {
    encryptBlocks(ctx, in, out, count, false);
}

void present128EncryptBlocksAvx2(const Present128Key* ctx, const uint64_t* in, uint64_t* out,
                                 size_t count) {
    encryptBlocks(ctx, in, out, count, present128HasAvx2());
}

void present128_clear(Present128Key* ctx) { mbedtls_platform_zeroize(ctx, sizeof *ctx); }

int present128_encrypt(const uint8_t* key, const uint8_t* in, uint8_t* out) {
    if (key == nullptr || in == nullptr || out == nullptr) return -1;
    Present128Key ctx;
    present128_setkey(&ctx, key);
    // in is read whole before out is written, so both may be the same buffer.
    storeLe64(present128_encrypt_block(&ctx, loadLe64(in)), out);
    present128_clear(&ctx);
    return 0;
}
