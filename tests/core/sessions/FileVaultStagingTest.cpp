/*
 * Checks how FileVault copies sources into its staging folder and cleans up again: batches,
 * snapshots, exports, the limits on folders and bytes, and the locks. StagingSystem can replace
 * the clone call and the file flags, which lets a test choose the way of copying or change the
 * source in the middle of it. A test usually makes a source with add, wraps it in an attempt,
 * stages it and then looks at both the error and what is left on disk. Several vaults may work on
 * one root: stage folders count for all of them, while copies marked as releasable are known only
 * to the vault that marked them.
 */
#include "core/sessions/FileVault.h"

#include "SessionsTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace brevold {
namespace {

using testing::exists;
using testing::modeOf;
using testing::readFile;
using testing::TempDir;
using testing::url;
using testing::writeFile;

class StagingSystem : public VaultSystem {
public:
    // Zero means "not scripted", so the real flags are asked for then.
    std::uint64_t fileFlags(int fd) const override { return flags ? flags : VaultSystem::fileFlags(fd); }
    int cloneFile(int sourceFd, int destinationFd) const override {
        // Counted before the call is made, so a clone that fails counts as well.
        ++cloneCalls;
        if (onClone)
            return onClone(sourceFd, destinationFd);
        return VaultSystem::cloneFile(sourceFd, destinationFd);
    }
    std::uint64_t flags = 0;
    // Follows the convention of cloneFile: 0 for success, else the errno value itself and not -1.
    std::function<int(int, int)> onClone;
    mutable int cloneCalls = 0;
};

// A clone that copies the bytes itself, standing in for a file system with reflinks.
int copyingClone(int source, int destination) {
    // Reads by explicit offset, so the position of the source descriptor stays where it was. The
    // writes rely on the destination's own position moving along.
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(source, buffer, sizeof buffer, offset);
        // Zero bytes mean the end of the file and so success; a negative count is a failed read.
        if (n <= 0)
            return n == 0 ? 0 : errno;
        if (::write(destination, buffer, static_cast<std::size_t>(n)) != n)
            return errno;
        offset += n;
    }
}

// Members are built from top to bottom, and the vault needs the three before it.
struct StagingFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<StagingSystem> system = std::make_shared<StagingSystem>();
    std::string root = dir / "Staging";
    FileVault vault{root, FileVault::kDefaultByteLimit, system};

    void SetUp() override {
        // Staging works only in a root that is already there and private to its owner, so it is
        // prepared before the first call.
        FileVault::prepareDirectory(root, false);
        vault.withCopyLock({}, [] {}); // the lock file exists from the first staging on
        ::mkdir((dir / "src").c_str(), 0700);
    }
    // Writes a file under src and makes a session file with a bookmark from it. The mode matters
    // to tests that look at the mode of an export.
    SessionFile add(const std::string& name, const std::string& content, mode_t mode = 0644) {
        writeFile(dir / ("src/" + name), content, mode);
        return vault.makeSessionFile(url(dir / ("src/" + name)), true);
    }
    // Each attempt gets a new id, so one source can be staged again and again into different
    // folders.
    ShareAttempt attemptOf(std::vector<SessionFile> files) { return ShareAttempt{Uuid::random(), files, std::nullopt}; }
    // An empty folder with a UUID for its name and mode 0700 already counts as a stage, which
    // fills the folder limit without copying anything.
    void makeStages(int count) {
        for (int i = 0; i < count; ++i)
            ::mkdir((root + "/" + Uuid::random().toString()).c_str(), 0700);
    }
    // Counts hidden entries too, such as the lock file, so that nothing a refused staging leaves
    // behind can escape the comparison.
    std::size_t entries() const {
        std::size_t n = 0;
        if (DIR* d = ::opendir(root.c_str())) {
            while (dirent* e = ::readdir(d))
                n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
            ::closedir(d);
        }
        return n;
    }
};

// Turns a vault error into a value that can be compared; empty means that nothing was thrown.
// Other exceptions pass through and fail the test.
template <typename F> std::optional<FileVaultError> vaultError(F&& f) {
    try {
        f();
    } catch (const FileVaultException& e) {
        return e.code();
    }
    return std::nullopt;
}

