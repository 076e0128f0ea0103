/*
 * Shows a script in an editor or, while reading, in a text view that scrolls by itself. The
 * panel's controls call its model; the model's changed signal runs refresh(), which brings the
 * widgets in line with the model and passes text, speed, play state and restart count to the
 * scroller. There a timer calls advance(), which asks the motion object for the position at the
 * clock's current time and writes it to the scroll bar. When the end is reached, a callback tells
 * the model to stop playing. Ticking needs both a linked scroller and an exposed window.
 */
#include "app/tools/ShelfPrompter.h"

#include "app/ai/ShelfLanguageInput.h"
#include "core/text/Localization.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/tools/ShelfToolParts.h"
#include "platform/clock/Clock.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QLabel>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace brevold {

namespace {

// Used as the normal tick and as the lower bound for the longer waits that advance() sets.
constexpr int kFrameInterval = 16; // ms

// The script's scroll bar repaints only when its picture changes: the script moves a point at a
// time, while the handle of a long script moves a pixel only every few dozen points.
class ScriptScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    // The comparison is with the last painted picture, not the previous value, so moves too small
    // to show add up until the handle shifts by a pixel. Changes other than the value, such as the
    // range, go to the base class. Skipping it here only saves the repaint: QAbstractSlider emits
    // valueChanged by itself, so the text still scrolls.
    void sliderChange(SliderChange change) override {
        if (change == SliderValueChange && m_painted && picture() == m_paintedPicture)
            return;
        QScrollBar::sliderChange(change);
    }

    // Records what is about to be drawn, whatever caused the paint, so that sliderChange()
    // compares with what is on screen.
    void paintEvent(QPaintEvent* event) override {
        m_paintedPicture = picture();
        m_painted = true;
        QScrollBar::paintEvent(event);
    }

private:
    // What the value changes in the scroll bar's drawing: the handle, and the arrows at the ends.
    struct Picture {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Picture&) const = default;
    };

    // Asks the current style for the handle's rectangle at the present value, so the result
    // follows the style and the bar's size. With an empty range both end flags are true.
    Picture picture() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    Picture m_paintedPicture;
    bool m_painted = false;
};

} // namespace

