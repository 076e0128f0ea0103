// The Brevold launcher, the program a user starts. It speaks only D-Bus, so a launch while Brevold
// runs hands its request over and ends in a few milliseconds, without loading the GUI libraries.
// The first launch keeps its claim on the bus name open across exec and becomes the app
// ("brevold-app" beside it), which takes the name over and then closes the claim.

#include "app/main/LaunchArguments.h"
#include "app/main/LaunchUrls.h"
#include "app/main/SingleInstance.h"
#include "platform/bundle/Bundle.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    using namespace brevold;
    const LaunchArguments arguments = LaunchArguments::parse(argc, argv);
    const std::optional<Bundle> bundle = Bundle::main();
    const std::string busName =
        bundle && !bundle->bundleIdentifier().empty() ? bundle->bundleIdentifier() : "app.brevold.Brevold";

    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path app = (error ? std::filesystem::path(argv[0]) : self).parent_path() / "brevold-app";
    // Housekeeping requests run in the app at once, whether or not Brevold runs.
    if (!arguments.resetConsent.empty()) {
        ::execv(app.c_str(), argv);
        std::fprintf(stderr, "Brevold: cannot start %s: %s\n", app.c_str(), std::strerror(errno));
        return 1;
    }

    char cwd[4096];
    const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    SingleInstance instance(busName);
    const SingleInstance::Settled settled =
        instance.settle(arguments, launchUrls(arguments.files, here), std::chrono::seconds(10));
    if (!settled.runApp)
        return settled.exitStatus;
    if (settled.claim == SingleInstance::Claim::owner) {
        const int socket = instance.keepAcrossExec();
        if (socket >= 0)
            ::setenv("BREVOLD_BUS_CLAIM_SOCKET", std::to_string(socket).c_str(), 1);
    }
    ::execv(app.c_str(), argv);
    std::fprintf(stderr, "Brevold: cannot start %s: %s\n", app.c_str(), std::strerror(errno));
    return 1;
}
