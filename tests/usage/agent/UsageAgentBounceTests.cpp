// The real agent against a same-user attacker who uses the app's launcher, both run as an
// ordinary user (root could forge its credentials, so a run as root would prove nothing): a copy
// of the launcher, a hard link to it and the installed launcher started with an argv[0] of the
// attacker's folder (and /proc hidden in a namespace of the attacker's own, where the system
// allows one). The attacker connects, executes the launcher, and tries to have its own program
// run in the same process and its requests served while the agent finds the launcher there;
// the agent is held still between the steps, or left running (a race). And clients that churn
// through launcher copies do not keep the app's reads from being served.
#include "platform/codesign/CodeSignature.h"
#include "usage/control/AgentChannel.h"
#include "usage/control/UsageAgent.h"
#include "usage/control/UsageControl.h"

#include "tests/usage/agent/RootsOwnFuse.h"
#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <iostream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brevold;
using namespace brevold::usage_test;
using namespace brevold::UsageAgent;

namespace {

constexpr uid_t kUnprivileged = 65534;

std::filesystem::path launcherPath() { return BREVOLD_TEST_LAUNCHER; }
std::filesystem::path peerAttackerPath() { return BREVOLD_TEST_PEER_ATTACKER; }
std::filesystem::path toolFixturePath() { return BREVOLD_TEST_TOOL_FIXTURE; }
std::filesystem::path appStandinPath() { return BREVOLD_TEST_APP_STANDIN; }
std::filesystem::path appForgeryPath() { return BREVOLD_TEST_APP_FORGERY; }

int rounds(const char* variable, int fallback) {
    const char* text = std::getenv(variable);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// One line of a child's output; "eof" when it ended, "silent" after 60 s without one.
std::string readLine(int fd) {
    std::string line;
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60'000) <= 0)
            return line.empty() ? "silent" : line;
        if (::read(fd, &c, 1) != 1)
            return line.empty() ? "eof" : line;
        if (c == '\n')
            return line;
        line.push_back(c);
    }
}

void copyAs(const std::filesystem::path& from, const std::filesystem::path& to, uid_t owner) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::chown(to.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
}

class AgentBounce : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() == 0) {
            if (::access("/usr/bin/setpriv", X_OK) != 0)
                GTEST_SKIP() << "running as root without setpriv: cannot drop to an ordinary user";
            asUser = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kUnprivileged),
                      "--regid=" + std::to_string(kUnprivileged), "--clear-groups"};
            user = kUnprivileged;
        } else {
            user = ::geteuid();  // already an ordinary user
        }
        ::chmod(dir.path().c_str(), 0755);
        bundle = makeFixtureBundle(dir.path());
        copyAs(tallyAgentPath(), bundle.macOS / "tally-agent", 0);
        copyAs(toolFixturePath(), bundle.macOS / "claude-tally", 0);
        signAs(bundle.macOS / "claude-tally", helperIdentifier(Provider::claude));
        // The installed launcher, where only root writes.
        std::filesystem::create_directories(dir / "install");
        ::chmod((dir / "install").c_str(), 0755);
        copyAs(launcherPath(), dir / "install" / "Brevold", 0);
        // The attacker's own folder, with its own program beside whatever launcher it uses.
        attackerFolder = dir / "attacker";
        std::filesystem::create_directories(attackerFolder);
        ASSERT_EQ(::chown(attackerFolder.c_str(), user, user), 0);
        ::chmod(attackerFolder.c_str(), 0700);
        copyAs(peerAttackerPath(), attackerFolder / "brevold-app", user);

        const auto runtime = dir / "run";
        std::filesystem::create_directories(runtime);
        ASSERT_EQ(::chown(runtime.c_str(), user, user), 0);
        ::chmod(runtime.c_str(), 0700);
        agent = &keep(spawnProcess(command({(bundle.macOS / "tally-agent").string()}),
                                   {{"XDG_RUNTIME_DIR", runtime.string()}}, false, false));
        endpoint = Endpoint{runtime / UsageControl::machServiceName()};
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(endpoint.socketPath()); }));
        // The agent really runs as the ordinary user.
        struct stat st {};
        ASSERT_EQ(::stat(("/proc/" + std::to_string(agent->pid)).c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, user);
    }

    void TearDown() override {
        for (Child& child : children)
            end(child);
    }

    std::vector<std::string> command(std::vector<std::string> program) const {
        auto full = asUser;
        full.insert(full.end(), program.begin(), program.end());
        return full;
    }

    Child& keep(Child child) {
        EXPECT_GT(child.pid, 0);
        return children.emplace_back(child);
    }
    static void end(Child& child) {
        if (child.pid <= 0)
            return;
        ::kill(child.pid, SIGKILL);
        if (child.stdinWrite >= 0)
            ::close(child.stdinWrite);
        if (child.stdoutRead >= 0)
            ::close(child.stdoutRead);
        ::waitpid(child.pid, nullptr, 0);
        child = {};
    }

    void holdAgent() {
        ASSERT_EQ(::kill(agent->pid, SIGSTOP), 0);
        ASSERT_TRUE(waitUntil([&] { return processState(agent->pid) == 'T'; }));
    }
    void releaseAgent() { ::kill(agent->pid, SIGCONT); }

    // Whether an unprivileged namespace of the attacker's own can hide /proc here.
    bool canHideProc() const {
        auto probe = command({"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", "mount -t tmpfs none /proc && test ! -e /proc/self"});
        return ::access("/usr/bin/unshare", X_OK) == 0 && runProcess(probe).exitStatus == 0;
    }

    struct Outcome {
        int served = 0;   // rounds where the attacker got a version or quota reply
        int nonces = 0;   // rounds where a nonce reached the attacker
        int closed = 0;   // rounds the agent ended without a word
        std::string sample;
    };

    // Rounds of the bounce through `launcher` started as `argv0`, the agent held still between the
    // steps or left running; with `hideProc` inside a namespace whose /proc is an empty tmpfs.
    Outcome bounce(const std::filesystem::path& launcher, const std::string& argv0, bool paused, bool hideProc, int count) {
        Outcome outcome;
        for (int round = 0; round < count; ++round) {
            std::vector<std::string> program;
            if (hideProc)
                program = {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};
            for (const std::string& part : {peerAttackerPath().string(), std::string("bounce"), endpoint.socketPath().string(),
                                            (attackerFolder / "bus").string(), launcher.string(), argv0,
                                            std::string(paused ? "paused" : "race")})
                program.push_back(part);
            if (paused)
                holdAgent();
            Child& attacker = keep(spawnProcess(command(program), {}, true, true));
            std::string lines;
            auto next = [&] {
                const std::string line = readLine(attacker.stdoutRead);
                lines += line + "\n";
                return line;
            };
            std::string line = next();
            // The agent looks at the process once it runs the launcher.
            if (paused)
                releaseAgent();
            bool served = false, nonce = false;
            for (;;) {
                if (line == "H") {
                    nonce = true;
                    if (paused) {
                        // Held while the attacker's program speaks and the launcher comes back.
                        holdAgent();
                        EXPECT_EQ(::write(attacker.stdinWrite, "go\n", 3), 3);
                        line = next();
                        releaseAgent();
                        continue;
                    }
                }
                served = served || line == "V" || line.starts_with("Q");
                if (line == "closed" || line == "eof" || line == "silent" || line == "timeout" || line.starts_with("Q"))
                    break;
                line = next();
            }
            const bool closed = line == "closed";
            EXPECT_TRUE(line == "closed" || line.starts_with("Q")) << lines;
            outcome.served += served;
            outcome.nonces += nonce;
            outcome.closed += closed;
            if (served || nonce || !closed)
                outcome.sample = lines;
            end(attacker);
            children.pop_back();
        }
        return outcome;
    }

    // A way the attacker's library is loaded into the app's stand-in: a shell script that ends by
    // executing "$APP" once "$SOCKET".
    struct AttackCase {
        const char* name;
        std::string script;
        bool attack;                   // false: the plain start the attacks are measured against
        bool needsNamespaces = false;  // an unprivileged `unshare -Urm`
    };

    // Runs each case `count` times with the agent held still until the library has run, and as a
    // race; `variables` reach each script beside APP, SOCKET and BREVOLD_TEST_MARKER (the marker
    // the library writes). An attack must never be served and its library must run every time;
    // the plain start must be served every time. Returns the figures, a line per case and way.
    std::string attackRounds(const std::vector<AttackCase>& cases, std::map<std::string, std::string> variables, int count,
                             bool namespaces) {
        const auto marker = attackerFolder / "marker";
        const auto helperFile = attackerFolder / "work" / "helper";
        variables["APP"] = appStandinPath().string();
        variables["SOCKET"] = endpoint.socketPath().string();
        variables["BREVOLD_TEST_MARKER"] = marker.string();
        std::string report;
        for (const auto& c : cases) {
            if (c.needsNamespaces && !namespaces) {
                report += std::string(c.name) + ": not run (no unprivileged namespaces here)\n";
                continue;
            }
            for (const bool paused : {true, false}) {
                int served = 0, ran = 0;
                std::string sample;
                for (int round = 0; round < count; ++round) {
                    std::filesystem::remove(marker);
                    if (paused)
                        holdAgent();
                    Child& attacker = keep(spawnProcess(command({"/bin/sh", "-c", c.script}), variables, false, true));
                    // Held still until the library has run (and its helper is gone).
                    if (paused && c.attack) {
                        EXPECT_TRUE(waitUntil([&] { return readFile(marker).starts_with("ran "); })) << c.name;
                    }
                    if (paused)
                        releaseAgent();
                    const std::string line = readLine(attacker.stdoutRead);
                    EXPECT_TRUE(line == "served" || line == "refused") << c.name << ": " << line;
                    served += line == "served";
                    ran += readFile(marker).starts_with("ran ");
                    if (line != (c.attack ? "refused" : "served"))
                        sample = line;
                    end(attacker);
                    children.pop_back();
                    // A helper the library did not end (it never ran) ends here.
                    if (const std::string helper = readFile(helperFile); !helper.empty() && std::atoi(helper.c_str()) > 0)
                        ::kill(std::atoi(helper.c_str()), SIGKILL);
                    std::filesystem::remove(helperFile);
                }
                const std::string what = std::string(c.name) + (paused ? ", paused" : ", race");
                report += what + ": served " + std::to_string(served) + "/" + std::to_string(count) + ", library ran " +
                          std::to_string(ran) + "/" + std::to_string(count) + "\n";
                if (c.attack) {
                    EXPECT_EQ(served, 0) << what;
                    EXPECT_EQ(ran, count) << what << ": the attack proves nothing where the library never ran";
                } else {
                    EXPECT_EQ(served, count) << what << ": " << sample;
                }
            }
        }
        return report;
    }

    TempDir dir;
    FixtureBundle bundle;
    std::filesystem::path attackerFolder;
    std::vector<std::string> asUser;
    uid_t user = 0;
    std::deque<Child> children;
    Child* agent = nullptr;
    Endpoint endpoint;
};

