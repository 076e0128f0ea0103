// The real launcher gives the app beside it the listed variables and no others.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct TempFolder {
    TempFolder() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/brevold-launcher-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempFolder() {
        // With an error code to fill, remove_all reports a failed removal there instead of
        // throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// Runs a program with exactly the given environment; its standard output.
std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        // These arrays borrow the characters of the caller's strings, which stay alive until
        // execve replaces the process. Both must end in a null pointer.
        std::vector<char*> args, env;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : environment)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // Read to the end before waiting: a child with more output than the pipe holds would block on
    // its write while the parent waited for it. The end is reached because the parent has closed
    // its own copy of the write end.
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    // The wait reaps the child. A program that could not be started shows up as output without the
    // expected lines.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return output;
}

TEST(Launcher, StartsTheAppWithTheListedVariablesOnly) {
    TempFolder folder;
    const auto launcher = folder.path / "Brevold";
    std::filesystem::copy_file(BREVOLD_TEST_LAUNCHER, launcher);
    // The printer takes the app's name beside the launcher, so what the launcher starts reports
    // the environment it was given, one variable to a line.
    std::filesystem::copy_file(BREVOLD_TEST_ENVIRONMENT_PRINTER, folder.path / "brevold-app");
    ::chmod(folder.path.c_str(), 0700);
    const std::vector<std::string> passing = {
        "HOME=/home/someone", "LD_LIBRARY_PATH=/usr/lib", "QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=2",
        "LC_ALL=C.UTF-8", "XDG_RUNTIME_DIR=/run/user/1", "BREVOLD_TRACE=1", "DISPLAY=:9", "PATH=/usr/bin:/bin",
    };
    // LD_PRELOAD goes although LD_LIBRARY_PATH stays, so sharing a prefix with a kept name is not
    // enough. "NOEQUALS" is an entry without a value part and must vanish too.
    const std::vector<std::string> dropped = {
        "LD_PRELOAD=/nonexistent/x.so", "LD_AUDIT=/nonexistent/a.so", "GST_REGISTRY=/tmp/r.bin",
        "GST_REGISTRY_FORK=no", "QT_PLUGIN_PATH=/tmp", "GTK_MODULES=x", "GIO_EXTRA_MODULES=/tmp",
        "GCONV_PATH=/tmp", "SOMETHING_ELSE=1", "NOEQUALS",
    };
    std::vector<std::string> environment;
    // Kept and dropped entries alternate, so keeping or dropping one must not disturb its
    // neighbour. With ten dropped and nine kept, the last round adds just "NOEQUALS".
    for (std::size_t i = 0; i < std::max(passing.size(), dropped.size()); ++i) {
        if (i < dropped.size())
            environment.push_back(dropped[i]);
        if (i < passing.size())
            environment.push_back(passing[i]);
    }
    // Housekeeping arguments start the app at once, without the session bus.
    const std::string output = run({launcher.string(), "--reset-consent", "camera"}, environment);
    // A set, because the order of the variables does not matter; one too many fails the comparison
    // as surely as one missing.
    std::set<std::string> got;
    for (std::size_t at = 0; at < output.size();) {
        const auto end = output.find('\n', at);
        got.insert(output.substr(at, end - at));
        // A last line without a line feed still counts: substr stops at the end of the text, and
        // the loop then ends.
        at = end == std::string::npos ? output.size() : end + 1;
    }
    EXPECT_EQ(got, std::set<std::string>(passing.begin(), passing.end())) << output;
}

} // namespace
