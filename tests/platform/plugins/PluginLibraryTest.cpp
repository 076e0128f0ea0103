#include "platform/plugins/PluginLibrary.h"

#include "platform/codesign/CodeSignature.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace brevold;

// A test binary lives outside any bundle: plugins are found only beside the running executable,
// never through a path from the environment (ctest sets BREVOLD_BUNDLE_PATH to the build's bundle,
// which does hold the plugins).
TEST(PluginLibrary, AProgramOutsideABundleLoadsNoPluginWhateverTheEnvironmentSays) {
    ASSERT_NE(std::getenv("BREVOLD_BUNDLE_PATH"), nullptr);
    EXPECT_FALSE(PluginLibrary::folder().has_value());
    EXPECT_EQ(PluginLibrary::symbol("preview", "brevold_preview_codecs_v1"), nullptr);
    // A failed load is remembered and answered again without a crash.
    EXPECT_EQ(PluginLibrary::symbol("preview", "brevold_preview_codecs_v1"), nullptr);
}

namespace {

std::string runProbe(const std::filesystem::path& probe) {
    const std::string command = "'" + probe.string() + "' probe brevold_probe_v1 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

} // namespace

// Inside a bundle, a plugin loads only with the team's signature for exactly that plugin.
TEST(PluginLibrary, OnlyAPluginSignedByTheTeamForItsOwnNameIsLoaded) {
    using namespace brevold::codesign;
    namespace fs = std::filesystem;
    const SecretKey team = *readSecretKey(BREVOLD_TEST_TEAM_KEY);
    const SecretKey other = *readSecretKey(BREVOLD_TEST_OTHER_TEAM_KEY);
    const fs::path root = fs::temp_directory_path() / ("plugin-test-" + std::to_string(::getpid()));
    const fs::path contents = root / "Probe.app" / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "PlugIns");
    fs::copy_file(BREVOLD_TEST_BUNDLE_INFO, contents / "Info.json");
    fs::copy_file(BREVOLD_TEST_PROBE, contents / "MacOS" / "probe");
    const fs::path plugin = contents / "PlugIns" / "brevold-probe.so";

    struct Case {
        const char* what;
        const SecretKey* key; // null: left unsigned
        std::string identifier;
        const char* expected;
    };
    const std::string prefix = BREVOLD_TEST_PLUGIN_PREFIX;
    const Case cases[] = {
        {"signed by the team for this plugin", &team, prefix + "probe", "found\n"},
        {"unsigned", nullptr, "", "none\n"},
        {"signed by another team", &other, prefix + "probe", "none\n"},
        {"signed by the team for another plugin", &team, prefix + "preview", "none\n"},
        {"signed by the team as the app", &team, prefix.substr(0, prefix.size() - 8), "none\n"},
    };
    for (const Case& c : cases) {
        fs::copy_file(BREVOLD_TEST_PROBE_MODULE, plugin, fs::copy_options::overwrite_existing);
        if (c.key) {
            ASSERT_TRUE(signFile(plugin, *c.key, {BREVOLD_TEST_TEAM, c.identifier, 0})) << c.what;
        }
        EXPECT_EQ(runProbe(contents / "MacOS" / "probe"), c.expected) << c.what;
    }
    // A file changed after signing no longer counts as signed.
    fs::copy_file(BREVOLD_TEST_PROBE_MODULE, plugin, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(signFile(plugin, team, {BREVOLD_TEST_TEAM, prefix + "probe", 0}));
    {
        // A byte in the middle, which the loader itself would not mind.
        const long middle = static_cast<long>(fs::file_size(BREVOLD_TEST_PROBE_MODULE) / 2);
        std::FILE* file = std::fopen(plugin.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, middle, SEEK_SET);
        const int byte = std::fgetc(file);
        std::fseek(file, middle, SEEK_SET);
        std::fputc(byte ^ 0x01, file);
        std::fclose(file);
    }
    EXPECT_EQ(runProbe(contents / "MacOS" / "probe"), "none\n") << "altered after signing";
    fs::remove_all(root);
}

namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Rewrites the file's own inode, as whoever can write the file can at any moment.
bool rewriteInPlace(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                    ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    ::close(fd);
    return ok;
}

pid_t startProbe(const fs::path& probe, const fs::path& marker) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = probe.string(), plugin = "probe", symbol = "brevold_probe_v1";
    std::string markerVariable = "BREVOLD_TEST_ATTACK_MARKER=" + marker.string();
    char* argv[] = {program.data(), plugin.data(), symbol.data(), nullptr};
    char* envp[] = {markerVariable.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp) != 0)
        pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reads the watch's waiting events; the number of accesses among them.
int accessesRead(int watch) {
    alignas(struct inotify_event) char buffer[4096];
    int accesses = 0;
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            return accesses;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            if (event->mask & IN_ACCESS)
                ++accesses;
            at += static_cast<ssize_t>(sizeof *event + event->len);
        }
    }
}

