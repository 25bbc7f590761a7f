#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An address range with both ends inclusive.
struct AddrRange {
    uint32_t start = 0;
    uint32_t end = 0;
};

// Internal flash and RAM ranges of one product type, as a converter saw them when it was made.
struct MemoryMap {
    std::vector<AddrRange> ramRanges;
    uint32_t flashStart = 0;
    uint32_t flashEnd = 0;  // inclusive

    static bool rangeContains(const AddrRange& range, uint32_t addr) {
        return range.start <= addr && addr <= range.end;
    }
    bool isInFlash(uint32_t addr) const { return flashStart <= addr && addr <= flashEnd; }
    bool isInRamRange(uint32_t addr) const;
    // Sum of end - start over the ranges: the most that a RAM image's gaps may add up to in
    // the hex converter's end-of-file check. One byte short per range, as the flash bound
    // there (flashEnd - flashStart) is.
    uint32_t ramRangesSize() const;
    // Bytes in the largest of flash and the RAM ranges: an upper bound for any flat image.
    uint64_t largestMemorySpan() const;
    // "flash 0x...-0x..., RAM 0x...-0x... and 0x...-0x...", for lines that tell where data may go.
    std::string describe() const;
    // Which of them holds addr: "the flash", "RAM" or "neither flash nor RAM".
    const char* regionOf(uint32_t addr) const;
};

// "0x0020ABCD": an address as the hint lines write it.
std::string hexAddress(uint32_t addr);
