/*
 * Makes a sealed copy of an open file, then rewrites and shrinks the file and tries to alter the
 * copy, reading the copy back after each step to see that its bytes are the same. The fixture's
 * read and write helpers work at explicit offsets, so they leave a descriptor's own offset alone
 * and a test can check that copying does too. A second test covers sources that are empty or not
 * regular files.
 */
#include "platform/codesign/SealedCopy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace brevold::codesign;

namespace {

class SealedCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/brevold-sealed-copy-test-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        dir = pattern;
    }
    void TearDown() override {
        for (int fd : open)
            ::close(fd);
        std::filesystem::remove_all(dir);
    }

    // Hands the descriptor to TearDown, which closes it even when an assertion ends the test
    // early; the test must not close it itself. A negative value is passed through unrecorded, so
    // a failed call can be wrapped and checked afterwards.
    int keep(int fd) {
        if (fd >= 0)
            open.push_back(fd);
        return fd;
    }
    static std::string read(int fd) {
        std::string bytes;
        char buffer[4096];
        off_t offset = 0;
        ssize_t n;
        while ((n = ::pread(fd, buffer, sizeof buffer, offset)) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
        return bytes;
    }
    static void write(int fd, const std::string& bytes) {
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }

    std::filesystem::path dir;
    std::vector<int> open;
};

// The copy holds the file as it was read, whatever happens to the file later, and nobody, not even
// the process holding the copy's descriptor, can change it.
TEST_F(SealedCopyTest, TheCopyKeepsWhatWasReadAndRefusesEveryChange) {
    const std::string original(300'000, 'a');  // more than one read of the copying loop's pages
    const auto path = dir / "code";
    const int file = keep(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(file, 0);
    write(file, original);
    // pwrite left the offset at 0. Moving it to 7 shows two things: a copy begun at the current
    // offset would lack the first seven bytes, and any shift would show below.
    ASSERT_EQ(::lseek(file, 7, SEEK_SET), 7);

    const int copy = keep(sealedCopy(file, "code"));
    ASSERT_GE(copy, 0) << std::strerror(errno);
    EXPECT_EQ(::lseek(file, 0, SEEK_CUR), 7) << "the file's own offset is left alone";
    EXPECT_TRUE(isSealed(copy));
    EXPECT_EQ(::fcntl(copy, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    struct stat st {};
    ASSERT_EQ(::fstat(copy, &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u) << "the copy is there to be run or loaded";

    // The same inode rewritten, grown and shrunk after the copy was made.
    write(file, std::string(300'000, 'b'));
    EXPECT_EQ(read(copy), original);
    ASSERT_EQ(::ftruncate(file, 10), 0);
    EXPECT_EQ(read(copy), original);

    struct Change {
        const char* what;
        bool (*attempt)(int fd);
    };
    // Each attempt returns true if the change went through. Seals can be added but not removed, so
    // lifting them is tried by adding one more, which a closed set refuses.
    const Change changes[] = {
        {"write", [](int fd) { return ::pwrite(fd, "b", 1, 0) == 1; }},
        {"append", [](int fd) { return ::pwrite(fd, "b", 1, 300'000) == 1; }},
        {"shrink", [](int fd) { return ::ftruncate(fd, 1) == 0; }},
        {"grow", [](int fd) { return ::ftruncate(fd, 400'000) == 0; }},
        {"punch a hole", [](int fd) { return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) == 0; }},
        {"map shared for writing",
         [](int fd) {
             void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             if (map == MAP_FAILED)
                 return false;
             static_cast<char*>(map)[0] = 'b';
             ::munmap(map, 4096);
             return true;
         }},
        {"lift the seals", [](int fd) { return ::fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE) == 0; }},
        {"write through a new descriptor",
         [](int fd) {
             // Opening the /proc entry gives a new open file description with its own access mode,
             // so a copy guarded only by a read-only descriptor could be written this way.
             const std::string self = "/proc/self/fd/" + std::to_string(fd);
             const int again = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
             if (again < 0)
                 return false;
             const bool wrote = ::pwrite(again, "b", 1, 0) == 1;
             ::close(again);
             return wrote;
         }},
    };
    for (const Change& change : changes) {
        EXPECT_FALSE(change.attempt(copy)) << change.what;
        EXPECT_EQ(read(copy), original) << change.what;
    }
}

// Only a regular file is copied; an empty one gives an empty copy.
TEST_F(SealedCopyTest, OnlyARegularFileIsCopied) {
    const int folder = keep(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Cleared so that an EINVAL from an earlier call cannot pass for this one.
    errno = 0;
    EXPECT_EQ(sealedCopy(folder, "folder"), -1);
    EXPECT_EQ(errno, EINVAL);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    keep(pipe[0]);
    keep(pipe[1]);
    // The write end stays open and nothing is written, so reading before checking the file type
    // would block here.
    EXPECT_EQ(sealedCopy(pipe[0], "pipe"), -1);
    EXPECT_EQ(sealedCopy(-1, "none"), -1);

    const auto path = dir / "empty";
    const int empty = keep(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    const int copy = keep(sealedCopy(empty, "empty"));
    ASSERT_GE(copy, 0);
    EXPECT_EQ(read(copy), "");
    EXPECT_TRUE(isSealed(copy));
    EXPECT_FALSE(isSealed(empty));
}

} // namespace
