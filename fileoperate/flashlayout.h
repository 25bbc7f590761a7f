#pragma once

#include <cstdint>

#include "producttypes.h"

using zv::kProductTypeNone;

// Process-wide chip choice and flash layout. Every "end" is inclusive. The
// product type is a number with a row in producttypes.h, or kProductTypeNone.
extern int32_t g_productType;

extern uint32_t g_flashStartAddr;
extern uint32_t g_flashEndAddr;
extern uint32_t g_bootInfoStartAddr;
extern uint32_t g_bootInfoEndAddr;
extern uint32_t g_fwStartAddr;
extern uint32_t g_nvdsSectors;
extern uint32_t g_nvdsReserve;
extern uint32_t g_nvdsStartAddr;
extern uint32_t g_nvdsEndAddr;

constexpr uint32_t kNvdsSectorSize = 4096;
constexpr uint32_t kBootInfoAreaSize = 0x2000;

// Sets the layout from a start address and a size in KB, in wrapping 32-bit
// arithmetic, with the NVDS sector count and reserve as they stand. Callers
// check the size.
void setFlashSize(uint32_t startAddr, uint32_t sizeKB);

// Choosing the chip, as every front end does it once its own checks have passed.
// A flash size a product type may have: 1 KB to the largest flash.
bool flashSizeAllowed(int64_t sizeKB);
// The line each front end logs as it takes a flash start and size.
void logFlashChoice(int64_t start, int64_t sizeKB);
enum class ChipChoice {
    kSameType,   // the product type was already the current one
    kOtherType,  // the product type changed: the front end picks the probe for it
};
// The product type (its number and NVDS reserve), then the flash layout at
// start with sizeKB.
ChipChoice chooseChip(const zv::ProductType& type, uint32_t start, uint32_t sizeKB);

// NVDS setters: each keeps the other value and recomputes the NVDS end.
void setNvdsSectors(uint32_t sectors);
void setNvdsStartAddr(uint32_t startAddr);

// File-name suffixes of the image code.
extern const char* const g_suffixFwBin;    // "_fw.bin"
extern const char* const g_suffixBin;      // ".bin"
extern const char* const g_suffixHex;      // ".hex"
extern const char* const g_suffixRamBin;   // "_ram.bin"
extern const char* const g_suffixTempBin;  // "_temp.bin"
