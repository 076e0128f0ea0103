#pragma once

#include "app/shelf/PressMoment.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

class QAbstractButton;
class QEvent;
class QKeyEvent;
class QWidget;

namespace brevold {

class Clock;

// One press removes one thing. Every control whose press removes, clears or resets something acts
// through the guard:
// - when it acts while it holds its window's keyboard, the keyboard first moves to its landing: a
//   control nearby that destroys nothing (by default the next such control of its pane in Tab
//   order, else the one before), never to another destructive control nor to one that moves
//   something, and never out of the pane;
// - for a moment after it acted, further presses in its window do nothing: Return, Enter and Space
//   on any control, and clicks on destructive controls. A key pressed twice, a held key or a double
//   click removes one thing.
// A list that is built again after the act keeps the keyboard on the landing by its name; should
// the keyboard still be lost within the moment, the landing is asked again. The moment is counted
// on this process's clock and also on the inputs' own times where they carry one (the display
// server's): a busy application takes in two presses made 150 ms apart later and further apart,
// and they are still one press.
//
// The same watch keeps the wider rule of PressMoment for every key of the application: a held key
// is one press, typed text is never held, and Return, Enter and Space do nothing for a moment on a
// window just shown or on a control the keyboard went to in answer to the press before, until the
// user moves the keyboard, clicks or types there. It is installed last, so it sees each key before
// any other watch or control does. Main thread only.
class DestructiveActionGuard : public QObject {
    Q_OBJECT
public:
    // How long after an act further presses in its window count as the same press.
    static constexpr int momentMs = 500;
    // A window with this property true (a prompt that grants access, a picker that sends) takes no
    // activation key until it has shown a moment, whatever the user does in it meanwhile.
    static constexpr const char* firmWindow = "brevoldFirmKeys";

    // Where the keyboard goes after an act; null: the default landing.
    using Landing = std::function<QWidget*()>;

    // Marks `control` destructive and runs `act` on its press, guarded as above.
    static void connect(QAbstractButton* control, std::function<void()> act, Landing landing = {});

    // For an act the guard does not press itself (an alert's button that acts on `control`'s
    // window): moves `control`'s window's keyboard to the landing when `control` holds it, and
    // starts the moment there.
    static void acted(QWidget* control, Landing landing = {});

    // For a list that removed an entry itself (the control that acted may be gone already): gives
    // the keyboard to `neighbour`, which destroys nothing (the next row, the add button, the list),
    // as the keyboard would move it, and starts the moment in its window.
    static void settleOn(QWidget* neighbour);

    // For a press on `control` that handed the user to another program (a page opened in the web
    // browser) while the keyboard stayed on `control`: that program takes the keyboard in answer
    // to the press, so an activation key on `control` in the moment after is the same press.
    static void handedAway(QWidget* control);

    // The default landing of `control`: the next enabled, visible control in Tab order that
    // destroys nothing, within `control`'s pane (its nearest scroll area, else its window), else
    // the nearest such control before it; null when the pane has none.
    static QWidget* nearestSafeControl(const QWidget* control);

    // A press aimed at `target` now falls within the moment of an act in its window.
    static bool holdsPress(const QWidget* target);

    // Installs the watch once on the running application (a second call does nothing).
    static void install();
    // Puts the watch ahead of every watch installed so far and turns on the press moment's rule
    // for every key: called once the application's own watches are in place.
    static void watchFirst();
    // Turns the press moment's rule on or off (a widget test that drives it, and ends it).
    static void setPressRule(bool on);

    // Where the watch reports what it holds back, for whoever drives the app from outside:
    //   key-held <key>   a key press (or a repeat of a held key) did nothing
    //   keys-held        a moment began in which activation keys are held back
    //   keys-open        every moment has ended
    static void setTrace(std::function<void(const QString&)> trace);
    // The clock the moments are counted on (the system's uptime clock unless a test sets one).
    static void setClock(const Clock& clock);
    // A hold is on now: an activation key where the app put the keyboard does nothing.
    static bool holdsKeys();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The display server's time (milliseconds) of the last key, click or release taken in; 0 while
    // none came with a time.
    quint32 inputTime() const { return m_inputTime; }

    // Notes the time of `event` (a key, its shortcut override, or a mouse button) before it presses
    // anything: a watch that presses controls itself, ahead of the guard's own, calls it first.
    static void noteInput(const QEvent* event);

private:
    // One key press as the display server sent it: its override event and its press are one.
    struct KeyIdentity {
        int key = 0;
        quint64 timestamp = 0;
        quint32 scanCode = 0;
        bool autoRepeat = false;
        bool operator==(const KeyIdentity&) const = default;
    };

    explicit DestructiveActionGuard(QObject* parent);
    static void begin(QWidget* control, const Landing& landing);
    bool keyHeld(QWidget* receiver, QKeyEvent* key);
    void keyboardTo(QWidget* control);
    void momentBegan();

    quint32 m_inputTime = 0;
    PressMoment m_moment;
    KeyIdentity m_lastKey;
    bool m_lastKeyHeld = false;
    bool m_pressRule = false;
    bool m_overridePending = false;
    const QEvent* m_lastEvent = nullptr;
    QPointer<QWidget> m_lastReceiver;
    QSet<int> m_heldKeys;
    QTimer m_open;
    std::function<void(const QString&)> m_trace;
};

} // namespace brevold
