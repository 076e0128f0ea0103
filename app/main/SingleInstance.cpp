/*
 * Settles at launch which process runs the app. claim() asks the bus for the name, and when
 * another process holds it, forward() sends that owner the files, the links or a plain activation.
 * settle() joins the two in a loop, since the owner may quit between the refused claim and the
 * call. Both use one connection, opened on first need and kept, because the bus ties a name to the
 * connection that requested it.
 */
#include "app/main/SingleInstance.h"

#include "app/notch/finder/FinderInputBus.h"

#include "app/main/LaunchBus.h"

#include <cstdio>
#include <thread>

#include <fcntl.h>

namespace brevold {

namespace {

constexpr std::chrono::milliseconds kCallTimeout{2'000};
// Files are answered once the running app has looked at them, which it bounds itself.
constexpr std::chrono::milliseconds kFileCallTimeout{FinderInputBus::kAnswerBoundMs + 5'000};
// The bus daemon's own answers (connecting, RequestName): it answers at once unless the session is
// in trouble, so this is the usual default of D-Bus clients.
constexpr std::chrono::milliseconds kDaemonTimeout{25'000};

// RequestName's flags and answers.
constexpr std::uint32_t kAllowReplacement = 0x1;
constexpr std::uint32_t kDoNotQueue = 0x4;
// The protocol's remaining answer, 2 (queued), does not come while kDoNotQueue is sent.
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kExists = 3;
constexpr std::uint32_t kAlreadyOwner = 4;

// Errors that mean the owner is not serving yet (it is starting, or just handing its name to the
// app's own connection).
bool ownerNotReady(const std::string& error) {
    // Timeouts are listed too, so a slow owner is asked again until the patience runs out.
    for (const char* name :
         {"org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod",
          "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.NoReply",
          "org.freedesktop.DBus.Error.Timeout", "org.freedesktop.DBus.Error.TimedOut"}) {
        if (error == name)
            return true;
    }
    return false;
}

// Separate from ownerNotReady() because repeating the call would not help: the name has to be
// claimed again instead.
bool ownerGone(const std::string& error) {
    return error == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           error == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

std::unique_ptr<LaunchBus> openSessionBus() {
    auto bus = std::make_unique<LaunchBus>();
    if (!bus->connect(LaunchBus::sessionBusAddress()))
        return nullptr;
    return bus;
}

} // namespace

SingleInstance::SingleInstance(std::string busName) : m_busName(std::move(busName)) {}

SingleInstance::~SingleInstance() {
    release();
}

// Object paths allow no hyphen, hence the underscore: "app.brevold.my-tool" becomes
// "/app/brevold/my_tool".
std::string SingleInstance::applicationObjectPath(const std::string& busName) {
    std::string path = "/" + busName;
    for (char& c : path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    return path;
}

SingleInstance::Claim SingleInstance::claim() {
    if (!m_bus && !(m_bus = openSessionBus()))
        return Claim::noBus;
    // The app's own connection takes the name over once it runs (it asks to replace the owner).
    LaunchBus::Call request{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName", {}};
    // Sends 0x1 | 0x4 = 0x5: replacement is allowed for the later hand-over, and a name already
    // taken is answered at once with kExists instead of a place in the queue.
    request.body.string(m_busName).uint32(kAllowReplacement | kDoNotQueue);
    const LaunchBus::Reply reply = m_bus->call(request, kDaemonTimeout);
    // A claim that gets no usable answer counts as no bus, so settle() lets the app run rather
    // than ending the launch.
    if (!reply.ok || !reply.firstUint32)
        return Claim::noBus;
    switch (*reply.firstUint32) {
    case kPrimaryOwner:
    case kAlreadyOwner:
        return Claim::owner;
    case kExists:
        return Claim::taken;
    default:
        return Claim::noBus;
    }
}

int SingleInstance::keepAcrossExec() {
    if (!m_bus)
        return -1;
    const int fd = m_bus->fd();
    if (fd < 0)
        return -1;
    // Reads the flags first so that only close-on-exec is cleared. The connection must not be
    // released before the exec, or the hold on the name is given up.
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0)
        return -1;
    return fd;
}

// Repeating this is harmless, and a later claim() or forward() opens a new connection.
void SingleInstance::release() {
    m_bus.reset();
}

SingleInstance::Forwarded SingleInstance::forward(const LaunchArguments& arguments,
                                                  const std::vector<std::string>& fileUrls,
                                                  std::chrono::milliseconds patience) {
    Forwarded result;
    if (!m_bus && !(m_bus = openSessionBus())) {
        result.message = "Brevold: no session bus to reach the running Brevold";
        return result;
    }
    // The deadline is tested only after a failed call: a patience of 0 still makes one attempt,
    // and the wait can overrun by about one call's timeout.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    LaunchBus::Call call;
    call.destination = m_busName;
    // One launch sends one kind of request: files come before links, and Activate is left for a
    // launch with neither.
    if (!fileUrls.empty()) {
        call.path = FinderInputBus::kObjectPath;
        call.interface = FinderInputBus::kInterface;
        call.member = FinderInputBus::kMethod;
        call.body.strings(fileUrls);
    } else if (!arguments.links.empty()) {
        call.path = applicationObjectPath(m_busName);
        call.interface = "org.freedesktop.Application";
        call.member = "Open";
        call.body.strings(arguments.links).emptyOptions();
    } else {
        call.path = applicationObjectPath(m_busName);
        call.interface = "org.freedesktop.Application";
        call.member = "Activate";
        call.body.emptyOptions();
    }
    if (!call.body.valid()) {
        result.message = "Brevold: the request could not be written";
        return result;
    }
    for (;;) {
        const LaunchBus::Reply reply = m_bus->call(call, fileUrls.empty() ? kCallTimeout : kFileCallTimeout);
        if (reply.ok) {
            result.answered = true;
            result.exitStatus = 0;
            // A text in the answer to files is the owner's refusal: the launch still counts as
            // answered, but ends with status 1.
            if (!fileUrls.empty() && reply.firstString && !reply.firstString->empty()) {
                result.message = *reply.firstString;
                result.exitStatus = 1;
            }
            return result;
        }
        if (ownerGone(reply.errorName)) {
            result.vanished = true;
            result.message = "Brevold: the running Brevold has quit";
            return result;
        }
        // Errors outside these two groups are final, even with time left.
        const bool retry = ownerNotReady(reply.errorName) || reply.timedOut;
        if (!retry || std::chrono::steady_clock::now() >= deadline) {
            const std::string why = reply.errorMessage.empty() ? "no answer" : reply.errorMessage;
            result.message = "Brevold: the running Brevold did not answer (" + why + ")";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

SingleInstance::Settled SingleInstance::settle(const LaunchArguments& arguments,
                                               const std::vector<std::string>& fileUrls,
                                               std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    Settled settled;
    settled.claim = claim();
    while (settled.claim == Claim::taken) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Each round gets what is left of one overall deadline: of 5000 ms with 1800 spent, 3200.
        // The clamp keeps a passed deadline from giving a negative patience.
        const Forwarded forwarded = forward(arguments, fileUrls, std::max(left, std::chrono::milliseconds(0)));
        // Only an owner that vanished with time left leads to another claim; other outcomes end
        // the launch with the status from forward().
        if (forwarded.answered || !forwarded.vanished || std::chrono::steady_clock::now() >= deadline) {
            if (!forwarded.message.empty())
                std::fprintf(stderr, "%s\n", forwarded.message.c_str());
            settled.exitStatus = forwarded.exitStatus;
            return settled;
        }
        settled.claim = claim(); // the owner quit meanwhile: this launch may own the name now
    }
    // Reached as owner or without a bus; `claim` tells the caller which.
    settled.runApp = true;
    return settled;
}

} // namespace brevold
