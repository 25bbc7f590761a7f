#pragma once

#include <cstddef>
#include <cstdint>

// PRESENT-128 (31 rounds, 64-bit block, 128-bit key). The round keys are
// computed once per key; each round is eight lookups in tables that merge the
// S-box layer with the bit permutation.
struct Present128Key {
    uint64_t roundKey[32];
};

// key: the 128-bit key register as a little-endian number (byte 15 holds
// bits 127-120).
void present128_setkey(Present128Key* ctx, const uint8_t key[16]);
uint64_t present128_encrypt_block(const Present128Key* ctx, uint64_t block);
// count blocks at once; several blocks in flight hide the table latency.
void present128_encrypt_blocks(const Present128Key* ctx, const uint64_t* in, uint64_t* out,
                               size_t count);
// Wipes the round keys.
void present128_clear(Present128Key* ctx);

// One block: the input and output blocks are 64-bit little-endian numbers.
// Returns 0, or -1 when a pointer is missing.
int present128_encrypt(const uint8_t* key, const uint8_t* in, uint8_t* out);
