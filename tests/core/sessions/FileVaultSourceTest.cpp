/*
 * Checks how FileVault accepts, identifies and finds again the source files of a session, using
 * real files in a temporary folder. The fixture gives the vault a ScriptedSystem, so a test can
 * replace one answer of the platform while the others still come from the real services. Many
 * tests first make a SessionFile, then rename, replace or remount beneath it and ask currentSize,
 * resolveSource or withVerifiedSource what became of it. The bookmark search, the mount table and
 * the UUID cache are tested on objects of their own, without the fixture.
 */
#include "core/sessions/FileVault.h"

#include "SessionsTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevold {
namespace {

using testing::TempDir;
using testing::url;
using testing::writeFile;

// The real services with single answers replaced.
class ScriptedSystem : public VaultSystem {
public:
    // A scripted value answers for whatever path is asked about. Left empty, the question goes to
    // the real file system.
    std::optional<ResourceValues> resourceValues(const std::string& path) const override {
        if (resources)
            return resources;
        return VaultSystem::resourceValues(path);
    }
    std::optional<Uuid> volumeUUID(int fd) const override {
        if (volume)
            return *volume;
        return VaultSystem::volumeUUID(fd);
    }
    std::optional<FileBookmark> makeBookmark(const std::string& path, bool scoped) const override {
        ++bookmarkCalls;
        if (noBookmarks)
            return std::nullopt;
        return VaultSystem::makeBookmark(path, scoped);
    }
    // The real service is not called here. A refused request is counted too, so `started` counts
    // requests, not grants.
    bool startAccess(const QUrl&) const override {
        ++started;
        return grantAccess;
    }
    void stopAccess(const QUrl&) const override { ++stopped; }

    std::optional<ResourceValues> resources;
    // Two levels: the outer optional says whether the answer is scripted, the inner one is the
    // answer. An outer value holding nullopt plays a volume whose UUID can't be read, while an
    // empty outer one asks the real system.
    std::optional<std::optional<Uuid>> volume;
    bool noBookmarks = false;
    bool grantAccess = false;
    // The counters are mutable because the overridden methods are const.
    mutable int bookmarkCalls = 0;
    mutable int started = 0;
    mutable int stopped = 0;
};

// The order of the members matters: the vault is built last from the folder and the system, and is
// destroyed first. The staging folder is only named here, not prepared, since these tests look at
// sources and copy nothing.
struct VaultFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ScriptedSystem> system = std::make_shared<ScriptedSystem>();
    FileVault vault{dir / "Staging", FileVault::kDefaultByteLimit, system};
};

// Both URLs carry the path of the same existing file, so only the host can decide. The remote one
// must be refused as unsupported, not looked up locally by its path.
TEST_F(VaultFixture, LocalhostInAnyCaseIsLocalAndOtherHostsAreNot) {
    writeFile(dir / "a.txt", "a");
    QUrl upper(QString::fromStdString("file://LOCALHOST" + dir.path() + "/a.txt"));
    EXPECT_NO_THROW(vault.makeSessionFile(upper, true));
    QUrl remote(QString::fromStdString("file://server" + dir.path() + "/a.txt"));
    try {
        vault.makeSessionFile(remote, true);
        // FAIL returns from the test, so a call that doesn't throw can't pass unnoticed.
        FAIL();
    } catch (const FileVaultException& e) {
        EXPECT_EQ(e.code(), FileVaultError::unsupportedFile);
    }
}

