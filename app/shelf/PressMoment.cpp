#include "app/shelf/PressMoment.h"

#include "platform/clock/Clock.h"

#include <algorithm>

namespace brevold {

void PressMoment::acted(std::uint32_t inputTime) {
    m_acted = true;
    m_actedAt = m_clock->now();
    m_actedInput = inputTime;
}

void PressMoment::windowShown(Window window) {
    const double now = m_clock->now();
    std::erase_if(m_shown, [&](const Shown& s) { return s.window == window || now - s.at >= kMomentSeconds; });
    m_shown.push_back({window, now});
}

void PressMoment::windowGone(Window window) {
    std::erase_if(m_shown, [&](const Shown& s) { return s.window == window; });
}

bool PressMoment::holds(Key kind, Window window, std::uint32_t inputTime) const {
    if (kind == Key::passes)
        return false;
    const double now = m_clock->now();
    if (m_acted) {
        if (now - m_actedAt < kMomentSeconds)
            return true;
        // Both presses came with the display server's times: they count, whenever they arrive.
        if (m_actedInput != 0 && inputTime != 0 &&
            static_cast<std::int32_t>(inputTime - m_actedInput) >= 0 && inputTime - m_actedInput < kMomentMs)
            return true;
    }
    if (kind == Key::activation && window)
        for (const Shown& s : m_shown)
            if (s.window == window && now - s.at < kMomentSeconds)
                return true;
    return false;
}

double PressMoment::secondsUntilOpen() const {
    const double now = m_clock->now();
    double until = m_acted ? m_actedAt + kMomentSeconds - now : 0;
    for (const Shown& s : m_shown)
        until = std::max(until, s.at + kMomentSeconds - now);
    return std::max(until, 0.0);
}

} // namespace brevold
