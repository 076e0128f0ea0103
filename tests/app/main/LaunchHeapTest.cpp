#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr long kPages = 1536; // the 6 MiB the probe fills

// The page faults the probe counts filling fresh heap blocks in a process of its own, with the
// heap prepared or not (-1: it cannot be prepared here, -2: the probe failed). A process of its
// own has the young heap of a launch: a child forked from this test would inherit whatever heap
// the tests before it left, which differs from run to run.
long probeFaults(const char* heap, const char* before) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -2;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(BREVOLD_TEST_LAUNCH_HEAP_PROBE, BREVOLD_TEST_LAUNCH_HEAP_PROBE, heap, before, nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[64];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty())
        return -2;
    return std::stol(out);
}

} // namespace

// A prepared heap hands the launch pages that are already resident: filling megabytes of new
// blocks takes a handful of faults, where an unprepared heap takes one per page. So too when the
// heap already keeps megabytes free at its top as it is prepared.
TEST(LaunchHeap, BlocksAllocatedAfterPreparingAreAlreadyResident) {
    for (const char* before : {"fresh", "large-free-top"}) {
        SCOPED_TRACE(before);
        const long prepared = probeFaults("prepared", before);
        if (prepared == -1)
            GTEST_SKIP() << "the heap cannot be populated in advance here";
        const long plain = probeFaults("plain", before);
        ASSERT_GE(prepared, 0);
        ASSERT_GT(plain, kPages / 2) << "an unprepared heap should fault on fresh pages";
        EXPECT_LT(prepared, plain / 8) << "prepared " << prepared << ", unprepared " << plain;
    }
}
