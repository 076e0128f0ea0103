/*
 * Orders the known capture tools for the current desktop, and polls the window list to learn when
 * a tool's window has come and gone. A single-shot timer drives look(), which rearms it after each
 * undecided look, first in an appearing phase and then in a disappearing one. Every ending passes
 * through end(), which stops the timer and emits the result.
 */
#include "app/tools/model/ShelfScreenCaptureWait.h"

#include "platform/clock/Clock.h"

#include <algorithm>
#include <cmath>

namespace brevold {

std::vector<ScreenCaptureTool> ScreenCaptureTool::candidates(const QString& currentDesktop) {
    std::vector<ScreenCaptureTool> tools{
        {QStringLiteral("gnome-screenshot"), {QStringLiteral("--interactive")}, QStringLiteral("gnome-screenshot"),
         QStringLiteral("GNOME")},
        {QStringLiteral("spectacle"), {QStringLiteral("--region")}, QStringLiteral("spectacle"), QStringLiteral("KDE")},
        {QStringLiteral("xfce4-screenshooter"), {QStringLiteral("--region")}, QStringLiteral("xfce4-screenshooter"),
         QStringLiteral("XFCE")},
        {QStringLiteral("mate-screenshot"), {QStringLiteral("--interactive")}, QStringLiteral("mate-screenshot"),
         QStringLiteral("MATE")},
        {QStringLiteral("flameshot"), {QStringLiteral("gui")}, QStringLiteral("flameshot"), QString()},
    };
    const QStringList desktops = currentDesktop.toUpper().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Stable, so the rest keep their listed order: "ubuntu:GNOME" puts gnome-screenshot first, and
    // "KDE" gives spectacle, then gnome-screenshot. The tool without a desktop is never moved
    // ahead.
    std::stable_partition(tools.begin(), tools.end(), [&](const ScreenCaptureTool& tool) {
        return !tool.desktop.isEmpty() && desktops.contains(tool.desktop.toUpper());
    });
    return tools;
}

ShelfScreenCaptureWait::ShelfScreenCaptureWait(WindowList windows, const Clock& clock, QString windowClass,
                                               std::int64_t pid, QObject* parent)
    : QObject(parent), m_windows(std::move(windows)), m_clock(clock), m_windowClass(std::move(windowClass)), m_pid(pid) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ShelfScreenCaptureWait::look);
}

void ShelfScreenCaptureWait::start() {
    m_running = true;
    m_appearing = true;
    m_deadline = m_clock.now() + appearanceTimeout;
    look();
}

// A successful exit changes nothing here, and neither does a failure once the window was seen;
// polling then decides the end.
void ShelfScreenCaptureWait::toolExited(bool succeeded) {
    if (m_running && !succeeded && !m_sawWindow)
        end(true);
}

void ShelfScreenCaptureWait::cancel() {
    if (m_running)
        end(false);
}

bool ShelfScreenCaptureWait::matches(const std::vector<CaptureWindow>& windows) const {
    for (const CaptureWindow& window : windows) {
        if (window.pid && *window.pid == m_pid)
            return true;
        // Without the empty check, an empty class would match any window that has no class name.
        if (!m_windowClass.isEmpty() && (window.instanceName.compare(m_windowClass, Qt::CaseInsensitive) == 0 ||
                                         window.className.compare(m_windowClass, Qt::CaseInsensitive) == 0))
            return true;
    }
    return false;
}

void ShelfScreenCaptureWait::look() {
    if (!m_running)
        return;
    const std::optional<std::vector<CaptureWindow>> windows = m_windows ? m_windows() : std::nullopt;
    if (m_appearing) {
        if (windows && matches(*windows)) {
            m_sawWindow = true;
            m_appearing = false;
        } else {
            const double now = m_clock.now();
            if (now < m_deadline) {
                // The wait is cut to the time left, so the last look falls at the deadline: with
                // 0.05 s left it is 50 ms instead of 80.
                m_timer.start(static_cast<int>(std::lround(std::min(appearanceInterval, m_deadline - now) * 1000)));
                return;
            }
            m_appearing = false;
        }
    }
    // Also reached when the deadline passes with no window, which therefore ends as not failed. An
    // unavailable window list ends the wait here too, though during the appearing phase it just
    // means another look.
    if (!windows || !matches(*windows)) {
        end(false);
        return;
    }
    m_timer.start(static_cast<int>(std::lround(disappearanceInterval * 1000)));
}

void ShelfScreenCaptureWait::end(bool failed) {
    // The state is settled before the signal, so a slot sees the wait as over and a cancel() from
    // it does nothing.
    m_running = false;
    m_timer.stop();
    emit finished(failed);
}

} // namespace brevold