template <typename F> std::string vaultErrorText(F&& f) {
    try {
        f();
    } catch (const FileVaultException& e) {
        return e.what();
    }
    return {};
}

TEST_F(StagingFixture, StagesOwnerOnlyCopiesInTheAttemptsOrder) {
    // The group and other bits are dropped from the mode kept for export: 0755 becomes 0700, and
    // the 0644 of b.txt becomes 0600. The staged copy itself is 0600 in both cases.
    SessionFile a = add("a.txt", "alpha", 0755);
    SessionFile b = add("b.txt", "beta");
    ShareAttempt attempt = attemptOf({a, b});
    StagedBatch batch = vault.stage(attempt);
    ASSERT_EQ(batch.urls.size(), 2u);
    EXPECT_EQ(batch.attemptID, attempt.id);
    std::string stage = root + "/" + attempt.id.toString();
    // Each file lies in a folder of its own, named by its id, so two sources with the same name
    // can't collide within a batch.
    EXPECT_EQ(pathOfUrl(batch.urls[0]), stage + "/" + a.id.toString() + "/a.txt");
    EXPECT_EQ(readFile(pathOfUrl(batch.urls[1])), "beta");
    EXPECT_EQ(modeOf(stage), 0700u);
    EXPECT_EQ(modeOf(stage + "/" + a.id.toString()), 0700u);
    EXPECT_EQ(modeOf(pathOfUrl(batch.urls[0])), 0600u);
    EXPECT_EQ(batch.exportModes, (std::vector<std::uint16_t>{0700, 0600}));
    // Neither source has moved, so there is no bookmark to renew.
    EXPECT_TRUE(batch.refreshedBookmarks.empty());
    EXPECT_EQ(readFile(dir / "src/a.txt"), "alpha") << "the user's file is never changed";
    EXPECT_EQ(modeOf(dir / "src/a.txt"), 0755u);
}

TEST_F(StagingFixture, StageFolderCountLimit) {
    SessionFile a = add("a", "a");
    // With 31 folders in place the next staging makes the 32nd and is still allowed; the one after
    // it is refused.
    makeStages(31);
    EXPECT_NO_THROW(vault.stage(attemptOf({a})));
    EXPECT_EQ(vault.listStages().size(), 32u);
    // Counted after the successful staging, so the two refusals below are measured against a full
    // root.
    auto before = entries();
    EXPECT_EQ(vaultError([&] { vault.stage(attemptOf({a})); }), FileVaultError::stagingFull);
    // Out of folders, not of bytes: a smaller batch would not help, and the text does not say it would.
    EXPECT_EQ(vaultErrorText([&] { vault.stage(attemptOf({a})); }), "KDE Connect에 사용할 임시 공간이 부족합니다.");
    EXPECT_EQ(entries(), before) << "nothing made";
}