TEST_F(VaultFixture, SourceChecksGiveTheirErrors) {
    writeFile(dir / "plain.txt", "x");
    ::symlink((dir / "plain.txt").c_str(), (dir / "link.txt").c_str());
    ::mkdir((dir / "folder").c_str(), 0700);
    // A URL and the one error it must give. No row is a usable source.
    struct Case {
        QUrl url;
        FileVaultError expected;
    };
    // The link is refused although its target would be fine, so it is judged by itself and not
    // followed. A bare "?" or "#" with nothing behind it is enough to refuse a file that exists. A
    // slash after a regular file makes the path name nothing for the kernel, so that row is
    // unavailable, like the missing file, and not unsupported.
    std::vector<Case> cases = {
        {url(dir / "link.txt"), FileVaultError::unsupportedFile},
        {url(dir / "folder"), FileVaultError::unsupportedFile},
        {url(dir / "missing.txt"), FileVaultError::unavailable},
        {QUrl(QString::fromStdString("file://" + dir.path() + "/plain.txt?")), FileVaultError::unsupportedFile},
        {QUrl(QString::fromStdString("file://" + dir.path() + "/plain.txt#")), FileVaultError::unsupportedFile},
        {QUrl("https://example.invalid/plain.txt"), FileVaultError::unsupportedFile},
        {url(dir / "plain.txt/"), FileVaultError::unavailable},
        // An encoded NUL would cut the path short at the system call and name another file.
        {QUrl::fromEncoded(QByteArray::fromStdString("file://" + dir.path() + "/plain.txt%00.jpg")),
         FileVaultError::unsupportedFile},
        {QUrl::fromEncoded(QByteArray::fromStdString("file://" + dir.path() + "/folder%00/../plain.txt")),
         FileVaultError::unsupportedFile},
    };
    for (const auto& c : cases) {
        try {
            vault.makeSessionFile(c.url, true);
            // ADD_FAILURE records the failure and goes on, so one bad row doesn't hide the rows
            // after it. The URL in the message tells which row it was.
            ADD_FAILURE() << c.url.toString().toStdString();
        } catch (const FileVaultException& e) {
            EXPECT_EQ(e.code(), c.expected) << c.url.toString().toStdString();
        }
    }
    // The same holds for a source found again later (a stored URL or a resolved bookmark).
    try {
        vault.validateSource(QUrl::fromEncoded(QByteArray::fromStdString("file://" + dir.path() + "/plain.txt%00x")));
        ADD_FAILURE() << "an encoded NUL was accepted";
    } catch (const FileVaultException& e) {
        EXPECT_EQ(e.code(), FileVaultError::unsupportedFile);
    }
}

