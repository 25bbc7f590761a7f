// The AVX2 path of PRESENT-128: the portable bit-slicing with four 64-block
// slices side by side in the four lanes of each 256-bit word. Only the
// functions marked for AVX2 use it, so the rest of the program runs on any
// x86-64 processor and this file builds with any compiler.
#include <mbedtls/platform_util.h>

#include <cstring>

#include "present128_slice.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZV_PRESENT_AVX2 1
#include <immintrin.h>
#endif

namespace present128slice {

#ifdef ZV_PRESENT_AVX2

namespace {

constexpr size_t kSlice = 256;

// Word of bit j with the round key added.
__attribute__((target("avx2"))) inline __m256i keyedBit(const __m256i* words, const uint64_t* key,
                                                        int j) {
    return _mm256_xor_si256(words[63 - j], _mm256_set1_epi64x(static_cast<long long>(key[63 - j])));
}

// One stage of antiTranspose64, in each of the four lanes at once: rows k
// and k + J exchange the bits that mask m selects.
template <int J>
__attribute__((target("avx2"))) inline void transposeStage(__m256i a[64], uint64_t m) {
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(m));
    for (int base = 0; base < 64; base += 2 * J) {
#pragma GCC unroll 32
        for (int k = base; k < base + J; ++k) {
            const __m256i t =
                _mm256_and_si256(_mm256_xor_si256(a[k], _mm256_srli_epi64(a[k + J], J)), mask);
            a[k] = _mm256_xor_si256(a[k], t);
            a[k + J] = _mm256_xor_si256(a[k + J], _mm256_slli_epi64(t, J));
        }
    }
}

__attribute__((target("avx2"))) void antiTranspose64x4(__m256i a[64]) {
    transposeStage<32>(a, 0x00000000FFFFFFFFull);
    transposeStage<16>(a, 0x0000FFFF0000FFFFull);
    transposeStage<8>(a, 0x00FF00FF00FF00FFull);
    transposeStage<4>(a, 0x0F0F0F0F0F0F0F0Full);
    transposeStage<2>(a, 0x3333333333333333ull);
    transposeStage<1>(a, 0x5555555555555555ull);
}

// One slice on its state: the rows in cur are the blocks, lane g of row k
// being block 4k + g, so that rows load and store whole; after the
// reflection bit word 63-j holds bit j of every block. Returns the buffer
// that holds the encrypted rows.
__attribute__((target("avx2"))) __m256i* encryptState(const KeyMasks& keys, __m256i* cur,
                                                      __m256i* next) {
    antiTranspose64x4(cur);
    const __m256i ones = _mm256_set1_epi64x(-1);
    for (int r = 0; r < 31; ++r) {
        const uint64_t* key = keys.m[r];
#pragma GCC unroll 16
        for (int n = 0; n < 16; ++n) {
            const __m256i x0 = keyedBit(cur, key, 4 * n + 3), x1 = keyedBit(cur, key, 4 * n + 2);
            const __m256i x2 = keyedBit(cur, key, 4 * n + 1), x3 = keyedBit(cur, key, 4 * n);
            // The portable path's 14-gate S-box, gate for gate.
            __m256i t1 = _mm256_xor_si256(x2, x1);
            __m256i t2 = _mm256_and_si256(x1, t1);
            const __m256i t3 = _mm256_xor_si256(x0, t2);
            const __m256i y3 = _mm256_xor_si256(x3, t3);
            t2 = _mm256_and_si256(t1, t3);
            t1 = _mm256_xor_si256(t1, y3);
            t2 = _mm256_xor_si256(t2, x1);
            const __m256i t4 = _mm256_or_si256(x3, t2);
            const __m256i y2 = _mm256_xor_si256(t1, t4);
            t2 = _mm256_xor_si256(t2, _mm256_xor_si256(x3, ones));
            const __m256i y0 = _mm256_xor_si256(y2, t2);
            t2 = _mm256_or_si256(t2, t1);
            const __m256i y1 = _mm256_xor_si256(t3, t2);
            next[63 - kPositions.to[4 * n + 3]] = y0;
            next[63 - kPositions.to[4 * n + 2]] = y1;
            next[63 - kPositions.to[4 * n + 1]] = y2;
            next[63 - kPositions.to[4 * n]] = y3;
        }
        __m256i* t = cur;
        cur = next;
        next = t;
    }
    for (int k = 0; k < 64; ++k) {
        cur[k] =
            _mm256_xor_si256(cur[k], _mm256_set1_epi64x(static_cast<long long>(keys.m[31][k])));
    }
    antiTranspose64x4(cur);
    return cur;
}

__attribute__((target("avx2"))) void encrypt256(const KeyMasks& keys, const uint64_t* in,
                                                uint64_t* out, __m256i bufA[64], __m256i bufB[64]) {
    for (int k = 0; k < 64; ++k) {
        bufA[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * k));
    }
    const __m256i* rows = encryptState(keys, bufA, bufB);
    for (int k = 0; k < 64; ++k) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k), rows[k]);
    }
}

