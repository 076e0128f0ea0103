#pragma once

#include "platform/clock/TimeoutScheduler.h"
#include "core/sessions/AirDropAttemptDelegate.h"
#include "core/sessions/FileVault.h"
#include "platform/share/ShareService.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace brevold {

// Offers a staged batch to the nearby-sharing service and turns the service's answers into one
// recorded outcome per attempt, with a 600-second time-out per attempt. Main thread only.
class SystemAirDrop : public QObject {
    Q_OBJECT
public:
    static constexpr double kAttemptTimeoutSeconds = 600;

    SystemAirDrop(std::shared_ptr<ShareServiceProvider> provider, std::shared_ptr<TimeoutScheduler> timeouts,
                  QObject* parent = nullptr);
    ~SystemAirDrop() override;

    // Told when the service is about to send.
    std::function<void(const Uuid&)> willShare;
    // Records an outcome; true once it is durably recorded.
    std::function<bool(const Uuid&, ShareOutcome)> finish;

    // The service to use for this batch, or none when sharing cannot be offered now.
    std::shared_ptr<ShareService> service(const StagedBatch& batch);
    // Registers the attempt and starts the service with the batch's copies.
    void start(const std::shared_ptr<ShareService>& service, const StagedBatch& batch, QObject* window);

    bool hasRequest(const Uuid& attemptID) const { return m_requests.contains(attemptID); }
    std::size_t requestCount() const { return m_requests.size(); }
    std::shared_ptr<AirDropAttemptDelegate> delegateFor(const Uuid& attemptID) const;

private:
    struct Request {
        std::shared_ptr<ShareService> service;
        std::shared_ptr<AirDropAttemptDelegate> delegate;
        std::shared_ptr<TimerHandle> timeout;
    };
    void retire(Request request);

    std::shared_ptr<ShareServiceProvider> m_provider;
    std::shared_ptr<TimeoutScheduler> m_timeouts;
    std::map<Uuid, Request> m_requests;
    // Requests taken out while one of their own callbacks runs; released on the next turn of the
    // event loop, so a delegate never goes away under its own feet.
    std::vector<Request> m_retired;
};

} // namespace brevold
