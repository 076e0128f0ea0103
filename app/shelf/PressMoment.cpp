/*
 * Filters key presses so that one aimed at an earlier focus or window does not act on what has
 * just replaced it. press() returns true when the key is to be swallowed. An activation that acts
 * sets m_answering; while that is set, keyboardTo() turns a focus change into a hold, and
 * userMoved() ends both. Events must arrive in the order they happen, since each one reads what
 * the last left.
 */
#include "app/shelf/PressMoment.h"

#include "platform/clock/Clock.h"

#include <algorithm>

namespace brevold {

// Both limits are strict: a hold begun at 10.0 covers 10.49 and is over at 10.5. A null place
// matches nothing.
bool PressMoment::holdsActivation(Place control, Place window, double now) const {
    if (m_landing && control && control == m_landed && now - m_landedAt < kMomentSeconds)
        return true;
    return window && std::ranges::any_of(m_shown, [&](const Shown& s) {
        return s.window == window && now - s.at < kMomentSeconds;
    });
}

void PressMoment::userMoved() {
    m_answering = false;
    m_landing = false;
    std::erase_if(m_shown, [](const Shown& s) { return !s.firm; });
}

bool PressMoment::press(const Press& given) {
    const double now = m_clock->now();
    Press press = given;
    const auto down = std::ranges::find(m_down, press.key, &Down::key);
    // A release and a press at the same moment of the server are its repeat of a held key.
    if (down != m_down.end() && down->releasedAt != 0 && press.time != 0 && press.time == down->releasedAt) {
        // A release and a press both at 5000 make a repeat, one at 5001 a new press. Zeroing
        // releasedAt marks the key as still down, which samePlace needs.
        press.autoRepeat = true;
        down->releasedAt = 0;
    }
    if (press.autoRepeat) {
        // A held key is the one press it began with: it repeats only where that press went.
        const bool samePlace = down != m_down.end() && down->releasedAt == 0 && down->control == press.control;
        switch (press.kind) {
        case Key::neutral:
        case Key::moves:
            return false;
        case Key::typed:
            return !samePlace;
        case Key::activation:
            return !(samePlace && down->typing && press.asText);
        }
    }
    if (down != m_down.end())
        m_down.erase(down);
    const bool held = press.kind == Key::activation && holdsActivation(press.control, press.window, now);
    const bool typing = press.kind == Key::typed || (press.kind == Key::activation && press.asText);
    // A swallowed Space is noted as not typing, so its repeats stay swallowed after the hold has
    // run out.
    m_down.push_back({press.key, press.control, typing && !held, 0});
    // Returns before the switch, so a held press neither ends a hold nor arms a new one.
    if (held)
        return true;
    switch (press.kind) {
    case Key::neutral:
        // Escape, a shortcut: where the keyboard goes now is their doing.
        m_answering = false;
        break;
    case Key::moves:
    case Key::typed:
        userMoved();
        break;
    case Key::activation:
        if (press.asText)
            userMoved();
        else
            m_answering = true;
        break;
    }
    return false;
}

void PressMoment::released(int key, std::uint32_t time) {
    if (time == 0) {
        std::erase_if(m_down, [key](const Down& d) { return d.key == key; });
        return;
    }
    for (Down& d : m_down)
        if (d.key == key)
            d.releasedAt = time;
}

void PressMoment::clicked() {
    userMoved();
}

void PressMoment::keyboardTo(Place control) {
    if (!control || !m_answering)
        return;
    m_landed = control;
    m_landedAt = m_clock->now();
    m_landing = true;
}

void PressMoment::windowShown(Place window, bool firm) {
    const double now = m_clock->now();
    // Showing a window again restarts its moment instead of adding a second entry.
    std::erase_if(m_shown, [&](const Shown& s) { return s.window == window || now - s.at >= kMomentSeconds; });
    m_shown.push_back({window, now, firm});
}

void PressMoment::windowGone(Place window) {
    std::erase_if(m_shown, [&](const Shown& s) { return s.window == window; });
}

double PressMoment::secondsUntilOpen() const {
    const double now = m_clock->now();
    // Negative once the moment has passed, hence the clamp at the end.
    double until = m_landing ? m_landedAt + kMomentSeconds - now : 0;
    for (const Shown& s : m_shown)
        until = std::max(until, s.at + kMomentSeconds - now);
    return std::max(until, 0.0);
}

} // namespace brevold