ScriptScroller::ScriptScroller(const Clock& clock, QWidget* parent) : QTextEdit(parent), m_clock(clock) {
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBar(new ScriptScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QFont scriptFont = font();
    scriptFont.setPixelSize(22);
    scriptFont.setWeight(QFont::Medium);
    setFont(scriptFont);
    // The document margin is one value for all sides, so it is zeroed and the differing side and
    // top margins go on the root frame instead.
    document()->setDocumentMargin(0);
    QTextFrameFormat frame = document()->rootFrame()->frameFormat();
    frame.setLeftMargin(4);
    frame.setRightMargin(4);
    frame.setTopMargin(8);
    frame.setBottomMargin(8);
    document()->rootFrame()->setFrameFormat(frame);
    setAccessibleName(localized(QStringLiteral("프롬프터 대본")));
    m_frames.setTimerType(Qt::PreciseTimer);
    m_frames.setInterval(kFrameInterval);
    connect(&m_frames, &QTimer::timeout, this, &ScriptScroller::advance);
}

// The size is read before the scroll bar's value, so the value belongs to the finished layout's
// range.
ScriptScrollerMotion::Geometry ScriptScroller::geometryNow() const {
    // Asking for the document's size finishes its layout, which also updates the scroll range.
    const double document = this->document()->size().height();
    return {static_cast<double>(verticalScrollBar()->value()), document,
            static_cast<double>(viewport()->height())};
}

// Safe to repeat with unchanged values: each part compares with what is held and acts on a
// difference only. The order matters, since text and restart must be settled before a start
// measures the geometry.
void ScriptScroller::update(const QString& text, double speed, bool playing, int restart,
                            std::function<void()> reachedEnd) {
    // advance() may have set a long wait based on the old speed; restarting at the short interval
    // cuts it off. The test has to come before the new speed is stored.
    if (speed != m_motion.speed && m_frames.isActive())
        m_frames.start(kFrameInterval); // the new speed shows from the next frame
    m_motion.speed = speed;
    m_onEnd = std::move(reachedEnd);
    if (m_script != text) {
        m_script = text;
        // Keeps the document margins set above.
        const QTextFrameFormat frame = document()->rootFrame()->frameFormat();
        setPlainText(text);
        document()->rootFrame()->setFrameFormat(frame);
        // Every frame redraws the visible lines: keep their shaped glyphs instead of shaping
        // them again each time, and lay the script out anew so that the cache holds.
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            block.layout()->setCacheEnabled(true);
        document()->markContentsDirty(0, document()->characterCount());
    }
    // The restart value is a counter, compared for difference only: going from 3 to 4 scrolls to
    // the top once, and further calls with 4 do nothing. It works while paused too.
    if (restart != m_revision) {
        m_revision = restart;
        scrollTo(m_motion.scrollToTop());
    }
    // Pausing leaves the scroll bar where it is, so the next start measures from the position
    // shown.
    if (!playing) {
        unlink();
        return;
    }
    // Already scrolling: calling start() again on every refresh, for example after a speed change,
    // would begin the motion anew.
    if (m_linked)
        return;
    // Wraps the text at the viewport's width first, so that the height given to start() counts the
    // wrapped lines. A view that has no width yet is left alone.
    if (viewport()->width() > 0)
        document()->setTextWidth(viewport()->width());
    scrollTo(m_motion.start(m_clock.now(), geometryNow()));
    // Has to be set before followExposure(), which starts the timer only for a linked scroller.
    m_linked = true;
    followExposure();
}

// Runs once per timer tick. A tick that arrives while the view is hidden or its window unexposed
// leaves the motion untouched.
void ScriptScroller::advance() {
    const QWindow* handle = window()->windowHandle();
    if (!isVisible() || !handle || !handle->isExposed())
        return;
    bool ended = false;
    scrollTo(m_motion.advance(m_clock.now(), geometryNow(), ended));
    // untilNextStep() is in seconds and is rounded up so the tick does not come before the step:
    // 0.0405 gives 41 ms, while 0.004 gives 4 and is raised to 16.
    if (!ended) {
        // The next frame comes when the shown position changes.
        m_frames.setInterval(std::max(kFrameInterval, static_cast<int>(std::ceil(m_motion.untilNextStep() * 1000))));
        return;
    }
    // Unlinked before the callback runs, so that whatever it triggers already finds the scroller
    // stopped.
    unlink();
    if (m_onEnd)
        m_onEnd();
}

// The bar takes whole values, so 12.4 shows as 12 and 12.6 as 13. QScrollBar keeps the value
// within its range and ignores one it already has.
void ScriptScroller::scrollTo(double position) {
    verticalScrollBar()->setValue(static_cast<int>(std::lround(position)));
}

void ScriptScroller::unlink() {
    m_linked = false;
    m_frames.stop();
}

// Brings the timer in line with the link and the exposure. A running timer is not restarted, which
// keeps the interval chosen by advance().
void ScriptScroller::followExposure() {
    const QWindow* handle = window()->windowHandle();
    const bool exposed = isVisible() && handle && handle->isExposed();
    if (m_linked && exposed) {
        if (!m_frames.isActive())
            m_frames.start(kFrameInterval);
    } else {
        m_frames.stop();
    }
}

// The view may be shown in a different window than before, so the event filter moves from the old
// window to the new one. Scrolling that was still linked resumes here.
void ScriptScroller::showEvent(QShowEvent* event) {
    QTextEdit::showEvent(event);
    QWindow* handle = window()->windowHandle();
    if (handle != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = handle;
        if (handle)
            handle->installEventFilter(this);
    }
    followExposure();
}

// Stops only the timer; m_linked stays as it is, so showing the view again can resume the ticks.
void ScriptScroller::hideEvent(QHideEvent* event) {
    QTextEdit::hideEvent(event);
    m_frames.stop();
}

// Only observes the window's events and passes them on. The queued call has this object as its
// context, so Qt drops it if the scroller is destroyed first.
bool ScriptScroller::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && (event->type() == QEvent::Expose || event->type() == QEvent::Hide ||
                                       event->type() == QEvent::Show)) {
        // The window's exposure is known once the event has been handled.
        QMetaObject::invokeMethod(this, &ScriptScroller::followExposure, Qt::QueuedConnection);
    }
    return QTextEdit::eventFilter(watched, event);
}

