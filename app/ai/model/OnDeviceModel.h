#pragma once

// The on-device language model, as Ask AI uses it. This system ships none: the standard model
// reports that the device is not eligible.

#include <QString>

#include <functional>
#include <memory>
#include <variant>

namespace brevold {

struct OnDeviceAvailability {
    enum class Reason { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, other };
    bool available = false;
    Reason reason = Reason::deviceNotEligible;

    static OnDeviceAvailability ready() { return {true, Reason::other}; }
    static OnDeviceAvailability unavailable(Reason reason) { return {false, reason}; }
    bool operator==(const OnDeviceAvailability& o) const {
        return available == o.available && (available || reason == o.reason);
    }
};

enum class OnDeviceModelError {
    assetsUnavailable,
    contextSizeExceeded,
    guardrailViolation,
    refusal,
    unsupportedLanguageOrLocale,
    other,
};

class OnDeviceModel {
public:
    virtual ~OnDeviceModel() = default;
    virtual OnDeviceAvailability availability() const = 0;
    // Answers one user text in a fresh session with these instructions and no tools; calls `done`
    // once on the calling thread, unless the returned cancel function was called first.
    virtual std::function<void()> respond(const QString& instructions, const QString& userText, int maximumResponseTokens,
                                          std::function<void(std::variant<QString, OnDeviceModelError>)> done) = 0;
    // The system's model.
    static OnDeviceModel& standard();
};

// The system's model here: not eligible, and every request fails.
class UnavailableOnDeviceModel final : public OnDeviceModel {
public:
    OnDeviceAvailability availability() const override {
        return OnDeviceAvailability::unavailable(OnDeviceAvailability::Reason::deviceNotEligible);
    }
    std::function<void()> respond(const QString&, const QString&, int,
                                  std::function<void(std::variant<QString, OnDeviceModelError>)> done) override;
};

} // namespace brevold
