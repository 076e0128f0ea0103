/*
 * Checks how mounted volumes are looked up by device number, when the cached mount table is read
 * again, and what the file vault does with the answer. The first two tests feed MountTable and
 * VaultSystem through injected callbacks: one returns the table text, the other returns a change
 * signal that clears itself when asked. The vault test drives the same path through
 * makeSessionFile. The last test uses the real kernel table and watch inside a forked child, which
 * reports to the parent through its exit code.
 */
#include "core/sessions/FileVault.h"
#include "core/sessions/MountTable.h"

#include "SessionsTestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace brevold::testing {
namespace {

// Builds one line in the layout of /proc/self/mountinfo: mount id, parent id, major:minor, root,
// mount point, options, optional fields, then a lone dash before type, source and super options.
// The dash matters because the number of optional fields varies, so the type can't be found by
// counting from the left.
std::string mountLine(int id, const std::string& device, const std::string& point, const std::string& type,
                      const std::string& source) {
    return std::to_string(id) + " 1 " + device + " / " + point + " rw,relatime shared:1 - " + type + " " + source +
           " rw\n";
}

TEST(MountTable, IsReadAgainOnlyWhenItMayBeStale) {
    const std::string base = mountLine(22, "0:21", "/proc", "proc", "proc") + mountLine(23, "8:1", "/", "ext4", "/dev/vda1");
    std::string table;
    bool signal = false;
    int reads = 0;
    // Both callbacks capture by reference, so each step changes what the table sees by assigning
    // the locals. The exchange hands a signal out once and then reports false.
    MountTable mounts(
        [&] {
            ++reads;
            return table;
        },
        [&] { return std::exchange(signal, false); });
    // One question in a running sequence. The cache carries over between steps and reads is a
    // running total, so inserting or reordering a step changes the expected counts after it.
    struct Step {
        const char* what;
        std::string table;
        bool signal;
        dev_t asked;
        std::optional<std::string> type;
        int reads;
    };
    // Two things cause a read: a signal, or a device missing from the cache. For 0:60 the count
    // goes 1 to 2 because it is unlisted, then to 3 because of the signal; the next step swaps the
    // text to ext4 without a signal, so nfs4 is still answered and the count stays 3. The miss for
    // 0:99 is remembered too, so asking twice costs one read.
    const std::vector<Step> steps = {
        {"first question reads the table", base, false, makedev(8, 1), "ext4", 1},
        {"a listed device is answered from the cache", base, false, makedev(8, 1), "ext4", 1},
        {"a volume mounted since is read again though nothing signalled yet",
         base + mountLine(90, "0:60", "/mnt/remote", "fuse.sshfs", "me@server:/data"), false, makedev(0, 60),
         "fuse.sshfs", 2},
        {"its device number taken by another mount, signalled",
         base + mountLine(91, "0:60", "/mnt/remote", "nfs4", "server:/export"), true, makedev(0, 60), "nfs4", 3},
        {"without a signal a listed device is not read again",
         base + mountLine(91, "0:60", "/mnt/remote", "ext4", "/dev/sdb1"), false, makedev(0, 60), "nfs4", 3},
        {"an unlisted device is read again once", base, false, makedev(0, 99), std::nullopt, 4},
        {"and then answered from the cache", base, false, makedev(0, 99), std::nullopt, 4},
        {"an unmounted volume is gone once signalled", mountLine(22, "0:21", "/proc", "proc", "proc"), true,
         makedev(8, 1), std::nullopt, 5},
        {"a line without its separator is skipped", "22 1 8:1 / / rw ext4 /dev/vda1 rw\n", true, makedev(8, 1),
         std::nullopt, 6},
    };
    for (const Step& step : steps) {
        table = step.table;
        signal = step.signal;
        auto entry = mounts.entryOf(step.asked);
        EXPECT_EQ(entry ? std::optional(entry->type) : std::nullopt, step.type) << step.what;
        EXPECT_EQ(reads, step.reads) << step.what;
    }
}

// The vault's unsupported-file rule holds for a network volume mounted over a device number the
// cached table had seen as local.
TEST(MountTable, TheVaultRefusesANetworkVolumeMountedAfterTheTableWasRead) {
    TempDir dir;
    writeFile(dir / "f.txt", "f");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "f.txt").c_str(), &st), 0);
    // The fake table must name the device that lstat reports for the real file, otherwise the
    // vault's lookup would not hit the line written here.
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    auto table = std::make_shared<std::string>(mountLine(97, device, dir.path(), "ext4", "/dev/vda1"));
    auto signal = std::make_shared<bool>(false);
    // Shared pointers let the test change the text and the signal after the callbacks have been
    // handed to the vault's system.
    auto system = std::make_shared<VaultSystem>([table] { return *table; },
                                                [signal] { return std::exchange(*signal, false); });
    FileVault vault(dir / "Staging", FileVault::kDefaultByteLimit, system);
    // This call also fills the cache with the device as local ext4, which the second call must not
    // rely on.
    EXPECT_NO_THROW(vault.makeSessionFile(url(dir / "f.txt"), false));
    *table = mountLine(98, device, dir.path(), "fuse.sshfs", "me@server:/data");
    *signal = true;
    // Stays empty if nothing is thrown, so the comparison at the end fails for a missing exception
    // as well as for a wrong code.
    std::optional<FileVaultError> error;
    try {
        vault.makeSessionFile(url(dir / "f.txt"), false);
    } catch (const FileVaultException& e) {
        error = e.code();
    }
    EXPECT_EQ(error, FileVaultError::unsupportedFile);
}

// The kernel's own signal, in a private mount namespace of a child process (root only).
TEST(MountTableWatch, ReportsAMountOnceAndClassifiesTheNewVolume) {
    TempDir dir;
    const std::string point = dir.path();
    // A child is needed because unshare changes the namespace of the calling process. Test macros
    // in the child would record failures in its own copy of memory, so it leaves through _exit
    // with a number for the parent to translate.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Making the whole tree private keeps the later tmpfs mount from propagating back to the
        // parent's namespace. Exit code 77 means the environment does not permit the test, not
        // that it failed.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        MountTableWatch watch;
        MountTable mounts;
        struct stat before {};
        if (::stat(point.c_str(), &before) != 0)
            ::_exit(1);
        mounts.entryOf(before.st_dev); // the table is read before the mount

        if (watch.changed())
            ::_exit(2);
        if (::mount("brevold-test", point.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        if (!watch.changed())
            ::_exit(3);
        // Asking a second time shows that the previous call consumed the event.
        if (watch.changed())
            ::_exit(4);
        struct stat after {};
        auto entry = ::stat(point.c_str(), &after) == 0 ? mounts.entryOf(after.st_dev) : std::nullopt;
        // The new mount must have a different st_dev from the folder it covers; with the same
        // number, the cached entry could answer and the lookup would prove nothing.
        if (after.st_dev == before.st_dev || !entry || entry->type != "tmpfs" || entry->source != "brevold-test")
            ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    // Indexed by exit code, 1 to 5, and worded as the expectation that did not hold. A new exit
    // code in the child needs an entry here and a wider range check below.
    const char* failures[] = {"", "the folder can be read", "nothing changed before the mount",
                              "the mount is reported", "and reported once", "the new volume is classified as tmpfs"};
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, 0) << (code > 0 && code < 6 ? failures[code] : "unexpected exit");
}

} // namespace
} // namespace brevold::testing
