#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace brevold {

class Defaults;
class HapticPerformer;

// How long the pointer rests on the notch before the shelf opens.
class ShelfHoverSensitivity {
public:
    enum class Case { quick, standard, deliberate };
    using enum Case;
    constexpr ShelfHoverSensitivity(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<ShelfHoverSensitivity>& allCases();
    static std::optional<ShelfHoverSensitivity> fromRawValue(const QString& rawValue);
    QString rawValue() const;
    QString title() const;    // looked up
    double openDelay() const; // seconds: 0.04, 0.08, 0.18

private:
    Case m_case;
};

// How long the shelf stays open after the pointer has left it; the caller decides what counts as
// the pointer still being near.
class ShelfCloseDelay {
public:
    enum class Case { brief, standard, twoSeconds, fourSeconds };
    using enum Case;
    constexpr ShelfCloseDelay(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<ShelfCloseDelay>& allCases();
    static std::optional<ShelfCloseDelay> fromRawValue(const QString& rawValue);
    QString rawValue() const;
    QString title() const; // looked up
    int milliseconds(bool near) const;
    double duration(bool near) const; // seconds

private:
    Case m_case;
};

// Which feedback pattern plays: chosen by the moment, or always the level change.
class ShelfHapticResponse {
public:
    enum class Case { standard, levelChange };
    using enum Case;
    constexpr ShelfHapticResponse(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<ShelfHapticResponse>& allCases();
    static std::optional<ShelfHapticResponse> fromRawValue(const QString& rawValue);
    QString rawValue() const;

private:
    Case m_case;
};

// The two moments at which trackpad feedback may play, and the one place that plays it.
class ShelfHapticFeedback {
public:
    enum class Case { opening, dragTarget };
    using enum Case;
    constexpr ShelfHapticFeedback(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<ShelfHapticFeedback>& allCases();
    // "shelfOpeningHapticEnabled" or "shelfFileDragHapticEnabled".
    QString defaultsKey() const;

    // Plays the feedback unconditionally with the pattern the preference chooses (level change,
    // else generic for `opening` and alignment for `dragTarget`).
    void perform(HapticPerformer& performer) const;
    void perform() const; // the system's performer
    // Calls `performer` with this feedback only when ShelfAdvancedPreferences::isEnabled allows it.
    void performIfEnabled(const std::function<void(ShelfHapticFeedback)>& performer) const;
    // The settings window's test: plays `opening` when it is enabled, else `dragTarget` when that
    // is, and then calls `completion`; nothing at all when both are off or the task was cancelled.
    static void preview(const std::function<void()>& completion, std::stop_token cancellation = {});
    static void preview(const std::function<void()>& completion, std::stop_token cancellation, HapticPerformer& performer);

private:
    Case m_case;
};

// Typed access to the hover, close-delay and haptic keys of the standard defaults.
namespace ShelfAdvancedPreferences {

inline const QString hoverSensitivityKey = QStringLiteral("shelfHoverSensitivity");
inline const QString closeDelayKey = QStringLiteral("shelfCloseDelay");
inline const QString hapticPatternKey = QStringLiteral("shelfHapticPattern");

inline constexpr ShelfHoverSensitivity defaultHoverSensitivity = ShelfHoverSensitivity::standard;
inline constexpr ShelfCloseDelay defaultCloseDelay = ShelfCloseDelay::standard;
inline constexpr ShelfHapticResponse defaultHapticResponse = ShelfHapticResponse::standard;

ShelfHoverSensitivity hoverSensitivity(const Defaults& defaults); // a raw value, else `standard`
ShelfCloseDelay closeDelay(const Defaults& defaults);             // a raw value, else `standard`
ShelfHapticResponse hapticResponse(const Defaults& defaults);     // exactly "levelChange", else `standard`
// Removes the hover sensitivity and the close delay; the pattern and the switches stay.
void resetBehavior(Defaults& defaults);
// May this feedback play now (standard defaults): the master switch "shelfOpeningHaptics" off
// (a stored false) silences both; otherwise the moment's own Bool, absent or another type = on.
bool isEnabled(ShelfHapticFeedback feedback);

} // namespace ShelfAdvancedPreferences

} // namespace brevold
