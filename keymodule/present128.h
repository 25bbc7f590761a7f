#pragma once

#include <cstddef>
#include <cstdint>

// PRESENT-128 (31 rounds, 64-bit block, 128-bit key). The round keys are
// computed once per key; a single block takes eight table lookups per round
// (the S-box layer merged with the bit permutation), batches are bit-sliced.
struct Present128Key {
    uint64_t roundKey[32];
};

// key: the 128-bit key register as a little-endian number (byte 15 holds
// bits 127-120).
void present128_setkey(Present128Key* ctx, const uint8_t key[16]);
uint64_t present128_encrypt_block(const Present128Key* ctx, uint64_t block);
// count blocks at once, bit-sliced: 256 blocks per slice with AVX2 where the
// processor has it, else 64 per slice; what is left over goes one by one.
void present128_encrypt_blocks(const Present128Key* ctx, const uint64_t* in, uint64_t* out,
                               size_t count);
// The two bit-sliced paths on their own, for tests and benchmarks: the
// portable one (64 per slice) and the AVX2 one, which falls back to the
// portable path when the processor has no AVX2.
void present128EncryptBlocksPortable(const Present128Key* ctx, const uint64_t* in, uint64_t* out,
                                     size_t count);
void present128EncryptBlocksAvx2(const Present128Key* ctx, const uint64_t* in, uint64_t* out,
                                 size_t count);
// Counter mode as the firmware cipher runs it: word i (bytes 4i to 4i + 3)
// of in is XORed with the low 32 bits of the encrypted block whose low half
// is counter + 4i (modulo 2^32) and whose high half is 0, taken most
// significant byte first, and stored at the same place in out (which may be
// in). The AVX2 path makes the counters and XORs the words inside each
// slice; the portable one goes through blocks in batches.
void present128CtrXorWords(const Present128Key* ctx, uint32_t counter, const uint8_t* in,
                           uint8_t* out, size_t words);
void present128CtrXorWordsPortable(const Present128Key* ctx, uint32_t counter, const uint8_t* in,
                                   uint8_t* out, size_t words);
// True when this build has the AVX2 path and the processor (and system) can
// run it; decided once.
bool present128HasAvx2();
// Wipes the round keys.
void present128_clear(Present128Key* ctx);

// One block: the input and output blocks are 64-bit little-endian numbers.
// Returns 0, or -1 when a pointer is missing.
int present128_encrypt(const uint8_t* key, const uint8_t* in, uint8_t* out);
