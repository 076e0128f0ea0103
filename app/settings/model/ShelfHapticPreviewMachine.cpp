/*
 * Runs a haptic test as a chain of timed steps: a click starts the wait, its end requests the
 * haptic, and the callback of that request starts a confirmation that ends by itself. The cancel
 * function of each scheduled step is kept in a member, so a reset or destruction can stop what
 * still waits. The changed signal carries no state, so listeners read the getters again.
 */
#include "app/settings/model/ShelfHapticPreviewMachine.h"

#include "app/core/ShelfAdvancedPreferences.h"
#include "platform/haptics/HapticPerformer.h"

#include <QPointer>
#include <QTimer>

namespace brevold {

namespace {

ShelfHapticPreviewMachine::Scheduler timerScheduler(QObject* owner) {
    return [owner](int milliseconds, std::function<void()> action) -> std::function<void()> {
        auto* timer = new QTimer(owner);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, owner, [timer, action = std::move(action)] {
            timer->deleteLater();
            action();
        });
        timer->start(milliseconds);
        // The timer deletes itself once it fires, while its cancel function may be kept longer.
        // The guarded pointer turns a late cancel into nothing.
        QPointer<QTimer> guard(timer);
        return [guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        };
    };
}

} // namespace

ShelfHapticPreviewMachine::ShelfHapticPreviewMachine(HapticPerformer& performer, Scheduler scheduler, QObject* parent)
    : QObject(parent), m_performer(performer), m_scheduler(scheduler ? std::move(scheduler) : timerScheduler(this)) {}

ShelfHapticPreviewMachine::~ShelfHapticPreviewMachine() {
    cancel(m_pendingTask);
    cancel(m_confirmationTask);
}

// Empties the member before calling the function, so a task is cancelled at most once; an empty
// one is skipped.
void ShelfHapticPreviewMachine::cancel(std::function<void()>& task) {
    if (task) {
        std::function<void()> stop = std::move(task);
        task = nullptr;
        stop();
    }
}

void ShelfHapticPreviewMachine::setAvailable(bool available) {
    const bool was = m_available;
    m_available = available;
    if (was && !available)
        reset();
    else if (was != available)
        emit changed();
}

void ShelfHapticPreviewMachine::click() {
    if (m_pending || !m_available)
        return;
    // Ends an earlier confirmation together with its timer, which could otherwise fire in the
    // middle of the new test.
    setRequestSent(false);
    m_pending = true;
    m_pendingTask = m_scheduler(pendingMilliseconds, [this] { firePending(); });
    emit changed();
}

// The wait counts as pending until preview returns, so a click made from a changed() handler
// during that call is still ignored. When the callback runs at once, a click at 0 ms is confirmed
// at 220 ms and the confirmation goes at 920 ms.
void ShelfHapticPreviewMachine::firePending() {
    m_pendingTask = nullptr;
    ShelfHapticFeedback::preview([this] { setRequestSent(true); }, {}, m_performer);
    m_pending = false;
    emit changed();
}

void ShelfHapticPreviewMachine::setRequestSent(bool sent) {
    cancel(m_confirmationTask);
    m_requestSent = sent;
    if (sent)
        m_confirmationTask = m_scheduler(confirmationMilliseconds, [this] {
            m_confirmationTask = nullptr;
            m_requestSent = false;
            emit changed();
        });
    emit changed();
}

void ShelfHapticPreviewMachine::reset() {
    cancel(m_pendingTask);
    cancel(m_confirmationTask);
    const bool changedState = m_pending || m_requestSent;
    m_pending = false;
    m_requestSent = false;
    if (changedState)
        emit changed();
}

} // namespace brevold
