// Transparent huge pages for the large working arrays of the marches: they are visited in
// heap order, all over a band or the whole grid, so fewer page faults and far fewer TLB
// misses pay off. Advice only: nothing changes where it is not supported.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace lumenfold {

// Advises huge pages on the whole 2 MiB pages within [p, p + bytes); small or unaligned
// remainders keep ordinary pages.
inline void advise_huge_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge_page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace lumenfold
