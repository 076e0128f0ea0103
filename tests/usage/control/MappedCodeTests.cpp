// The agent's judgement of what a process has mapped as code, on real processes: a child of this
// test maps what each case gives it and waits, and the judge reads its /proc folder.
#include "usage/control/AgentChannel.h"
#include "usage/control/MappedCode.h"
#include "usage/control/UniqueFd.h"

#include "platform/codesign/SealedCopy.h"

#include "tests/usage/agent/RootsOwnFuse.h"
#include "tests/usage/control/MountVariants.h"
#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>

namespace brevold::UsageAgent {
void PrintTo(const CodeRefusal& refusal, std::ostream* out) {
    static const char* const reasons[] = {"replaced", "foreign", "unreadable"};
    *out << reasons[static_cast<int>(refusal.reason)] << " " << refusal.path;
}
} // namespace brevold::UsageAgent

using namespace brevold;
using namespace brevold::usage_test;
using brevold::UsageAgent::CodeRefusal;
using brevold::UsageAgent::CodeRules;
using brevold::UsageAgent::Mapping;
using brevold::UsageAgent::MappedObjectFault;

namespace {

TEST(MappedCode, ReadsTheKernelsLines) {
    const auto mappings = UsageAgent::parseMappings(
        "55a244d93000-55a244d97000 r-xp 00003000 fe:00 10977514                   /usr/bin/gst-launch-1.0\n"
        "7f927125b000-7f927126b000 r-xs 00000000 fe:00 10952861                   /run/user/1000/orcexec.2b3Pfe (deleted)\n"
        "7f9271b6a000-7f9271b6c000 rw-p 00000000 00:00 0 \n"
        "7f9271b6a000-7f9271b6c000 r-xp 00000000 00:00 0                          [vdso]\n"
        "7f0000000000-7f0000001000 r-xp 00000000 00:01 2049                       /memfd:brevold-pdf (deleted)\n"
        "7f0000001000-7f0000002000 r--p 00000000 103:0a 7                         /home/u/a b/lib.so\n");
    ASSERT_TRUE(mappings);
    const std::vector<Mapping> expected{
        {0x55a244d93000, 0x55a244d97000, true, 0xfe, 0, 10977514, "/usr/bin/gst-launch-1.0", false},
        {0x7f927125b000, 0x7f927126b000, true, 0xfe, 0, 10952861, "/run/user/1000/orcexec.2b3Pfe", true},
        {0x7f9271b6a000, 0x7f9271b6c000, false, 0, 0, 0, "", false},
        {0x7f9271b6a000, 0x7f9271b6c000, true, 0, 0, 0, "[vdso]", false},
        {0x7f0000000000, 0x7f0000001000, true, 0, 1, 2049, "/memfd:brevold-pdf", true},
        {0x7f0000001000, 0x7f0000002000, false, 0x103, 0x0a, 7, "/home/u/a b/lib.so", false},
    };
    EXPECT_EQ(*mappings, expected);
    for (const char* bad : {"7f-7e r-x 0 fe:00 1 /x\n", "zz-7f r-xp 0 fe:00 1 /x\n", "7f-8f r-xp 0 fe00 1 /x\n",
                            "7f-8f r-xp 0 fe:00 x /x\n", "7f-8f\n"})
        EXPECT_FALSE(UsageAgent::parseMappings(bad)) << bad;
}

// A child that runs `map` (async-signal-safe calls only), says so on a pipe and waits until its
// input ends.
struct Mapped {
    pid_t pid = -1;
    int lifeline = -1;
};

Mapped mapInChild(const std::function<bool()>& map) {
    int ready[2], life[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(life, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(life[1]);
        const char answer = map() ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        char c;
        while (::read(life[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(life[0]);
    char answer = 0;
    const bool mapped = pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
    if (!mapped) {
        ::close(life[1]);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        return {};
    }
    return {pid, life[1]};
}

void endChild(Mapped& child) {
    ::close(child.lifeline);
    ::waitpid(child.pid, nullptr, 0);
}

std::optional<CodeRefusal> judge(pid_t pid, const CodeRules& rules) {
    UniqueFd folder(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return CodeRefusal{CodeRefusal::Reason::unreadable, "no /proc folder"};
    return UsageAgent::refusedMappedCode(folder.get(), rules);
}

bool mapCode(int fd) {
    return fd >= 0 && ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0) != MAP_FAILED;
}

// Every executable mapping is the program's, root's, anonymous or one of the app's sealed and
// signed plugin copies; anything else is refused and named. "roots/" stands for a folder root
// alone writes here; the rest of the test's folder for one the user writes.
TEST(MappedCode, JudgesEveryExecutableMapping) {
    TempDir dir;
    const auto roots = dir / "roots";
    std::filesystem::create_directories(roots);
    CodeRules rules = CodeRules::standard();
    const CodeRules standard = rules;
    rules.trustedFile = [&](const std::string& file) {
        if (file.starts_with(roots.string() + "/"))
            return true;
        if (file.starts_with(dir.path().string() + "/"))
            return false;
        struct stat st {};
        return ::lstat(file.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 022) == 0 &&
               UsageAgent::isTrustedLibraryFolder(std::filesystem::path(file).parent_path().string());
    };
    const std::string code(8192, '\xC3');  // a page or two of "ret"
    writeFile(dir / "foreign.so", code);
    writeFile(roots / "lib.so", code);
    writeFile(roots / "updated.so", code);
    writeFile(dir / "removed.so", code);
    writeFile(dir / "plugin.so", code);
    signAs(dir / "plugin.so", rules.pluginIdentifierPrefix + "pdf");
    writeFile(dir / "unsigned.so", code);

    const auto open = [](const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); };
    UniqueFd foreign(open(dir / "foreign.so")), rootsLib(open(roots / "lib.so")), updated(open(roots / "updated.so")),
        removed(open(dir / "removed.so")), pluginFile(open(dir / "plugin.so")), unsignedFile(open(dir / "unsigned.so"));
    UniqueFd pluginCopy(codesign::sealedCopy(pluginFile.get(), "brevold-pdf"));
    UniqueFd misnamedCopy(codesign::sealedCopy(pluginFile.get(), "brevold-heif"));
    UniqueFd unsignedCopy(codesign::sealedCopy(unsignedFile.get(), "brevold-pdf"));
    UniqueFd unsealed(::memfd_create("brevold-pdf", MFD_CLOEXEC));
    ASSERT_GE(unsealed.get(), 0);
    ASSERT_EQ(::write(unsealed.get(), code.data(), code.size()), static_cast<ssize_t>(code.size()));
    UniqueFd unsealedSigned(::memfd_create("brevold-pdf", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    {
        const std::string signedBytes = readFile(dir / "plugin.so");
        ASSERT_EQ(::write(unsealedSigned.get(), signedBytes.data(), signedBytes.size()), static_cast<ssize_t>(signedBytes.size()));
    }
    ASSERT_GE(pluginCopy.get(), 0);
    ASSERT_GE(misnamedCopy.get(), 0);
    ASSERT_GE(unsignedCopy.get(), 0);

    using Reason = CodeRefusal::Reason;
    const int foreignFd = foreign.get(), rootsFd = rootsLib.get(), updatedFd = updated.get(), removedFd = removed.get(),
              copyFd = pluginCopy.get(), misnamedFd = misnamedCopy.get(), unsignedFd = unsignedCopy.get(),
              unsealedFd = unsealed.get(), unsealedSignedFd = unsealedSigned.get();
    const std::string removedPath = (dir / "removed.so").string(), updatedPath = (roots / "updated.so").string();
    struct Case {
        const char* name;
        std::function<bool()> map;
        std::function<void()> after;  // in this process, once the child has mapped
        std::optional<CodeRefusal> refusal;
    } cases[] = {
        {"the program alone", [] { return true; }, {}, std::nullopt},
        {"anonymous code",
         [] { return ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED; },
         {}, std::nullopt},
        {"shared anonymous code",
         [] { return ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_SHARED | MAP_ANONYMOUS, -1, 0) != MAP_FAILED; }, {},
         std::nullopt},
        {"a file of a folder the user writes", [=] { return mapCode(foreignFd); }, {},
         CodeRefusal{Reason::foreign, (dir / "foreign.so").string()}},
        {"such a file mapped as data", [=] { return ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, foreignFd, 0) != MAP_FAILED; },
         {}, std::nullopt},
        {"such a file mapped as data and made code later",
         [=] {
             void* at = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, foreignFd, 0);
             return at != MAP_FAILED && ::mprotect(at, 4096, PROT_READ | PROT_EXEC) == 0;
         },
         {}, CodeRefusal{Reason::foreign, (dir / "foreign.so").string()}},
        {"a file of root's", [=] { return mapCode(rootsFd); }, {}, std::nullopt},
        {"a file of root's replaced since", [=] { return mapCode(updatedFd); },
         [=] {
             writeFile(updatedPath + ".new", "new");
             std::filesystem::rename(updatedPath + ".new", updatedPath);
         },
         CodeRefusal{Reason::replaced, updatedPath}},
        {"a removed file of the user's", [=] { return mapCode(removedFd); }, [=] { std::filesystem::remove(removedPath); },
         CodeRefusal{Reason::foreign, removedPath}},
        {"the app's sealed plugin copy", [=] { return mapCode(copyFd); }, {}, std::nullopt},
        {"the sealed copy closed once mapped", [=] { return mapCode(copyFd) && ::close(copyFd) == 0; }, {},
         CodeRefusal{Reason::foreign, "/memfd:brevold-pdf"}},
        {"a sealed copy signed as another plugin", [=] { return mapCode(misnamedFd); }, {},
         CodeRefusal{Reason::foreign, "/memfd:brevold-heif"}},
        {"a sealed copy without a signature", [=] { return mapCode(unsignedFd); }, {},
         CodeRefusal{Reason::foreign, "/memfd:brevold-pdf"}},
        {"an unsealed memory file", [=] { return mapCode(unsealedFd); }, {},
         CodeRefusal{Reason::foreign, "/memfd:brevold-pdf"}},
        {"an unsealed memory file with a signed plugin", [=] { return mapCode(unsealedSignedFd); }, {},
         CodeRefusal{Reason::foreign, "/memfd:brevold-pdf"}},
        // Its name ends in " (deleted)" and "/" is root's, but no system update made it: the
        // kernel keeps it on a device of its own that holds no files.
        {"code in System V shared memory",
         [] {
             const int id = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
             const bool mapped = id >= 0 && ::shmat(id, nullptr, SHM_EXEC | SHM_RDONLY) != reinterpret_cast<void*>(-1);
             if (id >= 0)
                 ::shmctl(id, IPC_RMID, nullptr);
             return mapped;
         },
         {}, CodeRefusal{Reason::foreign, "/SYSV00000000"}},
    };
    // Judged as the agent judges (by each name, which must lead to the very file mapped), and also
    // through each mapping's own file where this test may open it (run as root).
    for (const bool throughMapFiles : {false, true}) {
        rules.throughMapFiles = throughMapFiles;
        for (const Case& c : cases) {
            if (c.after && throughMapFiles)
                continue;  // the file it changes is gone
            Mapped child = mapInChild(c.map);
            ASSERT_GT(child.pid, 0) << c.name;
            if (c.after)
                c.after();
            EXPECT_EQ(judge(child.pid, rules), c.refusal) << c.name << (throughMapFiles ? ", through map_files" : "");
            endChild(child);
        }
    }

    // A file of root's on a mount whose owners the kernel keeps passes; on FUSE, a mount a user
    // made or a loop image the user can write, its owner and mode are its maker's word and it is
    // foreign, also once removed (never "replaced": its folder's owner is that word too). The
    // first such mapping is named: where the test's folder shares its mount with the system's
    // libraries, one of those.
    const auto mountId = usage_test::mountIdOf(dir.path().string());
    const auto foreignThere = [&](const std::optional<CodeRefusal>& refusal, const std::string& file) {
        return refusal && refusal->reason == Reason::foreign &&
               (refusal->path == file || usage_test::mountIdOf(refusal->path) == mountId);
    };
    const std::string laterPath = (roots / "later.so").string();
    for (const auto& kind : usage_test::mountKinds()) {
        CodeRules on = rules;
        on.mounts = usage_test::mountsWith(dir.path().string(), kind.change,
                                           [&](const std::string&, const UsageAgent::MountTable&) { return kind.loopImageIsRoots; });
        ASSERT_TRUE(on.mounts) << kind.name;
        Mapped child = mapInChild([=] { return mapCode(rootsFd); });
        ASSERT_GT(child.pid, 0) << kind.name;
        const auto refusal = judge(child.pid, on);
        if (kind.keepsOwners)
            EXPECT_EQ(refusal, std::nullopt) << kind.name;
        else
            EXPECT_TRUE(foreignThere(refusal, (roots / "lib.so").string())) << kind.name << ": " << ::testing::PrintToString(refusal);
        endChild(child);

        writeFile(laterPath, code);
        UniqueFd later(open(laterPath));
        const int laterFd = later.get();
        Mapped replaced = mapInChild([=] { return mapCode(laterFd); });
        ASSERT_GT(replaced.pid, 0) << kind.name;
        std::filesystem::remove(laterPath);
        const auto removed = judge(replaced.pid, on);
        if (kind.keepsOwners)
            EXPECT_EQ(removed, (CodeRefusal{Reason::replaced, laterPath})) << kind.name << ", removed";
        else
            EXPECT_TRUE(foreignThere(removed, laterPath)) << kind.name << ", removed: " << ::testing::PrintToString(removed);
        endChild(replaced);
    }

    // The product's rules: the test's program and the system's libraries pass, a file under the
    // temporary folder (which everyone writes) does not.
    Mapped plain = mapInChild([] { return true; });
    ASSERT_GT(plain.pid, 0);
    EXPECT_EQ(judge(plain.pid, standard), std::nullopt);
    endChild(plain);
    Mapped attacked = mapInChild([=] { return mapCode(foreignFd); });
    ASSERT_GT(attacked.pid, 0);
    EXPECT_EQ(judge(attacked.pid, standard), (CodeRefusal{Reason::foreign, (dir / "foreign.so").string()}));
    endChild(attacked);
}

// The object behind a mapping, judged by its name alone (as the agent, which may not open a
// mapping's own file, judges it): the name must lead to the very file mapped, by device and
// inode, on one of the table's mounts whose owners the kernel keeps. Anything else, and any name
// that cannot be followed and compared, is refused.
TEST(MappedCode, TakesANameOnlyForTheVeryFileMapped) {
    TempDir dir;
    writeFile(dir / "lib.so", std::string(4096, '\xC3'));
    writeFile(dir / "other.so", std::string(4096, '\xC3'));
    std::filesystem::create_symlink("lib.so", dir / "link.so");
    struct stat file {}, other {};
    ASSERT_EQ(::stat((dir / "lib.so").c_str(), &file), 0);
    ASSERT_EQ(::stat((dir / "other.so").c_str(), &other), 0);
    const Mapping genuine{0x1000, 0x2000, true, ::major(file.st_dev), ::minor(file.st_dev), file.st_ino, (dir / "lib.so").string(),
                          false};
    const auto current = UsageAgent::MountTable::current();
    ASSERT_TRUE(current);
    const auto with = [&](const std::function<void(Mapping&)>& change) {
        Mapping mapping = genuine;
        change(mapping);
        return mapping;
    };
    struct Case {
        const char* name;
        Mapping mapping;
        std::optional<MappedObjectFault> fault;
    } cases[] = {
        {"the file mapped", genuine, std::nullopt},
        {"another file of the same device", with([&](Mapping& m) { m.inode = other.st_ino; }), MappedObjectFault::otherObject},
        {"the inode of another device", with([](Mapping& m) { m.deviceMinor += 1; }), MappedObjectFault::otherObject},
        {"a file of another mount namespace, as the kernel lists it",
         with([](Mapping& m) {
             m.deviceMajor = 0;
             m.deviceMinor = 0x29;
             m.inode = 2;
         }),
         MappedObjectFault::otherObject},
        {"a name that leads nowhere", with([&](Mapping& m) { m.path = (dir / "gone.so").string(); }), MappedObjectFault::unopenable},
        {"a relative name", with([](Mapping& m) { m.path = "lib.so"; }), MappedObjectFault::unopenable},
        {"a name that is a link to the file", with([&](Mapping& m) { m.path = (dir / "link.so").string(); }),
         MappedObjectFault::unopenable},
        {"a folder's name", with([&](Mapping& m) { m.path = dir.path().string(); }), MappedObjectFault::unopenable},
        {"a removed file", with([](Mapping& m) { m.deleted = true; }), MappedObjectFault::unopenable},
        {"no file", with([](Mapping& m) { m.inode = 0; }), MappedObjectFault::unopenable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsageAgent::mappedObject(c.mapping, -1, *current).fault, c.fault) << c.name;
    const auto object = UsageAgent::mappedObject(genuine, -1, *current);
    struct stat held {};
    ASSERT_EQ(::fstat(object.file.get(), &held), 0);
    EXPECT_EQ(held.st_ino, file.st_ino) << "the descriptor is not of the file mapped";

    // The very file, on a mount the table lists as one whose owners the kernel does not keep, or
    // not at all (a mount of another namespace, or one detached since).
    for (const auto& kind : usage_test::mountKinds()) {
        const auto mounts = usage_test::mountsWith(dir.path().string(), kind.change,
                                                   [&](const std::string&, const UsageAgent::MountTable&) { return kind.loopImageIsRoots; });
        ASSERT_TRUE(mounts) << kind.name;
        EXPECT_EQ(UsageAgent::mappedObject(genuine, -1, *mounts).fault,
                  kind.keepsOwners ? std::nullopt : std::optional(MappedObjectFault::untrustedMount))
            << kind.name;
    }
    const auto elsewhere = usage_test::mountsWith(dir.path().string(), [](UsageAgent::MountEntry& e) { e.id = ~std::uint64_t{0}; });
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(UsageAgent::mappedObject(genuine, -1, *elsewhere).fault, MappedObjectFault::untrustedMount);
}

// The program a process runs is the user's to place, but on a mount whose owners the kernel
// keeps and which is one of this process's: elsewhere its files may read one way to the kernel
// that executes them and another to whoever checks them. Refused under the program's own name.
TEST(MappedCode, TheProgramsMountIsJudgedToo) {
    const std::string program = usage_test::testBinaryPath().string();
    for (const bool throughMapFiles : {false, true}) {
        for (const auto& kind : usage_test::mountKinds()) {
            CodeRules rules = CodeRules::standard();
            rules.throughMapFiles = throughMapFiles;
            rules.mounts = usage_test::mountsWith(program, kind.change,
                                                  [&](const std::string&, const UsageAgent::MountTable&) { return kind.loopImageIsRoots; });
            ASSERT_TRUE(rules.mounts) << kind.name;
            Mapped child = mapInChild([] { return true; });
            ASSERT_GT(child.pid, 0);
            const auto refusal = judge(child.pid, rules);
            if (kind.keepsOwners)
                EXPECT_EQ(refusal, std::nullopt) << kind.name;
            else
                EXPECT_EQ(refusal, (CodeRefusal{CodeRefusal::Reason::foreign, program})) << kind.name;
            endChild(child);
        }
        CodeRules rules = CodeRules::standard();
        rules.throughMapFiles = throughMapFiles;
        rules.mounts = usage_test::mountsWith(program, [](UsageAgent::MountEntry& e) { e.id = ~std::uint64_t{0}; });
        ASSERT_TRUE(rules.mounts);
        Mapped child = mapInChild([] { return true; });
        ASSERT_GT(child.pid, 0);
        EXPECT_EQ(judge(child.pid, rules), (CodeRefusal{CodeRefusal::Reason::foreign, program})) << "a mount of another namespace";
        endChild(child);
    }
    // The descriptor handed on for the signature is the program's own file, open for reading.
    Mapped child = mapInChild([] { return true; });
    ASSERT_GT(child.pid, 0);
    UniqueFd folder(::open(("/proc/" + std::to_string(child.pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto judgement = UsageAgent::judgeMappedCode(folder.get());
    EXPECT_EQ(judgement.refusal, std::nullopt);
    struct stat held {}, named {};
    ASSERT_EQ(::fstat(judgement.program.get(), &held), 0);
    ASSERT_EQ(::stat(program.c_str(), &named), 0);
    EXPECT_TRUE(held.st_dev == named.st_dev && held.st_ino == named.st_ino);
    char byte;
    EXPECT_EQ(::pread(judgement.program.get(), &byte, 1, 0), 1);
    endChild(child);
}

// A process that binds a file of its own over the path of a file of root's in a mount namespace
// of its own, and maps both the real file and its own: /proc/<pid>/maps lists both under the one
// path, which here leads to the real file. Refused, by the names alone and through the mappings'
// own files; the real file alone still passes.
TEST(MappedCode, AFileOfAnotherMountNamespaceDoesNotPassUnderARootFilesName) {
    TempDir dir;
    const auto roots = dir / "roots";
    const auto own = dir / "own";
    std::filesystem::create_directories(roots);
    std::filesystem::create_directories(own);
    const std::string code(8192, '\xC3');
    writeFile(roots / "lib.so", code);
    CodeRules rules = CodeRules::standard();
    rules.trustedFile = [&](const std::string& file) {
        if (file.starts_with(dir.path().string() + "/"))
            return file.starts_with(roots.string() + "/");
        struct stat st {};
        return ::lstat(file.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 022) == 0 &&
               UsageAgent::isTrustedLibraryFolder(std::filesystem::path(file).parent_path().string());
    };
    UniqueFd real(::open((roots / "lib.so").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(real.get(), 0);

    // Everything the child needs, made before it starts (it may only make system calls).
    const bool asRoot = ::geteuid() == 0;
    const std::string uidMap = "0 " + std::to_string(::geteuid()) + " 1\n", gidMap = "0 " + std::to_string(::getegid()) + " 1\n";
    const std::string ownDir = own.string(), ownFile = (own / "lib.so").string(), target = (roots / "lib.so").string();
    const int realFd = real.get();
    const auto writeAll = [](const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0)
            ::close(fd);
        return done;
    };
    const auto bindOwnFileOverRoots = [&, writeAll]() {
        if (asRoot ? ::unshare(CLONE_NEWNS) != 0
                   : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeAll("/proc/self/setgroups", "deny") ||
                         !writeAll("/proc/self/uid_map", uidMap) || !writeAll("/proc/self/gid_map", gidMap))
            return false;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", ownDir.c_str(), "tmpfs", 0, nullptr) != 0)
            return false;
        const int fd = ::open(ownFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0755);
        if (fd < 0 || ::write(fd, code.data(), code.size()) != static_cast<ssize_t>(code.size()))
            return false;
        ::close(fd);
        return ::mount(ownFile.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    {
        Mapped probe = mapInChild(bindOwnFileOverRoots);
        if (probe.pid <= 0)
            GTEST_SKIP() << "no mount namespace of a process's own can be made here (unprivileged user namespaces are off)";
        endChild(probe);
    }
    for (const bool throughMapFiles : {false, true}) {
        rules.throughMapFiles = throughMapFiles;
        const std::string how = throughMapFiles ? ", through map_files" : ", by name";
        Mapped realOnly = mapInChild([=] { return mapCode(realFd); });
        ASSERT_GT(realOnly.pid, 0);
        EXPECT_EQ(judge(realOnly.pid, rules), std::nullopt) << "the real file" << how;
        endChild(realOnly);
        for (const bool realFirst : {true, false}) {
            Mapped both = mapInChild([=] {
                if (realFirst && !mapCode(realFd))
                    return false;
                if (!bindOwnFileOverRoots())
                    return false;
                const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
                return mapCode(fd) && (realFirst || mapCode(realFd));
            });
            ASSERT_GT(both.pid, 0);
            // The kernel lists the namespace's file under the root file's path.
            std::string maps;
            {
                UniqueFd folder(::open(("/proc/" + std::to_string(both.pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                ASSERT_TRUE(UsageAgent::readProcFile(folder.get(), "maps", maps, 16u << 20));
            }
            const auto mappings = UsageAgent::parseMappings(maps);
            ASSERT_TRUE(mappings);
            int listed = 0;
            for (const Mapping& mapping : *mappings)
                listed += mapping.executable && mapping.path == target;
            EXPECT_EQ(listed, 2) << maps;
            EXPECT_EQ(judge(both.pid, rules), (CodeRefusal{CodeRefusal::Reason::foreign, target}))
                << (realFirst ? "the real file mapped first" : "the namespace's file mapped first") << how;
            endChild(both);
        }
    }
}

// A library on a FUSE mount, mapped, and the mount then detached: the kernel prints the path as it
// lies inside the detached mount, which a daemon can lay out as root's own folders ("/lib/<a root
// file's name>"). That name leads here to root's file, not to the one mapped. Needs root to mount.
TEST(MappedCode, AFileOfADetachedMountDoesNotPassUnderARootFilesName) {
    const std::string rootsFile = "os-release";  // a file of root's in /usr/lib, reached as /lib/os-release
    struct stat st {};
    if (::stat(("/lib/" + rootsFile).c_str(), &st) != 0 || st.st_uid != 0 || !S_ISREG(st.st_mode))
        GTEST_SKIP() << "no /lib/" << rootsFile << " of root's here";
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: a FUSE mount cannot be made here";
    TempDir dir;
    const auto mountPoint = dir / "fuse";
    std::filesystem::create_directories(mountPoint);
    std::string why;
    auto fuse = usage_test::RootsOwnFuse::mount(mountPoint, 0, 0, {{rootsFile, std::string(8192, '\xC3')}}, why);
    if (!fuse)
        GTEST_SKIP() << "no FUSE mount can be made here: " << why;
    UniqueFd library(::open((mountPoint / "lib" / rootsFile).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(library.get(), 0);
    const int libraryFd = library.get();
    for (const bool throughMapFiles : {false, true}) {
        CodeRules rules = CodeRules::standard();
        rules.throughMapFiles = throughMapFiles;
        Mapped child = mapInChild([=] { return mapCode(libraryFd); });
        ASSERT_GT(child.pid, 0);
        if (!throughMapFiles) {
            // Detached while the child maps it (the mount stays alive as long as it is used).
            ASSERT_EQ(::umount2(mountPoint.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
        std::string maps;
        {
            UniqueFd folder(::open(("/proc/" + std::to_string(child.pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(UsageAgent::readProcFile(folder.get(), "maps", maps, 16u << 20));
        }
        ASSERT_NE(maps.find(" /lib/" + rootsFile + "\n"), std::string::npos) << maps;
        EXPECT_EQ(judge(child.pid, rules), (CodeRefusal{CodeRefusal::Reason::foreign, "/lib/" + rootsFile}))
            << (throughMapFiles ? "through map_files" : "by name");
        endChild(child);
    }
}

// A process whose list cannot be read (it ended) is refused as unreadable, never passed.
TEST(MappedCode, AnEndedProcessIsNotPassed) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ASSERT_GT(pid, 0);
    UniqueFd folder(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    const auto refusal = UsageAgent::refusedMappedCode(folder.get());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, CodeRefusal::Reason::unreadable);
}

} // namespace
