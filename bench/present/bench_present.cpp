// PRESENT-128 keystream speed: one block per 4 bytes of firmware body, as the
// firmware cipher draws it. Prints ns per block and the body throughput.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "present128.h"

int main() {
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i * 17 + 3);
    Present128Key ctx;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) present128_setkey(&ctx, key);
    const auto t1 = std::chrono::steady_clock::now();

    const uint32_t blocks = 1u << 22;  // a 16 MiB body
    uint64_t sink = 0;
    for (uint32_t i = 0; i < blocks; ++i) sink ^= present128_encrypt_block(&ctx, 4ull * i);
    const auto t2 = std::chrono::steady_clock::now();

    static uint64_t in[4096], out[4096];
    for (uint32_t i = 0; i < blocks; i += 4096) {
        for (uint32_t j = 0; j < 4096; ++j) in[j] = 4ull * (i + j);
        present128_encrypt_blocks(&ctx, in, out, 4096);
        for (uint32_t j = 0; j < 4096; ++j) sink ^= out[j];
    }
    const auto t3 = std::chrono::steady_clock::now();

    const double setNs = std::chrono::duration<double, std::nano>(t1 - t0).count() / 1000;
    const double blockNs = std::chrono::duration<double, std::nano>(t2 - t1).count() / blocks;
    std::printf("key schedule: %.0f ns\n", setNs);
    const double batchNs = std::chrono::duration<double, std::nano>(t3 - t2).count() / blocks;
    std::printf("one block at a time: %.1f ns per block, body %.1f MB/s\n", blockNs, 4e3 / blockNs);
    std::printf("batches of 4096: %.1f ns per block, body %.1f MB/s (checksum %016llx)\n", batchNs,
                4e3 / batchNs, static_cast<unsigned long long>(sink));
    return 0;
}
