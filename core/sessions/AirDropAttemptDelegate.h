#pragma once

#include "core/sessions/SessionRecords.h"
#include "platform/share/ShareService.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace brevold {

// Which outcome a service failure stands for: the two user-cancel errors are `cancelled`,
// everything else `failed`.
ShareOutcome classifyShareError(const ShareError& error);

// The sharing service's delegate for one attempt. It keeps the first outcome the service
// reports and offers it to `finish` until `finish` says it was recorded; `willShare` is passed
// on only while no outcome is known.
class AirDropAttemptDelegate : public ShareServiceDelegate {
public:
    using WillShare = std::function<void(const Uuid&)>;
    using Finish = std::function<bool(const Uuid&, ShareOutcome)>;

    AirDropAttemptDelegate(const Uuid& attemptID, QObject* sourceWindow, WillShare willShare, Finish finish);

    void willShareItems() override;
    void didShareItems() override;
    void didFailToShareItems(const ShareError& error) override;
    QObject* sourceWindowForShareItems() override { return m_sourceWindow.data(); }
    // The attempt's time-out fired.
    void timeOut();

    const Uuid& attemptID() const { return m_attemptID; }
    std::optional<ShareOutcome> terminalOutcome() const { return m_terminalOutcome; }
    bool terminalCommitted() const { return m_terminalCommitted; }

private:
    void report(ShareOutcome outcome);
    void commit(ShareOutcome outcome);

    Uuid m_attemptID;
    QPointer<QObject> m_sourceWindow;
    WillShare m_willShare;
    Finish m_finish;
    std::optional<ShareOutcome> m_terminalOutcome;
    bool m_terminalCommitted = false;
};

} // namespace brevold
