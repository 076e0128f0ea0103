#include "app/main/LaunchHeap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace brevold {

bool prepareLaunchHeap(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return false;
#else
    // One arena: the workers' first allocations land in the pages populated here.
    ::mallopt(M_ARENA_MAX, 1);
    // The heap grows by `bytes` beyond what its next extension needs and keeps that much free at
    // its top when memory is given back, so the populated pages stay.
    ::mallopt(M_TOP_PAD, static_cast<int>(bytes));
    // A block larger than a young heap's free top, taken from the heap rather than mapped on its
    // own: the heap extends for it, and then holds the block and the pad.
    const std::size_t blockBytes = std::max<std::size_t>(bytes / 8, 256 * 1024);
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(blockBytes * 2));
    void* block = std::malloc(blockBytes);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024); // the allocator's usual threshold from here on
    if (!block)
        return false;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    bool populated = false;
    // Only the heap's top is populated: the block up to the end of the heap.
    if (end > start && end - start <= 2 * (bytes + blockBytes))
        populated = ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
    std::free(block);
    return populated;
#endif
}

} // namespace brevold
