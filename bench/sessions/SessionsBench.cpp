// Measures the tray's storage paths:
//   import   main-thread time to import 500 small files into the tray (one save included)
//   commit   one save of a 500-file session, durable write included (median of many)
//   stage    staging one large file against `cp --reflink=never` on the same disk
// Usage: sessions_bench [--stage-mib N] [--commits N] [--rounds N]
#include "core/sessions/FileUrl.h"
#include "core/sessions/SessionStore.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace brevold;
using BenchClock = std::chrono::steady_clock;

namespace {

// Converting to a double-based duration keeps fractions of a millisecond, which the per-file
// figures need: 250 microseconds comes back as 0.25, not 0.
double millisSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// Takes the vector by value, so sorting leaves the caller's samples in the order they were
// recorded. With an even count it returns the upper of the two middle values: 60 samples give
// index 30, the 31st smallest. No samples give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string makeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brevold-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated buffer
    // rather than the string literal's text.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return buffer.data();
}

void writeSmall(const std::string& path, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string data(size, 'x');
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        std::perror("write");
        std::exit(1);
    }
    ::close(fd);
}

// Writes mib blocks of 1 MiB with an xorshift generator. The state carries on from block to block,
// so the contents don't repeat per block, yet each run produces the same file. The state must
// start nonzero, because xorshift never leaves zero. The fsync before closing keeps this file's
// write-back out of the copies timed later.
void writeLarge(const std::string& path, std::size_t mib) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<unsigned char> block(1 << 20);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < mib; ++i) {
        // The block size is a multiple of 8, so the last 8-byte copy ends exactly at the block's
        // end.
        for (std::size_t j = 0; j < block.size(); j += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + j, &state, 8);
        }
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            std::perror("write");
            std::exit(1);
        }
    }
    ::fsync(fd);
    ::close(fd);
}

// The time covers fork, exec, the copy and the wait, so process start-up counts towards cp. If
// exec fails, the child leaves through _exit(127), without flushing stdio buffers inherited from
// the parent, and the status check below ends the bench.
double runCp(const std::string& from, const std::string& to) {
    auto start = BenchClock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("cp", "cp", "--reflink=never", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    double ms = millisSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cp failed\n");
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t stageMiB = 1024;
    int commits = 60;
    int rounds = 3;
    // Arguments are read as flag and value pairs. A last flag without a value is ignored, and an
    // unknown flag is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--stage-mib")
            stageMiB = std::stoul(argv[i + 1]);
        else if (flag == "--commits")
            commits = std::stoi(argv[i + 1]);
        else if (flag == "--rounds")
            rounds = std::stoi(argv[i + 1]);
    }
    const std::string dir = makeTempDir();
    ::mkdir((dir + "/src").c_str(), 0700);

    // Import of 500 small files.
    std::vector<double> importPerFile;
    // Each round uses a new store folder and new source names, so no round meets files imported by
    // an earlier one.
    for (int round = 0; round < rounds; ++round) {
        std::string root = dir + "/store-import-" + std::to_string(round);
        std::vector<QUrl> urls;
        for (int i = 0; i < 500; ++i) {
            std::string path = dir + "/src/r" + std::to_string(round) + "-file-" + std::to_string(i) + ".txt";
            writeSmall(path, 4096);
            urls.push_back(fileUrlFromPath(path));
        }
        SessionStore store(root);
        // The clock starts only after the sources are written and the store is constructed,
        // leaving just importFiles in the figure.
        auto start = BenchClock::now();
        auto report = store.importFiles(urls);
        double ms = millisSince(start);
        if (report.added != 500) {
            std::fprintf(stderr, "import added %d\n", report.added);
            return 1;
        }
        // A round of 250 ms gives 0.5 ms per file, exactly the goal.
        importPerFile.push_back(ms / 500);
    }
    std::printf("import 500 files: median %.4f ms per file (%.1f ms total), goal <= 0.5 ms per file\n",
                median(importPerFile), median(importPerFile) * 500);

    // One commit of a 500-file session.
    {
        // Reuses the folder filled by import round 0, so this section has to come after the
        // imports.
        std::string root = dir + "/store-import-0";
        SessionStore store(root);
        std::vector<double> times;
        for (int i = 0; i < commits; ++i) {
            auto start = BenchClock::now();
            // Alternates true, false, true, so consecutive calls never pass the same value.
            store.setActivityHidden(i % 2 == 0);
            times.push_back(millisSince(start));
        }
        // Zeroed first, so the size prints as 0 if stat fails.
        struct stat st {};
        ::stat((root + "/session.json").c_str(), &st);
        std::printf("commit of a 500-file session (%lld bytes, fsync of file and folder): median %.3f ms, "
                    "min %.3f ms, max %.3f ms over %d commits\n",
                    static_cast<long long>(st.st_size), median(times), *std::min_element(times.begin(), times.end()),
                    *std::max_element(times.begin(), times.end()), commits);
    }

    // Staging one large file against cp on the same disk.
    if (stageMiB > 0) {
        std::string big = dir + "/src/big.bin";
        writeLarge(big, stageMiB);
        std::string root = dir + "/store-stage";
        SessionStore store(root);
        store.importFiles({fileUrlFromPath(big)});
        // The store is new and has imported one file, so the front entry is the large one.
        const SessionFile file = store.session().files.front();
        std::vector<double> stageTimes;
        std::vector<double> cpTimes;
        for (int round = 0; round < rounds; ++round) {
            // cp first, then the vault: both read a source the page cache already holds.
            std::string target = dir + "/cp-copy.bin";
            cpTimes.push_back(runCp(big, target));
            ::unlink(target.c_str());
            // A fresh random id per round gives each stage its own identity; the same id then
            // removes it after the clock has been read.
            ShareAttempt attempt{Uuid::random(), {file}, std::nullopt};
            auto start = BenchClock::now();
            store.vault().stage(attempt);
            stageTimes.push_back(millisSince(start));
            store.vault().removeStage(attempt.id);
        }
        double stage = median(stageTimes);
        double cp = median(cpTimes);
        // For example, 1200 ms against 1000 ms for cp prints 1.20, just within the goal.
        std::printf("stage %zu MiB: median %.1f ms; cp --reflink=never: median %.1f ms; ratio %.2f (goal <= 1.2)\n",
                    stageMiB, stage, cp, stage / cp);
    }
    // Every store above lives in an inner scope, so all are destroyed before their folders are
    // deleted.
    removeTree(dir);
    return 0;
}
