// The Brevold launcher, the program a user starts. It speaks only D-Bus, so a launch while Brevold
// runs hands its request over and ends in a few milliseconds, without loading the GUI libraries.
// The first launch keeps its claim on the bus name open across exec and becomes the app
// ("brevold-app" beside it), which takes the name over and then closes the claim.
//
// The launcher is signed under an identifier of its own, which nothing trusts: anyone may copy it
// or start it with any argv[0]. It starts only the app of its own folder (the folder the kernel
// names for this very executable; the file is opened there once and executed from that
// descriptor) and gives it only the environment the app needs (codesign::LoaderEnvironment).
// It does not check the app's signature: nothing trusts the launcher, so a check here would buy
// no trust, and the usage agent verifies the running app itself. Reading the app whole to hash it
// cost a launch about a fifth of its time.

#include "app/main/LaunchArguments.h"
#include "app/main/LaunchUrls.h"
#include "app/main/SingleInstance.h"
#include "platform/bundle/Bundle.h"
#include "platform/codesign/LoaderEnvironment.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct OpenApp {
    int fd = -1;
    std::string error;  // why there is none
};

// The app beside this executable, open read-only: a regular file that only its owner (root or
// this user) may change. The folder comes from /proc/self/exe alone (never argv[0], the working
// folder or a variable), and only while /proc is the kernel's and the name it gives still leads
// to this executable.
OpenApp openApp() {
    struct statfs proc {};
    if (::statfs("/proc/self", &proc) != 0 || proc.f_type != PROC_SUPER_MAGIC)
        return {-1, "cannot find its own folder (/proc is not available)"};
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer) || buffer[0] != '/')
        return {-1, "cannot find its own folder"};
    std::string self(buffer, static_cast<std::size_t>(n));
    const auto slash = self.rfind('/');
    const std::string folderPath = slash == 0 ? "/" : self.substr(0, slash);
    const std::string name = self.substr(slash + 1);
    const int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat running {}, named {};
    const bool same = folder >= 0 && ::stat("/proc/self/exe", &running) == 0 &&
                      ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      running.st_dev == named.st_dev && running.st_ino == named.st_ino;
    if (!same) {
        if (folder >= 0)
            ::close(folder);
        return {-1, "its own file has moved or was replaced"};
    }
    const int app = ::openat(folder, "brevold-app", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    ::close(folder);
    if (app < 0)
        return {-1, "cannot open " + folderPath + "/brevold-app: " + std::strerror(openError)};
    struct stat st {};
    if (::fstat(app, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
        (st.st_mode & 022) != 0) {
        ::close(app);
        return {-1, folderPath + "/brevold-app is not a file only its owner may change"};
    }
    return {app, {}};
}

// Runs the app in this process's place with the environment it needs; returns only on failure.
int startApp(const OpenApp& app, char** argv) {
    if (app.fd < 0) {
        std::fprintf(stderr, "Brevold: %s; not starting\n", app.error.c_str());
        return 1;
    }
    std::vector<char*> environment = brevold::codesign::LoaderEnvironment::passing(environ);
    environment.push_back(nullptr);
    ::syscall(SYS_execveat, app.fd, "", argv, environment.data(), AT_EMPTY_PATH);
    std::fprintf(stderr, "Brevold: cannot start brevold-app: %s\n", std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace brevold;
    const LaunchArguments arguments = LaunchArguments::parse(argc, argv);
    // Housekeeping requests run in the app at once, whether or not Brevold runs.
    if (!arguments.resetConsent.empty())
        return startApp(openApp(), argv);

    const std::optional<Bundle> bundle = Bundle::main();
    const std::string busName =
        bundle && !bundle->bundleIdentifier().empty() ? bundle->bundleIdentifier() : "app.brevold.Brevold";
    char cwd[4096];
    const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    SingleInstance instance(busName);
    const SingleInstance::Settled settled =
        instance.settle(arguments, launchUrls(arguments.files, here), std::chrono::seconds(10));
    if (!settled.runApp)
        return settled.exitStatus;
    const OpenApp app = openApp();
    if (settled.claim == SingleInstance::Claim::owner) {
        const int socket = instance.keepAcrossExec();
        if (socket >= 0)
            ::setenv("BREVOLD_BUS_CLAIM_SOCKET", std::to_string(socket).c_str(), 1);
    }
    return startApp(app, argv);
}
