/*
 * Runs sharing attempts, each stored under its attempt id with its service, delegate and time-out.
 * service() picks a service that is free and accepts the batch, and start() wires up the delegate
 * and launches it. The delegate's reports pass through two relays to the willShare and finish
 * callbacks, and a recorded, definite outcome takes the request out of the map.
 */
#include "app/tray/SystemAirDrop.h"

#include <QPointer>
#include <QTimer>

namespace brevold {

SystemAirDrop::SystemAirDrop(std::shared_ptr<ShareServiceProvider> provider, std::shared_ptr<TimeoutScheduler> timeouts,
                             QObject* parent)
    : QObject(parent), m_provider(std::move(provider)), m_timeouts(std::move(timeouts)) {}

SystemAirDrop::~SystemAirDrop() {
    // A service holds only a raw pointer to its delegate and may outlive this object, so the
    // pointer is cleared before the requests release their delegates.
    for (auto& [id, request] : m_requests) {
        if (request.timeout)
            request.timeout->cancel();
        if (request.service)
            request.service->setDelegate(nullptr);
    }
}

std::shared_ptr<ShareService> SystemAirDrop::service(const StagedBatch& batch) {
    if (!m_provider)
        return nullptr;
    auto service = m_provider->nearbyService();
    if (!service)
        return nullptr;
    // A service has one delegate at a time; offering it again while a request uses it would cut
    // that request off from its reports.
    for (const auto& [id, request] : m_requests)
        if (request.service == service)
            return nullptr;
    if (!service->canPerform(batch.urls))
        return nullptr;
    return service;
}

void SystemAirDrop::start(const std::shared_ptr<ShareService>& service, const StagedBatch& batch, QObject* window) {
    // The relays can be called after this object is gone; the guarded pointer then turns them into
    // no-ops, and finishing reports false.
    QPointer<SystemAirDrop> self(this);
    auto willShareRelay = [self](const Uuid& id) {
        if (self && self->willShare)
            self->willShare(id);
    };
    auto finishRelay = [self](const Uuid& id, ShareOutcome outcome) -> bool {
        if (!self || !self->finish)
            return false;
        bool committed = self->finish(id, outcome);
        // An `unknown` outcome, even when recorded, leaves the request registered with its
        // delegate attached.
        if (committed && outcome != ShareOutcome::unknown) {
            auto it = self->m_requests.find(id);
            if (it != self->m_requests.end()) {
                Request request = std::move(it->second);
                self->m_requests.erase(it);
                if (request.timeout)
                    request.timeout->cancel();
                if (request.service)
                    request.service->setDelegate(nullptr);
                self->retire(std::move(request));
            }
        }
        return committed;
    };
    auto delegate = std::make_shared<AirDropAttemptDelegate>(batch.attemptID, window, willShareRelay, finishRelay);
    std::weak_ptr<AirDropAttemptDelegate> weakDelegate = delegate;
    std::shared_ptr<TimerHandle> timeout;
    // The timer holds the delegate weakly, so a pending time-out does not prolong its life.
    if (m_timeouts)
        timeout = m_timeouts->schedule(kAttemptTimeoutSeconds, [weakDelegate] {
            if (auto strong = weakDelegate.lock())
                strong->timeOut();
        });
    // Starting the same attempt again replaces the earlier request. If both use the same service,
    // its delegate is not cleared here because it is overwritten below.
    if (auto it = m_requests.find(batch.attemptID); it != m_requests.end()) {
        Request old = std::move(it->second);
        m_requests.erase(it);
        if (old.timeout)
            old.timeout->cancel();
        if (old.service && old.service != service)
            old.service->setDelegate(nullptr);
        retire(std::move(old));
    }
    // Must come before perform(): a service that reports back during that call needs its request
    // to be found by the relay.
    m_requests[batch.attemptID] = Request{service, delegate, timeout};
    service->setDelegate(delegate.get());
    service->perform(batch.urls);
}

std::shared_ptr<AirDropAttemptDelegate> SystemAirDrop::delegateFor(const Uuid& attemptID) const {
    auto it = m_requests.find(attemptID);
    return it == m_requests.end() ? nullptr : it->second.delegate;
}

void SystemAirDrop::retire(Request request) {
    m_retired.push_back(std::move(request));
    // Only the first retirement schedules the clean-up; others made before it runs join the same
    // batch, so three in one turn need one timer.
    if (m_retired.size() == 1)
        QTimer::singleShot(0, this, [this] { m_retired.clear(); });
}

} // namespace brevold
