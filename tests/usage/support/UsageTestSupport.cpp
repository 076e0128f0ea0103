/*
 * Supplies the usage tests with temporary files, signed test binaries and child processes, and
 * with ways to look at processes through /proc. A child is started by spawnProcess, which hands
 * the parent's pipe ends to the caller in a Child, and finish later drains the output, reaps the
 * process and closes what is still open. runProcess joins the two for programs that need no
 * attention while they run.
 */
#include "tests/usage/support/UsageTestSupport.h"

#include "platform/codesign/CodeSignature.h"
#include "tests/support/FdRead.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brevold::usage_test {

TempDir::TempDir() {
    std::string pattern = "/tmp/brevold-usage-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failures without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// Replaces any earlier content. The mode is set by chmod after the stream has closed, because the
// umask would trim a creation mode and an existing file would keep its old one.
void writeFile(const std::filesystem::path& path, const std::string& content, unsigned mode) {
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as empty text, which callers such as processState rely on.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

char processState(pid_t pid) {
    const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain spaces or a closing one, so
    // the last one is sought. In "12 (a) b) S 1" the state S is two characters after it. A process
    // that is gone gives '?'.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

void writeScript(const std::filesystem::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body + "\nexit 0\n", 0755);
}

// The assertions return from this function only, so a caller goes on after a failed signing unless
// it checks for one.
void signAs(const std::filesystem::path& path, const std::string& identifier, unsigned flags) {
    const auto key = codesign::readSecretKey(BREVOLD_TEST_TEAM_KEY);
    ASSERT_TRUE(key.has_value());
    std::string error;
    ASSERT_TRUE(codesign::signFile(path, *key, {BREVOLD_TEST_TEAM, identifier, flags}, &error)) << error;
}

// Takes the team name freely but signs with the other key, so a test can pair a team name with a
// key that is not that team's.
void signWithOtherTeam(const std::filesystem::path& path, const std::string& team, const std::string& identifier) {
    const auto key = codesign::readSecretKey(BREVOLD_TEST_OTHER_TEAM_KEY);
    ASSERT_TRUE(key.has_value());
    std::string error;
    ASSERT_TRUE(codesign::signFile(path, *key, {team, identifier, 0}, &error)) << error;
}

std::filesystem::path tallyAgentPath() { return BREVOLD_TEST_TALLY_AGENT; }
std::filesystem::path tallyAgentFixturePath() { return BREVOLD_TEST_TALLY_AGENT_FIXTURE; }
std::filesystem::path agyTallyPath() { return BREVOLD_TEST_AGY_TALLY; }
std::filesystem::path agyTallyFixturePath() { return BREVOLD_TEST_AGY_TALLY_FIXTURE; }
std::filesystem::path usageSetupFixturePath() { return BREVOLD_TEST_USAGE_SETUP_FIXTURE; }
std::filesystem::path usageSetupPath() { return BREVOLD_TEST_USAGE_SETUP; }

std::filesystem::path testBinaryPath() { return std::filesystem::read_symlink("/proc/self/exe"); }

FixtureBundle makeFixtureBundle(const std::filesystem::path& root) {
    FixtureBundle bundle;
    bundle.appBundle = root / "Brevold.app";
    bundle.macOS = bundle.appBundle / "Contents/Library/LoginItems/Brevold Usage.app/Contents/MacOS";
    std::filesystem::create_directories(bundle.macOS);
    // Sets every directory from MacOS up to root to 0755 whatever the umask. The walk stops only
    // when a parent equals root, so root must be given without a trailing slash.
    for (auto p = bundle.macOS; p != root; p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    return bundle;
}

Child spawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnvironment,
                   bool pipeStdin, bool pipeStdout, const std::string& stdinPrefill) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        // Leaves out inherited variables that the caller overrides, so the child never sees two
        // entries for one name.
        if (!extraEnvironment.count(name))
            env.push_back(entry);
    }
    for (const auto& [name, value] : extraEnvironment)
        env.push_back(name + "=" + value);
    // These arrays point into the strings of env and argCopy. Both vectors must be complete before
    // their pointers are taken and must live until the spawn, since growing them could move the
    // text.
    std::vector<char*> envp, args;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    Child child;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeStdin) {
        (void)!::pipe2(in, O_CLOEXEC);
        // Written before the child exists, so the prefill has to fit in the pipe's buffer: with no
        // reader yet, a larger one would block here.
        if (!stdinPrefill.empty())
            (void)!::write(in[1], stdinPrefill.data(), stdinPrefill.size());
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (pipeStdout) {
        (void)!::pipe2(out, O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    // File actions run in the order they were added, so this comes after the copies to 0 and 1 and
    // keeps the test's other descriptors out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (::posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeStdin) {
        ::close(in[0]);
        child.stdinWrite = in[1];
    }
    // Had the parent kept the write end, reading the child's output would never reach its end.
    if (pipeStdout) {
        ::close(out[1]);
        child.stdoutRead = out[0];
    }
    return child;
}

Finished finish(Child& child) {
    Finished result;
    if (child.stdoutRead >= 0) {
        // Reads to the end before waiting, because a child blocked on a full pipe would never
        // exit.
        brevold::test::readToEnd(child.stdoutRead, result.output, std::numeric_limits<std::size_t>::max());
        ::close(child.stdoutRead);
        child.stdoutRead = -1;
    }
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal is reported as -1, which no normal exit can give.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Closed only after the child has ended. A child that reads its input to the end needs this
    // closed earlier, as runProcess does.
    if (child.stdinWrite >= 0) {
        ::close(child.stdinWrite);
        child.stdinWrite = -1;
    }
    return result;
}

Finished runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnvironment,
                    std::optional<std::string> input) {
    Child child = spawnProcess(argv, extraEnvironment, input.has_value(), true);
    if (input) {
        (void)!::write(child.stdinWrite, input->data(), input->size());
        ::close(child.stdinWrite);
        child.stdinWrite = -1;
    }
    return finish(child);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check catches a condition that became true during the final sleep, and a zero limit
    // still gets one try.
    return condition();
}

// Any error but ESRCH, such as lacking permission to signal, still means that the process exists.
// An ended child counts until it is waited for.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

std::vector<pid_t> childProcesses() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may vanish between the listing and this read, in which case it is skipped.
        if (!std::getline(stat, line))
            continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        // The state and the parent's pid follow the name: "42 (sh) S 7" gives S and 7.
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent;
        if (rest >> state >> parent && parent == self)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

int openDescriptorCount(const std::string& target) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // An empty target counts every entry, including the descriptor this iteration itself holds
        // open. A link that cannot be read gives an empty path and so matches no named target.
        if (target.empty() || std::filesystem::read_symlink(entry.path(), error).string() == target)
            ++count;
    }
    return count;
}

} // namespace brevold::usage_test