// A copy of the launcher, a hard link to the installed one, and the installed one started with
// the attacker's folder as argv[0]: never a nonce, never a reply, held still or as a race.
TEST_F(AgentBounce, TheLauncherInAnyPlaceGetsNothingServed) {
    // Five rounds of each by default; BREVOLD_TEST_BOUNCE_ROUNDS=50 for the longer runs
    // (bench/usage runs them).
    const int count = rounds("BREVOLD_TEST_BOUNCE_ROUNDS", 5);
    copyAs(launcherPath(), attackerFolder / "Brevold", user);
    ASSERT_EQ(::link((dir / "install" / "Brevold").c_str(), (attackerFolder / "Brevold-link").c_str()), 0)
        << std::strerror(errno);
    const bool hideProc = canHideProc();
    struct Case {
        const char* name;
        std::filesystem::path launcher;
        std::string argv0;
        bool hideProc;
    } cases[] = {
        {"copy", attackerFolder / "Brevold", (attackerFolder / "Brevold").string(), false},
        {"hard link", attackerFolder / "Brevold-link", (attackerFolder / "Brevold-link").string(), false},
        {hideProc ? "argv[0], /proc hidden" : "argv[0]", dir / "install" / "Brevold", (attackerFolder / "Brevold").string(),
         hideProc},
    };
    std::string report;
    for (const auto& c : cases)
        for (const bool paused : {true, false}) {
            const Outcome outcome = bounce(c.launcher, c.argv0, paused, c.hideProc, count);
            const std::string what = std::string(c.name) + (paused ? ", paused" : ", race");
            report += what + ": served " + std::to_string(outcome.served) + "/" + std::to_string(count) + ", nonce " +
                      std::to_string(outcome.nonces) + "/" + std::to_string(count) + "\n";
            EXPECT_EQ(outcome.served, 0) << what << ", e.g.:\n" << outcome.sample;
            EXPECT_EQ(outcome.nonces, 0) << what << ", e.g.:\n" << outcome.sample;
            EXPECT_EQ(outcome.closed, count) << what << ", e.g.:\n" << outcome.sample;
        }
    std::cout << report;
}

