/*
 * Turns the stored hover, close-delay and haptic settings into typed choices and plays the
 * haptics. The enum wrappers pair a case with the raw text kept in the store; the readers at the
 * end parse that text and fall back to a default. For feedback, isEnabled() is the gate, while
 * perform() picks the pattern and hands it to a HapticPerformer. perform() does not ask the gate
 * itself, so code that must respect the user's switches goes through performIfEnabled() or
 * preview().
 */
#include "app/core/ShelfAdvancedPreferences.h"

#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"
#include "platform/haptics/HapticPerformer.h"

namespace brevold {

// ShelfHoverSensitivity
const std::vector<ShelfHoverSensitivity>& ShelfHoverSensitivity::allCases() {
    // fromRawValue() searches this list, so a new case must be added here as well as in
    // rawValue(), or its stored text would read as unknown.
    static const std::vector<ShelfHoverSensitivity> cases{quick, standard, deliberate};
    return cases;
}
std::optional<ShelfHoverSensitivity> ShelfHoverSensitivity::fromRawValue(const QString& rawValue) {
    for (ShelfHoverSensitivity c : allCases())
        if (c.rawValue() == rawValue)
            return c;
    return std::nullopt;
}
// These texts are what the store is matched against. Renaming one makes values already saved under
// the old text fall back to the default.
QString ShelfHoverSensitivity::rawValue() const {
    switch (m_case) {
    case quick:
        return QStringLiteral("quick");
    case standard:
        return QStringLiteral("standard");
    case deliberate:
        return QStringLiteral("deliberate");
    }
    return {};
}
QString ShelfHoverSensitivity::title() const {
    switch (m_case) {
    case quick:
        // The titles spell out the delays of openDelay() in milliseconds (40, 80, 180), so the two
        // must change together.
        return localized(QStringLiteral("빠르게 (40밀리초)"));
    case standard:
        return localized(QStringLiteral("기본 (80밀리초)"));
    case deliberate:
        return localized(QStringLiteral("천천히 (180밀리초)"));
    }
    return {};
}
double ShelfHoverSensitivity::openDelay() const {
    switch (m_case) {
    case quick:
        return 0.04;
    case standard:
        return 0.08;
    case deliberate:
        return 0.18;
    }
    // Reached only by a value outside the enum; it gets the same delay as `standard`.
    return 0.08;
}

// ShelfCloseDelay
const std::vector<ShelfCloseDelay>& ShelfCloseDelay::allCases() {
    static const std::vector<ShelfCloseDelay> cases{brief, standard, twoSeconds, fourSeconds};
    return cases;
}
std::optional<ShelfCloseDelay> ShelfCloseDelay::fromRawValue(const QString& rawValue) {
    for (ShelfCloseDelay c : allCases())
        if (c.rawValue() == rawValue)
            return c;
    return std::nullopt;
}
QString ShelfCloseDelay::rawValue() const {
    switch (m_case) {
    case brief:
        return QStringLiteral("brief");
    case standard:
        return QStringLiteral("standard");
    case twoSeconds:
        return QStringLiteral("twoSeconds");
    case fourSeconds:
        return QStringLiteral("fourSeconds");
    }
    return {};
}
QString ShelfCloseDelay::title() const {
    switch (m_case) {
    case brief:
        return localized(QStringLiteral("짧게"));
    case standard:
        return localized(QStringLiteral("기본"));
    case twoSeconds:
        return localized(QStringLiteral("2초"));
    case fourSeconds:
        return localized(QStringLiteral("4초"));
    }
    return {};
}
// `near` lengthens the two short delays, 100 to 210 and 150 to 320, so the shelf waits longer
// while the pointer is still close. The two- and four-second choices ignore it.
int ShelfCloseDelay::milliseconds(bool near) const {
    switch (m_case) {
    case brief:
        return near ? 210 : 100;
    case standard:
        return near ? 320 : 150;
    case twoSeconds:
        return 2000;
    case fourSeconds:
        return 4000;
    }
    return 150;
}
// Dividing by 1000.0 keeps the fraction: 320 gives 0.32, where an integer division would give 0.
double ShelfCloseDelay::duration(bool near) const { return milliseconds(near) / 1000.0; }

// ShelfHapticResponse
const std::vector<ShelfHapticResponse>& ShelfHapticResponse::allCases() {
    static const std::vector<ShelfHapticResponse> cases{standard, levelChange};
    return cases;
}
std::optional<ShelfHapticResponse> ShelfHapticResponse::fromRawValue(const QString& rawValue) {
    for (ShelfHapticResponse c : allCases())
        if (c.rawValue() == rawValue)
            return c;
    return std::nullopt;
}
QString ShelfHapticResponse::rawValue() const {
    return m_case == levelChange ? QStringLiteral("levelChange") : QStringLiteral("standard");
}

// ShelfHapticFeedback
const std::vector<ShelfHapticFeedback>& ShelfHapticFeedback::allCases() {
    static const std::vector<ShelfHapticFeedback> cases{opening, dragTarget};
    return cases;
}
QString ShelfHapticFeedback::defaultsKey() const {
    return m_case == opening ? QStringLiteral("shelfOpeningHapticEnabled") : QStringLiteral("shelfFileDragHapticEnabled");
}
void ShelfHapticFeedback::perform(HapticPerformer& performer) const {
    // The pattern preference is read from the standard store at each call, even when another
    // performer is passed in, so a changed setting applies to the next feedback.
    const ShelfHapticResponse response = ShelfAdvancedPreferences::hapticResponse(Defaults::standard());
    HapticPattern pattern = m_case == dragTarget ? HapticPattern::alignment : HapticPattern::generic;
    // Level change replaces the pattern chosen by the moment, so opening and dragging then feel
    // the same.
    if (response == ShelfHapticResponse::levelChange)
        pattern = HapticPattern::levelChange;
    performer.perform(pattern, HapticPerformanceTime::now);
}
void ShelfHapticFeedback::perform() const { perform(HapticPerformer::defaultPerformer()); }
void ShelfHapticFeedback::performIfEnabled(const std::function<void(ShelfHapticFeedback)>& performer) const {
    // The callback is tested first because calling an empty std::function throws. It receives the
    // feedback and does the playing itself; nothing is performed here.
    if (performer && ShelfAdvancedPreferences::isEnabled(*this))
        performer(*this);
}
void ShelfHapticFeedback::preview(const std::function<void()>& completion, std::stop_token cancellation) {
    preview(completion, std::move(cancellation), HapticPerformer::defaultPerformer());
}
void ShelfHapticFeedback::preview(const std::function<void()>& completion, std::stop_token cancellation,
                                  HapticPerformer& performer) {
    // Cancellation is checked once, before anything plays. A stop requested later neither
    // interrupts the feedback nor holds back `completion`.
    if (cancellation.stop_requested())
        return;
    // The order sets the priority, and the return after the first enabled one limits the test to a
    // single feedback. With opening off and dragging on, `dragTarget` plays; with the master
    // switch off, the loop ends without calling `completion`.
    for (ShelfHapticFeedback feedback : {ShelfHapticFeedback(opening), ShelfHapticFeedback(dragTarget)}) {
        if (ShelfAdvancedPreferences::isEnabled(feedback)) {
            feedback.perform(performer);
            if (completion)
                completion();
            return;
        }
    }
}

namespace ShelfAdvancedPreferences {

ShelfHoverSensitivity hoverSensitivity(const Defaults& defaults) {
    // An absent key is turned into an empty text, which matches no raw value, so absent and
    // unknown both end at the default.
    return ShelfHoverSensitivity::fromRawValue(defaults.stringValue(hoverSensitivityKey).value_or(QString()))
        .value_or(defaultHoverSensitivity);
}

ShelfCloseDelay closeDelay(const Defaults& defaults) {
    return ShelfCloseDelay::fromRawValue(defaults.stringValue(closeDelayKey).value_or(QString())).value_or(defaultCloseDelay);
}

ShelfHapticResponse hapticResponse(const Defaults& defaults) {
    // An absent value compares unequal to the text, so it needs no separate test and gives
    // `standard`.
    return defaults.stringValue(hapticPatternKey) == QLatin1String("levelChange") ? ShelfHapticResponse::levelChange
                                                                                  : ShelfHapticResponse::standard;
}

// Removes the keys instead of writing the defaults, so later reads follow whatever the default
// constants say.
void resetBehavior(Defaults& defaults) {
    defaults.remove(hoverSensitivityKey);
    defaults.remove(closeDelayKey);
}

bool isEnabled(ShelfHapticFeedback feedback) {
    const Defaults& defaults = Defaults::standard();
    // Comparing the optional with false matches only a stored false. An absent master switch is
    // not equal to it, so the check moves on to the moment's own switch; a plain truth test would
    // mix up the two cases.
    if (defaults.boolValue(NotchShelfPreferences::openingHapticsKey) == false)
        return false;
    return defaults.boolValue(feedback.defaultsKey()).value_or(true);
}

} // namespace ShelfAdvancedPreferences

} // namespace brevold
