/*
 * Stands in for the scheduler, the desktop and the shelf view so that notch tests run without real
 * time or real input. A test sets public fields on the platform fake, moves time with advance on
 * its scheduler and reads back what was recorded. Platform and scheduler share one clock, so
 * delayed work and uptime agree. The view fake holds back the completion of an animated motion
 * until finishMotion is called, which lets a test act in the middle of a motion.
 */
#pragma once

#include "app/notch/NotchBayController.h"
#include "app/notch/NotchDragTracker.h"
#include "app/notch/NotchPlatform.h"
#include "app/notch/NotchShelfViewInterface.h"
#include "platform/clock/Clock.h"

#include <QApplication>
#include <QPainterPath>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace brevold::test {

// Runs delayed and repeating work on a fake clock.
class FakeScheduler final : public NotchScheduler {
public:
    // Keeps a reference, so the clock has to outlive the scheduler.
    explicit FakeScheduler(FakeClock& clock) : m_clock(clock) {}

    // Handles start at 1, which leaves 0 free to mean "none" in advance. The due time is absolute,
    // and an interval of 0 marks work that runs once.
    Handle schedule(double delay, std::function<void()> task) override {
        const Handle h = ++m_next;
        m_tasks[h] = Task{m_clock.now() + delay, 0, std::move(task)};
        return h;
    }
    // The first run comes after one full interval, and the unnamed second argument is ignored. The
    // interval has to be above 0, since advance treats 0 as a single run.
    Handle repeat(double interval, double, std::function<void()> task) override {
        const Handle h = ++m_next;
        m_tasks[h] = Task{m_clock.now() + interval, interval, std::move(task)};
        return h;
    }
    // Cancelling a handle that is unknown or has already run does nothing.
    void cancel(Handle handle) override { m_tasks.erase(handle); }
    bool has(Handle handle) const { return m_tasks.count(handle) > 0; }
    // Repeating work stays in this count until it is cancelled.
    size_t pending() const { return m_tasks.size(); }

    // Moves the clock forward, firing due work in time order.
    void advance(double seconds) {
        // The end is fixed before any work runs, while the tasks are searched again on each pass,
        // so work that a callback schedules inside the window still runs in this call. With a 0.1
        // s repeat, advance(0.25) fires twice and leaves the third run due 0.05 s later.
        const double end = m_clock.now() + seconds;
        for (;;) {
            Handle best = 0;
            double due = end + 1;
            // The 1e-9 tolerance keeps rounding in summed times from pushing work past the end.
            // Equal due times run in order of handle, because the map is sorted and the comparison
            // is strict.
            for (const auto& [h, t] : m_tasks)
                if (t.due <= end + 1e-9 && (best == 0 || t.due < due)) {
                    best = h;
                    due = t.due;
                }
            if (best == 0)
                break;
            // Overdue work runs at the current time, so the clock is not turned back for it.
            if (due > m_clock.now())
                m_clock.set(due);
            // The task is copied out and its entry erased or moved on before the call. A callback
            // can then cancel its own handle without destroying the function being run, and a
            // repeat cancelled that way stays cancelled.
            auto task = m_tasks[best].task;
            if (m_tasks[best].interval > 0)
                m_tasks[best].due += m_tasks[best].interval;
            else
                m_tasks.erase(best);
            task();
        }
        m_clock.set(end);
    }

private:
    struct Task {
        double due;
        double interval;
        std::function<void()> task;
    };
    FakeClock& m_clock;
    Handle m_next = 0;
    std::map<Handle, Task> m_tasks;
};

// A desktop with one 1440 x 900 screen (24-pt top panel) unless told otherwise.
class FakeNotchPlatform final : public NotchPlatform {
public:
    FakeNotchPlatform() : tasks(clock) {
        NotchScreen screen;
        screen.frame = QRectF(0, 0, 1440, 900);
        screen.visibleFrame = QRectF(0, 0, 1440, 876);
        screen.displayNumber = 1;
        screen.builtIn = true;
        screen.displayBounds = QRectF(0, 0, 1440, 900);
        snapshot.screens = {screen};
        snapshot.statusBarThickness = 24;
        snapshot.mainDisplayID = 1;
        snapshot.mainDisplayBounds = QRectF(0, 0, 1440, 900);
    }