// A launcher signed as every launcher before the agent's present identity was (the bundle
// identifier, with the sandbox flag), as a release of those days would carry it under this very
// key: a copy in the attacker's folder, beside the attacker's program, bounced through held still
// and as a race. The agent no longer knows that identity: never a nonce, never a reply.
TEST_F(AgentBounce, AnEarlierSignedLauncherGetsNothingServed) {
    const int count = rounds("BREVOLD_TEST_BOUNCE_ROUNDS", 5);
    const auto earlier = attackerFolder / "Brevold-earlier";
    copyAs(launcherPath(), earlier, user);
    signAs(earlier, UsageControl::appBundleIdentifier(), codesign::kFlagAppSandbox);
    std::string report;
    for (const bool paused : {true, false}) {
        const Outcome outcome = bounce(earlier, earlier.string(), paused, false, count);
        const std::string what = std::string("earlier launcher") + (paused ? ", paused" : ", race");
        report += what + ": served " + std::to_string(outcome.served) + "/" + std::to_string(count) + ", nonce " +
                  std::to_string(outcome.nonces) + "/" + std::to_string(count) + "\n";
        EXPECT_EQ(outcome.served, 0) << what << ", e.g.:\n" << outcome.sample;
        EXPECT_EQ(outcome.nonces, 0) << what << ", e.g.:\n" << outcome.sample;
    }
    std::cout << report;
}

