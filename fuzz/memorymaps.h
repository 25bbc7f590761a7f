#pragma once

#include <vector>

#include "filefactory.h"
#include "flashlayout.h"
#include "memorymap.h"

namespace zvfuzz {

// The memory maps of the product types that have one, with the default flash layout, as the
// converter factory builds them.
inline const std::vector<MemoryMap>& productMaps() {
    static const std::vector<MemoryMap> maps = [] {
        std::vector<MemoryMap> out;
        const int32_t saved = g_productType;
        for (int32_t type : {0, 1, 2, 4}) {
            g_productType = type;
            MemoryMap map;
            if (fileFactory::initMemoryMap(map)) out.push_back(map);
        }
        g_productType = saved;
        return out;
    }();
    return maps;
}

}  // namespace zvfuzz
