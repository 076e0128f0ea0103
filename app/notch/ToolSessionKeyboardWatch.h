#pragma once

#include "app/shelf/ShelfToolSession.h"

#include <QMetaObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>

namespace brevold {

// Whether the app still holds the keyboard at the end of a tool that ran in a window of its own
// (a file dialog, a colour pick). On X11 the answer cannot be read once the tool has gone: the
// window manager hands the focus on to another client as soon as the tool's window unmaps (or
// keeps naming the unmapped window, or names nothing without a window manager), so asking then
// says "another application" or "nobody" although the user never left. The watch follows the
// keyboard while the tool runs instead: one of the app's windows taking the focus keeps it with
// the app; another application becoming active takes it away only while the window of the app
// that last had the focus is still shown, that is, when the user chose to go elsewhere.
// Main thread only.
class ToolSessionKeyboardWatch {
public:
    // `withApp`: whether the app holds the keyboard as the tool begins. `shown`: whether a window
    // of the app still shows something to the user (a panel may stay mapped while empty).
    ToolSessionKeyboardWatch(ShelfToolSessionWorkspace& workspace, bool withApp, std::function<bool(QWindow*)> shown);
    ~ToolSessionKeyboardWatch();
    ToolSessionKeyboardWatch(const ToolSessionKeyboardWatch&) = delete;
    ToolSessionKeyboardWatch& operator=(const ToolSessionKeyboardWatch&) = delete;

    bool keyboardWithApp() const { return m_withApp; }
    // Nothing took the keyboard while the tool ran: no window of the app, no other application (a
    // tool that failed before it showed). The keyboard is then where it was when the tool began,
    // with the app or with the application the user had left it in, and the user went nowhere.
    bool untouched() const { return m_untouched; }
    // The tool, which has no window of its own, took the keyboard for the app (a grab).
    void keyboardTaken() {
        m_withApp = true;
        m_untouched = false;
        m_lastFocus = nullptr;
    }

private:
    void focusWindowChanged(QWindow* window);
    void applicationActivated(const ShelfToolSessionWorkspace::Application& application);

    std::function<bool(QWindow*)> m_shown;
    bool m_withApp;
    bool m_untouched = true;
    QPointer<QWindow> m_lastFocus;
    QMetaObject::Connection m_focus;
    std::unique_ptr<ShelfToolSessionSubscription> m_activations;
};

} // namespace brevold