TEST_F(VaultFixture, UnreadableFileIsUnavailable) {
    ::chmod(dir.path().c_str(), 0755);
    // The folder was opened to other users just above, so an unprivileged user gets as far as the
    // file. What stops the read is then the file's own mode of 0000, not the folder around it.
    writeFile(dir / "secret.txt", "x", 0000);
    // The result is a number so that a child process can hand it back as its exit status: 0 for no
    // error, 1 for the expected one, 2 for another vault error. The child adds 3 for failing to
    // give up root.
    auto check = [&]() -> int {
        try {
            vault.makeSessionFile(url(dir / "secret.txt"), true);
            return 0;
        } catch (const FileVaultException& e) {
            return e.code() == FileVaultError::unavailable ? 1 : 2;
        }
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), 1);
        return;
    }
    // Root reads every file: ask as an unprivileged user instead.
    pid_t child = ::fork();
    if (child == 0) {
        // The group has to go first, because after setuid the process no longer has the right to
        // change it. The child leaves through _exit so that it doesn't run the fixture's
        // destructors or the rest of the test program a second time.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal has to
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(VaultFixture, ResourceChecksRunInOrder) {
    writeFile(dir / "f.txt", "x");
    using Status = ResourceValues::DownloadStatus;
    struct Case {
        ResourceValues values;
        // Empty means that the source is accepted.
        std::optional<FileVaultError> expected;
    };
    // The second and third rows differ only in the download status. Without one, the last two
    // flags decide and the file counts as not downloaded; with `downloaded` the same flags pass.
    // The last two rows show that a first field of false or unknown is refused as unsupported.
    std::vector<Case> cases = {
        {{true, Status::notDownloaded, false, true}, FileVaultError::cloudFileNotDownloaded},
        {{true, std::nullopt, true, false}, FileVaultError::cloudFileNotDownloaded},
        {{true, Status::downloaded, true, false}, std::nullopt},
        {{true, Status::current, std::nullopt, std::nullopt}, std::nullopt},
        {{false, std::nullopt, false, false}, FileVaultError::unsupportedFile},
        {{std::nullopt, std::nullopt, true, true}, FileVaultError::unsupportedFile},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The file on disk stays the same throughout; only the scripted values change from case to
        // case.
        system->resources = cases[i].values;
        try {
            vault.validateSource(url(dir / "f.txt"));
            EXPECT_FALSE(cases[i].expected) << "case " << i;
        } catch (const FileVaultException& e) {
            // The code is wrapped in an optional so that an error in a case that expects none is
            // reported as a mismatch, without reading an empty optional.
            EXPECT_EQ(std::optional(e.code()), cases[i].expected) << "case " << i;
        }
    }
}

TEST_F(VaultFixture, MadeFileCarriesIdentityAndBookmark) {
    writeFile(dir / "doc.pdf", "pdf");
    SessionFile file = vault.makeSessionFile(url(dir / "doc.pdf"), true);
    struct stat st {};
    ::stat((dir / "doc.pdf").c_str(), &st);
    EXPECT_EQ(file.identity.inode, st.st_ino);
    // The identity keeps the device number as a signed 64-bit value, hence the cast.
    EXPECT_EQ(file.identity.device, static_cast<std::int64_t>(st.st_dev));
    EXPECT_EQ(file.name, QStringLiteral("doc.pdf"));
    EXPECT_EQ(file.url, url(dir / "doc.pdf"));
    ASSERT_TRUE(file.bookmark);
    EXPECT_FALSE(file.bookmark->scoped);
    // The second argument asks for a bookmark. With false the file is made without one and is
    // known by its URL alone.
    EXPECT_FALSE(vault.makeSessionFile(url(dir / "doc.pdf"), false).bookmark);
    system->noBookmarks = true;
    EXPECT_FALSE(vault.makeSessionFile(url(dir / "doc.pdf"), true).bookmark) << "a failed bookmark is no error";
}

TEST_F(VaultFixture, DotDotAfterASymbolicLinkFollowsTheLink) {
    // dir/real/inner and dir/link -> real/inner: "link/../x" names real/x for the kernel, while a
    // lexical clean-up would name dir/x.
    ::mkdir((dir / "real").c_str(), 0700);
    ::mkdir((dir / "real/inner").c_str(), 0700);
    ::symlink((dir / "real/inner").c_str(), (dir / "link").c_str());
    // Both candidates exist, so picking the wrong one would succeed silently. The path and the
    // inode checked below tell which file was really opened.
    writeFile(dir / "real/x.txt", "kernel's file");
    writeFile(dir / "x.txt", "lexical file");
    SessionFile file = vault.makeSessionFile(url(dir / "link/../x.txt"), true);
    // The URL is rewritten to the path the kernel reached, with neither the link nor the ".." left
    // in it.
    EXPECT_EQ(pathOfUrl(file.url), dir / "real/x.txt");
    struct stat st {};
    ::stat((dir / "real/x.txt").c_str(), &st);
    EXPECT_EQ(file.identity.inode, st.st_ino);
}

TEST_F(VaultFixture, VerifiedSourceFindsMovesAndRefusesReplacements) {
    writeFile(dir / "a.txt", "hello");
    SessionFile file = vault.makeSessionFile(url(dir / "a.txt"), true);
    EXPECT_EQ(vault.currentSize(file), 5);
    EXPECT_EQ(vault.withVerifiedSource(file, [](const QUrl& u) { return pathOfUrl(u); }), dir / "a.txt");

    // Renamed in its folder: found again through the bookmark, which is then stale.
    ::rename((dir / "a.txt").c_str(), (dir / "b.txt").c_str());
    auto resolved = vault.resolveSource(file);
    EXPECT_EQ(pathOfUrl(resolved.url), dir / "b.txt");
    EXPECT_TRUE(resolved.stale);
    // The test has not stored the new URL in `file`, so currentSize has to find the renamed file
    // by itself.
    EXPECT_EQ(vault.currentSize(file), 5);

    // Replaced at its place by a save that writes a new file and renames it over the old one.
    writeFile(dir / "c.txt", "first");
    SessionFile saved = vault.makeSessionFile(url(dir / "c.txt"), true);
    // After the rename c.txt is a different inode under the same path. A check by path alone would
    // hand out content the user never chose.
    writeFile(dir / "tmp", "other content");
    ::rename((dir / "tmp").c_str(), (dir / "c.txt").c_str());
    // Both entry points must refuse: asking for the size, and running a callback on the verified
    // source.
    for (auto action : {0, 1}) {
        try {
            if (action == 0)
                vault.currentSize(saved);
            else
                vault.withVerifiedSource(saved, [](const QUrl&) { return 0; });
            ADD_FAILURE();
        } catch (const FileVaultException& e) {
            EXPECT_EQ(e.code(), FileVaultError::replacedFile);
        }
    }
}

// A file moved out of its first folder is found within bounds: under the first folder's ancestors
// up to the home folder, and in the folders of recently used files; elsewhere it is not.
TEST(BookmarkSearch, MovesToOtherFoldersOfTheVolume) {
    struct Row {
        const char* name;
        const char* first;  // under the temporary folder
        const char* moved;  // where it goes
        bool recent;        // the new folder is listed as recently used
        bool found;
    };
    // The rows mark the depth bound from both sides: Documents/work/2024/q1 is four folders below
    // home and is still searched, while 1/2/3/4/5/6/7 is seven and is not. The two "elsewhere/x"
    // rows that start in Downloads differ only in `recent`, so the list of recent files alone
    // makes the difference.
    const Row rows[] = {
        {"to a sibling folder", "home/Downloads/a.txt", "home/Documents/a.txt", false, true},
        {"deeper under home", "home/Downloads/a.txt", "home/Documents/work/2024/q1/a.txt", false, true},
        {"into a subfolder of its own", "home/Downloads/a.txt", "home/Downloads/sorted/a.txt", false, true},
        {"up to the home folder", "home/Downloads/inbox/a.txt", "home/a.txt", false, true},
        {"outside home, to a recently used folder", "home/Downloads/a.txt", "elsewhere/x/a.txt", true, true},
        {"outside home, not recently used", "home/Downloads/a.txt", "elsewhere/x/a.txt", false, false},
        {"into a hidden folder", "home/Downloads/a.txt", "home/.hidden/a.txt", false, false},
        {"too deep under home", "home/Downloads/a.txt", "home/1/2/3/4/5/6/7/a.txt", false, false},
        {"first added outside home, moved next to it", "elsewhere/x/a.txt", "elsewhere/y/a.txt", false, false},
    };
    const char* savedHome = std::getenv("HOME");
    const char* savedData = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the setenv calls below may invalidate what getenv returned.
    // Afterwards the pointers only tell whether the variable was set.
    const std::string homeBefore = savedHome ? savedHome : "";
    const std::string dataBefore = savedData ? savedData : "";
    // One object serves all rows although HOME changes with each, so the search has to read the
    // environment when it resolves, not when the object is built.
    VaultSystem system;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        // Makes the folder that holds `relative`, not `relative` itself.
        const auto make = [&](const std::string& relative) {
            std::string folder = parentPath(dir / relative);
            ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        };
        // The "x" only stands for a file name: what gets made is home/.local/share, where the list
        // of recent files is written later.
        make("home/.local/share/x");
        make(row.first);
        make(row.moved);
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
        writeFile(dir / row.first, "hello");
        // The bookmark has to be made while the file is still in its first folder. The rename
        // afterwards keeps the inode, so it remains the same file in another place.
        const auto bookmark = system.makeBookmark(dir / row.first, false);
        ASSERT_TRUE(bookmark);
        ASSERT_EQ(::rename((dir / row.first).c_str(), (dir / row.moved).c_str()), 0);
        // The list names another file in the new folder, never the moved one, so the search has to
        // take the folder from the entry and look inside it. The second entry points to a folder
        // that doesn't exist and must not disturb the search.
        writeFile(dir / "home/.local/share/recently-used.xbel",
                  std::string("<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n") +
                      (row.recent ? "<bookmark href=\"file://" + parentPath(dir / row.moved) + "/other%20file.txt\"/>\n" : "") +
                      "<bookmark href=\"file:///nonexistent/folder/z.txt\"/>\n</xbel>\n");
        const auto resolved = system.resolveBookmark(*bookmark);
        if (row.found) {
            ASSERT_TRUE(resolved);
            EXPECT_EQ(resolved->path, dir / row.moved);
        } else {
            // Finding nothing and finding some other path both pass. Only reaching the file beyond
            // the bounds is a failure.
            EXPECT_FALSE(resolved && resolved->path == dir / row.moved);
        }
    }
    // The environment belongs to the whole test process, so later tests must get it back. A
    // variable that was unset is unset again, since an empty one is not the same.
    if (savedHome)
        ::setenv("HOME", homeBefore.c_str(), 1);
    else
        ::unsetenv("HOME");
    if (savedData)
        ::setenv("XDG_DATA_HOME", dataBefore.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// Once the inode number is reused, device and inode match for both files and only the birth time
// tells them apart. "one" and "two" have the same length, so the size gives no hint either.
TEST_F(VaultFixture, ReCreatedFileWithTheSameInodeIsReplaced) {
    writeFile(dir / "r.txt", "one");
    SessionFile file = vault.makeSessionFile(url(dir / "r.txt"), false);
    if (!file.identity.birthTime)
        GTEST_SKIP() << "this file system keeps no birth time";
    // Linux hands the freed inode number to the next file; try until it does.
    bool reused = false;
    // Reuse is up to the file system, so the loop gives up after 50 tries and the test is then
    // skipped, not failed.
    for (int i = 0; i < 50 && !reused; ++i) {
        ::unlink((dir / "r.txt").c_str());
        writeFile(dir / "r.txt", "two");
        struct stat st {};
        ::stat((dir / "r.txt").c_str(), &st);
        reused = st.st_ino == file.identity.inode;
    }
    if (!reused)
        GTEST_SKIP() << "the inode number was not reused";
    try {
        vault.currentSize(file);
        FAIL() << "a new file under a reused inode number passed for the old one";
    } catch (const FileVaultException& e) {
        EXPECT_EQ(e.code(), FileVaultError::replacedFile);
    }
}

TEST_F(VaultFixture, VolumeUuidDecidesOverTheDeviceNumber) {
    writeFile(dir / "v.txt", "v");
    Uuid volume = Uuid::random();
    system->volume = std::optional<Uuid>(volume);
    // Made without a bookmark, so the checks below compare the identity of the file at its URL.
    SessionFile file = vault.makeSessionFile(url(dir / "v.txt"), false);
    ASSERT_EQ(file.volumeID, volume);
    file.identity.device += 1; // mounted again under another device number
    // The UUID still matches, so the changed device number is ignored and the one byte is
    // measured.
    EXPECT_EQ(vault.currentSize(file), 1);
    system->volume = std::optional<Uuid>(Uuid::random());
    EXPECT_THROW(vault.currentSize(file), FileVaultException);
    // The inner optional is spelled out because assigning a bare nullopt would clear the outer one
    // and bring the real lookup back.
    system->volume = std::optional<Uuid>(std::nullopt); // unreadable: the device number must match
    EXPECT_THROW(vault.currentSize(file), FileVaultException);
    file.identity.device -= 1;
    // With the UUID unreadable, the restored device number is enough again.
    EXPECT_EQ(vault.currentSize(file), 1);
}

TEST(VaultSystemMounts, NetworkAndFuseMountsAreNotLocal) {
    TempDir dir;
    writeFile(dir / "f.txt", "f");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "f.txt").c_str(), &st), 0);
    // The mount table names a device as "major:minor", so the made-up line has to carry the
    // numbers of the real file's device to be matched with it.
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    struct Case {
        std::string type;
        std::string source;
        bool local;
    };
    // A type of plain "fuse" or an unlisted helper counts as remote, even though the path looks
    // local. The two FUSE types that pass, fuseblk and fuse.ntfs-3g, are backed by a disk.
    const std::vector<Case> cases = {
        {"fuse.sshfs", "me@server:/data", false},
        {"fuse.rclone", "drive:", false},
        {"fuse.gvfsd-fuse", "gvfsd-fuse", false},
        {"fuse", "remote", false},
        {"nfs4", "server:/export", false},
        {"cifs", "//server/share", false},
        {"fuseblk", "/dev/sdb1", true},
        {"fuse.ntfs-3g", "/dev/sdc1", true},
        {"ext4", "/dev/vda1", true},
    };
    for (const auto& c : cases) {
        // Another mount first, then ours with an optional field, as the kernel writes them.
        const std::string table = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                                  "97 29 " + device + " / " + dir.path() + " rw,relatime shared:1 - " + c.type + " " +
                                  c.source + " rw,user_id=0\n";
        // The table is captured by value, so the system keeps its own copy for as long as it
        // lives.
        auto system = std::make_shared<VaultSystem>([table] { return table; });
        FileVault vault(dir / "Staging", FileVault::kDefaultByteLimit, system);
        std::optional<FileVaultError> error;
        try {
            vault.makeSessionFile(url(dir / "f.txt"), false);
        } catch (const FileVaultException& e) {
            error = e.code();
        }
        EXPECT_EQ(error, c.local ? std::nullopt : std::optional(FileVaultError::unsupportedFile)) << c.type;
    }
    // A device the table does not list is taken as local (unknown passes).
    auto unlisted = std::make_shared<VaultSystem>([] { return std::string("22 1 0:21 / /proc rw - proc proc rw\n"); });
    EXPECT_NO_THROW(FileVault(dir / "Staging", FileVault::kDefaultByteLimit, unlisted)
                        .makeSessionFile(url(dir / "f.txt"), false));
}