// The counter mode of 256 words: the blocks are the counters, made in the
// rows (the low halves wrap modulo 2^32, the high halves stay 0), and only
// the low halves of the results are used, each byte-swapped into memory
// order and XORed into its word; two rows give 32 bytes.
__attribute__((target("avx2"))) void ctrXor256(const KeyMasks& keys, uint32_t counter,
                                               const uint8_t* in, uint8_t* out, __m256i bufA[64],
                                               __m256i bufB[64]) {
    __m256i row = _mm256_set_epi64x(counter + 12u, counter + 8u, counter + 4u, counter);
    const __m256i step = _mm256_set1_epi64x(16);
    for (int k = 0; k < 64; ++k) {
        bufA[k] = row;
        row = _mm256_add_epi32(row, step);
    }
    const __m256i* rows = encryptState(keys, bufA, bufB);
    const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                          2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (int k = 0; k < 64; k += 2) {
        const __m256i a = _mm256_permutevar8x32_epi32(rows[k], lowHalves);
        const __m256i b = _mm256_permutevar8x32_epi32(rows[k + 1], lowHalves);
        const __m256i stream = _mm256_shuffle_epi8(_mm256_permute2x128_si256(a, b, 0x20), swap);
        const __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16 * k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * k),
                            _mm256_xor_si256(data, stream));
    }
}

// The state of the last slice is wiped once, after all of them.
__attribute__((target("avx2"))) size_t encryptSlices(const KeyMasks& keys, const uint64_t* in,
                                                     uint64_t* out, size_t count) {
    __m256i state[2][64];
    size_t i = 0;
    for (; i + kSlice <= count; i += kSlice) encrypt256(keys, in + i, out + i, state[0], state[1]);
    mbedtls_platform_zeroize(state, sizeof state);
    return i;
}

__attribute__((target("avx2"))) size_t ctrXorSlices(const KeyMasks& keys, uint32_t counter,
                                                    const uint8_t* in, uint8_t* out, size_t words) {
    __m256i state[2][64];
    size_t i = 0;
    for (; i + kSlice <= words; i += kSlice) {
        ctrXor256(keys, counter + 4u * static_cast<uint32_t>(i), in + 4 * i, out + 4 * i, state[0],
                  state[1]);
    }
    mbedtls_platform_zeroize(state, sizeof state);
    return i;
}

}  // namespace

size_t encryptSlicesAvx2(const KeyMasks& keys, const uint64_t* in, uint64_t* out, size_t count) {
    return encryptSlices(keys, in, out, count);
}

size_t ctrXorSlicesAvx2(const KeyMasks& keys, uint32_t counter, const uint8_t* in, uint8_t* out,
                        size_t words) {
    return ctrXorSlices(keys, counter, in, out, words);
}

#else

size_t encryptSlicesAvx2(const KeyMasks&, const uint64_t*, uint64_t*, size_t) { return 0; }

size_t ctrXorSlicesAvx2(const KeyMasks&, uint32_t, const uint8_t*, uint8_t*, size_t) { return 0; }

#endif

}  // namespace present128slice

bool present128HasAvx2() {
#ifdef ZV_PRESENT_AVX2
    static const bool kHas = __builtin_cpu_supports("avx2");
    return kHas;
#else
    return false;
#endif
}
