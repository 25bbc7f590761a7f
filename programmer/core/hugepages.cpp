#include "hugepages.h"

#include <sys/mman.h>

#include <cstdint>

namespace zv {

void adviseHugePages(void* p, size_t length) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kMask = kHugePageSize - 1;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t from = (start + kMask) & ~kMask;
    const uintptr_t to = (start + length) & ~kMask;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)length;
#endif
}

}  // namespace zv
