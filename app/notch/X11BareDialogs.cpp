#include "app/notch/X11BareDialogs.h"

#include "platform/x11/X11Connection.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace brevold {

namespace {

xcb_connection_t* toolkitConnection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The window a `_NET_SUPPORTING_WM_CHECK` property on `window` names; 0 without one.
xcb_window_t supportingCheck(xcb_connection_t* c, xcb_window_t window, xcb_atom_t check) {
    X11Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// A dialog window of the app's own, not a menu or a tool tip.
QWidget* dialogWindow(QObject* object) {
    auto* dialog = qobject_cast<QDialog*>(object);
    if (!dialog || !dialog->isWindow())
        return nullptr;
    const Qt::WindowType type = dialog->windowType();
    return type == Qt::Dialog || type == Qt::Window || type == Qt::Sheet ? dialog : nullptr;
}

} // namespace

bool x11WindowManagerRuns() {
    xcb_connection_t* c = toolkitConnection();
    if (!c)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem)
        return false;
    const xcb_atom_t check = x11InternAtom(c, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE)
        return false;
    // A manager that ended may leave its property behind: the window it names must name itself.
    const xcb_window_t named = supportingCheck(c, screens.data->root, check);
    return named != 0 && supportingCheck(c, named, check) == named;
}

void X11BareDialogs::install(std::function<QScreen*()> notchScreen) {
    static QPointer<X11BareDialogs> installed;
    if (installed || !qApp || !toolkitConnection())
        return;
    installed = new X11BareDialogs(std::move(notchScreen), qApp);
    qApp->installEventFilter(installed);
}

void X11BareDialogs::place(QWidget* dialog) const {
    QRect area;
    if (QWidget* parent = dialog->parentWidget(); parent && parent->window()->isVisible()) {
        area = parent->window()->frameGeometry();
    } else {
        QScreen* screen = m_notchScreen ? m_notchScreen() : nullptr;
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        area = screen->availableGeometry();
    }
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(area.center());
    // A dialog larger than a window it opens over stays on that window's screen.
    if (const QScreen* screen = QGuiApplication::screenAt(area.center())) {
        const QRect room = screen->availableGeometry();
        frame.moveLeft(std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width())));
        frame.moveTop(std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height())));
    }
    dialog->move(frame.topLeft());
}

void X11BareDialogs::giveKeyboard(QWidget* window) {
    QWindow* handle = window->windowHandle();
    xcb_connection_t* c = toolkitConnection();
    if (!handle || !c || !window->isVisible())
        return;
    // Checked: a window that is not viewable (yet, or any more) cannot take it, and costs no error
    // report.
    const xcb_void_cookie_t cookie = xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT,
                                                                 static_cast<xcb_window_t>(handle->winId()),
                                                                 XCB_CURRENT_TIME);
    std::free(xcb_request_check(c, cookie));
    handle->requestActivate();
}

bool X11BareDialogs::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show: {
        // Sent before the window maps: a move now is where it maps.
        QWidget* dialog = dialogWindow(watched);
        if (!dialog || x11WindowManagerRuns())
            return false;
        place(dialog);
        if (QWindow* handle = dialog->windowHandle()) {
            // One forgetting per window, however often it is shown.
            if (!m_awaitingKeyboard.contains(handle) && !handle->property("brevoldBareDialogWatched").toBool()) {
                handle->setProperty("brevoldBareDialogWatched", true);
                connect(handle, &QObject::destroyed, this, [this, handle] {
                    m_awaitingKeyboard.remove(handle);
                    m_openedOver.remove(handle);
                });
            }
            m_awaitingKeyboard.insert(handle);
            // A dialog of no window (a question the app asks) was opened over the window that had
            // the keyboard: that window has it back once the dialog goes.
            if (!dialog->parentWidget()) {
                QWidget* active = QApplication::activeWindow();
                m_openedOver.insert(handle, active != dialog ? active : nullptr);
            }
        }
        return false;
    }
    case QEvent::Expose: {
        // The first exposure of a dialog's window comes once the server has made it viewable.
        auto* handle = qobject_cast<QWindow*>(watched);
        if (!handle || !handle->isExposed() || !m_awaitingKeyboard.remove(handle))
            return false;
        QPointer<QWidget> dialog(QWidget::find(handle->winId()));
        if (!dialog)
            return false;
        // After the toolkit's own handling of the exposure.
        QMetaObject::invokeMethod(this, [dialog] {
            if (dialog && dialog->isVisible() && (!QApplication::activeModalWidget() ||
                                                  QApplication::activeModalWidget() == dialog))
                giveKeyboard(dialog);
        }, Qt::QueuedConnection);
        return false;
    }
    case QEvent::Hide: {
        QWidget* dialog = dialogWindow(watched);
        if (!dialog)
            return false;
        QPointer<QWidget> below;
        if (QWindow* handle = dialog->windowHandle()) {
            m_awaitingKeyboard.remove(handle);
            below = m_openedOver.take(handle);
        }
        QWidget* parent = dialog->parentWidget();
        if (parent)
            below = parent->window();
        if (!below || x11WindowManagerRuns())
            return false;
        // A box over a window hands the keyboard back to that window, once the box is gone; a
        // dialog of no window, to the window it was opened over, unless another has taken the
        // keyboard meanwhile.
        QPointer<QWidget> gone(dialog);
        const bool boxOverWindow = parent != nullptr;
        QMetaObject::invokeMethod(this, [below, gone, boxOverWindow] {
            QWidget* active = QApplication::activeWindow();
            if (!boxOverWindow && active && active != gone && active != below)
                return;
            if (below && below->isVisible() && !QApplication::activePopupWidget() &&
                (!QApplication::activeModalWidget() || QApplication::activeModalWidget() == below))
                giveKeyboard(below);
        }, Qt::QueuedConnection);
        return false;
    }
    default:
        return false;
    }
}

} // namespace brevold
