/*
 * Asks the agy command-line program for its usage once and writes the parsed answer as a single
 * line on standard output. runTool() first takes the marker from standard input; its presence
 * decides whether later steps watch that pipe for the caller going away. queryAntigravityCLI()
 * then finds the program, checks its settings, starts it in a fresh temporary folder, collects
 * both streams and waits for its exit under one deadline. Once the program runs, giving up on it
 * means ending its process group before the folder is removed. Standard input and the current
 * directory are state of the whole process, so queries cannot run side by side.
 */
#include "usage/agy-tally/AntigravityProviderTool.h"

#include "usage/control/StrictJson.h"
#include "platform/uuid/Uuid.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevold::AgyTally {
namespace {

constexpr std::size_t kReadSize = 4096;
// Applies to each stream separately; going over it fails the query instead of cutting the text
// short.
constexpr std::size_t kStreamLimit = 65536;
// The settings file is the user's own, but a read of it is bounded all the same.
constexpr std::size_t kSettingsLimit = 1 << 20;

void sleepSeconds(double seconds) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    // nanosleep stores the unslept rest back in ts, so an interrupted sleep resumes instead of
    // starting over.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// stat follows symbolic links, so a link to an executable file counts. The regular-file test is
// needed because directories also pass X_OK.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The caller-gone check: standard input reports anything (data, end of file, hang-up).
bool callerGone() {
    // A zero timeout makes this a probe that does not wait. It means something only after
    // readMarker() has consumed the marker, as unread bytes would look like a departed caller. A
    // poll error counts as the caller still being there.
    struct pollfd fd {0, POLLIN, 0};
    return ::poll(&fd, 1, 0) >= 1;
}

// Closes whatever ends are left when the query returns. An end closed by hand must be set to -1
// first, or its number would be closed twice.
struct Pipe {
    int readEnd = -1, writeEnd = -1;
    ~Pipe() {
        if (readEnd >= 0)
            ::close(readEnd);
        if (writeEnd >= 0)
            ::close(writeEnd);
    }
};

} // namespace

// Seconds on the monotonic clock, so setting the system time does not move a deadline. Deadlines
// passed to collectOutput() must be on this scale.
double uptime() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

ToolEnvironment ToolEnvironment::standard() {
    ToolEnvironment environment;
    environment.homeFolder = []() -> std::optional<std::string> {
        struct passwd pw {};
        struct passwd* result = nullptr;
        std::vector<char> buffer(16384);
        // getpwuid_r returns 0 with a null result when the user has no entry, hence the separate
        // test. pw_dir points into the local buffer, so it is copied before returning.
        if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_dir ||
            result->pw_dir[0] == '\0')
            return std::nullopt;
        return std::string(result->pw_dir);
    };
    environment.fixedCandidates = {"/opt/homebrew/bin/agy", "/usr/local/bin/agy"};
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored because the query changes directory. With "tmp", the later
    // removal from "/" would look in /tmp and leave the real folder behind.
    environment.temporaryDirectory = tmp && tmp[0] == '/' ? tmp : "/tmp";
    return environment;
}

// The order is the priority: the query takes the first executable, so a copy in the home folder
// wins over the fixed places.
std::vector<std::string> ToolEnvironment::candidates(const std::string& home) const {
    std::vector<std::string> places{home + "/.local/bin/agy"};
    places.insert(places.end(), fixedCandidates.begin(), fixedCandidates.end());
    return places;
}

// The alternative held tells the result: a bool is the setting, an int is an errno, and a string
// describes malformed content. A missing file counts as enabled.
std::variant<bool, int, std::string> slashCommandsEnabled(const std::string& home) {
    const std::string path = home + "/.gemini/antigravity-cli/settings.json";
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the fstat check
    // then refuses anything but a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? std::variant<bool, int, std::string>(true) : std::variant<bool, int, std::string>(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    std::string bytes;
    char buffer[kReadSize];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kSettingsLimit) {
            ::close(fd);
            return EFBIG;
        }
    }
    ::close(fd);
    const auto settings = parseStrictJson(bytes);
    if (!settings)
        return std::string("the settings file is not one JSON object");
    auto it = settings->find("disableSlashCommands");
    if (it == settings->end() || it->is_null())
        return true;
    if (!it->is_boolean())
        return std::string("disableSlashCommands is not a Boolean");
    // The key is a negative, so it is inverted: true in the file returns false here.
    return !it->get<bool>();
}