// Copies kept only in case (the clipboard moved on from them) give way to a new copy, the oldest
// first, whether the staging area is out of folders or out of bytes; a live copy never does.
TEST_F(StagingFixture, KeptCopiesMakeRoomForANewOneOldestFirst) {
    SessionFile a = add("a", std::string(3000, 'a'));
    struct stat source {};
    ASSERT_EQ(::stat((dir / "src/a").c_str(), &source), 0);
    // What one copy costs: its blocks on disk, or its length should the file system report less.
    // With blocks of 4096 bytes, the 3000 bytes cost 4096.
    const std::int64_t block = std::max<std::int64_t>(std::int64_t(source.st_blocks) * 512, 3000);
    struct Case {
        const char* name;
        std::int64_t byteLimit;
        int copiesThatFill;
    };
    // The half block on top makes the byte case clear-cut. With a block of 4096 the limit is
    // 14336: three copies take 12288, and the 2048 left are too little for a fourth.
    const Case cases[] = {
        {"out of folders", FileVault::kDefaultByteLimit, FileVault::kMaxStageFolders},
        {"out of bytes", 3 * block + block / 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two cases fill with different numbers of copies, so each gets a root of its own and
        // starts empty.
        const std::string caseRoot = dir / (std::string("Staging-") + std::to_string(c.copiesThatFill));
        FileVault::prepareDirectory(caseRoot, false);
        FileVault limited(caseRoot, c.byteLimit, system);
        const auto folderOf = [&](const std::shared_ptr<ShelfFileSnapshot>& copy) {
            return caseRoot + "/" + copy->id().toString();
        };
        // The first copy stays live; the others are kept only in case, oldest first.
        std::vector<std::shared_ptr<ShelfFileSnapshot>> filling;
        for (int i = 0; i < c.copiesThatFill; ++i) {
            filling.push_back(limited.snapshot(a));
            if (i > 0)
                limited.keepReleasable(filling.back());
        }
        // The list of releasable copies is held by the vault object, not on disk. A second vault
        // on the same root sees only full folders and has to refuse.
        EXPECT_EQ(vaultError([&] { FileVault(caseRoot, c.byteLimit, system).snapshot(a); }), FileVaultError::stagingFull)
            << "another vault of the folder knows of no kept copies";

        // The new copies are held here on purpose. Dropping one would delete its folder and make
        // room, and then no kept copy would have to give way.
        std::vector<std::shared_ptr<ShelfFileSnapshot>> fresh;
        for (int i = 1; i < c.copiesThatFill; ++i) {
            ASSERT_NO_THROW(fresh.push_back(limited.snapshot(a))) << "new copy " << i;
            EXPECT_FALSE(exists(folderOf(filling[std::size_t(i)]))) << "the oldest kept copy went";
            // The last round has no next copy to look at.
            if (i + 1 < c.copiesThatFill) {
                EXPECT_TRUE(exists(folderOf(filling[std::size_t(i) + 1]))) << "one at a time";
            }
            EXPECT_EQ(readFile(pathOfUrl(fresh.back()->url())), std::string(3000, 'a'));
        }
        EXPECT_TRUE(exists(folderOf(filling[0]))) << "a live copy stays";
        EXPECT_EQ(vaultError([&] { limited.snapshot(a); }), FileVaultError::stagingFull) << "only live copies left";
        // Releasing a copy whose folder already went is harmless.
        filling.clear();
        // The first copy went when it was released just now and the others had given way before,
        // so only the new ones remain: with three copies filling the room, two.
        EXPECT_EQ(limited.listStages().size(), std::size_t(c.copiesThatFill - 1));
    }
}

// After a copy was refused for room, the vault's owner hears once that room came back: when a copy
// goes and one of the refused size fits again. A release that leaves too little room for it says
// nothing, and a copy of that size made in between (a kept copy gave way) ends the wait.
TEST_F(StagingFixture, RoomComingBackAfterARefusalIsToldOnce) {
    SessionFile a = add("a", std::string(3000, 'a'));
    struct stat source {};
    ASSERT_EQ(::stat((dir / "src/a").c_str(), &source), 0);
    // The same cost of one copy as in the test before; the limits below are given in this unit.
    const std::int64_t block = std::max<std::int64_t>(std::int64_t(source.st_blocks) * 512, 3000);
    // Four blocks long, more than the 3.5 blocks of the smaller limit, so it can't fit there even
    // when the staging folder is empty.
    SessionFile big = add("big", std::string(std::size_t(4 * block), 'b'));
    struct Case {
        const char* name;
        std::int64_t byteLimit;
        int liveCopies;           // live copies of `a` that fill the room
        bool refuseBig;           // the refused copy is of `big`, else of `a`
        bool keptGivesWayFirst;   // the first live copy is then kept only in case, and the refused copy retried
        int calls;                // after every live copy has gone
    };
    // In the third row `big` never fits, so no release is worth a call. In the fourth the limit is
    // 4.5 blocks and 3 are taken, one by `a` and two by the filler, so `big` is refused at first;
    // it fits once both have given way.
    const Case cases[] = {
        {"out of folders", FileVault::kDefaultByteLimit, FileVault::kMaxStageFolders, false, false, 1},
        {"out of bytes", 3 * block + block / 2, 3, false, false, 1},
        {"still too small for the refused copy", 3 * block + block / 2, 1, true, false, 0},
        {"a kept copy gave way to the retry", 4 * block + block / 2, 1, true, true, 0},
    };
    int rootNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share the same number of copies here, so the roots are numbered instead.
        const std::string caseRoot = dir / ("Room-" + std::to_string(++rootNumber));
        FileVault::prepareDirectory(caseRoot, false);
        FileVault limited(caseRoot, c.byteLimit, system);
        std::atomic<int> calls{0};
        // Set before the first copy, so a call made too early would be counted as well.
        limited.setRoomListener([&] { ++calls; });
        std::vector<std::shared_ptr<ShelfFileSnapshot>> live;
        for (int i = 0; i < c.liveCopies; ++i)
            live.push_back(limited.snapshot(a));
        if (c.keptGivesWayFirst) {
            // Fills the rest of the budget so that `big` is refused until the live copy gives way.
            ASSERT_NO_THROW(live.push_back(limited.snapshot(add("filler", std::string(std::size_t(2 * block), 'f')))));
        }
        const SessionFile& refused = c.refuseBig ? big : a;
        ASSERT_EQ(vaultError([&] { limited.snapshot(refused); }), FileVaultError::stagingFull);
        EXPECT_EQ(calls.load(), 0) << "a refusal itself says nothing";
        std::shared_ptr<ShelfFileSnapshot> retried;
        if (c.keptGivesWayFirst) {
            // Both have to be offered: with only the first block freed, two are still taken and
            // the four of `big` would go over 4.5.
            limited.keepReleasable(live.front());
            limited.keepReleasable(live.back());
            ASSERT_NO_THROW(retried = limited.snapshot(refused));
        }
        // The listener must have been called by the time this release returns, since the count is
        // read right after it. In the last row the folder is already gone, so this changes
        // nothing.
        live.front().reset();
        EXPECT_EQ(calls.load(), c.calls) << "after the first copy went";
        live.clear();
        // Releasing the retried copy frees room too, but that copy succeeded, so nobody is waiting
        // any more.
        retried.reset();
        EXPECT_EQ(calls.load(), c.calls) << "told once at most";
    }
}

