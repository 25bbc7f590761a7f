#pragma once

#include "ifileoperate.h"
#include "memorymap.h"

// Creates the converters with the memory map of the current product type.
class fileFactory {
  public:
    static constexpr int kHexConverter = 0;
    static constexpr int kBinConverter = 1;

    // A new kvHexFileOperate (kind 0) or kvBinFileOperate (kind 1), owned by the caller;
    // nullptr for other kinds or when the product type has no memory map.
    static iFileOperate* createFileOperate(int kind);
    // Flash range from the flash layout and the RAM ranges of g_productType; false (with an
    // error line) for product types without a memory map.
    static bool initMemoryMap(MemoryMap& map);
};
