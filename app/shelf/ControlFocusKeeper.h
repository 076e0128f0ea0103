#pragma once

#include <QObject>

class QWidget;

namespace brevold {

// Keeps the keyboard where the user left it when a control turns off or goes away.
//
// Qt hands the keyboard of a focused control that is disabled or hidden to the next control in
// the chain, which may be one whose press destroys something: a second Space then removes a file.
// A control that turns busy while it holds the keyboard therefore stays where it is, keeps the
// focus and ignores presses (mouse, keys, accessibility actions) until it is available again or
// the user moves the keyboard on, when it turns off for real. And whatever hands the keyboard on
// (a control disabled or hidden elsewhere), it never lands on a control marked destructive: it
// stays on the nearest container of the control that went away. Main thread only.
class ControlFocusKeeper : public QObject {
    Q_OBJECT
public:
    // Installs the watch once on the running application (a second call does nothing).
    static void install();

    // Turns `control` on or off. Turned off while it holds its window's keyboard, it turns busy
    // instead (see above). Use this, not setEnabled, for every control that may hold the keyboard.
    static void setAvailable(QWidget* control, bool available);
    static bool isBusy(const QWidget* control);
    // On and not busy: what a shortcut that stands in for the control's press checks.
    static bool isAvailable(const QWidget* control);

    // Marks a control whose press removes, deletes or clears something.
    static void markDestructive(QWidget* control);
    static bool isDestructive(const QWidget* control);
    // Marks a control whose press changes something without removing it (moves a row): the
    // keyboard never lands on it after a removal either.
    static void markChanging(QWidget* control);
    static bool isChanging(const QWidget* control);

    // A key that presses the control that has the keyboard: Space, Return, Enter or Select.
    static bool isPressKey(const QEvent* keyEvent);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ControlFocusKeeper(QObject* parent) : QObject(parent) {}
    static void endBusy(QWidget* control);
    static void focusHandedOn(QWidget* old, QWidget* now);
};

} // namespace brevold