    // A camera housing of `width` points at the top centre.
    void addPhysicalNotch(double width, double safeInset = 32) {
        auto& s = snapshot.screens.front();
        const double mid = midX(s.frame);
        // The notch is the gap between the two areas: a width of 200 on the default screen leaves
        // 620 to 820 free. The arithmetic assumes a screen whose frame starts at x = 0.
        s.auxiliaryTopLeftArea = QRectF(0, maxY(s.frame) - safeInset, mid - width / 2, safeInset);
        s.auxiliaryTopRightArea = QRectF(mid + width / 2, maxY(s.frame) - safeInset, mid - width / 2, safeInset);
        s.safeAreaTopInset = safeInset;
    }

    QPointF mouseLocation() override { return pointer; }
    unsigned pressedMouseButtons() override { return buttons; }
    std::optional<std::int64_t> frontmostProcessID() override { return frontmost; }
    bool isSystemProcess(std::int64_t pid) override { return systemPIDs.count(pid) > 0; }
    bool accessibilityTrusted() override { return true; }
    NotchScreenSnapshot screens() override { return snapshot; }
    double primaryScreenHeight() override { return snapshot.screens.empty() ? 900 : maxY(snapshot.screens.front().frame); }
    // A board's own counter takes precedence, so changing dragCount has no effect while a board is
    // set.
    int dragChangeCount() override { return board ? board->changeCount() : dragCount; }
    NotchDragBoard* dragBoard() override { return board; }
    bool optionKeyHeld() override { return option; }
    bool ownWindowAt(QPointF p) override { return ownWindow && ownWindow->contains(p); }
    ShelfDisplayOptions displayOptions() override { return display; }
    // The sink is borrowed, and a test can send events through it until stopMonitoring clears it.
    // The counter keeps its value after a stop, so repeated starts show up.
    void startMonitoring(NotchPlatformSink* s) override {
        sink = s;
        ++monitorStarts;
    }
    void stopMonitoring() override { sink = nullptr; }
    void startBusMonitoring() override { ++busMonitorStarts; }
    void setKeyMonitoring(bool enabled) override { keyMonitoring = enabled; }
    void setSettingsKeyTaken(bool taken) override { settingsKeyTaken = taken; }
    bool deliversPointerMotion() override { return motionEvents; }
    bool hasGlobalPointer() override { return globalPointer; }
    // Kept so that a test can report an audio change by calling it. After the stop it is empty,
    // and calling an empty std::function throws.
    void startAudioObservation(std::function<void()> changed) override { audioChanged = std::move(changed); }
    void stopAudioObservation() override { audioChanged = nullptr; }
    void setInputShape(QWidget*, const QPainterPath& shape) override { inputShape = shape; }
    void announceLayoutChanged(QWidget* view) override { layoutAnnouncements.push_back(view); }
    const Clock& uptime() override { return clock; }
    NotchScheduler& scheduler() override { return tasks; }

    std::vector<WindowListEntry> onScreenWindows() override {
        // Counts each reading of the window list, which lets a test tell a cached answer from a
        // new look at the desktop.
        ++probes;
        return windows;
    }
    std::optional<RunningApplicationInfo> application(std::int64_t pid) override {
        auto found = apps.find(pid);
        if (found == apps.end())
            return std::nullopt;
        return found->second;
    }

    // Declared before tasks, which refers to it, so it is built first and destroyed last.
    FakeClock clock{1000};
    FakeScheduler tasks;
    NotchScreenSnapshot snapshot;
    QPointF pointer{100, 100};
    unsigned buttons = 0;
    std::optional<std::int64_t> frontmost = 42;
    std::set<std::int64_t> systemPIDs;
    int dragCount = 0;
    // Not owned; the test keeps the board alive while it is set here.
    NotchDragBoard* board = nullptr;
    bool option = false;
    std::optional<QRectF> ownWindow; // a window of the app itself (global points, y up)
    ShelfDisplayOptions display;
    NotchPlatformSink* sink = nullptr;
    int monitorStarts = 0;
    int busMonitorStarts = 0;
    bool keyMonitoring = false;
    bool settingsKeyTaken = false;
    bool motionEvents = false;
    bool globalPointer = true;
    std::function<void()> audioChanged;
    QPainterPath inputShape;
    std::vector<QWidget*> layoutAnnouncements;
    std::vector<WindowListEntry> windows;
    std::map<std::int64_t, RunningApplicationInfo> apps;
    int probes = 0;
};

