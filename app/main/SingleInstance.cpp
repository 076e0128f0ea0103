#include "app/main/SingleInstance.h"

#include "app/notch/finder/FinderInputBus.h"

#include <systemd/sd-bus.h>

#include <iostream>
#include <thread>

#include <fcntl.h>

namespace brevold {

namespace {

constexpr std::uint64_t kCallTimeoutUsec = 2'000'000;
// Files are answered once the running app has looked at them, which it bounds itself.
constexpr std::uint64_t kFileCallTimeoutUsec = (FinderInputBus::kAnswerBoundMs + 5'000) * std::uint64_t(1'000);

// Errors that mean the owner is not serving yet (it is starting, or just handing its name to the
// app's own connection).
bool ownerNotReady(const sd_bus_error& error) {
    for (const char* name :
         {"org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod",
          "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.NoReply",
          "org.freedesktop.DBus.Error.Timeout", "org.freedesktop.DBus.Error.TimedOut"}) {
        if (sd_bus_error_has_name(&error, name))
            return true;
    }
    return false;
}

bool ownerGone(const sd_bus_error& error) {
    return sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
           sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NameHasNoOwner");
}

int appendEmptyOptions(sd_bus_message* message) {
    int r = sd_bus_message_open_container(message, 'a', "{sv}");
    return r < 0 ? r : sd_bus_message_close_container(message);
}

int appendStrings(sd_bus_message* message, const std::vector<std::string>& items) {
    int r = sd_bus_message_open_container(message, 'a', "s");
    for (const std::string& item : items) {
        if (r >= 0)
            r = sd_bus_message_append_basic(message, 's', item.c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(message);
}

} // namespace

SingleInstance::SingleInstance(std::string busName) : m_busName(std::move(busName)) {}

SingleInstance::~SingleInstance() {
    release();
}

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
    if (!m_bus && sd_bus_open_user(&m_bus) < 0) {
        m_bus = nullptr;
        return Claim::noBus;
    }
    // The app's own connection takes the name over once it runs (it asks to replace the owner).
    const int r = sd_bus_request_name(m_bus, m_busName.c_str(), SD_BUS_NAME_ALLOW_REPLACEMENT);
    if (r >= 0)
        return Claim::owner;
    return r == -EEXIST ? Claim::taken : Claim::noBus;
}

int SingleInstance::keepAcrossExec() {
    if (!m_bus)
        return -1;
    const int fd = sd_bus_get_fd(m_bus);
    if (fd < 0)
        return -1;
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0)
        return -1;
    return fd;
}

void SingleInstance::release() {
    if (m_bus)
        sd_bus_flush_close_unref(m_bus);
    m_bus = nullptr;
}

SingleInstance::Forwarded SingleInstance::forward(const LaunchArguments& arguments,
                                                  const std::vector<std::string>& fileUrls,
                                                  std::chrono::milliseconds patience) {
    Forwarded result;
    if (!m_bus && sd_bus_open_user(&m_bus) < 0) {
        m_bus = nullptr;
        result.message = "Brevold: no session bus to reach the running Brevold";
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const std::string applicationPath = applicationObjectPath(m_busName);
    for (;;) {
        sd_bus_message* call = nullptr;
        int r;
        if (!fileUrls.empty()) {
            r = sd_bus_message_new_method_call(m_bus, &call, m_busName.c_str(), FinderInputBus::kObjectPath,
                                               FinderInputBus::kInterface, FinderInputBus::kMethod);
            if (r >= 0)
                r = appendStrings(call, fileUrls);
        } else if (!arguments.links.empty()) {
            r = sd_bus_message_new_method_call(m_bus, &call, m_busName.c_str(), applicationPath.c_str(),
                                               "org.freedesktop.Application", "Open");
            if (r >= 0)
                r = appendStrings(call, arguments.links);
            if (r >= 0)
                r = appendEmptyOptions(call);
        } else {
            r = sd_bus_message_new_method_call(m_bus, &call, m_busName.c_str(), applicationPath.c_str(),
                                               "org.freedesktop.Application", "Activate");
            if (r >= 0)
                r = appendEmptyOptions(call);
        }
        if (r < 0) {
            sd_bus_message_unref(call);
            result.message = "Brevold: the request could not be written";
            return result;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        r = sd_bus_call(m_bus, call, fileUrls.empty() ? kCallTimeoutUsec : kFileCallTimeoutUsec, &error, &reply);
        sd_bus_message_unref(call);
        if (r >= 0) {
            result.answered = true;
            result.exitStatus = 0;
            const char* refusal = nullptr;
            if (!fileUrls.empty() && sd_bus_message_read_basic(reply, 's', &refusal) >= 0 && refusal && *refusal) {
                result.message = refusal;
                result.exitStatus = 1;
            }
            sd_bus_message_unref(reply);
            return result;
        }
        const bool retry = ownerNotReady(error) || r == -ETIMEDOUT;
        const bool gone = ownerGone(error);
        const std::string why = error.message ? error.message : "no answer";
        sd_bus_error_free(&error);
        if (gone) {
            result.vanished = true;
            result.message = "Brevold: the running Brevold has quit";
            return result;
        }
        if (!retry || std::chrono::steady_clock::now() >= deadline) {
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
        const Forwarded forwarded = forward(arguments, fileUrls, std::max(left, std::chrono::milliseconds(0)));
        if (forwarded.answered || !forwarded.vanished || std::chrono::steady_clock::now() >= deadline) {
            if (!forwarded.message.empty())
                std::cerr << forwarded.message << std::endl;
            settled.exitStatus = forwarded.exitStatus;
            return settled;
        }
        settled.claim = claim(); // the owner quit meanwhile: this launch may own the name now
    }
    settled.runApp = true;
    return settled;
}

} // namespace brevold
