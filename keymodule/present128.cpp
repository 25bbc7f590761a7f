#include "present128.h"

#include <mbedtls/platform_util.h>

namespace {

constexpr uint8_t kSbox[16] = {0xC, 0x5, 0x6, 0xB, 0x9, 0x0, 0xA, 0xD,
                               0x3, 0xE, 0xF, 0x8, 0x4, 0x7, 0x1, 0x2};

// Bit i moves to bit 16*i mod 63; bit 63 stays.
constexpr uint64_t permute(uint64_t x) {
    uint64_t out = 0;
    for (int i = 0; i < 64; ++i) {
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
                const uint64_t s = static_cast<uint64_t>(kSbox[v & 0xF]) |
                                   static_cast<uint64_t>(kSbox[v >> 4]) << 4;
                layer[b][v] = permute(s << (8 * b));
            }
        }
    }
};

constexpr Tables kTables;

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
        const uint64_t nlo = (lo << 61) | (hi >> 3);
        hi = nhi;
        lo = nlo;
        // S-box on the two top nibbles.
        const uint64_t top = hi >> 56;
        const uint64_t sub = static_cast<uint64_t>(kSbox[top >> 4]) << 4 | kSbox[top & 0xF];
        hi = (hi & 0x00FFFFFFFFFFFFFFull) | (sub << 56);
        // Round counter into bits 66..62: bits 66..64 are hi's 2..0, 63..62 lo's top two.
        hi ^= round >> 2;
        lo ^= (round & 3) << 62;
        ctx->roundKey[round] = hi;
    }
    mbedtls_platform_zeroize(&hi, sizeof hi);
    mbedtls_platform_zeroize(&lo, sizeof lo);
}

uint64_t present128_encrypt_block(const Present128Key* ctx, uint64_t block) {
    for (int r = 0; r < 31; ++r) block = roundLayers(block ^ ctx->roundKey[r]);
    return block ^ ctx->roundKey[31];
}

void present128_clear(Present128Key* ctx) { mbedtls_platform_zeroize(ctx, sizeof *ctx); }

int present128_encrypt(const uint8_t* key, const uint8_t* in, uint8_t* out) {
    if (key == nullptr || in == nullptr || out == nullptr) return -1;
    Present128Key ctx;
    present128_setkey(&ctx, key);
    storeLe64(present128_encrypt_block(&ctx, loadLe64(in)), out);
    present128_clear(&ctx);
    return 0;
}
