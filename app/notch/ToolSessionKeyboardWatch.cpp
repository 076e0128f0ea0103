#include "app/notch/ToolSessionKeyboardWatch.h"

#include <QGuiApplication>

namespace brevold {

ToolSessionKeyboardWatch::ToolSessionKeyboardWatch(ShelfToolSessionWorkspace& workspace, bool withApp,
                                                   std::function<bool(QWindow*)> shown)
    : m_shown(std::move(shown)), m_withApp(withApp), m_lastFocus(QGuiApplication::focusWindow()) {
    m_focus = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp,
                               [this](QWindow* window) { focusWindowChanged(window); });
    m_activations = workspace.observeActivations(
        [this](ShelfToolSessionWorkspace::Application application) { applicationActivated(application); });
}

ToolSessionKeyboardWatch::~ToolSessionKeyboardWatch() {
    QObject::disconnect(m_focus);
}

void ToolSessionKeyboardWatch::focusWindowChanged(QWindow* window) {
    // Losing the focus tells nothing yet: where it went is known from the activation that follows.
    if (!window)
        return;
    m_lastFocus = window;
    m_withApp = true;
    m_untouched = false;
}

void ToolSessionKeyboardWatch::applicationActivated(const ShelfToolSessionWorkspace::Application& application) {
    if (!application)
        return;
    m_untouched = false;
    if (application->isCurrentApplication()) {
        m_withApp = true;
        return;
    }
    if (application->isTerminated())
        return;
    // The window manager passing the focus on after the app's focused window went away is not
    // the user leaving.
    if (m_lastFocus && m_shown(m_lastFocus))
        m_withApp = false;
}

} // namespace brevold
