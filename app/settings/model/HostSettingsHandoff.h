#pragma once

#include <functional>
#include <utility>

namespace brevold {

// The settings window's hand-off to the desktop's settings: before a pane sends the user there,
// the window's return is kept; the first other application that becomes active decides: the
// desktop's settings keep the return for the moment the app is active again, anything else ends
// the hand-off. Main thread only.
class HostSettingsHandoff {
public:
    enum class State {
        idle,
        watching, // waiting for another application to become active
        deciding, // the first one was seen and is being told apart
        pending,  // the desktop's settings were activated: the return waits for the app
    };

    State state() const { return m_state; }

    // Starts a hand-off with the return to run later (replacing an earlier hand-off).
    void begin(std::function<void()> settingsReturn);
    // Another application's window became active. True when this is the one that decides (the
    // caller then tells whether it is the desktop's settings through `identified`).
    bool activationSeen();
    void identified(bool desktopSettings);
    // The app became active: the pending return, at most once; empty otherwise.
    std::function<void()> take();
    // The settings window closed: nothing returns.
    void cancel();

private:
    State m_state = State::idle;
    std::function<void()> m_return;
};

} // namespace brevold
