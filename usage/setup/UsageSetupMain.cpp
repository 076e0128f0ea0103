#include "usage/setup/UsageSetupMain.h"

#include "usage/control/UsageControl.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace brevold::UsageSetupMain {
namespace {

using UsageControl::Status;

bool isNotRegistered(ServiceStatus s) { return s == ServiceStatus::notRegistered || s == ServiceStatus::notFound; }

// Removes the claimed file on every path after the claim.
struct ClaimedFile {
    std::filesystem::path url;
    ~ClaimedFile() { removeItem(url); }
};

} // namespace

bool removeItem(const std::filesystem::path& url) {
    std::error_code ec;
    std::filesystem::remove_all(url, ec);  // a claimed folder goes too; links are never followed
    return !ec;
}

RunEnd main(const Context& context) {
    if (!context.bundleIdentifier || *context.bundleIdentifier != UsageControl::setupBundleIdentifier())
        return RunEnd::notOurBundle;
    if (!context.container)
        return RunEnd::noContainer;

    const auto requestURL = *context.container / std::string(UsageControl::requestFileName);
    const auto claimURL = *context.container / ("usage-request-" + Uuid::random().toString() + ".json");
    // The rename is atomic: of several runs at once, exactly one claims a request. A symbolic
    // link is moved as the link itself.
    if (::rename(requestURL.c_str(), claimURL.c_str()) != 0)
        return RunEnd::nothingClaimed;
    ClaimedFile claimed{claimURL};

    struct stat st {};
    if (::lstat(claimURL.c_str(), &st) != 0)
        return RunEnd::failed;
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(UsageControl::maximumControlFileBytes))
        return RunEnd::refused;
    // Read through a descriptor that does not follow links, at most 512 bytes (+1 to notice a
    // file that grew after the check).
    const auto read = UsageControl::readControlFile(claimURL);
    if (!read.bytes) {
        if (read.error == UsageControl::ControlReadError::notRegular || read.error == UsageControl::ControlReadError::tooLarge)
            return RunEnd::refused;
        return RunEnd::failed;
    }
    const auto request = UsageControl::Request::decode(*read.bytes);
    if (!request)
        return RunEnd::failed;
    const double now = context.now();
    if (!(std::fabs(now - request->issuedAt) < 15.0))
        return RunEnd::refused;

    auto service = context.serviceManager ? context.serviceManager() : nullptr;
    if (!service)
        return RunEnd::failed;
    Status answer = Status::failed;
    if (request->operation == UsageControl::Operation::disable) {
        // A registration whose agent does not answer reads as not registered, yet its entry would
        // start the agent at the next login: everything but a missing agent is unregistered.
        if (service->status() != ServiceStatus::notFound)
            service->unregisterService();
        answer = isNotRegistered(service->status()) ? Status::disabled : Status::failed;
    } else {
        const ServiceStatus before = service->status();
        if (before != ServiceStatus::enabled && before != ServiceStatus::requiresApproval)
            service->registerService();
        const ServiceStatus after = service->status();
        answer = after == ServiceStatus::enabled            ? Status::enabled
                 : after == ServiceStatus::requiresApproval ? Status::approval
                                                            : Status::failed;
    }

    const UsageControl::Response response{request->id, answer};
    if (!UsageControl::writeFileAtomically(*context.container / std::string(UsageControl::responseFileName),
                                           response.encode()))
        return RunEnd::failed;
    return RunEnd::answered;
}

} // namespace brevold::UsageSetupMain