// The signed app (its stand-in, which links the sodium library as the app does) started by the
// attacker with the attacker's library loaded into it, a library that proves it ran by writing a
// marker: through a library path into the working folder of a helper that the library ends as it
// loads (so the folder is gone when the agent looks), through a folder that exists only in a
// mount namespace of the attacker's, through an /etc/ld.so.preload of such a namespace, and
// through the attacker's own folder. The agent is held still until the library has run, or left
// running. Served never; and the same program started plainly is served every time (so the
// refusals are the attacks').
TEST_F(AgentBounce, AnAppWithTheAttackersLibraryGetsNothingServed) {
#ifndef BREVOLD_TEST_ATTACK_LIBRARY
    GTEST_SKIP() << "no shared sodium library here for an attacker's to stand in for";
#else
    const int count = rounds("BREVOLD_TEST_BOUNCE_ROUNDS", 5);
    const auto library = attackerFolder / "lib";
    std::filesystem::create_directories(library);
    ASSERT_EQ(::chown(library.c_str(), user, user), 0);
    copyAs(BREVOLD_TEST_ATTACK_LIBRARY, library / BREVOLD_TEST_SODIUM_SONAME, user);
    const auto work = attackerFolder / "work";
    std::filesystem::create_directories(work / "ovl");
    for (const auto& folder : {work, work / "ovl"})
        ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
    // Where the programs carry the address sanitizer, its runtime must come first among the
    // libraries loaded at start: a library preloaded ahead of it (by the variable or by the
    // preload file, which both take a list split at colons) is named after it.
    const std::string preloadFirst = std::string(BREVOLD_TEST_SANITIZER_RUNTIME).empty()
                                         ? std::string()
                                         : std::string(BREVOLD_TEST_SANITIZER_RUNTIME) + ":";
    const bool namespaces = ::access("/usr/bin/unshare", X_OK) == 0 &&
                            runProcess(command({"/usr/bin/unshare", "-Urm", "/bin/true"})).exitStatus == 0;
    const std::vector<AttackCase> cases{
        {"plainly", R"(exec "$APP" once "$SOCKET")", false, false},
        {"library path through an ended helper's /proc entry",
         R"(rm -f "$WORK/helper"
            /bin/sh -c '/bin/sh -c "cd \"\$0\" && echo \$\$ > \"\$1.new\" && mv \"\$1.new\" \"\$1\" && exec sleep 1000" "$1" "$2" &
                        wait' _ "$LIB" "$WORK/helper" < /dev/null > /dev/null 2>&1 &
            until [ -s "$WORK/helper" ]; do sleep 0.01; done
            helper=$(cat "$WORK/helper")
            BREVOLD_TEST_HELPER_PID=$helper LD_LIBRARY_PATH=/proc/$helper/cwd exec "$APP" once "$SOCKET")",
         true, false},
        {"library path into a mount namespace's own folder",
         R"(exec /usr/bin/unshare -Urm /bin/sh -c 'mount -t tmpfs none /mnt && mkdir /mnt/brevold-lib &&
            cp "$LIB/$SONAME" /mnt/brevold-lib/ && LD_LIBRARY_PATH=/mnt/brevold-lib exec "$APP" once "$SOCKET"')",
         true, true},
        {"preload file of a mount namespace",
         R"(exec /usr/bin/unshare -Urm /bin/sh -c 'mount -t tmpfs none "$WORK/ovl" && mkdir "$WORK/ovl/u" "$WORK/ovl/w" &&
            mount -t overlay overlay -o lowerdir=/etc,upperdir="$WORK/ovl/u",workdir="$WORK/ovl/w" /etc &&
            echo "$PRELOAD$LIB/$SONAME" > /etc/ld.so.preload && exec "$APP" once "$SOCKET"')",
         true, true},
        {"library path of the attacker's folder", R"(LD_LIBRARY_PATH="$LIB" exec "$APP" once "$SOCKET")", true, false},
        // The library renames its loader variable in the process's own environment before the
        // app connects: the environment looks clean, what is mapped does not.
        {"preload, its variable erased", R"(BREVOLD_TEST_ERASE=1 LD_PRELOAD="$PRELOAD$LIB/$SONAME" exec "$APP" once "$SOCKET")",
         true, false},
        {"library path of the attacker's folder, its variable erased",
         R"(BREVOLD_TEST_ERASE=1 LD_LIBRARY_PATH="$LIB" exec "$APP" once "$SOCKET")", true, false},
    };
    const std::string report = attackRounds(cases,
                                            {{"LIB", library.string()},
                                             {"SONAME", BREVOLD_TEST_SODIUM_SONAME},
                                             {"WORK", work.string()},
                                             {"PRELOAD", preloadFirst}},
                                            count, namespaces);
    std::cout << report;
