#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

namespace brevold {

// Keeps the keyboard out of the app's hidden windows.
//
// A window that steps aside for another (the settings handing over to the shelf) can be given the
// keyboard again after it hid: a window manager still busy with an activation asked for before
// the hand-over passes its focus to the window it knows, and the toolkit then makes the hidden
// window its focus window. Every key typed goes into a window nobody sees, its shortcuts do
// nothing, and the window the user is looking at hears none of it. Whenever a hidden window of
// the app becomes the focus window, the keyboard goes back to the app's window that had it last
// and still shows, and the hidden window keeps the control it had the keyboard on when it showed
// (the toolkit moves it on, that control being hidden): shown again, it is where the user left
// it. Main thread only.
class HiddenWindowKeyboard : public QObject {
    Q_OBJECT
public:
    // Installs the watch once on the running application (a second call does nothing).
    static void install();

private:
    explicit HiddenWindowKeyboard(QObject* parent) : QObject(parent) {}
    void focusWindowChanged(QWindow* window);
    void keepControl(QWindow* window);
    void giveBack();
    void focusChanged(QWidget* now);

    // The windows that had the keyboard while they showed, the latest last.
    QList<QPointer<QWindow>> m_shown;
    // The control each window had the keyboard on while it showed, by its top-level widget.
    QHash<const QWidget*, QPointer<QWidget>> m_controls;
};

} // namespace brevold