TEST_F(StagingFixture, ByteBudget) {
    SessionFile small = add("small", std::string(100, 's'));
    SessionFile empty = add("empty", "");
    // A stage built by hand in the layout of a real one: a folder for the attempt, one for the
    // file, then the file.
    auto existing = Uuid::random().toString();
    ::mkdir((root + "/" + existing).c_str(), 0700);
    ::mkdir((root + "/" + existing + "/x").c_str(), 0700);
    writeFile(root + "/" + existing + "/x/blob", std::string(1000, 'b'));
    struct stat st {};
    ::stat((root + "/" + existing + "/x/blob").c_str(), &st);
    const std::int64_t used = st.st_blocks * 512; // what the file takes on disk

    {   // Existing stages over the limit: refused before any folder is made.
        // One byte below what is already used, so even the smallest source finds no room.
        FileVault tight(root, used - 1, system);
        auto before = entries();
        EXPECT_EQ(vaultError([&] { tight.stage(attemptOf({small})); }), FileVaultError::stagingFull);
        // Here the text is the general one for a full staging area, unlike the text given when the
        // folders run out.
        EXPECT_EQ(vaultErrorText([&] { tight.stage(attemptOf({small})); }), describe(FileVaultError::stagingFull))
            << "out of bytes, a smaller batch may fit";
        EXPECT_EQ(entries(), before);
    }
    {   // Exactly at the limit: an empty file passes, the first non-empty one fails.
        // Nothing is left of the budget, yet an empty file costs nothing and passes. In the second
        // attempt it comes first, so the stage has already been begun when `small` fails, and
        // everything made until then has to go again.
        FileVault exact(root, used, system);
        EXPECT_NO_THROW(exact.stage(attemptOf({empty})));
        ShareAttempt attempt = attemptOf({empty, small});
        EXPECT_EQ(vaultError([&] { exact.stage(attempt); }), FileVaultError::stagingFull);
        EXPECT_FALSE(exists(root + "/" + attempt.id.toString())) << "a failed staging leaves nothing";
    }
    {   // A single source larger than what is left fails before its copy.
        // 50 bytes are left for a source of 100.
        FileVault some(root, used + 50, system);
        ShareAttempt attempt = attemptOf({small});
        EXPECT_EQ(vaultError([&] { some.stage(attempt); }), FileVaultError::stagingFull);
        EXPECT_FALSE(exists(root + "/" + attempt.id.toString()));
    }
}

