#pragma once

#include <cstdint>
#include <vector>

namespace brevold {

class Clock;

// One press acts once, where the user has looked. A key press that acted (opened a panel, window,
// prompt, picker, menu or sheet, added something, switched a mode, moved the keyboard) starts a
// moment in which the keys that follow do nothing: a second Return or Space, typed text, an erase.
// A window that has just shown takes no activation key (Return, Enter, Space) until it has been
// shown for a moment. Keys that only move the keyboard or leave (Tab, the arrows, Escape) and
// shortcuts always pass. The moment is counted on the injected clock and, where both inputs carry one, on the
// display server's input times: a busy application takes in two presses made 150 ms apart later
// and further apart, and they are still one press. Plain logic, no widgets; main thread only.
class PressMoment {
public:
    static constexpr double kMomentSeconds = 0.5;
    static constexpr std::uint32_t kMomentMs = 500;

    enum class Key {
        passes,     // Tab, an arrow, Escape, a modifier, a shortcut: never held
        activation, // Return, Enter, Space, Select: presses the focused control
        other,      // text, erasing and the other keys that change what they are aimed at
    };

    // A window, by identity only (never dereferenced).
    using Window = const void*;

    explicit PressMoment(const Clock& clock) : m_clock(&clock) {}

    void setClock(const Clock& clock) { m_clock = &clock; }

    // A key press acted now; `inputTime` is its display-server time in milliseconds (0: none).
    void acted(std::uint32_t inputTime);
    // `window` showed now.
    void windowShown(Window window);
    // `window` went: a later window at the same address is a new one.
    void windowGone(Window window);

    // A key of `kind` aimed at `window`, with the display-server time `inputTime` (0: none), now
    // does nothing.
    bool holds(Key kind, Window window, std::uint32_t inputTime) const;

    // Seconds on the clock until no moment holds any key any more (0 when none does).
    double secondsUntilOpen() const;

private:
    struct Shown {
        Window window;
        double at;
    };
    const Clock* m_clock;
    bool m_acted = false;
    double m_actedAt = 0;
    std::uint32_t m_actedInput = 0;
    std::vector<Shown> m_shown;
};

} // namespace brevold