ShelfPrompter::ShelfPrompter(Defaults& defaults, std::function<void(bool)> readingChanged, const Clock& clock,
                             QWidget* parent)
    : ShelfToolPanel(parent), m_model(defaults, std::move(readingChanged)), m_clock(clock), m_editing(new QWidget(this)),
      m_box(new ShelfToolTextBox(localized(QStringLiteral("프롬프터 대본")), m_editing)),
      m_saveProblem(makeSecondaryLabel(QString(), m_editing)),
      m_start(new ShelfAskAIButton(localized(QStringLiteral("읽기 시작")), true, m_editing)),
      m_reading(new QWidget(this)), m_play(new ShelfAskAIButton(QString(), false, m_reading)),
      m_restart(new ShelfAskAIButton(QString(), false, m_reading)), m_slider(new QSlider(Qt::Horizontal, m_reading)),
      m_speedLabel(makeSecondaryLabel(QString(), m_reading)),
      m_edit(new ShelfAskAIButton(localized(QStringLiteral("대본 편집")), false, m_reading)) {
    setObjectName(QStringLiteral("tool-prompter"));
    m_box->editor()->setObjectName(QStringLiteral("tool-prompter-editor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editing, 1);
    layout->addWidget(m_reading, 1);

    auto* editing = new QVBoxLayout(m_editing);
    editing->setContentsMargins(0, 0, 0, 0);
    editing->setSpacing(10);
    editing->addWidget(m_box, 1);
    m_saveProblem->setObjectName(QStringLiteral("tool-prompter-saveProblem"));
    m_saveProblem->setWordWrap(true);
    m_saveProblem->hide();
    editing->addWidget(m_saveProblem);
    auto* startRow = new QHBoxLayout;
    startRow->addStretch(1);
    startRow->addWidget(m_start);
    editing->addLayout(startRow);

    auto* reading = new QVBoxLayout(m_reading);
    reading->setContentsMargins(0, 0, 0, 0);
    reading->setSpacing(10);
    auto* controls = new QHBoxLayout;
    m_restart->setSymbol(QStringLiteral("backward.end.fill"));
    m_restart->setAccessibleName(localized(QStringLiteral("처음으로")));
    m_restart->setToolTip(m_restart->accessibleName());
    m_slider->setRange(static_cast<int>(ShelfPrompterModel::minimumSpeed), static_cast<int>(ShelfPrompterModel::maximumSpeed));
    m_slider->setSingleStep(static_cast<int>(ShelfPrompterModel::speedStep));
    m_slider->setPageStep(static_cast<int>(ShelfPrompterModel::speedStep));
    m_slider->setAccessibleName(localized(QStringLiteral("스크롤 속도")));
    m_slider->setToolTip(m_slider->accessibleName());
    QFont caption = m_speedLabel->font();
    caption.setPixelSize(11);
    caption.setStyleHint(QFont::Monospace);
    caption.setFamilies({QStringLiteral("monospace")});
    m_speedLabel->setFont(caption);
    controls->addWidget(m_play);
    controls->addWidget(m_restart);
    controls->addWidget(m_slider, 1);
    controls->addWidget(m_speedLabel);
    controls->addWidget(m_edit);
    m_scrollerHost = new QWidget(m_reading); // holds the scroller while reading
    auto* host = new QVBoxLayout(m_scrollerHost);
    host->setContentsMargins(0, 0, 0, 0);
    reading->addWidget(m_scrollerHost, 1);
    reading->addLayout(controls);

    // Filled in before the edit handler is attached, so loading the stored script cannot be taken
    // for an edit and written back.
    m_box->setText(m_model.script());
    m_box->setOnEdited([this](const QString& script) { m_model.setScript(script); });
    connect(m_start, &QPushButton::clicked, &m_model, &ShelfPrompterModel::startReading);
    connect(m_play, &QPushButton::clicked, &m_model, &ShelfPrompterModel::togglePlaying);
    connect(m_restart, &QPushButton::clicked, &m_model, &ShelfPrompterModel::requestRestart);
    connect(m_edit, &QPushButton::clicked, &m_model, &ShelfPrompterModel::editScript);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // Steps of 2 from 12.
        const int step = static_cast<int>(ShelfPrompterModel::speedStep);
        // Integer division rounds to the nearest step, with halves going up: 17 gives 12 + (5 + 1)
        // / 2 * 2 = 18, and 16 stays 16. Setting the snapped value runs this handler again, and
        // that inner call passes the speed to the model, hence the return.
        const int snapped = static_cast<int>(ShelfPrompterModel::minimumSpeed) +
                            (value - static_cast<int>(ShelfPrompterModel::minimumSpeed) + step / 2) / step * step;
        if (snapped != value) {
            m_slider->setValue(snapped);
            return;
        }
        m_model.setSpeed(value);
    });
    // The panel can take the keyboard by a click or setFocus(), but Tab does not stop on it.
    setFocusPolicy(Qt::ClickFocus);
    // The panel itself holds the keyboard while the script is read: it is named as its tile.
    setAccessibleName(localized(QStringLiteral("프롬프터")));
    connect(&m_model, &ShelfPrompterModel::changed, this, &ShelfPrompter::refresh);
    connect(&m_model, &ShelfPrompterModel::focusEditor, this,
            [this] { m_box->editor()->setFocus(Qt::OtherFocusReason); });
    // Sets the first state of both pages and their controls, which the code above leaves open.
    refresh();
}

