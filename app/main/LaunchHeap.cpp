#include "app/main/LaunchHeap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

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
    // A block of `bytes` taken from the heap rather than mapped on its own: it comes from the
    // heap's free top when that is large enough (a heap that was already used and gave memory
    // back), else the heap extends for it and the pad. Its pages are the ones the next
    // allocations are carved from once it is freed, whatever the heap held before: they are
    // populated, and no more than them.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes * 2));
    void* block = std::malloc(bytes);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024); // the allocator's usual threshold from here on
    if (!block)
        return false;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
    // (A heap that cannot grow maps the block on its own, away from the heap: nothing to keep.)
    const auto heapEnd = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const bool populated = end > start && end <= heapEnd &&
                           ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
    std::free(block);
    return populated;
#endif
}

} // namespace brevold
