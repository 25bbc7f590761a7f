#pragma once

#include <cstddef>

namespace zv {

// Marks the whole 2 MiB stretches inside [p, p + length) for 2 MiB pages (a
// hint that the system may ignore), for a buffer whose pages are not touched
// yet: a whole image in 4 KiB pages costs a page fault per page, which is
// more than reading it. A part-filled stretch at either end keeps small pages.
void adviseHugePages(void* p, size_t length);

// Below this a buffer has no whole 2 MiB stretch worth marking.
constexpr size_t kHugePageSize = 2u * 1024u * 1024u;

}  // namespace zv