TEST(VolumeUuidCache, AVolumeMountedAgainIsReadAgain) {
    int lookups = 0;
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    std::optional<Uuid> mounted = first;
    // The lookup reads `mounted` by reference, so changing that variable plays the part of another
    // volume being plugged in. No real device is touched.
    VolumeUuidCache cache([&](dev_t) {
        ++lookups;
        return mounted;
    });
    const dev_t stick = makedev(8, 17);
    EXPECT_EQ(cache.uuid(stick, 40), first);
    // Another stick takes the same device number once the first is unmounted.
    mounted = second;
    EXPECT_EQ(cache.uuid(stick, 40), first) << "the same mount is answered from the cache";
    EXPECT_EQ(lookups, 1);
    // The second argument stands for the mount. A new number for a known device makes the cached
    // UUID void, so the lookup runs again.
    EXPECT_EQ(cache.uuid(stick, 41), second);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(cache.uuid(makedev(8, 33), 41), second) << "each device has its own entry";
    EXPECT_EQ(lookups, 3);
    // A volume without a UUID is remembered as such, until it is mounted again.
    mounted = std::nullopt;
    // This is the fourth lookup, and its empty answer is kept. The next call with 42 gets it back
    // although a UUID could be read by then, so the count stays at 4.
    EXPECT_EQ(cache.uuid(stick, 42), std::nullopt);
    mounted = first;
    EXPECT_EQ(cache.uuid(stick, 42), std::nullopt);
    EXPECT_EQ(lookups, 4);
    EXPECT_EQ(cache.uuid(stick, 43), first);
}