// Starts the program as leader of its own process group, with null standard input and only the
// three environment variables below. The caller keeps both descriptors and must close its write
// ends itself.
std::variant<pid_t, QueryError> spawnCLI(const std::string& executable, const std::vector<std::string>& arguments,
                                         const std::string& home, int stdoutFd, int stderrFd) {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (::posix_spawnattr_init(&attributes) != 0)
        return QueryError::invalidResponse;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        ::posix_spawnattr_destroy(&attributes);
        return QueryError::invalidResponse;
    }
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    // Process group 0 gives the child a group numbered like its pid, which terminateProcessGroup()
    // relies on. SIGPIPE is reset because runTool() ignores it and an ignored signal survives
    // exec. The closing of descriptors from 3 up has to come last, after the pipe ends have been
    // duplicated onto 1 and 2.
    bool ok = ::posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
              ::posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
              ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
              ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                          POSIX_SPAWN_SETSIGMASK) == 0 &&
              ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              ::posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1) == 0 &&
              ::posix_spawn_file_actions_adddup2(&actions, stderrFd, 2) == 0 &&
              // Every other descriptor is closed in the child.
              ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    pid_t pid = -1;
    if (ok) {
        std::vector<std::string> argStrings{executable};
        argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
        std::vector<std::string> envStrings{"HOME=" + home, "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TERM=dumb"};
        // Pointers are taken only once both string lists are complete; growing a list afterwards
        // could move its strings and leave the pointers dangling.
        std::vector<char*> argv, envp;
        for (auto& s : argStrings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        ok = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data()) == 0 && pid > 0;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (!ok)
        return QueryError::invalidResponse;
    return pid;
}

// Gathers both streams together, so the program cannot stall on one full pipe while the other is
// being read. It succeeds only when both have reached end of file; any other end drops what was
// gathered.
std::variant<CollectedOutput, QueryError> collectOutput(int stdoutFd, int stderrFd, bool marked, double deadline) {
    struct pollfd fds[3] = {{stdoutFd, POLLIN, 0}, {stderrFd, POLLIN, 0}, {0, POLLIN, 0}};
    // Without a marker, standard input is left out, since an input already at end of file would
    // count as a cancellation at once.
    const nfds_t count = marked ? 3 : 2;
    CollectedOutput output;
    std::string* buffers[2] = {&output.standardOutput, &output.standardError};
    char chunk[kReadSize];
    for (;;) {
        if (fds[0].fd == -1 && fds[1].fd == -1)
            return output;
        const double left = deadline - uptime();
        if (left <= 0)
            return QueryError::timeout;
        // Rounded up so that 0.0004 s left waits 1 ms rather than 0; the cap of 2.0e9 keeps the
        // value within int.
        const int timeout = static_cast<int>(std::min(std::ceil(left * 1000.0), 2.0e9));
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return QueryError::timeout;
        }
        if (ready == 0)
            return QueryError::timeout;
        if (marked && fds[2].revents)
            return QueryError::cancelled;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, hang-up included: data still in the pipe comes out first,
            // and a later read of 0 marks the end.
            if (fds[i].fd == -1 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return QueryError::invalidResponse;
            }
            // Exactly 65536 bytes are accepted. One more byte fails, while a read of 0 at that
            // size still ends the stream normally.
            if (buffers[i]->size() + static_cast<std::size_t>(n) > kStreamLimit)
                return QueryError::invalidResponse;
            if (n > 0)
                buffers[i]->append(chunk, static_cast<std::size_t>(n));
            else
                fds[i].fd = -1;
        }
    }
}