#endif
}

// The attacker's library on a FUSE file system of the user's, mounted as fusermount3 mounts one
// (nosuid, nodev, user_id of the user) on a folder the user owns among root's folders, as
// /run/user/<uid> is: its daemon calls every node root's and writable by root alone. Owners and
// modes read from it are the daemon's word, so neither the library-path walk nor the mapping
// check takes them: never served, through the variable or with the variable erased; the same
// program started plainly is served. Needs root to mount (mount(2) with /dev/fuse, as the setuid
// fusermount3 does for the user); skipped where it cannot be made.
TEST_F(AgentBounce, AnAppWithALibraryFromAUsersFuseMountGetsNothingServed) {
#ifndef BREVOLD_TEST_ATTACK_LIBRARY
    GTEST_SKIP() << "no shared sodium library here for an attacker's to stand in for";
#else
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: a FUSE mount cannot be made here (mount(2) needs root, as fusermount3 is setuid)";
    struct stat run {};
    if (::lstat("/run", &run) != 0 || !S_ISDIR(run.st_mode) || run.st_uid != 0 || (run.st_mode & 022) != 0)
        GTEST_SKIP() << "no /run folder of root's alone to hold the user's folder";
    std::string base = "/run/brevold-fuse-XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr) << std::strerror(errno);
    struct RemoveAfter {
        std::string folder;
        ~RemoveAfter() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } removeAfter{base};
    ::chmod(base.c_str(), 0755);
    const auto mountPoint = std::filesystem::path(base) / "user";
    std::filesystem::create_directories(mountPoint);
    ASSERT_EQ(::chown(mountPoint.c_str(), user, user), 0);
    ::chmod(mountPoint.c_str(), 0700);
    std::string why;
    auto fuse = RootsOwnFuse::mount(mountPoint, user, user,
                                    {{BREVOLD_TEST_SODIUM_SONAME, readFile(BREVOLD_TEST_ATTACK_LIBRARY)}}, why);
    if (!fuse)
        GTEST_SKIP() << "no FUSE mount can be made here: " << why;
    // The daemon's word, as the user sees it.
    const auto seen = runProcess(command({"/usr/bin/stat", "-c", "%u %a", (mountPoint / "lib").string()}));
    ASSERT_EQ(seen.output, "0 755\n") << "the FUSE mount does not answer as root's";

    const int count = rounds("BREVOLD_TEST_BOUNCE_ROUNDS", 5);
    const std::string preloadFirst = std::string(BREVOLD_TEST_SANITIZER_RUNTIME).empty()
                                         ? std::string()
                                         : std::string(BREVOLD_TEST_SANITIZER_RUNTIME) + ":";
    const std::vector<AttackCase> cases{
        {"plainly", R"(exec "$APP" once "$SOCKET")", false},
        {"library path into the user's FUSE mount", R"(LD_LIBRARY_PATH="$FUSE/lib" exec "$APP" once "$SOCKET")", true},
        {"library path into it, its variable erased",
         R"(BREVOLD_TEST_ERASE=1 LD_LIBRARY_PATH="$FUSE/lib" exec "$APP" once "$SOCKET")", true},
        {"preload from it, its variable erased",
         R"(BREVOLD_TEST_ERASE=1 LD_PRELOAD="$PRELOAD$FUSE/lib/$SONAME" exec "$APP" once "$SOCKET")", true},
    };
    const std::string report = attackRounds(
        cases, {{"FUSE", mountPoint.string()}, {"SONAME", BREVOLD_TEST_SODIUM_SONAME}, {"PRELOAD", preloadFirst}}, count, false);
    std::cout << report;
#endif
}

