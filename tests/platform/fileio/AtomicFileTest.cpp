/*
 * Checks writeFileAtomically on a real disk. Each test gets its own folder from SetUp, calls the
 * function on paths inside it, then inspects contents, mode, errno and the number of entries,
 * where a leftover temporary file would show up. TearDown deletes the folder with all it holds.
 */
#include "platform/fileio/AtomicFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace brevold;

namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the template must be a writable string,
        // and folder is taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "brevold-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {})); }

    fs::path folder;
};

TEST_F(AtomicFile, ReplacesTheFileWithTheModeAskedForWhateverTheUmask) {
    const fs::path target = folder / "data.json";
    const mode_t previous = ::umask(077);
    EXPECT_TRUE(writeFileAtomically(target, "first", 0644));
    ::umask(0);
    // With a umask of 0 nothing is masked off, so the 0600 found below must come from the
    // argument, not from the umask or the replaced file's 0644.
    EXPECT_TRUE(writeFileAtomically(target, "second", 0600));
    ::umask(previous);
    EXPECT_EQ(read(target), "second");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), 1u) << "no temporary file stays behind";
}

TEST_F(AtomicFile, AFailedWriteSaysWhyAndLeavesTheFolderAsItWas) {
    std::ofstream(folder / "file") << "x";
    fs::create_directory(folder / "taken");
    struct Case {
        fs::path target;
        int error;
    } cases[] = {
        {folder / "missing" / "data.json", ENOENT},
        {folder / "file" / "data.json", ENOTDIR},
        {folder / "taken", EISDIR}, // the rename onto a folder fails after the data was written
    };
    for (const Case& c : cases) {
        // Cleared so that an errno left by the previous case cannot pass for this one's.
        errno = 0;
        EXPECT_FALSE(writeFileAtomically(c.target, "bytes")) << c.target;
        EXPECT_EQ(errno, c.error) << c.target;
    }
    // The two entries are "file" and "taken", both made above.
    EXPECT_EQ(entries(), 2u) << "the temporary file of a failed rename is removed";
    EXPECT_EQ(read(folder / "file"), "x");
}

} // namespace
