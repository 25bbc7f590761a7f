// PRESENT-128 keystream speed: one block per 4 bytes of firmware body. Prints,
// for each block path (counters in batches of 4096) and for the counter mode
// that the firmware cipher runs (keystream XORed into the body), the median
// and the spread (min, max) of ns per block over several runs of a 4 MiB
// body, and the body throughput at the median.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "present128.h"

namespace {

constexpr uint32_t kBlocks = 1u << 20;  // a 4 MiB body
constexpr int kRuns = 9;
constexpr uint32_t kBatch = 4096;

using Clock = std::chrono::steady_clock;
using Path = void (*)(const Present128Key*, const uint64_t*, uint64_t*, size_t);

uint64_t g_sink = 0;

double ctrRun(const Present128Key& ctx) {
    static std::vector<uint8_t> body(4u * kBlocks, 0x5A);
    const auto t0 = Clock::now();
    present128CtrXorWords(&ctx, 0, body.data(), body.data(), kBlocks);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kBlocks;
    for (uint32_t i = 0; i < 4u * kBlocks; i += 4096) g_sink += body[i];
    return ns;
}

double oneRun(const Present128Key& ctx, Path path) {
    static uint64_t in[kBatch], out[kBatch];
    const auto t0 = Clock::now();
    if (path == nullptr) {
        for (uint32_t i = 0; i < kBlocks; ++i) g_sink += present128_encrypt_block(&ctx, 4ull * i);
    } else {
        for (uint32_t i = 0; i < kBlocks; i += kBatch) {
            for (uint32_t j = 0; j < kBatch; ++j) in[j] = 4ull * (i + j);
            path(&ctx, in, out, kBatch);
            for (uint32_t j = 0; j < kBatch; ++j) g_sink += out[j];
        }
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kBlocks;
}

void report(const char* name, const Present128Key& ctx, Path path, bool counterMode = false) {
    std::vector<double> ns;
    counterMode ? ctrRun(ctx) : oneRun(ctx, path);  // warm-up
    for (int r = 0; r < kRuns; ++r) ns.push_back(counterMode ? ctrRun(ctx) : oneRun(ctx, path));
    std::sort(ns.begin(), ns.end());
    const double median = ns[ns.size() / 2];
    std::printf("%-28s median %6.2f ns per block (min %.2f, max %.2f), body %.0f MB/s\n", name,
                median, ns.front(), ns.back(), 4e3 / median);
}

}  // namespace

int main() {
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i * 17 + 3);
    Present128Key ctx;
    const auto t0 = Clock::now();
    for (int i = 0; i < 1000; ++i) present128_setkey(&ctx, key);
    std::printf("key schedule: %.0f ns\n",
                std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / 1000);

    report("one block at a time", ctx, nullptr);
    report("bit-sliced, 64 per slice", ctx, present128EncryptBlocksPortable);
    if (present128HasAvx2()) {
        report("bit-sliced AVX2, 256/slice", ctx, present128EncryptBlocksAvx2);
    } else {
        std::printf("bit-sliced AVX2: not available on this processor\n");
    }
    report("chosen at run time", ctx, present128_encrypt_blocks);
    report("counter mode into the body", ctx, nullptr, true);
    std::printf("(checksum %016llx)\n", static_cast<unsigned long long>(g_sink));
    return 0;
}
