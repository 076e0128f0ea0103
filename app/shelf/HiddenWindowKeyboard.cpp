#include "app/shelf/HiddenWindowKeyboard.h"

#include "app/core/MainThread.h"
#include "app/shelf/ShelfToolSession.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace brevold {

namespace {

QPointer<HiddenWindowKeyboard>& installedWatch() {
    static QPointer<HiddenWindowKeyboard> watch;
    return watch;
}

// How many windows that had the keyboard are remembered: a hand-over involves two or three.
constexpr int kRememberedKeyWindows = 4;

QWidget* topLevelOf(const QWindow* window) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == window)
            return widget;
    return nullptr;
}

} // namespace

void HiddenWindowKeyboard::install() {
    if (installedWatch() || !qApp)
        return;
    auto* watch = new HiddenWindowKeyboard(qApp);
    installedWatch() = watch;
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, watch, &HiddenWindowKeyboard::focusWindowChanged);
    connect(qApp, &QApplication::focusChanged, watch, [watch](QWidget*, QWidget* now) { watch->focusChanged(now); });
}

void HiddenWindowKeyboard::focusChanged(QWidget* now) {
    if (!now || !now->isVisible())
        return;
    QWidget* window = now->window();
    if (!m_controls.contains(window))
        connect(window, &QObject::destroyed, this, [this, window] { m_controls.remove(window); });
    m_controls.insert(window, now);
}

void HiddenWindowKeyboard::focusWindowChanged(QWindow* window) {
    assertMainThread();
    if (!window)
        return;
    m_shown.removeIf([window](const QPointer<QWindow>& w) { return !w || w == window; });
    if (window->isVisible()) {
        m_shown.append(window);
        if (m_shown.size() > kRememberedKeyWindows)
            m_shown.removeFirst();
        return;
    }
    // A popup that closes hands the keyboard back by itself.
    if (window->type() == Qt::Popup || window->type() == Qt::ToolTip)
        return;
    // The toolkit may pass through a hidden window while the keyboard moves on: only a hidden
    // window that still has the keyboard once the events queued meanwhile are handled is acted on.
    // The control it had is kept in any case: the toolkit moved it on while the window held the
    // keyboard, however briefly.
    QMetaObject::invokeMethod(this, [this, hidden = QPointer<QWindow>(window)] {
        if (!hidden || hidden->isVisible())
            return;
        keepControl(hidden);
        if (QGuiApplication::focusWindow() == hidden)
            giveBack();
    }, Qt::QueuedConnection);
}

void HiddenWindowKeyboard::keepControl(QWindow* window) {
    // A hidden window that was given the keyboard keeps its control for when it shows again.
    if (QWidget* hidden = topLevelOf(window)) {
        QWidget* control = m_controls.value(hidden);
        if (control && control->window() == hidden && hidden->focusWidget() != control)
            control->setFocus(Qt::OtherFocusReason);
    }
}

void HiddenWindowKeyboard::giveBack() {
    // The keyboard goes back to the latest window that had it and shows.
    for (auto it = m_shown.crbegin(); it != m_shown.crend(); ++it) {
        QWindow* back = *it;
        if (!back || !back->isVisible())
            continue;
        if (QWidget* widget = topLevelOf(back))
            ShelfToolSessionWorkspace::current().makeKeyWindow(widget);
        else
            back->requestActivate();
        return;
    }
}

} // namespace brevold