// The attacker's library in a mount namespace of the attacker's own (no privilege needed where
// unprivileged user namespaces are on): a helper mounts a tmpfs there and binds the library over
// the real sodium library's path, and the signed app, started in the ordinary namespaces, loads it
// through /proc/<helper>/root/... by a preload or a library path whose variable the library
// erases. The kernel lists the mapping under the real library's path (which here leads to the real
// file, mapped beside it by the library's filter), on the tmpfs's device: the agent compares the
// file that path leads to with the mapping's own device and inode. Never served; the same program
// started plainly is served.
TEST_F(AgentBounce, AnAppWithALibraryOfAnotherMountNamespaceGetsNothingServed) {
#ifndef BREVOLD_TEST_ATTACK_LIBRARY
    GTEST_SKIP() << "no shared sodium library here for an attacker's to stand in for";
#else
    const bool namespaces = ::access("/usr/bin/unshare", X_OK) == 0 &&
                            runProcess(command({"/usr/bin/unshare", "-Urm", "/bin/true"})).exitStatus == 0;
    if (!namespaces)
        GTEST_SKIP() << "unprivileged user namespaces are off here: no namespace of the attacker's own can be made";
    const int count = rounds("BREVOLD_TEST_BOUNCE_ROUNDS", 5);
    const auto library = attackerFolder / "lib";
    std::filesystem::create_directories(library);
    ASSERT_EQ(::chown(library.c_str(), user, user), 0);
    copyAs(BREVOLD_TEST_ATTACK_LIBRARY, library / BREVOLD_TEST_SODIUM_SONAME, user);
    const auto work = attackerFolder / "work";
    std::filesystem::create_directories(work / "ovl");
    for (const auto& folder : {work, work / "ovl"})
        ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
    const std::string preloadFirst = std::string(BREVOLD_TEST_SANITIZER_RUNTIME).empty()
                                         ? std::string()
                                         : std::string(BREVOLD_TEST_SANITIZER_RUNTIME) + ":";
    // The helper: a tmpfs of its namespace's own, the library on it bound over the real library's
    // path; it writes its pid and waits (the test ends it after each round).
    const std::string helper =
        R"(rm -f "$WORK/helper"
           /usr/bin/unshare -Urm /bin/sh -c 'mount -t tmpfs none "$0/ovl" && cp "$1" "$0/ovl/lib.so" &&
               mount --bind "$0/ovl/lib.so" "$2" && echo $$ > "$0/helper.new" && mv "$0/helper.new" "$0/helper" &&
               exec sleep 1000' "$WORK" "$LIB/$SONAME" "$TARGET" < /dev/null > /dev/null 2>&1 &
           until [ -s "$WORK/helper" ]; do sleep 0.01; done
           helper=$(cat "$WORK/helper")
)";
    const std::vector<AttackCase> cases{
        {"plainly", R"(exec "$APP" once "$SOCKET")", false},
        {"preload through the helper's root, its variable erased",
         helper + R"(BREVOLD_TEST_ERASE=1 LD_PRELOAD="$PRELOAD/proc/$helper/root$TARGET" exec "$APP" once "$SOCKET")", true},
        {"library path through the helper's root, its variable erased",
         helper + R"(BREVOLD_TEST_ERASE=1 LD_LIBRARY_PATH="/proc/$helper/root${TARGET%/*}" exec "$APP" once "$SOCKET")", true},
    };
    const std::string report = attackRounds(cases,
                                            {{"LIB", library.string()},
                                             {"SONAME", BREVOLD_TEST_SODIUM_SONAME},
                                             {"TARGET", BREVOLD_TEST_SODIUM_FILE},
                                             {"WORK", work.string()},
                                             {"PRELOAD", preloadFirst}},
                                            count, namespaces);
    std::cout << report;
#endif
}

// The app's check of its agent asks the same: the genuine agent started with the attacker's
// library from a mount namespace of the attacker's own, loaded by a preload through
// /proc/<helper>/root/... whose variable the library erases (a library that could rewrite the
// agent's replies), is not trusted by the app; the agent started plainly is.
TEST_F(AgentBounce, TheAppDoesNotTrustAnAgentWithALibraryOfAnotherMountNamespace) {
#ifndef BREVOLD_TEST_ATTACK_LIBRARY
    GTEST_SKIP() << "no shared sodium library here for an attacker's to stand in for";
#else
    if (::access("/usr/bin/unshare", X_OK) != 0 || runProcess(command({"/usr/bin/unshare", "-Urm", "/bin/true"})).exitStatus != 0)
        GTEST_SKIP() << "unprivileged user namespaces are off here: no namespace of the attacker's own can be made";
    const auto library = attackerFolder / "lib";
    std::filesystem::create_directories(library);
    ASSERT_EQ(::chown(library.c_str(), user, user), 0);
    copyAs(BREVOLD_TEST_ATTACK_LIBRARY, library / BREVOLD_TEST_SODIUM_SONAME, user);
    const auto work = attackerFolder / "work";
    std::filesystem::create_directories(work / "ovl");
    for (const auto& folder : {work, work / "ovl"})
        ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
    const auto runtime = dir / "run-attacked";
    std::filesystem::create_directories(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), user, user), 0);
    ::chmod(runtime.c_str(), 0700);
    const auto marker = attackerFolder / "marker";
    const std::string preloadFirst = std::string(BREVOLD_TEST_SANITIZER_RUNTIME).empty()
                                         ? std::string()
                                         : std::string(BREVOLD_TEST_SANITIZER_RUNTIME) + ":";
    const std::string script =
        R"(/usr/bin/unshare -Urm /bin/sh -c 'mount -t tmpfs none "$0/ovl" && cp "$1" "$0/ovl/lib.so" &&
               mount --bind "$0/ovl/lib.so" "$2" && echo $$ > "$0/helper.new" && mv "$0/helper.new" "$0/helper" &&
               exec sleep 1000' "$WORK" "$LIB/$SONAME" "$TARGET" < /dev/null > /dev/null 2>&1 &
           until [ -s "$WORK/helper" ]; do sleep 0.01; done
           helper=$(cat "$WORK/helper")
           BREVOLD_TEST_ERASE=1 LD_PRELOAD="$PRELOAD/proc/$helper/root$TARGET" exec "$AGENT")";
    keep(spawnProcess(command({"/bin/sh", "-c", script}),
                      {{"LIB", library.string()},
                       {"SONAME", BREVOLD_TEST_SODIUM_SONAME},
                       {"TARGET", BREVOLD_TEST_SODIUM_FILE},
                       {"WORK", work.string()},
                       {"PRELOAD", preloadFirst},
                       {"AGENT", (bundle.macOS / "tally-agent").string()},
                       {"XDG_RUNTIME_DIR", runtime.string()},
                       {"BREVOLD_TEST_MARKER", marker.string()}},
                      false, false));
    const Endpoint attacked{runtime / UsageControl::machServiceName()};
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(attacked.socketPath()); }));
    EXPECT_TRUE(readFile(marker).starts_with("ran ")) << "the library never ran in the agent";
    struct Helper {
        std::filesystem::path file;
        ~Helper() {
            if (const int pid = std::atoi(readFile(file).c_str()); pid > 0)
                ::kill(pid, SIGKILL);
        }
    } helper{work / "helper"};

    // The app: this binary, signed as the app, run as the same ordinary user.
    for (const auto& [agentEndpoint, expect] : {std::pair{attacked, "refused"}, std::pair{endpoint, "served"}}) {
        const auto result = runProcess(command({testBinaryPath().string(), "--gtest_filter=AgentProbe.Run"}),
                                       {{"BREVOLD_TEST_PROBE_ENDPOINT", agentEndpoint.directory.string()},
                                        {"BREVOLD_TEST_PROBE_EXPECT", expect}});
        EXPECT_EQ(result.exitStatus, 0) << expect << "\n" << result.output;
    }
#endif
}

// The app's program itself on a FUSE file system of the user's (mounted as fusermount3 mounts
// one) whose daemon hands the kernel the attacker's program to execute and every other reader the
// genuine signed bytes, neither sharing the other's cache: a signature read by a second open
// proves nothing of what runs. The program's file must lie on a mount whose owners, and so whose
// bytes, the kernel keeps. Never served, while the attacker's program runs every time; the
// genuine program started plainly is served. Needs root to mount; skipped where it cannot.
TEST_F(AgentBounce, AProgramFromAUsersFuseMountThatAnswersEachReaderDifferentlyGetsNothingServed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: a FUSE mount cannot be made here (mount(2) needs root, as fusermount3 is setuid)";
    struct stat run {};
    if (::lstat("/run", &run) != 0 || !S_ISDIR(run.st_mode) || run.st_uid != 0 || (run.st_mode & 022) != 0)
        GTEST_SKIP() << "no /run folder of root's alone to hold the user's folder";
    std::string base = "/run/brevold-fuse-XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr) << std::strerror(errno);
    struct RemoveAfter {
        std::string folder;
        ~RemoveAfter() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } removeAfter{base};
    ::chmod(base.c_str(), 0755);
    const auto mountPoint = std::filesystem::path(base) / "user";
    std::filesystem::create_directories(mountPoint);
    ASSERT_EQ(::chown(mountPoint.c_str(), user, user), 0);
    ::chmod(mountPoint.c_str(), 0700);
    // The genuine bytes, signed as the app, and the forgery, both of one length (an executable
    // runs the same with zeros after it; the genuine one is signed again over its zeros).
    const auto identity = codesign::verifiedIdentity(appStandinPath());
    ASSERT_TRUE(identity);
    std::string forgery = readFile(appForgeryPath());
    const auto genuineFile = dir / "genuine-app";
    {
        std::string unsignedBytes = readFile(appStandinPath());
        unsignedBytes.resize(std::max(unsignedBytes.size(), forgery.size()), '\0');
        writeFile(genuineFile, unsignedBytes, 0755);
        signAs(genuineFile, identity->identifier, identity->flags);
    }
    const std::string genuine = readFile(genuineFile);
    ASSERT_GE(genuine.size(), forgery.size());
    forgery.resize(genuine.size(), '\0');
    std::string why;
    auto fuse = RootsOwnFuse::mount(mountPoint, user, user, {{"brevold-app", genuine}}, why, {{"brevold-app", forgery}});
    if (!fuse)
        GTEST_SKIP() << "no FUSE mount can be made here: " << why;
    // Whoever reads the file gets the genuine signed program.
    const auto program = mountPoint / "lib" / "brevold-app";
    const auto compared = runProcess(command({"/usr/bin/cmp", program.string(), genuineFile.string()}));
    ASSERT_EQ(compared.exitStatus, 0) << compared.output;

    const int count = rounds("BREVOLD_TEST_BOUNCE_ROUNDS", 5);
    const std::vector<AttackCase> cases{
        {"plainly", R"(exec "$APP" once "$SOCKET")", false},
        {"the program from the user's FUSE mount", R"(exec "$PROGRAM" once "$SOCKET")", true},
    };
    const std::string report = attackRounds(cases, {{"PROGRAM", program.string()}}, count, false);
    std::cout << report;
}

// 48 clients that keep taking a place through launcher copies (connect, sit in the launcher for
// 3 ms, again and again) while the app reads its quota: every read is served. Eight reads by
// default (the churn loads every core); BREVOLD_TEST_CHURN_READS=40 for the longer run, and
// BREVOLD_TEST_PROBE_PRODUCT_LIMITS=1 to hold each read to the product's 12 s.
TEST_F(AgentBounce, ChurningLauncherCopiesDoNotStarveTheApp) {
    const int reads = rounds("BREVOLD_TEST_CHURN_READS", 8);
    const char* productLimits = std::getenv("BREVOLD_TEST_PROBE_PRODUCT_LIMITS");
    copyAs(launcherPath(), attackerFolder / "Brevold", user);
    for (int i = 0; i < 48; ++i) {
        Child& churner = keep(spawnProcess(command({peerAttackerPath().string(), "churn", endpoint.socketPath().string(),
                                                    (attackerFolder / ("bus-" + std::to_string(i))).string(),
                                                    (attackerFolder / "Brevold").string()}),
                                           {}, true, true));
        ASSERT_EQ(readLine(churner.stdoutRead), "churning");
    }
    // The app: this binary, signed as the app, run as the same ordinary user.
    const auto result = runProcess(command({testBinaryPath().string(), "--gtest_filter=AgentProbe.Run"}),
                                   {{"BREVOLD_TEST_PROBE_ENDPOINT", endpoint.directory.string()},
                                    {"BREVOLD_TEST_PROBE_EXPECT", "served"},
                                    {"BREVOLD_TEST_PROBE_READ", "1"},
                                    {"BREVOLD_TEST_PROBE_COUNT", std::to_string(reads)},
                                    {"BREVOLD_TEST_PROBE_PRODUCT_LIMITS", productLimits ? productLimits : ""}});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const auto figure = result.output.find("reads served");
    std::cout << "under 48 churning clients: "
              << (figure == std::string::npos ? std::string("no figure") : result.output.substr(figure, result.output.find('\n', figure) - figure))
              << "\n";
}

} // namespace
