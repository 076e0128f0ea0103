#pragma once

#include "platform/share/ShareService.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace brevold {

// A scripted sharing service for tests: it records what it was asked and answers only when the
// test tells it to.
class FakeShareService : public ShareService {
public:
    bool canPerform(const std::vector<QUrl>& items) const override {
        ++canPerformCalls;
        lastOffered = items;
        return performable;
    }
    void perform(const std::vector<QUrl>& items) override {
        performed.push_back(items);
        if (onPerform)
            onPerform(*this);
    }

    // Scripted answers, sent to whatever delegate is set (nothing when none is).
    void sendWillShare() {
        if (auto* d = delegate())
            d->willShareItems();
    }
    void sendDidShare() {
        if (auto* d = delegate())
            d->didShareItems();
    }
    void sendDidFail(const ShareError& error) {
        if (auto* d = delegate())
            d->didFailToShareItems(error);
    }

    bool performable = true;
    std::function<void(FakeShareService&)> onPerform;
    mutable int canPerformCalls = 0;
    mutable std::vector<QUrl> lastOffered;
    std::vector<std::vector<QUrl>> performed;
};

// Hands out fake services: a fresh one per call unless `reuse` is set, and none while
// `available` is false.
class FakeShareServiceProvider : public ShareServiceProvider {
public:
    std::shared_ptr<ShareService> nearbyService() override {
        if (!available)
            return nullptr;
        if (!reuse || services.empty()) {
            auto service = std::make_shared<FakeShareService>();
            service->performable = performable;
            service->onPerform = onPerform;
            services.push_back(service);
        }
        return services.back();
    }
    std::shared_ptr<FakeShareService> last() const { return services.empty() ? nullptr : services.back(); }
    ShareAvailability availability() override {
        ++availabilityChecks;
        return available ? ShareAvailability::available : unavailableAs.load();
    }

    std::atomic<bool> available = true;
    std::atomic<ShareAvailability> unavailableAs = ShareAvailability::notInstalled;
    std::atomic<int> availabilityChecks = 0;
    bool reuse = false;
    bool performable = true;
    std::function<void(FakeShareService&)> onPerform;
    std::vector<std::shared_ptr<FakeShareService>> services;
};

} // namespace brevold
