#pragma once

#include "platform/clock/TimeoutScheduler.h"
#include "core/sessions/SessionLink.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace brevold {

// The activity surface's view of a session phase.
enum class ShareSessionActivityPhase {
    collecting,
    preparing,
    ready,
    presentingShareUI,
    serviceWillShare,
    serviceCompleted,
    cancelled,
    failed,
    outcomeUnknown,
    unknown,
};

namespace ActivityPhase {
enum class ShareAction { share, retry };
enum class InlineStatus { preparing, failed };

// The case whose raw value is `name`; any other name is `unknown`.
ShareSessionActivityPhase fromPhaseName(const QString& name);
QString rawValue(ShareSessionActivityPhase phase);
bool isBusy(ShareSessionActivityPhase phase);
std::optional<InlineStatus> inlineStatus(ShareSessionActivityPhase phase, bool suppressed);
std::optional<ShareAction> shareAction(ShareSessionActivityPhase phase, std::int64_t fileCount, bool isBlocked,
                                       bool hasAttempt);
} // namespace ActivityPhase

// The errors of session-action requests. Their texts are the Korean texts themselves.
enum class NativeSessionActionError { invalidRequest, hostUnavailable, staleRequest, shareUnavailable, operationFailed };

std::string describe(NativeSessionActionError error);

class NativeSessionActionException : public std::exception {
public:
    explicit NativeSessionActionException(NativeSessionActionError error)
        : m_error(error), m_text(describe(error)) {}
    NativeSessionActionError error() const { return m_error; }
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    NativeSessionActionError m_error;
    std::string m_text;
};

// Decides whether an incoming link addresses the current session.
namespace HostSessionActionRouting {
// An open link that matches the session; none for anything else.
std::optional<SessionLink> route(const QUrl& url, const std::optional<ShareSession>& session);
// A share or close link, checked; throws NativeSessionActionException.
SessionLink validatedLink(const QUrl& url, const std::optional<ShareSession>& session);
void validate(const SessionLink& link, const std::optional<ShareSession>& session);
} // namespace HostSessionActionRouting

// The hand-over point to the activity surface. Linux has none: apply() returns on the next turn
// of the main loop and does nothing else.
class NativeActivityBridge {
public:
    enum class Status { unsupported, idle, registered, dismissedOrEnded, notAuthorized, startFailed };

    virtual ~NativeActivityBridge() = default;
    virtual void apply(const Uuid& sessionID, std::int64_t revision, std::int64_t fileCount, const QString& phaseName,
                       std::function<void()> done);
};

// Performs share and close actions for the activity surface: waits (at most `startupTimeout`)
// until the host has installed its handler, then hands the handler the action's link.
class NativeSessionActionDispatcher {
public:
    using Handler = std::function<void(const QUrl&)>; // throws to report a failure
    using Completion = std::function<void(std::exception_ptr)>; // null on success

    // A pending wait; cancel() ends it with a CancellationError.
    class Waiter {
    public:
        virtual ~Waiter() = default;
        virtual void cancel() = 0;
    };

    explicit NativeSessionActionDispatcher(std::shared_ptr<TimeoutScheduler> timeouts, double startupTimeout = 8);

    void install(Handler handler);
    std::shared_ptr<Waiter> dispatch(const QString& sessionID, SessionAction action, std::int64_t revision,
                                     Completion completion);
    std::shared_ptr<Waiter> waitForHost(Completion completion);
    std::size_t waiting() const { return m_waiters.size(); }
    double startupTimeout() const { return m_startupTimeout; }

private:
    struct Entry;
    void resume(const Uuid& id, std::exception_ptr error);

    std::shared_ptr<TimeoutScheduler> m_timeouts;
    double m_startupTimeout;
    Handler m_handler;
    std::map<Uuid, std::shared_ptr<Entry>> m_waiters;
};

} // namespace brevold