// Ends the program and its group with SIGTERM, a 0.1 s pause and SIGKILL, then reaps it. The pid
// must not have been reaped before, because its number could then belong to another process.
void terminateProcessGroup(pid_t pid) {
    const pid_t group = ::getpgid(pid);
    ::kill(-pid, SIGTERM);
    // The child is signalled directly when it is not in the group named after it, or when getpgid
    // failed and returned -1.
    if (group != pid)
        ::kill(pid, SIGTERM);
    sleepSeconds(0.1);
    ::kill(-pid, SIGKILL);
    if (group != pid)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Leaves the folder first so that the process does not stay in a deleted directory. Errors are
// dropped, so cleanup cannot change the query's outcome.
void removeWorkingDirectory(const std::string& folder) {
    (void)!::chdir("/");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);  // never follows symbolic links
}

// Sets either a response or an error. A missing program or disabled slash commands is an answer
// with its own status, not an error. `marked` may be true only if readMarker() succeeded.
QueryOutcome queryAntigravityCLI(bool marked, const ToolEnvironment& environment) {
    QueryOutcome outcome;
    // Returns a copy of outcome, so systemError has to be set before the call.
    auto fail = [&](QueryError error) {
        outcome.error = error;
        return outcome;
    };
    const auto home = environment.homeFolder ? environment.homeFolder() : std::nullopt;
    if (!home || home->empty())
        return fail(QueryError::invalidResponse);

    std::string agy;
    for (const auto& candidate : environment.candidates(*home))
        if (isExecutableFile(candidate)) {
            agy = candidate;
            break;
        }
    if (agy.empty()) {
        outcome.response = AntigravityUsageResponse(AntigravityUsageResponse::Status::cliUnavailable);
        return outcome;
    }

    const auto enabled = slashCommandsEnabled(*home);
    if (const int* error = std::get_if<int>(&enabled)) {
        outcome.systemError = *error;
        return fail(QueryError::invalidResponse);
    }
    if (std::holds_alternative<std::string>(enabled))
        return fail(QueryError::invalidResponse);
    // The prompt sent is /usage, itself a slash command, so nothing is started when these are
    // disabled.
    if (!std::get<bool>(enabled)) {
        outcome.response = AntigravityUsageResponse(AntigravityUsageResponse::Status::unavailable);
        return outcome;
    }

    const std::string folder = environment.temporaryDirectory + "/bv-agy-tally-" + Uuid::random().toString();
    // mkdir fails on an existing name, so the folder is known to be new. The chmod after it
    // restores owner bits that the umask removed: a umask of 0277 would leave 0500.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        outcome.systemError = errno;
        return fail(QueryError::invalidResponse);
    }
    ::chmod(folder.c_str(), 0700);
    // The program inherits this directory, so files it creates by relative path are removed with
    // the folder.
    if (::chdir(folder.c_str()) != 0) {
        removeWorkingDirectory(folder);
        return fail(QueryError::invalidResponse);
    }

    Pipe out, err;
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            removeWorkingDirectory(folder);
            return fail(QueryError::invalidResponse);
        }
        // Stored before the second pipe2 call, so the destructor closes this pipe if that call
        // fails.
        out.readEnd = fds[0];
        out.writeEnd = fds[1];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            removeWorkingDirectory(folder);
            return fail(QueryError::invalidResponse);
        }
        err.readEnd = fds[0];
        err.writeEnd = fds[1];
    }
    const std::vector<std::string> arguments = {"-p",      "/usage", "--output-format", "json",       "--mode",
                                                "plan",    "--print-timeout", "8s",     "--log-file", folder + "/cli.log"};
    // Last look before the launch; up to here a cancellation has no process to end.
    if (marked && callerGone()) {
        removeWorkingDirectory(folder);
        return fail(QueryError::cancelled);
    }
    const auto spawned = spawnCLI(agy, arguments, *home, out.writeEnd, err.writeEnd);
    if (const QueryError* error = std::get_if<QueryError>(&spawned)) {
        removeWorkingDirectory(folder);
        return fail(*error);
    }
    const pid_t pid = std::get<pid_t>(spawned);
    // While the parent holds a write end, that stream never reaches end of file and
    // collectOutput() would run into the deadline.
    for (int* end : {&out.writeEnd, &err.writeEnd}) {
        const int fd = *end;
        *end = -1;
        if (::close(fd) != 0) {
            outcome.systemError = errno;
            terminateProcessGroup(pid);
            removeWorkingDirectory(folder);
            return fail(QueryError::invalidResponse);
        }
    }
    // One deadline covers output and exit: of 10 seconds, output that takes 7 leaves 3 for the
    // exit.
    const double deadline = uptime() + environment.deadlineSeconds;
    auto collected = collectOutput(out.readEnd, err.readEnd, marked, deadline);
    if (const QueryError* error = std::get_if<QueryError>(&collected)) {
        terminateProcessGroup(pid);
        removeWorkingDirectory(folder);
        return fail(*error);
    }
    const auto& output = std::get<CollectedOutput>(collected);
    // Closed streams do not prove that the program has exited, so its status is polled about every
    // 10 ms, along with the caller and the deadline.
    for (;;) {
        if (marked && callerGone()) {
            terminateProcessGroup(pid);
            removeWorkingDirectory(folder);
            return fail(QueryError::cancelled);
        }
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            // A program ended by a signal has no exit status and is passed on as 1.
            const std::int32_t exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            // environment.now must return a value on the shifted scale already; the subtraction
            // applies only to the system clock.
            const double nowReference =
                environment.now ? environment.now()
                                : static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - 978307200.0;
            outcome.response =
                AntigravityUsageResponse::parse(output.standardOutput, output.standardError, exitStatus, nowReference);
            removeWorkingDirectory(folder);
            return outcome;
        }
        if (waited == 0 || (waited < 0 && errno == EINTR)) {
            // Checked after waitpid, so a program that has already exited is still used even if
            // the deadline has just passed.
            if (uptime() >= deadline) {
                terminateProcessGroup(pid);
                removeWorkingDirectory(folder);
                return fail(QueryError::timeout);
            }
            sleepSeconds(0.01);
            continue;
        }
        // ECHILD means there is no such child to wait for, so the number must not be signalled.
        if (errno != ECHILD)
            terminateProcessGroup(pid);
        removeWorkingDirectory(folder);
        return fail(QueryError::invalidResponse);
    }
}

