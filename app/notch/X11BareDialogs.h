#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

class QScreen;
class QWidget;
class QWindow;

namespace brevold {

// The app's dialogs (the file and photo choosers, the save dialog and the boxes they open over
// themselves) on an X server that no window manager runs: nothing there places a new window or
// gives it the keyboard. Each dialog opens centred on the screen of the notch (a box over another
// window, centred on that window), takes the keyboard once it is viewable, and a box that goes
// hands the keyboard back to the window below it (a dialog of no window, to the window that had
// the keyboard when it opened). Under a window manager it does nothing: the manager does all
// three. Installed once on the application; main thread only.
class X11BareDialogs : public QObject {
    Q_OBJECT
public:
    // `notchScreen` names the screen a dialog of no window opens on (null: the primary screen).
    static void install(std::function<QScreen*()> notchScreen);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit X11BareDialogs(std::function<QScreen*()> notchScreen, QObject* parent)
        : QObject(parent), m_notchScreen(std::move(notchScreen)) {}

    void place(QWidget* dialog) const;
    // Gives `window` the keyboard as of now (not as of the last event the toolkit saw, which a
    // focus set since by another window of the app outdates).
    static void giveKeyboard(QWidget* window);

    std::function<QScreen*()> m_notchScreen;
    // Dialogs shown and not yet viewable: each takes the keyboard at its first exposure.
    QSet<QWindow*> m_awaitingKeyboard;
    // Dialogs of no window shown and not hidden yet, with the window that had the keyboard then.
    QHash<QWindow*, QPointer<QWidget>> m_openedOver;
};

// Whether a window manager runs on the app's X server (it names itself on the root window). False
// off X.
bool x11WindowManagerRuns();

} // namespace brevold