struct Attempt {
    int accesses = 0;     // reads of the plugin file the watch saw
    bool landed = false;  // the file was rewritten while the probe was stopped after read `stopAt`
};

// Starts the probe and, when it has read the plugin file `stopAt` times (0: never), stops it,
// rewrites the plugin file with `attack` and lets it go on; returns when the probe has ended.
Attempt run(const fs::path& probe, const fs::path& plugin, const fs::path& marker, int stopAt,
            const std::string& attack) {
    Attempt attempt;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, plugin.c_str(), IN_ACCESS) < 0) {
        ADD_FAILURE() << "no watch on the plugin";
        return attempt;
    }
    const pid_t pid = startProbe(probe, marker);
    const int pidfd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (pidfd < 0) {
        ADD_FAILURE() << "the probe did not start";
        ::close(watch);
        return attempt;
    }
    bool reaped = false;
    int status = 0;
    for (bool ended = false; !ended;) {
        struct pollfd fds[2] = {{watch, POLLIN, 0}, {pidfd, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        attempt.accesses += accessesRead(watch);
        ended = (fds[1].revents & POLLIN) != 0;
        if (stopAt > 0 && !attempt.landed && attempt.accesses >= stopAt && !ended) {
            ::kill(pid, SIGSTOP);
            while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
            }
            if (WIFSTOPPED(status)) {
                attempt.landed = rewriteInPlace(plugin, attack);
                ::kill(pid, SIGCONT);
            } else {
                reaped = true;  // it had already ended
            }
            stopAt = 0;
        }
    }
    attempt.accesses += accessesRead(watch);
    if (!reaped)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    ::close(pidfd);
    ::close(watch);
    return attempt;
}

// Loads the library in a process of its own, as the app would, and tells whether its code ran.
bool runsWhenLoaded(const fs::path& library, const fs::path& marker) {
    fs::remove(marker);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("BREVOLD_TEST_ATTACK_MARKER", marker.c_str(), 1);
        ::_exit(::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) ? 0 : 1);
    }
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(marker);
}

} // namespace

// Whoever can write the plugin file (a user-owned copy of the bundle keeps every signature) may
// rewrite it in place while the app checks and loads it: the app is stopped after each of its
// reads of the file in turn, the file is rewritten with a library of the attacker's, and the app
// goes on. The attacker's library never runs in the app, and it would have run had the rewritten
// file been loaded.
TEST(PluginLibrary, APluginRewrittenWhileItIsCheckedAndLoadedNeverRunsInTheApp) {
    using namespace brevold::codesign;
    const SecretKey team = *readSecretKey(BREVOLD_TEST_TEAM_KEY);
    const fs::path root = fs::temp_directory_path() / ("plugin-race-test-" + std::to_string(::getpid()));
    const fs::path contents = root / "Probe.app" / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "PlugIns");
    fs::copy_file(BREVOLD_TEST_BUNDLE_INFO, contents / "Info.json");
    fs::copy_file(BREVOLD_TEST_PROBE, contents / "MacOS" / "probe");
    const fs::path probe = contents / "MacOS" / "probe";
    const fs::path plugin = contents / "PlugIns" / "brevold-probe.so";
    fs::copy_file(BREVOLD_TEST_PROBE_MODULE, plugin);
    ASSERT_TRUE(signFile(plugin, team, {BREVOLD_TEST_TEAM, std::string(BREVOLD_TEST_PLUGIN_PREFIX) + "probe", 0}));
    const std::string genuine = bytesOf(plugin);
    const std::string attack = bytesOf(BREVOLD_TEST_ATTACK_MODULE);
    ASSERT_FALSE(attack.empty());
    const fs::path served = root / "served";
    const fs::path proof = root / "proof";

    // How often the app reads the file when nobody interferes: each of those reads is a moment to
    // stop it at.
    const Attempt quiet = run(probe, plugin, served, 0, attack);
    ASSERT_GT(quiet.accesses, 0);
    ASSERT_FALSE(fs::exists(served));

    constexpr int kAttempts = 50;
    int servedCount = 0, landedCount = 0;
    for (int i = 0; i < kAttempts; ++i) {
        SCOPED_TRACE("attempt " + std::to_string(i));
        ASSERT_TRUE(rewriteInPlace(plugin, genuine));
        fs::remove(served);
        const Attempt attempt = run(probe, plugin, served, 1 + i % quiet.accesses, attack);
        if (fs::exists(served))
            ++servedCount;
        if (!attempt.landed)
            continue;
        ++landedCount;
        // The rewrite took: the file now is the attacker's library, whose code runs when loaded.
        EXPECT_EQ(bytesOf(plugin), attack);
        EXPECT_TRUE(runsWhenLoaded(plugin, proof));
    }
    std::printf("plugin rewritten while the app was stopped: %d of %d; the attacker's library ran in the app %d "
                "times\n",
                landedCount, kAttempts, servedCount);
    EXPECT_EQ(servedCount, 0);
    EXPECT_GT(landedCount, 0);
    fs::remove_all(root);
}