// A shelf view that records what the controller asks of it.
class FakeShelfView final : public NotchShelfViewInterface {
public:
    // In the initializer the name in parentheses is the parameter, which hides the member. The
    // body is empty, so nothing reads the moved-from parameter.
    explicit FakeShelfView(NotchShelfViewCallbacks callbacks) : callbacks(std::move(callbacks)), m_widget(new QWidget) {}

    QWidget* widget() override { return m_widget; }
    void update(const NotchShelfState& state, NotchShelfPage page, const std::optional<QString>& message,
                bool animated) override {
        lastState = state;
        this->page = page;
        this->message = message;
        lastAnimated = animated;
        ++updates;
    }
    void setPinned(bool pinned) override { this->pinned = pinned; }
    void setExpanded(bool expanded, bool animated, std::function<void()> completion) override {
        this->expanded = expanded;
        // A new motion discards the completion of an unfinished one without calling it. An
        // unanimated change runs its own completion before returning.
        pendingCompletion = nullptr;
        if (!animated) {
            if (completion)
                completion();
        } else {
            pendingCompletion = std::move(completion);
            ++animatedMotions;
        }
    }
    // Ends a running motion.
    void finishMotion() {
        // The completion is taken out and the field cleared before the call, so a completion that
        // starts another motion can store a new one without losing it.
        auto done = std::move(pendingCompletion);
        pendingCompletion = nullptr;
        if (done)
            done();
    }
    QSizeF preferredSize() const override { return size(lastState, page); }
    bool shapeContains(QPointF p) const override {
        // The shape is centred in the widget and hangs from its top, with y growing downwards and
        // the far edges excluded. At the default 380 x 200 in a 480-pt widget it covers x from 50
        // up to 430.
        const QSizeF s = preferredSize();
        const double w = m_widget->width();
        return p.x() >= (w - s.width()) / 2 && p.x() < (w + s.width()) / 2 && p.y() >= 0 && p.y() < s.height();
    }
    bool isTrackingInteraction() const override { return tracking; }
    void applyAppearance() override { ++appearanceUpdates; }
    void buildContent() override { ++contentBuilds; }
    // The state is ignored: only the page selects a size, and a page missing from sizes gets 380 x
    // 200.
    QSizeF size(const NotchShelfState&, NotchShelfPage p) const override {
        auto found = sizes.find(p);
        return found == sizes.end() ? QSizeF(380, 200) : found->second;
    }
    // Fixed, so larger entries in sizes do not raise it.
    QSizeF maximumSize() const override { return QSizeF(480, 608); }
    // Only recorded; the sizes reported above are not cut to it.
    void setHeightLimit(std::optional<double> limit) override { heightLimit = limit; }

    NotchShelfViewCallbacks callbacks;
    std::map<NotchShelfPage, QSizeF> sizes;
    std::optional<double> heightLimit;
    NotchShelfState lastState;
    NotchShelfPage page = NotchShelfPage::dashboard;
    std::optional<QString> message;
    bool lastAnimated = false;
    int updates = 0;
    bool pinned = false;
    bool expanded = false;
    bool tracking = false;
    int animatedMotions = 0;
    int appearanceUpdates = 0;
    int contentBuilds = 0;
    std::function<void()> pendingCompletion;

private:
    QWidget* m_widget; // owned by the panel once parented
};

// A QApplication for the whole test binary (offscreen).
inline void ensureApplication() {
    // Further calls do nothing once an application exists. QApplication keeps referring to argc
    // and argv, so they are static and outlive this function.
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "notch_test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

} // namespace brevold::test
