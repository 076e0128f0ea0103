// Fills fresh heap blocks in a young process, as a launch does, and prints the page faults that
// took (as the kernel counts them), or -1 when the heap was to be prepared and cannot be here:
//   launch-heap-probe <prepared|plain> <fresh|large-free-top>
// "large-free-top" first grows the heap by some megabytes and frees them again, so that the heap
// keeps them free at its top when it is prepared.

#include "app/main/LaunchHeap.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const bool prepare = std::strcmp(argv[1], "prepared") == 0;
    if (std::strcmp(argv[2], "large-free-top") == 0) {
        // One 3 MiB block taken from the heap and given back whole: with trimming off it stays
        // at the heap's top.
        ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
        ::mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
        // (Volatile, or the compiler drops an allocation nobody reads.)
        void* volatile block = std::malloc(3 * 1024 * 1024);
        std::memset(block, 0, 4096);
        std::free(block);
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    }
    constexpr std::size_t kBlock = 64 * 1024;
    constexpr int kBlocks = 96; // 6 MiB, 1,536 pages
    std::vector<char*> blocks;
    blocks.reserve(kBlocks);
    if (prepare && !brevold::prepareLaunchHeap(8 * 1024 * 1024)) {
        std::printf("-1\n");
        return 0;
    }
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    for (int i = 0; i < kBlocks; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
        std::memset(blocks.back(), 1, kBlock);
    }
    ::getrusage(RUSAGE_THREAD, &after);
    std::printf("%ld\n", after.ru_minflt - before.ru_minflt);
    for (char* block : blocks)
        std::free(block);
    return 0;
}
