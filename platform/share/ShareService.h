#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace brevold {

// An error a sharing service reports, as a domain and a code.
struct ShareError {
    std::string domain;
    long code = 0;
    std::string message;
};

// The two (domain, code) pairs that mean "the user cancelled".
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr long kCocoaUserCancelledCode = 3072;
inline constexpr long kOSStatusUserCancelledCode = -128;
// Failures of our own backends.
inline constexpr const char* kShareBackendErrorDomain = "BrevoldShareErrorDomain";

ShareError userCancelledShareError();

// What a sharing service tells about one perform call. All calls arrive on the main thread.
class ShareServiceDelegate {
public:
    virtual ~ShareServiceDelegate() = default;
    // The service is about to send the items.
    virtual void willShareItems() = 0;
    // The service is done with the items without having reported a failure.
    virtual void didShareItems() = 0;
    virtual void didFailToShareItems(const ShareError& error) = 0;
    // The window a picker should be attached to, or null.
    virtual QObject* sourceWindowForShareItems() = 0;
};

// A service that sends files to a nearby device. The delegate is not owned: whoever sets it
// clears it before it goes away, and the service checks it before every call.
class ShareService {
public:
    virtual ~ShareService() = default;
    // Whether the service can send these items now (each URL one item).
    virtual bool canPerform(const std::vector<QUrl>& items) const = 0;
    // Starts sending; the outcome arrives through the delegate.
    virtual void perform(const std::vector<QUrl>& items) = 0;

    void setDelegate(ShareServiceDelegate* delegate) { m_delegate = delegate; }
    ShareServiceDelegate* delegate() const { return m_delegate; }

private:
    ShareServiceDelegate* m_delegate = nullptr;
};

// Whether the nearby-device service can be used at all, known before anything is staged for it.
enum class ShareAvailability {
    available,
    notInstalled, // the service's program is not on this system
    notPaired,    // no paired device can be reached
};

// Gives the nearby-device service. On Linux every call makes a new service object, so a service
// stuck on an earlier attempt never blocks the next one.
class ShareServiceProvider {
public:
    virtual ~ShareServiceProvider() = default;
    // None when there is no such service on this system.
    virtual std::shared_ptr<ShareService> nearbyService() = 0;
    // Whether the service can be used now. It may run a child process: call it on a worker.
    virtual ShareAvailability availability() { return ShareAvailability::available; }
};

} // namespace brevold
