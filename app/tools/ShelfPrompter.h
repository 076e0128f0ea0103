#pragma once

// The teleprompter panel: the script's editor, and the reading mode in which the script scrolls
// by itself on display frames with play, restart, speed and back-to-editing controls.

#include "app/tools/model/ShelfPrompterModel.h"

#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include "app/shelf/ShelfInitialFocus.h"
#include "app/tools/ShelfToolParts.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QSlider;
class QWindow;

namespace brevold {

class Clock;
class ShelfAskAIButton;
class ShelfToolTextBox;

// The read-only script that scrolls itself. Frames come from a precise timer, every 16 ms or
// less often when the shown position would not change, that runs only while scrolling and while
// the view's window is exposed.
class ScriptScroller : public QTextEdit {
    Q_OBJECT
public:
    explicit ScriptScroller(const Clock& clock, QWidget* parent = nullptr);

    // Passes the bridge's current values: text, speed, play state, restart requests, and what
    // runs once the end is reached.
    void update(const QString& text, double speed, bool playing, int restart, std::function<void()> reachedEnd);
    // One display frame (the timer's target).
    void advance();

    bool isLinked() const { return m_linked; }
    bool isTicking() const { return m_frames.isActive(); }
    double offset() const { return m_motion.offset(); }
    ScriptScrollerMotion::Geometry geometryNow() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scrollTo(double position);
    void unlink();
    void followExposure();

    const Clock& m_clock;
    // The script last shown, as stored (the document's own text reads no-break spaces as spaces).
    QString m_script;
    ScriptScrollerMotion m_motion;
    QTimer m_frames;
    QPointer<QWindow> m_watchedWindow;
    bool m_linked = false;
    int m_revision = 0;
    std::function<void()> m_onEnd;
};

class ShelfPrompter : public ShelfToolPanel, public ShelfInitialFocus {
    Q_OBJECT
public:
    // `clock` drives the scrolling (the system's uptime clock in the app).
    ShelfPrompter(Defaults& defaults, std::function<void(bool)> readingChanged, const Clock& clock,
                  QWidget* parent = nullptr);

    ShelfPrompterModel& model() { return m_model; }
    QPlainTextEdit* editor() const;
    ShelfAskAIButton* startButton() const { return m_start; }
    ShelfAskAIButton* playButton() const { return m_play; }
    ShelfAskAIButton* restartButton() const { return m_restart; }
    ShelfAskAIButton* editButton() const { return m_edit; }
    QSlider* speedSlider() const { return m_slider; }
    QLabel* speedLabel() const { return m_speedLabel; }
    ScriptScroller* scroller() const { return m_scroller; }
    // Why the script is not saved; hidden while it is.
    QLabel* saveProblem() const { return m_saveProblem; }

    // The editor while the script is empty; else the panel itself, so that no key meant for
    // something else lands in a script that is already written.
    QWidget* initialFocus() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    ShelfPrompterModel m_model;
    const Clock& m_clock;
    QWidget* m_editing;
    ShelfToolTextBox* m_box;
    QLabel* m_saveProblem;
    ShelfAskAIButton* m_start;
    QWidget* m_reading;
    QWidget* m_scrollerHost;
    QPointer<ScriptScroller> m_scroller;
    ShelfAskAIButton* m_play;
    ShelfAskAIButton* m_restart;
    QSlider* m_slider;
    QLabel* m_speedLabel;
    ShelfAskAIButton* m_edit;
};

} // namespace brevold