TEST_F(StagingFixture, SparseSourceIsStagedSparseAndChargedByItsBlocks) {
    // 1 GiB long, two small data extents, ending in a hole.
    const std::int64_t length = std::int64_t(1) << 30;
    const std::int64_t middle = length / 2;
    writeFile(dir / "src/sparse", "");
    {
        UniqueFd fd(::open((dir / "src/sparse").c_str(), O_WRONLY | O_CLOEXEC));
        // Setting the length without writing anything leaves the whole file as one hole; the two
        // writes then fill in only small parts of it.
        ASSERT_EQ(::ftruncate(fd.get(), length), 0);
        ASSERT_EQ(::pwrite(fd.get(), "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd.get(), "middle", 6, middle), 6);
    }
    struct stat source {};
    ::stat((dir / "src/sparse").c_str(), &source);
    // A file system that stores the zeros reports at least the full length in blocks, and the test
    // would have nothing to show.
    if (source.st_blocks * 512 >= length)
        GTEST_SKIP() << "this file system keeps no holes";
    SessionFile sparse = vault.makeSessionFile(url(dir / "src/sparse"), true);

    // A budget far below the file's length still takes it, twice: the first copy counts by what
    // it holds when the second staging adds up the stage folders.
    FileVault small(root, 16 << 20, system);
    StagedBatch first = small.stage(attemptOf({sparse}));
    StagedBatch second = small.stage(attemptOf({sparse}));
    for (const StagedBatch* batch : {&first, &second}) {
        const std::string copy = pathOfUrl(batch->urls[0]);
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, length);
        // The ceiling of 4 MiB leaves room for whole file system blocks around the two pieces of
        // data, and is still far from the full length.
        EXPECT_LT(st.st_blocks * 512, 4 << 20) << "the holes were filled";
        UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
        char buffer[8] = {};
        ASSERT_EQ(::pread(fd.get(), buffer, 4, 0), 4);
        EXPECT_EQ(std::string(buffer, 4), "head");
        // Starts one byte early and ends one late, so it sees the zeros on both sides of the data
        // as well as the six letters.
        ASSERT_EQ(::pread(fd.get(), buffer, 8, middle - 1), 8);
        // The length is passed along because a string built from the bare literal would end at its
        // first NUL and be empty.
        EXPECT_EQ(std::string(buffer, 8), std::string("\0middle\0", 8));
        // The source ends in a hole, so no data is written near its end. The copy reaches this
        // byte only if its length is set as well.
        ASSERT_EQ(::pread(fd.get(), buffer, 1, length - 1), 1);
        EXPECT_EQ(buffer[0], '\0');
    }

    // A dense file of several copy blocks comes out byte for byte.
    std::string dense(5 * 1048576 / 2 + 7, '\0');
    // The pattern repeats every 251 bytes, which no power of two is a multiple of. A block copied
    // twice or to the wrong place would therefore show.
    for (std::size_t i = 0; i < dense.size(); ++i)
        dense[i] = static_cast<char>((i * 7919) % 251);
    StagedBatch whole = vault.stage(attemptOf({add("dense", dense)}));
    EXPECT_EQ(readFile(pathOfUrl(whole.urls[0])), dense);
}

TEST_F(StagingFixture, RetiredFoldersCountUntilTheyAreDeleted) {
    SessionFile a = add("a", std::string(100, 'a'));
    // The folder count: 31 stage folders and one retired one are 32.
    makeStages(32);
    // Retiring takes a folder out of the list of stages without deleting its files yet, and is
    // done under the root lock.
    vault.withRootLock([&] { vault.retireStage(vault.listStages().front().first); });
    ASSERT_EQ(vault.listStages().size(), 31u);
    auto before = entries();
    EXPECT_EQ(vaultError([&] { vault.stage(attemptOf({a})); }), FileVaultError::stagingFull);
    EXPECT_EQ(entries(), before) << "nothing made";
    // This is the step that deletes the files, and only then is the 32nd place free again.
    vault.collectRetiredStages();
    EXPECT_NO_THROW(vault.stage(attemptOf({a})));

    // The byte budget: a retired folder's files count until they are deleted.
    vault.removeStages({});
    StagedBatch big = vault.stage(attemptOf({add("big", std::string(200000, 'b'))}));
    // Taken from the vault's own sums instead of the 200000 bytes, because the disk may round the
    // size up.
    const std::int64_t used = vault.byteLimit() - vault.remainingBudget();
    vault.withRootLock([&] { vault.retireStage(big.attemptID); });
    FileVault tight(root, used, system);
    // The retired folder is still charged in full, so a limit equal to its size leaves exactly
    // nothing.
    EXPECT_EQ(tight.remainingBudget(), 0);
    EXPECT_EQ(vaultError([&] { tight.stage(attemptOf({a})); }), FileVaultError::stagingFull);
    vault.collectRetiredStages();
    EXPECT_NO_THROW(tight.stage(attemptOf({a})));
}

TEST_F(StagingFixture, SourceChangedWhileCopiedIsRefusedAndCleanedUp) {
    SessionFile a = add("a", std::string(10000, 'a'));
    // The hook runs while the vault has the source open for copying, which is the moment the
    // change has to hit. It overwrites two bytes in place, so the length stays at 10000 and
    // comparing sizes alone would miss it.
    system->onClone = [&](int, int) {
        // Another program writes to the file while it is being copied.
        int fd = ::open((dir / "src/a").c_str(), O_WRONLY);
        ::pwrite(fd, "zz", 2, 0);
        ::close(fd);
        // Reports that cloning isn't possible here, so the vault goes on to copy the bytes. The
        // error expected below is the change, not the failed clone.
        return EOPNOTSUPP;
    };
    ShareAttempt attempt = attemptOf({a});
    EXPECT_EQ(vaultError([&] { vault.stage(attempt); }), FileVaultError::changedDuringCopy);
    EXPECT_FALSE(exists(root + "/" + attempt.id.toString()));
}

TEST_F(StagingFixture, FlaggedSourceIsByteCopiedOtherwiseCloned) {
    SessionFile a = add("a", "content");
    // Makes the clone succeed on file systems that can't share blocks too, so the count below
    // doesn't depend on where the test runs.
    system->onClone = copyingClone;
    vault.stage(attemptOf({a}));
    EXPECT_EQ(system->cloneCalls, 1);
    system->flags = 0x10; // immutable
    // The content must arrive all the same, so this staging has to take the byte copy.
    StagedBatch batch = vault.stage(attemptOf({a}));
    EXPECT_EQ(system->cloneCalls, 1) << "a flagged source is never cloned";
    EXPECT_EQ(readFile(pathOfUrl(batch.urls[0])), "content");
}

// The list is set on the root, since new folders and files below it would inherit it from there.
TEST_F(StagingFixture, CopyCarriesNoAccessControlList) {
    // A default ACL on the staging folder would hand every new copy an access ACL naming another
    // user (the mask keeps the folder owner-only).
    const unsigned char acl[] = {2, 0, 0, 0,                   // version
                                 1, 0, 7, 0, 0xff, 0xff, 0xff, 0xff, // user::rwx
                                 2, 0, 4, 0, 0xd2, 0x04, 0, 0,       // user:1234:r
                                 4, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, // group::---
                                 0x10, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, // mask::---
                                 0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}; // other::---
    if (::setxattr(root.c_str(), "system.posix_acl_default", acl, sizeof acl, 0) != 0)
        GTEST_SKIP() << "no ACL support here";
    SessionFile a = add("a", "x");
    StagedBatch batch = vault.stage(attemptOf({a}));
    char buffer[256];
    EXPECT_LT(::getxattr(pathOfUrl(batch.urls[0]).c_str(), "system.posix_acl_access", buffer, sizeof buffer), 0);
    // ENODATA says that the copy has no such list, which a failed query for another reason would
    // not show.
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(modeOf(pathOfUrl(batch.urls[0])), 0600u);
}

TEST_F(StagingFixture, RenamedSourceIsStagedUnderItsNewNameWithARenewedBookmark) {
    SessionFile a = add("old.txt", "moved");
    ::rename((dir / "src/old.txt").c_str(), (dir / "src/new.txt").c_str());
    // The attempt still carries the old URL and name; the new name comes from following the
    // bookmark.
    StagedBatch batch = vault.stage(attemptOf({a}));
    EXPECT_EQ(lastPathComponent(pathOfUrl(batch.urls[0])), "new.txt");
    ASSERT_TRUE(batch.refreshedBookmarks.contains(a.id));
    // The batch returns the new bookmark by file id and the caller has to store it. Put into a
    // copy of the session file, it resolves without being stale.
    SessionFile renewed = a;
    renewed.bookmark = batch.refreshedBookmarks[a.id];
    EXPECT_FALSE(vault.resolveSource(renewed).stale);
}

TEST_F(StagingFixture, OnlyCanonicalOwnerOnlyUuidFoldersAreStages) {
    // The same kind of id in lower case is not the form the vault writes, so the folder counts as
    // foreign.
    std::string lower = Uuid::random().toString();
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(c));
    // This folder is given its mode by a chmod as well, because the umask could take the group
    // bits away from mkdir and leave it looking like a real stage.
    std::string groupReadable = Uuid::random().toString();
    std::string fileLike = Uuid::random().toString();
    std::string real = Uuid::random().toString();
    ::mkdir((root + "/" + lower).c_str(), 0700);
    ::mkdir((root + "/" + groupReadable).c_str(), 0750);
    ::chmod((root + "/" + groupReadable).c_str(), 0750);
    writeFile(root + "/" + fileLike, "not a folder", 0600);
    ::mkdir((root + "/" + real).c_str(), 0700);
    writeFile(root + "/.copy.lock", "", 0600);
    auto stages = vault.listStages();
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].first.toString(), real);
    // Clearing with an empty set removes the one real stage. The four entries not recognised as
    // stages have to survive, since the vault must not delete what it didn't make.
    vault.removeStages({});
    EXPECT_FALSE(exists(root + "/" + real));
    for (const auto& kept : {lower, groupReadable, fileLike, std::string(".copy.lock")})
        EXPECT_TRUE(exists(root + "/" + kept)) << kept;
}