QPlainTextEdit* ShelfPrompter::editor() const {
    return m_box->editor();
}

QWidget* ShelfPrompter::initialFocus() {
    if (m_model.reading())
        return m_play;
    if (m_model.editsOnShow())
        return m_box->editor();
    // A stored script is kept out of reach of stray typing: the keyboard stands on a stop that
    // shows, in the Tab cycle, where typed letters change nothing.
    if (ControlFocusKeeper::isAvailable(m_start))
        return m_start;
    // Neither reading nor editing, and the start button cannot take the keyboard, so the panel
    // itself is the fallback.
    return this;
}

void ShelfPrompter::showEvent(QShowEvent* event) {
    ShelfToolPanel::showEvent(event);
    // The stop initialFocus() names takes the keyboard, not the first focusable child by default.
    initialFocus()->setFocus(Qt::OtherFocusReason);
}

// Stops the playing only; this handler does not itself leave the reading mode.
void ShelfPrompter::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model.stopPlaying();
}

// Runs after every model change, so it must be repeatable. The scroller is created before the
// pages switch and updated last, once the reading page has been set visible, because its ticking
// depends on being visible.
void ShelfPrompter::refresh() {
    const std::optional<QString> problem = m_model.saveProblem();
    m_saveProblem->setText(problem.value_or(QString()));
    m_saveProblem->setAccessibleName(problem.value_or(QString()));
    m_saveProblem->setVisible(problem.has_value());
    const bool reading = m_model.reading();
    ControlFocusKeeper::setAvailable(m_start, m_model.canStartReading());
    if (reading && !m_scroller) {
        m_scroller = new ScriptScroller(m_clock, m_scrollerHost);
        m_scrollerHost->layout()->addWidget(m_scroller);
    } else if (!reading && m_scroller) {
        // The QPointer becomes null with the deletion, so the update below is skipped. The next
        // reading gets a fresh scroller with no script and a restart count of 0.
        delete m_scroller.data();
    }
    // Equal text is not set again, so a refresh caused by typing leaves the editor alone.
    if (!reading && m_box->text() != m_model.script())
        m_box->setText(m_model.script());
    // Reading hides the controls the keyboard was on ("읽기 시작" among them): the panel itself
    // takes it, as when it opens reading, so that the toolkit does not pass it on to "뒤로".
    if (reading && m_editing->isVisible() && m_editing->isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
    m_editing->setVisible(!reading);
    m_reading->setVisible(reading);

    const bool playing = m_model.playing();
    m_play->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    m_play->setAccessibleName(localized(playing ? QStringLiteral("일시 정지") : QStringLiteral("재생")));
    m_play->setToolTip(m_play->accessibleName());
    {
        // Without the blocker, setting the slider would run its snapping handler and write back to
        // the model: a speed of 13 would return as 14.
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(static_cast<int>(std::lround(m_model.speed())));
    }
    m_speedLabel->setText(m_model.speedLabel());
    if (m_scroller) {
        // The scroller keeps this callback, so it holds a guarded pointer and does nothing once
        // the panel is gone.
        QPointer<ShelfPrompter> self(this);
        m_scroller->update(m_model.script(), m_model.speed(), playing, m_model.restart(), [self] {
            if (self)
                self->m_model.stopPlaying();
        });
    }
}

} // namespace brevold