// Accepts only a pipe that already holds the marker. Nothing waits for it, so the caller must
// write it before starting the tool, as UsageWorker's read() does ahead of its fork.
bool readMarker() {
    struct stat st {};
    if (::fstat(0, &st) != 0 || !S_ISFIFO(st.st_mode))
        return false;
    struct pollfd fd {0, POLLIN, 0};
    if (::poll(&fd, 1, 0) != 1 || !(fd.revents & POLLIN))
        return false;
    const auto marker = AntigravityUsageResponse::requestMarker();
    char buffer[27];
    static_assert(sizeof buffer == 27);
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    // The length is compared first, so a failed or short read never reaches memcmp.
    return n == static_cast<ssize_t>(marker.size()) && std::memcmp(buffer, marker.data(), marker.size()) == 0;
}

// Returns the exit status: 0 after a full line or a cancellation, which prints nothing, and 1 for
// unexpected arguments or a line that cannot be encoded, is too long or cannot be written.
int runTool(int argc, const ToolEnvironment& environment) {
    // No other process of the user may attach to the tool or read its memory; agy, a program of
    // its own, gets the default back when it starts.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::signal(SIGPIPE, SIG_IGN);
    if (argc > 1)
        return 1;
    const bool marked = readMarker();
    const auto outcome = queryAntigravityCLI(marked, environment);
    if (outcome.error == QueryError::cancelled)
        return 0;
    // Errors other than a cancellation become an "unavailable" answer, so the caller still gets a
    // line.
    const AntigravityUsageResponse response =
        outcome.response ? *outcome.response : AntigravityUsageResponse(AntigravityUsageResponse::Status::unavailable);
    if (marked && callerGone())
        return 0;
    std::string line;
    try {
        line = response.encode();
    } catch (...) {
        return 1;
    }
    // The longest line accepted is 8191 bytes, which makes 8192 with the newline.
    if (line.size() >= 8192)
        return 1;
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(1, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        // With SIGPIPE ignored, a reader that has gone shows up here as a failed write instead of
        // ending the process.
        if (n <= 0)
            return 1;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace brevold::AgyTally
