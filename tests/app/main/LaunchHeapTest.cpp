#include "app/main/LaunchHeap.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace brevold;

namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr int kBlocks = 96; // 6 MiB, 1,536 pages

// Page faults (as the kernel counts them) that filling fresh heap blocks takes in a child process,
// after preparing the heap or not; -1 when preparing was asked for and is not possible here.
long faultsFillingBlocks(bool prepare) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -2;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        long faults = -1;
        if (!prepare || prepareLaunchHeap(8 * 1024 * 1024)) {
            rusage before{}, after{};
            ::getrusage(RUSAGE_THREAD, &before);
            std::vector<char*> blocks;
            for (int i = 0; i < kBlocks; ++i) {
                blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
                std::memset(blocks.back(), 1, kBlock);
            }
            ::getrusage(RUSAGE_THREAD, &after);
            faults = after.ru_minflt - before.ru_minflt;
            for (char* block : blocks)
                std::free(block);
        }
        [[maybe_unused]] const ssize_t written = ::write(fds[1], &faults, sizeof faults);
        ::_exit(0);
    }
    ::close(fds[1]);
    long faults = -2;
    if (::read(fds[0], &faults, sizeof faults) != static_cast<ssize_t>(sizeof faults))
        faults = -2;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return faults;
}

} // namespace

// A prepared heap hands the launch pages that are already resident: filling megabytes of new
// blocks takes a handful of faults, where an unprepared heap takes one per page.
TEST(LaunchHeap, BlocksAllocatedAfterPreparingAreAlreadyResident) {
    const long prepared = faultsFillingBlocks(true);
    if (prepared == -1)
        GTEST_SKIP() << "the heap cannot be populated in advance here";
    const long plain = faultsFillingBlocks(false);
    ASSERT_GE(prepared, 0);
    ASSERT_GT(plain, kBlocks * 8) << "an unprepared heap should fault on fresh pages";
    EXPECT_LT(prepared, plain / 8) << "prepared " << prepared << ", unprepared " << plain;
}
