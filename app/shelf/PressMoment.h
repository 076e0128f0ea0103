#pragma once

#include <cstdint>
#include <vector>

namespace brevold {

class Clock;

// One press acts once, where the user looked, and no typed key is lost:
// - a held key is one press: the repeats of Return, Enter and Space never press anything (they
//   type on only into the text field their press typed into), and a key whose press went elsewhere
//   (before a window or panel showed) does nothing where its repeats now arrive;
// - typed text is never held: letters, digits, erasing, and Space or a line break a text field
//   takes as text;
// - an activation key (Return, Enter, Space) is held only where the app put the keyboard: on a
//   window just shown, and on a control the keyboard went to in answer to the press before (a
//   panel opened, its field, a hand-over, a row made anew), for a moment from when it landed there.
//   A key that moves the keyboard (Tab, an arrow), a click or typing ends that hold at once: the
//   user is now where they looked. A window that grants access or sends ("firm") keeps its hold
//   for the whole moment whatever the user does.
// Plain logic on an injected clock, no widgets: places are identities only, never dereferenced.
// Main thread only.
class PressMoment {
public:
    static constexpr double kMomentSeconds = 0.5;

    enum class Key {
        neutral,    // Escape, a function key, a shortcut: never held, ends no hold
        moves,      // Tab, Shift+Tab, an arrow, Home, End, the page keys: the user moves on
        activation, // Return, Enter, Space, Select: presses what has the keyboard
        typed,      // a letter, a digit, an erase: text
    };

    // A control or a window, by identity only.
    using Place = const void*;

    struct Press {
        int key = 0;            // the key's code: its repeats and its release are told by it
        Key kind = Key::neutral;
        Place control = nullptr; // what has the keyboard
        Place window = nullptr;  // the window the key arrives in
        bool asText = false;     // `control` takes this key as text (a space, a line break)
        bool autoRepeat = false; // the display server repeats a key held down
        std::uint32_t time = 0;  // the display server's time of the press, in milliseconds (0: none)
    };

    explicit PressMoment(const Clock& clock) : m_clock(&clock) {}

    void setClock(const Clock& clock) { m_clock = &clock; }

    // Whether `press` now does nothing; the press is noted either way.
    bool press(const Press& press);
    // `key` went up at the display server's `time` (0: none): its next press is a new one, unless
    // it comes at that very time. A server that repeats a held key sends a release and a press at
    // once, and the toolkit does not always tell them for a repeat.
    void released(int key, std::uint32_t time = 0);
    // A click: the user chose a place themselves.
    void clicked();
    // The keyboard went to `control` now. When the last thing the user did was a press that
    // acted, the app put it there in answer: activation keys are held there for a moment.
    void keyboardTo(Place control);
    // `window` showed now; a `firm` one (it grants access, it sends) keeps its hold whatever the
    // user does.
    void windowShown(Place window, bool firm = false);
    // `window` went: a later window at the same address is a new one.
    void windowGone(Place window);

    // Seconds on the clock until no hold is left (0 when none is).
    double secondsUntilOpen() const;

private:
    struct Down {
        int key;
        Place control;
        bool typing;                // its press went into `control` as text
        std::uint32_t releasedAt;   // the time of its release (0: still down)
    };
    struct Shown {
        Place window;
        double at;
        bool firm;
    };
    void userMoved();
    bool holdsActivation(Place control, Place window, double now) const;

    const Clock* m_clock;
    // The last input was a press that acted: where the keyboard goes now is its answer.
    bool m_answering = false;
    Place m_landed = nullptr;
    double m_landedAt = 0;
    bool m_landing = false;
    std::vector<Shown> m_shown;
    std::vector<Down> m_down;
};

} // namespace brevold