TEST_F(StagingFixture, SnapshotModes) {
    SessionFile exe = add("tool", "#!", 0755);
    SessionFile ro = add("ro", "r", 0444);
    // A snapshot stays at 0600 and only remembers the mode for a later export, while
    // exportSnapshot gives its file that mode at once.
    auto snapshot = vault.snapshot(exe);
    EXPECT_EQ(modeOf(pathOfUrl(snapshot->url())), 0600u);
    EXPECT_EQ(snapshot->exportMode(), 0700);
    auto exported = vault.exportSnapshot(exe);
    EXPECT_EQ(modeOf(pathOfUrl(exported->url())), 0700u);
    // Only the owner's bits are carried over, so 0444 becomes 0400 and the copy stays read-only.
    EXPECT_EQ(vault.exportSnapshot(ro)->exportMode(), 0400);
}

TEST_F(StagingFixture, ExportNeverReplacesAndLeavesNothingBehind) {
    SessionFile a = add("a.sh", "payload", 0755);
    auto snapshot = vault.snapshot(a);
    ::mkdir((dir / "out").c_str(), 0700);
    writeFile(dir / "out/taken", "mine");
    try {
        // The target exists, and the export has to fail with the system's own EEXIST instead of
        // writing over it. The content is checked afterwards to show it is untouched.
        snapshot->exportTo(url(dir / "out/taken"));
        FAIL();
    } catch (const PosixError& e) {
        EXPECT_EQ(e.code(), EEXIST);
    }
    EXPECT_EQ(readFile(dir / "out/taken"), "mine");
    snapshot->exportTo(url(dir / "out/fresh.sh"));
    EXPECT_EQ(readFile(dir / "out/fresh.sh"), "payload");
    // The export gets the remembered mode: 0755 at the source, 0700 here.
    EXPECT_EQ(modeOf(dir / "out/fresh.sh"), 0700u);
    std::size_t count = 0;
    if (DIR* d = ::opendir((dir / "out").c_str())) {
        while (dirent* e = ::readdir(d))
            count += e->d_name[0] != '.';
        ::closedir(d);
    }
    // The file that was there and the one successful export; the refused one added nothing.
    EXPECT_EQ(count, 2u);
    // Second pass over all entries, hidden ones included, which the count above leaves out. A
    // working file left by either export would show up by its name.
    DIR* d = ::opendir((dir / "out").c_str());
    while (dirent* e = ::readdir(d))
        EXPECT_EQ(std::string(e->d_name).find("brevold-export"), std::string::npos);
    ::closedir(d);
}

