/*
 * Maps session phases to and from their names, derives the offered action or status from a phase,
 * checks session links, and delivers share and close requests to a handler that may be installed
 * later. A request enters at dispatch(), which checks its arguments and leaves the waiting to
 * waitForHost(). The wait ends through install(), the time-out or cancel(), and the link is built
 * and handed over only when it ended without an error. The routing functions compare a link with
 * the current session and throw the same error type that the dispatcher passes to its completions.
 */
#include "app/tray/NativeActivity.h"

#include "core/sessions/SessionErrors.h"

#include <QTimer>

#include <array>

namespace brevold {

namespace {
// The order must match the enumerators of ShareSessionActivityPhase, because an index is cast to a
// phase and back: index 3 is both "presentingShareUI" and that enumerator. "unknown" has to stay
// last.
constexpr std::array<const char*, 10> kPhaseNames = {"collecting",       "preparing",        "ready",
                                                     "presentingShareUI", "serviceWillShare", "serviceCompleted",
                                                     "cancelled",        "failed",           "outcomeUnknown",
                                                     "unknown"};
} // namespace

namespace ActivityPhase {

ShareSessionActivityPhase fromPhaseName(const QString& name) {
    // Stops before the last entry, so indexes 0 to 8 are compared; "unknown" itself falls through
    // to the same result as an unrecognised name.
    for (std::size_t i = 0; i + 1 < kPhaseNames.size(); ++i)
        if (name == QLatin1String(kPhaseNames[i]))
            return static_cast<ShareSessionActivityPhase>(i);
    return ShareSessionActivityPhase::unknown;
}

QString rawValue(ShareSessionActivityPhase phase) {
    // The cast is not range-checked, so the phase must be one of the declared enumerators.
    return QString::fromLatin1(kPhaseNames[static_cast<std::size_t>(phase)]);
}

bool isBusy(ShareSessionActivityPhase phase) {
    return phase == ShareSessionActivityPhase::preparing || phase == ShareSessionActivityPhase::presentingShareUI ||
           phase == ShareSessionActivityPhase::serviceWillShare;
}

std::optional<InlineStatus> inlineStatus(ShareSessionActivityPhase phase, bool suppressed) {
    if (suppressed)
        return std::nullopt;
    if (phase == ShareSessionActivityPhase::preparing)
        return InlineStatus::preparing;
    if (phase == ShareSessionActivityPhase::failed)
        return InlineStatus::failed;
    return std::nullopt;
}

std::optional<ShareAction> shareAction(ShareSessionActivityPhase phase, std::int64_t fileCount, bool isBlocked,
                                       bool hasAttempt) {
    // These conditions outrank the phase. With 3 files, no blocker and no attempt, `ready` gives
    // share and `failed` gives retry; with an attempt present, both give none.
    if (fileCount <= 0 || isBlocked || hasAttempt)
        return std::nullopt;
    switch (phase) {
    case ShareSessionActivityPhase::ready:
        return ShareAction::share;
    case ShareSessionActivityPhase::cancelled:
    case ShareSessionActivityPhase::failed:
    case ShareSessionActivityPhase::outcomeUnknown:
        return ShareAction::retry;
    // Collecting, the busy phases, a completed share and an unknown phase offer no action.
    default:
        return std::nullopt;
    }
}

} // namespace ActivityPhase

std::string describe(NativeSessionActionError error) {
    // There is no default case, so a compiler can warn when a new error is added without a text.
    switch (error) {
    case NativeSessionActionError::invalidRequest:
        return "공유 세션 요청을 읽을 수 없습니다.";
    case NativeSessionActionError::hostUnavailable:
        return "공유 세션을 아직 열 수 없습니다. 잠시 후 다시 시도해 주세요.";
    case NativeSessionActionError::staleRequest:
        return "공유 세션이 변경되었습니다. 현재 목록을 확인해 주세요.";
    case NativeSessionActionError::shareUnavailable:
        return "지금은 이 세션에서 KDE Connect 전송을 시작할 수 없습니다.";
    case NativeSessionActionError::operationFailed:
        return "공유 세션을 저장할 수 없습니다.";
    }
    return {};
}

namespace HostSessionActionRouting {

std::optional<SessionLink> route(const QUrl& url, const std::optional<ShareSession>& session) {
    if (!session)
        return std::nullopt;
    auto link = SessionLink::parse(url);
    if (!link || link->action != SessionAction::open || !link->matches(*session))
        return std::nullopt;
    return link;
}

SessionLink validatedLink(const QUrl& url, const std::optional<ShareSession>& session) {
    auto link = SessionLink::parse(url);
    // A malformed link and an open link are both rejected before the session is looked at, so they
    // report invalidRequest even when there is no session.
    if (!link || link->action == SessionAction::open)
        throw NativeSessionActionException(NativeSessionActionError::invalidRequest);
    validate(*link, session);
    return *link;
}

void validate(const SessionLink& link, const std::optional<ShareSession>& session) {
    // Checked before the phase, so a share link for another session reports staleRequest and not
    // shareUnavailable.
    if (!session || !link.matches(*session))
        throw NativeSessionActionException(NativeSessionActionError::staleRequest);
    // Other actions need only the match above; phase, file count and attempt matter to sharing
    // alone.
    if (link.action != SessionAction::share)
        return;
    // The phase crosses over by name, not by number, so the two enums need not share an order. A
    // name missing from kPhaseNames becomes `unknown`, which ends in shareUnavailable below.
    auto phase = ActivityPhase::fromPhaseName(QString::fromUtf8(rawValue(session->phase).data(), static_cast<qsizetype>(rawValue(session->phase).size())));
    // The first blocker of the activity surface has nothing to block in this system.
    const bool isBlocked = false;
    // Only the presence of an action counts: a phase that offers retry passes just as one that
    // offers share.
    if (!ActivityPhase::shareAction(phase, session->activityFileCount(), isBlocked, session->attempt.has_value()))
        throw NativeSessionActionException(NativeSessionActionError::shareUnavailable);
}

} // namespace HostSessionActionRouting

void NativeActivityBridge::apply(const Uuid&, std::int64_t, std::int64_t, const QString&, std::function<void()> done) {
    // Even with nothing to do, `done` runs from the event loop and not inside apply(), so the
    // caller's remaining statements run first. An empty `done` is accepted.
    QTimer::singleShot(0, [done = std::move(done)] {
        if (done)
            done();
    });
}

// One wait, shared by the map and the caller's Waiter. `owner` is set only while the wait is
// pending, which makes cancel() on a settled wait do nothing.
struct NativeSessionActionDispatcher::Entry : NativeSessionActionDispatcher::Waiter {
    NativeSessionActionDispatcher* owner = nullptr;
    Uuid id;
    Completion completion;
    std::shared_ptr<TimerHandle> timer;
    void cancel() override {
        if (owner)
            owner->resume(id, std::make_exception_ptr(CancellationError()));
    }
};

NativeSessionActionDispatcher::NativeSessionActionDispatcher(std::shared_ptr<TimeoutScheduler> timeouts,
                                                             double startupTimeout)
    : m_timeouts(std::move(timeouts)), m_startupTimeout(startupTimeout) {}

void NativeSessionActionDispatcher::install(Handler handler) {
    m_handler = std::move(handler);
    // The handler is stored and the map emptied before any completion runs. Completions read
    // m_handler, and one that starts a new wait or calls install() again must not change the map
    // being walked here.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto& [id, entry] : waiters) {
        if (entry->timer)
            entry->timer->cancel();
        entry->owner = nullptr;
        // The completion is taken out of the entry before it is called, so it cannot run a second
        // time.
        if (auto completion = std::exchange(entry->completion, nullptr))
            completion(nullptr);
    }
}

