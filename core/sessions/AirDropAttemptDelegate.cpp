/*
 * Turns a sharing service's callbacks and a time-out into one outcome for one attempt. Service
 * endings pass through report(), which stores the first outcome and offers it to the finish
 * callback by way of commit(). The callback's answer decides whether later events, timeOut()
 * included, offer it again.
 */
#include "core/sessions/AirDropAttemptDelegate.h"

namespace brevold {

ShareOutcome classifyShareError(const ShareError& error) {
    if ((error.domain == kCocoaErrorDomain && error.code == kCocoaUserCancelledCode) ||
        (error.domain == kOSStatusErrorDomain && error.code == kOSStatusUserCancelledCode))
        return ShareOutcome::cancelled;
    return ShareOutcome::failed;
}

AirDropAttemptDelegate::AirDropAttemptDelegate(const Uuid& attemptID, QObject* sourceWindow, WillShare willShare,
                                               Finish finish)
    : m_attemptID(attemptID), m_sourceWindow(sourceWindow), m_willShare(std::move(willShare)),
      m_finish(std::move(finish)) {}

void AirDropAttemptDelegate::commit(ShareOutcome outcome) {
    m_terminalCommitted = m_finish ? m_finish(m_attemptID, outcome) : false;
}

void AirDropAttemptDelegate::report(ShareOutcome outcome) {
    if (m_terminalCommitted)
        return;
    if (!m_terminalOutcome)
        m_terminalOutcome = outcome;
    // The stored outcome is offered, not the argument: after a failure that finish did not record,
    // a later didShareItems() offers failed again.
    commit(*m_terminalOutcome);
}

void AirDropAttemptDelegate::willShareItems() {
    if (m_terminalOutcome)
        return;
    if (m_willShare)
        m_willShare(m_attemptID);
}

void AirDropAttemptDelegate::didShareItems() { report(ShareOutcome::serviceEnded); }

void AirDropAttemptDelegate::didFailToShareItems(const ShareError& error) { report(classifyShareError(error)); }

void AirDropAttemptDelegate::timeOut() {
    if (m_terminalCommitted)
        return;
    if (!m_terminalOutcome) {
        // The answer is ignored and unknown is not stored, so a real outcome arriving later can
        // still be reported.
        if (m_finish)
            m_finish(m_attemptID, ShareOutcome::unknown);
        return;
    }
    commit(*m_terminalOutcome);
}

} // namespace brevold