TEST_F(StagingFixture, ReleasingASnapshotRemovesItsStageUnlessTheRootIsUntrusted) {
    SessionFile a = add("a", "a");
    auto snapshot = vault.snapshot(a);
    std::string stage = root + "/" + snapshot->id().toString();
    ASSERT_TRUE(exists(stage));
    // Dropping the last reference deletes the folder right away, with no separate clean-up call.
    snapshot.reset();
    EXPECT_FALSE(exists(stage));

    snapshot = vault.snapshot(a);
    stage = root + "/" + snapshot->id().toString();
    ::chmod(root.c_str(), 0755);
    snapshot.reset();
    // Deleting happens only in a root that passes the check again at that moment, so here the
    // folder is left behind instead.
    EXPECT_TRUE(exists(stage)) << "a root that lost its owner-only mode is not trusted";
}

TEST_F(StagingFixture, CancelledWhileWaitingForTheCopyLock) {
    SessionFile a = add("a", "a");
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        vault.withCopyLock({}, [&] {
            holding = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    });
    // The staging below must not start before the other thread has the lock, or it would simply
    // succeed.
    while (!holding)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::stop_source stop;
    std::thread canceller([&] {
        // The delay gives the main thread time to get into the wait, so the stop request arrives
        // there and not before the call.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        stop.request_stop();
    });
    ShareAttempt attempt = attemptOf({a});
    // The lock is let go only after this line, so a wait that ignored the stop token would never
    // end.
    EXPECT_THROW(vault.stage(attempt, stop.get_token()), CancellationError);
    EXPECT_FALSE(exists(root + "/" + attempt.id.toString()));
    // Has to be set before the join, as the holder loops until it sees it.
    release = true;
    holder.join();
    canceller.join();
}