TEST_F(VaultFixture, RealVolumeUuidIsStableForOneFile) {
    writeFile(dir / "u", "u");
    UniqueFd fd(::open((dir / "u").c_str(), O_RDONLY | O_CLOEXEC));
    const VaultSystem real;
    // Two empty answers are equal as well, so this also passes on a file system without a UUID.
    EXPECT_EQ(real.volumeUUID(fd.get()), real.volumeUUID(fd.get()));
}

TEST_F(VaultFixture, EmptyFileHasSizeZeroAndFileWithoutBookmarkUsesItsUrl) {
    writeFile(dir / "empty", "");
    SessionFile file = vault.makeSessionFile(url(dir / "empty"), false);
    EXPECT_EQ(vault.currentSize(file), 0);
    ::rename((dir / "empty").c_str(), (dir / "moved").c_str());
    // Without a bookmark there is nothing to follow the rename with, so the old URL leads nowhere.
    EXPECT_THROW(vault.currentSize(file), FileVaultException);
}

TEST_F(VaultFixture, BadBookmarkDataIsUnavailable) {
    writeFile(dir / "b", "b");
    SessionFile file = vault.makeSessionFile(url(dir / "b"), true);
    // The file still lies at its URL, but a bookmark that can't be read is an error and not a
    // reason to fall back to that URL.
    file.bookmark->data = "garbage";
    try {
        vault.resolveSource(file);
        FAIL();
    } catch (const FileVaultException& e) {
        EXPECT_EQ(e.code(), FileVaultError::unavailable);
    }
}

TEST_F(VaultFixture, DropSelectionStopsExactlyWhatItStarted) {
    system->grantAccess = true;
    {
        // The inner scope ends the selection's life before the counters are read, because access
        // is given back in its destructor. The web URL stays in the list but is never asked for
        // access, so a single start is matched by a single stop.
        DropFileSelection selection({url(dir / "a"), QUrl("https://example.invalid/b")}, system);
        EXPECT_EQ(selection.urls().size(), 2u);
        EXPECT_EQ(selection.scopedURLs(), std::vector<QUrl>{url(dir / "a")});
    }
    EXPECT_EQ(system->started, 1);
    EXPECT_EQ(system->stopped, 1);
}

} // namespace
} // namespace brevold
