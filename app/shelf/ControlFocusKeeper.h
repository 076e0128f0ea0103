#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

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

    // Gives the keyboard to `neighbour` after a control removed, cleared or reset something; the
    // neighbour destroys nothing (the next row itself, the add button, the list). For a moment
    // after (kSameMomentMs) a press key in that window does nothing: the second of two quick
    // presses, or the repeat of a held key, meant the control that is gone, not its neighbour.
    static void settleAfterRemoval(QWidget* neighbour);
    static constexpr int kSameMomentMs = 500;
    // Whether a press of `control` now does nothing: it is busy, or its window is in the moment
    // after a removal. What presses controls on its own (Return on a button) asks this first.
    static bool holdsPresses(QWidget* control);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ControlFocusKeeper(QObject* parent) : QObject(parent) {}
    bool swallowsPress(const QWidget* watched) const;
    static void endBusy(QWidget* control);
    static void focusHandedOn(QWidget* old, QWidget* now);

    // The window whose press keys wait out the moment after a removal, and since when.
    QPointer<QWidget> m_settledWindow;
    QElapsedTimer m_settledSince;
};

} // namespace brevold