TEST_F(StagingFixture, TakingTheSameLockTwiceOnOneThreadFailsInsteadOfHanging) {
    // The inner call could only wait for its own thread, so it has to report an error at once.
    EXPECT_EQ(vaultError([&] { vault.withCopyLock({}, [&] { vault.withCopyLock({}, [] {}); }); }),
              FileVaultError::stagingUnavailable);
    // The two locks are separate, and the root lock may be taken while the copy lock is held.
    EXPECT_NO_THROW(vault.withCopyLock({}, [&] { vault.withRootLock([] {}); }));
}

TEST_F(StagingFixture, UntrustedRootIsRefused) {
    ::chmod(root.c_str(), 0750);
    SessionFile a = add("a", "a");
    // Read access for the group is already enough to refuse. Preparing the folder again gives the
    // same error and does not tighten the mode.
    EXPECT_EQ(vaultError([&] { vault.stage(attemptOf({a})); }), FileVaultError::stagingUnavailable);
    EXPECT_EQ(vaultError([&] { FileVault::prepareDirectory(root, false); }), FileVaultError::stagingUnavailable);
    EXPECT_EQ(modeOf(root), 0750u) << "never repaired";
}

TEST_F(StagingFixture, UnusableSourceNameIsUnsupported) {
    SessionFile a = add("a", "a");
    // The attempt's own file is fine. What fails is the dropped URL: it ends in a slash, so it has
    // no last component to name a copy after.
    DroppedSharePreparation drop{attemptOf({a}), std::make_shared<DropFileSelection>(
                                                     std::vector<QUrl>{url(dir / "src/")}, system)};
    EXPECT_EQ(vaultError([&] { vault.stage(drop); }), FileVaultError::unsupportedFile);
    EXPECT_FALSE(exists(root + "/" + drop.attempt.id.toString()));
}

} // namespace
} // namespace brevold
