#pragma once

// One Brevold per session: the first launch owns the session-bus name of the bundle identifier;
// a later launch hands its request to that owner and ends. The claim and the hand-over speak
// D-Bus through the launcher's own small client (LaunchBus), so a later launch starts no GUI, needs
// no display and maps no D-Bus library.

#include "app/main/LaunchArguments.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace brevold {

class LaunchBus;

class SingleInstance {
public:
    enum class Claim {
        owner,     // this process holds the name
        taken,     // another process holds it
        noBus,     // no session bus: the app runs on its own
    };

    explicit SingleInstance(std::string busName);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Asks for the name without queueing. As owner the name is held by this object's connection
    // until the app's own connection takes it over (handOver).
    Claim claim();

    // Gives up this object's hold once the app's connection owns the name.
    void release();

    // The claim's socket, left open across exec: the name stays held until the started program
    // has taken it over and closed the socket. -1 without a claim.
    int keepAcrossExec();

    // The outcome of handing a launch to the owner.
    struct Forwarded {
        bool answered = false; // the owner answered (whatever it answered)
        bool vanished = false; // the name has no owner any more: this launch may claim it
        int exitStatus = 1;
        std::string message;   // what to print (the owner's refusal, or why nothing answered)
    };

    // Hands the launch to the owner: files to AddFilesToSession, "brevold:" links to
    // org.freedesktop.Application.Open, anything else to Activate (a reopen). Retries while the
    // owner is still starting, until `patience` has passed.
    Forwarded forward(const LaunchArguments& arguments, const std::vector<std::string>& fileUrls,
                      std::chrono::milliseconds patience);

    // What a launch does: run the app (owning the name, or alone without a bus), or end with the
    // owner's answer.
    struct Settled {
        bool runApp = false;
        Claim claim = Claim::noBus;
        int exitStatus = 0;
    };
    // Claims the name, or hands the launch to the owner (files as `fileUrls`), printing the
    // owner's refusal or the failure on standard error. Claims again when the owner quits meanwhile.
    Settled settle(const LaunchArguments& arguments, const std::vector<std::string>& fileUrls,
                   std::chrono::milliseconds patience);

    // The object path of org.freedesktop.Application for a bus name ("/app/brevold/Brevold").
    static std::string applicationObjectPath(const std::string& busName);

private:
    std::string m_busName;
    std::unique_ptr<LaunchBus> m_bus;
};

} // namespace brevold
