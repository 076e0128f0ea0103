// Which mounts show owners the kernel keeps, read from the kernel's own list of them; and the
// library-path walk, which trusts a folder only on such a mount.
#include "usage/control/AgentChannel.h"
#include "usage/control/MountTable.h"

#include "tests/usage/control/MountVariants.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brevold;
using brevold::UsageAgent::MountEntry;
using brevold::UsageAgent::MountTable;

namespace {

TEST(MountTable, ReadsTheKernelsLines) {
    const auto entries = UsageAgent::parseMountInfo(
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
        "61 27 0:55 / /run/user/1000/lib\\040x rw,nosuid,nodev,relatime shared:40 master:3 - fuse.attackfs attackfs "
        "rw,user_id=1000,group_id=1000\n"
        "62 27 7:3 /sub /media/image rw,relatime - btrfs /dev/loop3 rw,subvolid=256\n");
    ASSERT_TRUE(entries);
    const std::vector<MountEntry> expected{
        {27, 1, 254, 0, "/", "ext4", "/dev/vda", "rw,discard"},
        {61, 27, 0, 55, "/run/user/1000/lib x", "fuse.attackfs", "attackfs", "rw,user_id=1000,group_id=1000"},
        {62, 27, 7, 3, "/media/image", "btrfs", "/dev/loop3", "rw,subvolid=256"},
    };
    EXPECT_EQ(*entries, expected);
    for (const char* bad : {
             "27 1 254:0 / / rw shared:1 ext4 /dev/vda rw\n",            // no "-"
             "27 1 2540 / / rw - ext4 /dev/vda rw\n",                     // no device
             "x 1 254:0 / / rw - ext4 /dev/vda rw\n",                     // no id
             "27 1 254:0 / / rw - ext4 /dev/vda\n",                       // no super options
             "27 1 254:0 / / rw - ext4 /dev/vda rw more\n",               // one field too many
             "27 1 254:0 / /a\\09 rw - ext4 /dev/vda rw\n",              // a broken escape
             "27 1 254:0 / /a\\7 rw - ext4 /dev/vda rw\n",
         })
        EXPECT_FALSE(UsageAgent::parseMountInfo(bad)) << bad;
    EXPECT_TRUE(UsageAgent::MountTable::current()) << "this process's own list does not read";
}

// Whoever makes a FUSE mount, or any mount as a user, chooses the owners its files show; a loop
// device shows whatever its image holds, so it is as much root's as the image is.
TEST(MountTable, KeepsOwnersWhereOnlyTheKernelSetsThem) {
    for (const auto& kind : usage_test::mountKinds()) {
        MountEntry entry{40, 1, 8, 1, "/data", "ext4", "/dev/sda1", "rw"};
        kind.change(entry);
        int asked = 0;
        const MountTable table({entry}, [&](const std::string&, const MountTable&) {
            ++asked;
            return kind.loopImageIsRoots;
        });
        EXPECT_EQ(table.kernelKeepsOwners(entry), kind.keepsOwners) << kind.name;
        EXPECT_EQ(table.kernelKeepsOwners(entry), kind.keepsOwners) << kind.name << ", asked again";
        EXPECT_LE(asked, 1) << kind.name << ": an image is judged once per table";
    }
}

// An open file is judged by its own mount: the one statx names, which must be in the table (a
// mount of another namespace, or one detached since, is none of its); where the kernel names no
// mount, every mount of the file's device in the table must keep owners, and one must be there.
TEST(MountTable, JudgesAnOpenFileByItsOwnMount) {
    const int file = ::open("/usr/lib", O_PATH | O_CLOEXEC);
    ASSERT_GE(file, 0);
    struct statx st {};
    ASSERT_EQ(::statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &st), 0);
    const unsigned major = st.stx_dev_major, minor = st.stx_dev_minor;
    const MountEntry plain{40, 1, major, minor, "/", "ext4", "/dev/sda1", "rw"};
    MountEntry fuse = plain;
    fuse.id = 41;
    fuse.type = "fuse.attackfs";
    MountEntry elsewhere = plain;
    elsewhere.deviceMinor += 1;
    struct Case {
        const char* name;
        std::vector<MountEntry> entries;
        std::optional<std::uint64_t> mountId;  // none: the kernel names no mount
        bool keeps;
    } cases[] = {
        {"its mount, which keeps owners", {plain}, 40, true},
        {"its mount, FUSE", {plain, fuse}, 41, false},
        {"a mount the table does not list", {plain}, 99, false},
        {"no mount named, its device's mount keeps owners", {plain}, std::nullopt, true},
        {"no mount named, one mount of its device is FUSE", {plain, fuse}, std::nullopt, false},
        {"no mount named, none of its device listed", {elsewhere}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        struct statx given = st;
        given.stx_mask = c.mountId ? (st.stx_mask | STATX_MNT_ID) : (st.stx_mask & ~STATX_MNT_ID);
        given.stx_mnt_id = c.mountId.value_or(0);
        EXPECT_EQ(MountTable(c.entries).kernelKeepsOwners(file, given), c.keeps) << c.name;
    }
    ::close(file);
}

// Shared memory, memory files and anonymous files lie on devices of the kernel's own that no
// mount shows; a block device holds files whether or not it is mounted here (an overlay's layers).
TEST(MountTable, OnlyMountedDevicesHoldFiles) {
    const MountTable table({{27, 1, 254, 0, "/", "ext4", "/dev/vda", "rw"}, {30, 27, 0, 27, "/dev/shm", "tmpfs", "tmpfs", "rw"}});
    struct Case {
        unsigned major, minor;
        bool holds;
    } cases[] = {{254, 0, true}, {0, 27, true}, {8, 3, true}, {0, 1, false}, {0, 15, false}};
    for (const Case& c : cases)
        EXPECT_EQ(table.holdsMountedFiles(c.major, c.minor), c.holds) << c.major << ":" << c.minor;
}

// The library-path walk trusts a folder of root's only where the kernel keeps owners: the same
// real folder, its mount (or the mount of "/", which every walk passes) listed as each kind.
TEST(AgentPeer, TrustedLibraryFoldersOnlyWhereTheKernelKeepsOwners) {
    ASSERT_TRUE(UsageAgent::isTrustedLibraryFolder("/usr/lib"));
    if (!usage_test::mountIdOf("/usr/lib"))
        GTEST_SKIP() << "this kernel names no mount ids";
    for (const char* mounted : {"/usr/lib", "/"}) {
        for (const auto& kind : usage_test::mountKinds()) {
            const auto table = usage_test::mountsWith(mounted, kind.change, [&](const std::string&, const MountTable&) {
                return kind.loopImageIsRoots;
            });
            ASSERT_TRUE(table) << mounted;
            EXPECT_EQ(UsageAgent::isTrustedLibraryFolder("/usr/lib", *table), kind.keepsOwners)
                << "the mount of " << mounted << ": " << kind.name;
        }
    }
    // A variable naming such a folder is refused as the agent judges it.
    const auto fuse = usage_test::mountsWith("/usr/lib", [](MountEntry& e) { e.type = "fuse.attackfs"; });
    ASSERT_TRUE(fuse);
    const auto judged = [&](const std::string& folder) { return UsageAgent::isTrustedLibraryFolder(folder, *fuse); };
    using namespace std::string_literals;
    EXPECT_EQ(UsageAgent::refusedLoaderVariable("LD_LIBRARY_PATH=/usr/lib\0"s, judged), "LD_LIBRARY_PATH");
}

} // namespace
