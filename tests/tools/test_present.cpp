#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "present128.h"

namespace {

struct Vector {
    uint64_t keyHi, keyLo, plain, cipher;
};

// Published PRESENT-128 vectors (key as a 128-bit number, blocks as 64-bit).
const Vector kVectors[] = {
    {0, 0, 0, 0x96DB702A2E6900AFull},
    {~0ull, ~0ull, 0, 0x13238C710272A5D8ull},
    {0, 0, ~0ull, 0x3C6019E5E5EDD563ull},
    {~0ull, ~0ull, ~0ull, 0x628D9FBD4218E5B4ull},
    {0x0123456789ABCDEFull, 0x0123456789ABCDEFull, 0x0123456789ABCDEFull, 0x0E9D28685E671DD6ull},
    {0x0F1E2D3C4B5A6978ull, 0x8796A5B4C3D2E1F0ull, 0xDA0E854A1E8D03E0ull, 0x0123456789ABCDEFull},
};

void putLe(uint64_t v, uint8_t* p) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(Present128Test, PublishedVectorsInBothForms) {
    for (const auto& v : kVectors) {
        uint8_t key[16], in[8], out[8], want[8];
        putLe(v.keyLo, key);
        putLe(v.keyHi, key + 8);
        putLe(v.plain, in);
        putLe(v.cipher, want);
        ASSERT_EQ(present128_encrypt(key, in, out), 0);
        EXPECT_EQ(0, std::memcmp(out, want, 8)) << std::hex << v.cipher;

        Present128Key ctx;
        present128_setkey(&ctx, key);
        EXPECT_EQ(present128_encrypt_block(&ctx, v.plain), v.cipher);
    }
}

TEST(Present128Test, ByteOrderOfTheBlockInterface) {
    // 0123456789ABCDEF twice as key and block, in the stored byte order.
    const uint8_t key[16] = {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01,
                             0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01};
    const uint8_t in[8] = {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01};
    const uint8_t want[8] = {0xd6, 0x1d, 0x67, 0x5e, 0x68, 0x28, 0x9d, 0x0e};
    uint8_t out[8];
    ASSERT_EQ(present128_encrypt(key, in, out), 0);
    EXPECT_EQ(0, std::memcmp(out, want, 8));
}

TEST(Present128Test, MissingPointers) {
    uint8_t b[16] = {};
    EXPECT_EQ(present128_encrypt(nullptr, b, b), -1);
    EXPECT_EQ(present128_encrypt(b, nullptr, b), -1);
    EXPECT_EQ(present128_encrypt(b, b, nullptr), -1);
}

// Each batched path against the one-block path (the reference), over a count
// that is no multiple of either slice width, in place; and the published
// vectors inside full slices, each under its own key.
TEST(Present128Test, BatchesMatchSingleBlocks) {
    using Path = void (*)(const Present128Key*, const uint64_t*, uint64_t*, size_t);
    const struct {
        const char* name;
        Path run;
    } paths[] = {
        {"portable", present128EncryptBlocksPortable},
        {"avx2", present128EncryptBlocksAvx2},
        {"chosen at run time", present128_encrypt_blocks},
    };
    Present128Key ctx;
    const uint8_t key[16] = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                             0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
    std::vector<uint64_t> input(700);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : input) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = x;
    }
    for (size_t i = 0; i < 6; ++i) input[300 + i] = kVectors[i].plain;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        if (path.run == present128EncryptBlocksAvx2 && !present128HasAvx2()) {
            std::printf("no AVX2 on this processor: the avx2 path is the portable one\n");
        }
        present128_setkey(&ctx, key);
        std::vector<uint64_t> want(input.size());
        for (size_t i = 0; i < input.size(); ++i) {
            want[i] = present128_encrypt_block(&ctx, input[i]);
        }
        std::vector<uint64_t> blocks = input;
        path.run(&ctx, blocks.data(), blocks.data(), blocks.size());
        EXPECT_EQ(blocks, want);

        for (const auto& v : kVectors) {
            uint8_t k[16];
            putLe(v.keyLo, k);
            putLe(v.keyHi, k + 8);
            present128_setkey(&ctx, k);
            std::vector<uint64_t> slice(256, v.plain);
            path.run(&ctx, slice.data(), slice.data(), slice.size());
            EXPECT_EQ(slice, std::vector<uint64_t>(256, v.cipher));
        }
    }
}

// The counter mode of both paths against blocks encrypted one at a time:
// slices and a rest, a counter that wraps modulo 2^32 inside a slice, and
// in place as well as into another buffer.
TEST(Present128Test, CounterModeMatchesSingleBlocks) {
    using Path = void (*)(const Present128Key*, uint32_t, const uint8_t*, uint8_t*, size_t);
    const struct {
        const char* name;
        Path run;
    } paths[] = {
        {"portable", present128CtrXorWordsPortable},
        {"chosen at run time", present128CtrXorWords},
    };
    Present128Key ctx;
    const uint8_t key[16] = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                             0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
    present128_setkey(&ctx, key);
    constexpr size_t kWords = 2 * 256 + 77;
    std::vector<uint8_t> data(4 * kWords);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    for (uint32_t counter : {0u, 0x2000u, 0xFFFFFF00u}) {
        std::vector<uint8_t> want = data;
        for (size_t i = 0; i < kWords; ++i) {
            const uint32_t stream = static_cast<uint32_t>(
                present128_encrypt_block(&ctx, static_cast<uint32_t>(counter + 4 * i)));
            for (int b = 0; b < 4; ++b)
                want[4 * i + b] ^= static_cast<uint8_t>(stream >> (24 - 8 * b));
        }
        for (const auto& path : paths) {
            SCOPED_TRACE(path.name);
            std::vector<uint8_t> out(data.size(), 0xAA);
            path.run(&ctx, counter, data.data(), out.data(), kWords);
            EXPECT_EQ(out, want) << std::hex << counter;
            std::vector<uint8_t> inPlace = data;
            path.run(&ctx, counter, inPlace.data(), inPlace.data(), kWords);
            EXPECT_EQ(inPlace, want) << std::hex << counter;
        }
    }
}