// Shared end of a wait for time-out and cancellation; whichever comes first removes the entry, and
// a later call finds no id and returns. The local `entry` keeps the object alive after the erase.
void NativeSessionActionDispatcher::resume(const Uuid& id, std::exception_ptr error) {
    auto it = m_waiters.find(id);
    if (it == m_waiters.end())
        return;
    auto entry = it->second;
    m_waiters.erase(it);
    if (entry->timer)
        entry->timer->cancel();
    entry->owner = nullptr;
    if (auto completion = std::exchange(entry->completion, nullptr))
        completion(error);
}

std::shared_ptr<NativeSessionActionDispatcher::Waiter> NativeSessionActionDispatcher::waitForHost(Completion completion) {
    auto entry = std::make_shared<Entry>();
    // With a handler in place the completion runs before this function returns, and the returned
    // waiter has no owner, so cancelling it has no effect.
    if (m_handler) {
        completion(nullptr);
        return entry;
    }
    entry->owner = this;
    entry->id = Uuid::random();
    entry->completion = std::move(completion);
    Uuid id = entry->id;
    // The callback captures the id and not the entry, since the entry owns the timer and the two
    // would otherwise keep each other alive. Without a scheduler the wait has no time limit.
    if (m_timeouts)
        entry->timer = m_timeouts->schedule(m_startupTimeout, [this, id] {
            resume(id, std::make_exception_ptr(NativeSessionActionException(NativeSessionActionError::hostUnavailable)));
        });
    m_waiters[id] = entry;
    return entry;
}

std::shared_ptr<NativeSessionActionDispatcher::Waiter>
NativeSessionActionDispatcher::dispatch(const QString& sessionID, SessionAction action, std::int64_t revision,
                                        Completion completion) {
    // Reports the error before dispatch() returns and yields a null waiter, so callers must check
    // the result before calling cancel() on it.
    auto fail = [&](NativeSessionActionError error) {
        completion(std::make_exception_ptr(NativeSessionActionException(error)));
        return std::shared_ptr<Waiter>();
    };
    auto id = Uuid::fromString(sessionID.toStdString());
    if (!id || revision < 0 || action == SessionAction::open)
        return fail(NativeSessionActionError::invalidRequest);
    Uuid session = *id;
    return waitForHost([this, session, action, revision, completion](std::exception_ptr error) {
        if (error) {
            completion(error);
            return;
        }
        // A wait can end without an error and still find no handler, for instance when install()
        // was given an empty function.
        if (!m_handler) {
            completion(std::make_exception_ptr(NativeSessionActionException(NativeSessionActionError::hostUnavailable)));
            return;
        }
        try {
            // Whatever the handler throws becomes the completion's error. The success call stays
            // outside the try block, so an exception from the completion itself does not lead to a
            // second call.
            m_handler(makeSessionActionURL(session, action, revision));
        } catch (...) {
            completion(std::current_exception());
            return;
        }
        completion(nullptr);
    });
}

} // namespace brevold
