/*
 * Moves a hand-off through watching, deciding and pending, and holds the return callback until it
 * is taken or dropped. The middle steps act only in the state they expect, so late or repeated
 * calls change nothing.
 */
#include "app/settings/model/HostSettingsHandoff.h"

namespace brevold {

void HostSettingsHandoff::begin(std::function<void()> settingsReturn) {
    m_return = std::move(settingsReturn);
    m_state = m_return ? State::watching : State::idle;
}

bool HostSettingsHandoff::activationSeen() {
    if (m_state != State::watching)
        return false;
    m_state = State::deciding;
    return true;
}

void HostSettingsHandoff::identified(bool desktopSettings) {
    if (m_state != State::deciding)
        return;
    if (desktopSettings) {
        m_state = State::pending;
    } else {
        m_state = State::idle;
        m_return = nullptr;
    }
}

std::function<void()> HostSettingsHandoff::take() {
    if (m_state != State::pending)
        return {};
    m_state = State::idle;
    // The exchange empties m_return while the state is already idle, so a second call gets an
    // empty function.
    return std::exchange(m_return, nullptr);
}

void HostSettingsHandoff::cancel() {
    m_state = State::idle;
    m_return = nullptr;
}

} // namespace brevold
