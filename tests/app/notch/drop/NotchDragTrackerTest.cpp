// Press-time drag tracking against a fake drag board, drop panel and controller.

#include "app/notch/NotchDragTracker.h"
#include "platform/clock/Clock.h"
#include "tests/app/notch/NotchFakes.h"
#include "tests/app/shelf/ShelfTestSupport.h"

#include <gtest/gtest.h>

namespace brevold {
using test::FakeScheduler;
namespace {

// Stands in for the drag board with a plain counter. It starts at 5, so the first drag of a test
// brings it to 6, and a tracker can tell a new drag only by comparing counts.
class FakeBoard final : public NotchDragBoard {
public:
    int changeCount() const override { return count; }
    bool offersFileURLs() const override { return files > 0; }
    int fileItemCount() const override { return files; }
    int changeCountBefore(std::uint32_t time) const override {
        int before = count;
        // Works backwards from the current count, taking off one for each drag that began at or
        // after the given time. With drags at 50 and 120 the count is 7, and before time 100 it is
        // 7 - 1 = 6.
        for (std::uint32_t began : times)
            before -= began >= time;
        return before;
    }
    // A new drag begins carrying `n` files (0: text only), at a server time.
    void newDrag(int n, std::uint32_t time = 0) {
        // Every drag adds one to the count and one entry to the times, which keeps
        // changeCountBefore consistent; raising the count alone would leave a drag without a start
        // time. The file number is replaced, as only the latest drag is on the board.
        ++count;
        files = n;
        times.push_back(time);
    }
    int count = 5;
    int files = 0;
    std::vector<std::uint32_t> times;
};

// Records what the tracker asks for and decides nothing itself, so a state seen in a test was set
// by the tracker or by the test directly.
class FakeDropSurface final : public NotchFileDropSurface {
public:
    bool isVisible() const override { return visible; }
    QRectF frame() const override { return panelFrame; }
    void setFrame(const QRectF& f) override {
        panelFrame = f;
        // Counts every call, even one with an unchanged frame, which lets a test catch redundant
        // resizing.
        ++frameSets;
    }
    void orderFront() override {
        visible = true;
        ++orderFronts;
    }
    // Leaves the hit areas and the guide as they are; a test that finds them off after a hide
    // knows the tracker switched them off.
    void orderOut() override { visible = false; }
    bool ignoresMouseEvents() const override { return ignores; }
    void setIgnoresMouseEvents(bool i) override { ignores = i; }
    QWidget* window() override { return nullptr; }
    void setTopGuideWidth(double w) override { guideWidth = w; }
    void setShowsStore(bool s) override { showsStore = s; }
    void summarize(const NotchDragBoard& b) override { summarized = b.fileItemCount(); }
    void updateOcclusions(const std::vector<QRectF>& r) override { occlusions = r; }
    void setHitAreasActive(bool a) override { hitAreas = a; }
    void setGuideVisible(bool v, bool) override { guide = v; }
    bool guideVisible() const override { return guide; }
    void clearHighlight() override { ++highlightClears; }
    bool dragOver() const override { return over; }

    bool visible = false;
    // Set by the tests to pretend that a drag is hovering over the view.
    bool over = false;
    QRectF panelFrame;
    int frameSets = 0;
    int orderFronts = 0;
    bool ignores = false;
    double guideWidth = 0;
    bool showsStore = false;
    // -1 means summarize was never called, which differs from a summary of 0 files.
    int summarized = -1;
    std::vector<QRectF> occlusions;
    bool hitAreas = false;
    bool guide = false;
    int highlightClears = 0;
};

class FakeHost final : public NotchDragHost {
public:
    // Measures real geometry from one built-in 1440 x 900 screen. The visible frame ends at 876,
    // which leaves the 24 of the status bar in y-up coordinates. Tests take their points from the
    // resulting frames and hard-code none of the notch's own.
    explicit FakeHost(FakeScheduler& s) : scheduler(s) {
        NotchScreen screen;
        screen.frame = QRectF(0, 0, 1440, 900);
        screen.visibleFrame = QRectF(0, 0, 1440, 876);
        screen.builtIn = true;
        NotchScreenSnapshot snapshot;
        snapshot.screens.push_back(screen);
        snapshot.statusBarThickness = 24;
        geometry = NotchBayGeometry::measure(snapshot);
    }
    bool dragFeatureEnabled() override { return enabled; }
    bool dragGateOpen() override { return gate; }
    bool dragToolSessionRunning() override { return toolSession; }
    std::optional<NotchBayGeometry> dragGeometry() override { return geometry; }
    unsigned dragPressedButtons() override { return buttons; }
    QPointF dragPointerLocation() override { return pointer; }
    bool dragOptionKeyHeld() override { return option; }
    bool dragSystemSurfaceClear(bool force) override {
        (force ? forcedProbes : probes)++;
        return surfaceClear;
    }
    bool dragTopInlineReading() override { return reading; }
    bool dragShelfVisible() override { return shelfVisible; }
    bool dragShelfPinned() override { return pinned; }
    void dragCloseShelfDeferringFeedback() override {
        ++shelfCloses;
        // Later ticks then find the shelf closed, so a close count of 1 means the tracker asked
        // once and the shelf went.
        shelfVisible = false;
    }
    void dragApplyDropTheme() override { ++themes; }
    std::vector<QRectF> dragOcclusionFrames() override { return pickers; }
    void dragPerformTargetHaptic() override { ++haptics; }
    // An empty answer means the share succeeded; a string is the message of the failure.
    std::optional<QString> dragDropFiles(const QList<QUrl>& urls, QWidget*) override {
        dropped = urls;
        return dropError;
    }
    void dragStoreFiles(const QList<QUrl>& urls, std::function<void(const std::optional<QString>&)> done) override {
        stored = urls;
        // Either keeps the callback for the test to call later or answers before returning, so
        // both timings of the tray can be played through.
        if (defersStore)
            storeAnswers.push_back(std::move(done));
        else
            done(storeError);
    }
    void dragQueueFeedback(const QString& message, std::optional<NotchShelfPage> page) override {
        toasts.emplace_back(message, page);
    }
    NotchScheduler& dragScheduler() override { return scheduler; }

    // Held by reference, so the scheduler must outlive the host.
    FakeScheduler& scheduler;
    std::optional<NotchBayGeometry> geometry;
    bool enabled = true, gate = true, toolSession = false, option = false, surfaceClear = true, reading = false;
    bool shelfVisible = false, pinned = false;
    // The tray answers later, as it does once its worker has looked at the files.
    bool defersStore = false;
    std::vector<std::function<void(const std::optional<QString>&)>> storeAnswers;
    unsigned buttons = 0;
    QPointF pointer{100, 100};
    int probes = 0, forcedProbes = 0, shelfCloses = 0, themes = 0, haptics = 0;
    std::vector<QRectF> pickers;
    QList<QUrl> dropped, stored;
    std::optional<QString> dropError, storeError;
    std::vector<std::pair<QString, std::optional<NotchShelfPage>>> toasts;
};

class DragTracking : public ::testing::Test {
protected:
    // The comma expression switches the language while the first member is initialized, before the
    // tracker exists, since toasts are compared with Korean text.
    bool korean = (test::useKoreanForShelfTests(), true);
    // The order of these members matters: each one refers to those above it. Construction runs
    // downwards and destruction upwards, so the tracker goes first while everything it refers to
    // is still alive.
    FakeClock clock;
    FakeScheduler scheduler{clock};
    FakeHost host{scheduler};
    FakeBoard board;
    FakeDropSurface surface;
    NotchDragTracker tracker{host, board, surface};

    QPointF nearNotch() const { return host.geometry->dropFrame.center(); }
    void press() {
        // The button state is set before the event because the tracker also polls it; a tick that
        // finds no button down ends the tracking.
        host.buttons = 1;
        tracker.leftMouseDown();
    }
    void release(bool option = false) {
        host.buttons = 0;
        tracker.leftMouseUp(option);
    }
    // Moves fake time by one polling interval, so the press timer fires without any real waiting.
    void tick() { scheduler.advance(NotchDragTracker::kPressInterval); }
    // A press, a new file drag and the pointer near the notch: the panel shows.
    void showPanel() {
        // The press has to come before the drag: the tracker compares the board with the count as
        // of the press, and a drag already counted by then is not new.
        press();
        board.newDrag(1);
        host.pointer = nearNotch();
        tick();
        ASSERT_TRUE(surface.visible);
    }
    // Completes an admitted drop: what the drag source was told, when it was told within the call.
    std::optional<bool> complete(NotchDragTracker::DropTicket ticket, const std::optional<QList<QUrl>>& urls) {
        // Stays empty if the answer does not come within the call. The callback refers to this
        // local, so the helper is only for a host that answers at once; the test with a deferred
        // tray collects its answers itself.
        std::optional<bool> taken;
        tracker.completeDrop(ticket, urls, [&taken](bool t) { taken = t; });
        return taken;
    }
};

TEST_F(DragTracking, PressWithoutANewDragNeverShowsThePanel) {
    press();
    EXPECT_TRUE(tracker.isTracking());
    // Feeds the tracker through both of its inputs, drag events and timer ticks, while the board
    // stays at 5. Neither may show the panel on pointer movement alone.
    for (int i = 0; i < 10; ++i) {
        host.pointer = nearNotch();
        tracker.leftMouseDragged();
        tick();
    }
    EXPECT_FALSE(surface.visible);
    // The counter also rules out a panel that appeared and was hidden again between the checks.
    EXPECT_EQ(surface.orderFronts, 0);
    release();
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_EQ(scheduler.pending(), 0u) << "the press timer stops with the press";
}

TEST_F(DragTracking, APressHandledAfterItsDragWasSeenStillShowsThePanel) {
    // A loaded app sees the new drag (server time 120) before the press that began it (100).
    board.newDrag(1, 50); // an older drag
    board.newDrag(2, 120);
    host.buttons = 1;
    // Passes the press's own server time. The board reads 7, but the drag at 120 began after 100,
    // so the count as of the press is 6 and that drag is new.
    tracker.leftMouseDown(100);
    EXPECT_EQ(tracker.pressDragChangeCount(), std::optional<int>(6)) << "the count as of the press";
    host.pointer = nearNotch();
    tick();
    EXPECT_TRUE(surface.visible);
    EXPECT_EQ(surface.summarized, 2);

    // A press after every drag seen: nothing new, no panel.
    release();
    host.buttons = 1;
    // Time 200 lies after both drags, so the count as of this press is 7, equal to the board's.
    // The new press also hides the panel left over from the release without waiting for the delay.
    tracker.leftMouseDown(200);
    tick();
    EXPECT_FALSE(surface.visible);
}

TEST_F(DragTracking, TextDragNeverShowsThePanel) {
    press();
    // The count rises to 6, so the drag is new; it is the lack of files that keeps the panel away.
    board.newDrag(0);
    host.pointer = nearNotch();
    tick();
    EXPECT_FALSE(surface.visible);
}

TEST_F(DragTracking, FileDragShowsThePanelAtTheDropFrameWithOneHaptic) {
    press();
    board.newDrag(2);
    host.pointer = QPointF(10, 10); // far from the notch
    tick();
    ASSERT_TRUE(surface.visible);
    // The panel takes the whole drop frame while the pointer is still far off: its place comes
    // from the geometry, not from the pointer.
    EXPECT_EQ(surface.panelFrame, host.geometry->dropFrame);
    EXPECT_EQ(host.themes, 1);
    EXPECT_EQ(surface.summarized, 2);
    EXPECT_EQ(surface.guideWidth, host.geometry->topGuideWidth);
    EXPECT_TRUE(surface.hitAreas);
    EXPECT_FALSE(surface.guide) << "the guide shows only near the notch";
    EXPECT_EQ(host.haptics, 0);

    host.pointer = nearNotch();
    tick();
    EXPECT_TRUE(surface.guide);
    EXPECT_EQ(host.haptics, 1);
    EXPECT_EQ(host.themes, 1) << "the theme is applied before the panel shows, once";
    EXPECT_EQ(surface.frameSets, 1) << "the frame is set only when it differs";
    // Leaves and comes back within the same press, which would give a second haptic if it were
    // tied to entering the frame alone.
    host.pointer = QPointF(10, 10);
    tick();
    host.pointer = nearNotch();
    tick();
    EXPECT_EQ(host.haptics, 1) << "one haptic per press";
}

TEST_F(DragTracking, DragStartedBeforeTheTrackingBeganUsesTheIdleCount) {
    // A drag event without a press seen (the press came before the feature was on).
    host.buttons = 1;
    board.newDrag(1);
    host.pointer = nearNotch();
    tracker.leftMouseDragged();
    EXPECT_TRUE(tracker.isTracking());
    EXPECT_TRUE(surface.visible) << "the drag began after the last idle count";
}

TEST_F(DragTracking, ReleaseHidesAfterTheDelayAndANewPressHidesAtOnce) {
    press();
    board.newDrag(1);
    host.pointer = nearNotch();
    tick();
    ASSERT_TRUE(surface.visible);
    release(true);
    EXPECT_TRUE(surface.showsStore) << "the Alt state at the release is the one shown last";
    EXPECT_TRUE(surface.visible);
    EXPECT_TRUE(tracker.isHidePending());
    // The two steps bracket the 0.12 s delay: at 0.10 s the panel is still up, at 0.13 s it is
    // gone.
    scheduler.advance(0.1);
    EXPECT_TRUE(surface.visible);
    scheduler.advance(0.03);
    EXPECT_FALSE(surface.visible);
    EXPECT_FALSE(surface.hitAreas);

    // Again, but a new press comes inside the 0.12 s.
    press();
    board.newDrag(1);
    tick();
    release();
    ASSERT_TRUE(tracker.isHidePending());
    // No time passes after the release, so the delayed hide is still waiting. The press has to
    // carry it out at once, or it would fire later and take down the panel of the new press.
    press();
    EXPECT_FALSE(tracker.isHidePending());
    EXPECT_FALSE(surface.visible);
    EXPECT_TRUE(tracker.isTracking());
}

TEST_F(DragTracking, APanelWithADragOverItWaitsForTheDropAfterTheRelease) {
    press();
    board.newDrag(1);
    host.pointer = nearNotch();
    tick();
    ASSERT_TRUE(surface.visible);
    // Set before the release, because the delayed hide looks at it when its time comes.
    surface.over = true;
    release(); // the drop message of a loaded source comes later
    // More than eight hide delays go by, so the hide has come due and was put off, not merely
    // still waiting.
    scheduler.advance(1.0);
    EXPECT_TRUE(surface.visible) << "the drop still has somewhere to land";
    EXPECT_EQ(tracker.acceptDrop({QUrl::fromLocalFile(QStringLiteral("/tmp/a"))}, nullptr, false), std::optional<bool>(true));
    EXPECT_FALSE(surface.visible);
    EXPECT_EQ(host.dropped.size(), 1);

    // A drag that leaves the view instead lets the panel go at the next look.
    press();
    board.newDrag(1);
    tick();
    surface.over = true;
    release();
    scheduler.advance(0.5);
    EXPECT_TRUE(surface.visible);
    surface.over = false;
    // The tracker keeps looking at intervals of the hide delay while a drag hovers, so one delay
    // and a little more is enough for it to notice that the drag has left.
    scheduler.advance(NotchDragTracker::kHideDelay + 0.01);
    EXPECT_FALSE(surface.visible);
}

TEST_F(DragTracking, ButtonUpSeenByTheTimerEndsTrackingAnimated) {
    press();
    board.newDrag(1);
    tick();
    // Only the polled state changes and leftMouseUp is never called, so the next tick has to
    // notice the release.
    host.buttons = 0; // the release event itself was missed
    tick();
    EXPECT_FALSE(tracker.isTracking());
    // A release found by polling hides with the same delay as one reported by an event.
    EXPECT_TRUE(tracker.isHidePending());
}

TEST_F(DragTracking, GatesEndTrackingWithoutAnimation) {
    struct Case {
        const char* name;
        std::function<void(FakeHost&)> close;
    };
    const Case cases[] = {
        {"feature off", [](FakeHost& h) { h.enabled = false; }},
        {"gate closed", [](FakeHost& h) { h.gate = false; }},
        {"tool session", [](FakeHost& h) { h.toolSession = true; }},
        {"no geometry", [](FakeHost& h) { h.geometry.reset(); }},
    };
    for (const Case& c : cases) {
        // Each case gets its own objects, as closing a gate changes the host for good and a
        // tracker left over from one case would carry its state into the next.
        SCOPED_TRACE(c.name);
        FakeClock localClock;
        FakeScheduler localScheduler(localClock);
        FakeHost localHost(localScheduler);
        FakeBoard localBoard;
        FakeDropSurface localSurface;
        NotchDragTracker t(localHost, localBoard, localSurface);
        localHost.buttons = 1;
        t.leftMouseDown();
        localBoard.newDrag(1);
        // Read before the gate closes, because one of the cases removes the geometry altogether.
        localHost.pointer = localHost.geometry->dropFrame.center();
        localScheduler.advance(NotchDragTracker::kPressInterval);
        ASSERT_TRUE(localSurface.visible);
        c.close(localHost);
        localScheduler.advance(NotchDragTracker::kPressInterval);
        EXPECT_FALSE(t.isTracking());
        // Unlike a release, a closed gate leaves no delayed hide behind: the panel is already gone
        // in the same tick.
        EXPECT_FALSE(t.isHidePending());
        EXPECT_FALSE(localSurface.visible);
    }
}

TEST_F(DragTracking, SystemSurfaceOrFilesGoneHideButKeepTracking) {
    press();
    board.newDrag(1);
    host.pointer = nearNotch();
    tick();
    ASSERT_TRUE(surface.visible);
    // A passing obstacle, not the end of the drag: since tracking goes on, the panel can return
    // within the same press once the surface is clear.
    host.surfaceClear = false;
    tick();
    EXPECT_FALSE(surface.visible);
    EXPECT_TRUE(tracker.isTracking());
    host.surfaceClear = true;
    tick();
    EXPECT_TRUE(surface.visible);
    // The count stays the same, so the drag is still new; the file number is checked again on
    // every tick.
    board.files = 0;
    tick();
    EXPECT_FALSE(surface.visible);
    EXPECT_TRUE(tracker.isTracking());
}

TEST_F(DragTracking, OpenShelfGivesWayUnlessPinnedAndAway) {
    struct Case {
        const char* name;
        bool pinned;
        bool nearNotch;
        bool closes;
    };
    const Case cases[] = {
        {"unpinned, away", false, false, true},
        {"unpinned, near", false, true, true},
        {"pinned, away", true, false, false},
        {"pinned, near", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for every row, because closing the shelf clears it in the host.
        host.shelfVisible = true;
        host.pinned = c.pinned;
        host.shelfCloses = 0;
        press();
        board.newDrag(1);
        host.pointer = c.nearNotch ? nearNotch() : QPointF(10, 10);
        tick();
        EXPECT_EQ(host.shelfCloses, c.closes ? 1 : 0);
        EXPECT_TRUE(surface.visible) << "the drop panel shows either way";
        release();
        // One second is well past the hide delay, so the panel is down before the next row
        // presses.
        scheduler.advance(1);
    }
}

TEST_F(DragTracking, ReadingDetailShowsThePanelOnlyNearTheNotch) {
    host.shelfVisible = true;
    host.reading = true;
    press();
    board.newDrag(1);
    // Far from the notch a reading shelf keeps the drop panel away, whereas a shelf that is not
    // reading would let it show from anywhere.
    host.pointer = QPointF(10, 10);
    tick();
    EXPECT_FALSE(surface.visible);
    EXPECT_EQ(host.shelfCloses, 0) << "the reading shelf stays open";

    // In the approach frame but outside the drop frame: panel without the guide.
    const QRectF approach = host.geometry->approachFrame;
    const QRectF drop = host.geometry->dropFrame;
    // A point 2 units inside the lower-left corner of the approach frame, which reaches beyond the
    // drop frame there. The assertion after it guards that assumption about the geometry.
    host.pointer = QPointF(minX(approach) + 2, minY(approach) + 2);
    ASSERT_FALSE(rectContains(drop, host.pointer));
    tick();
    EXPECT_TRUE(surface.visible);
    EXPECT_FALSE(surface.guide);
    host.pointer = drop.center();
    tick();
    EXPECT_TRUE(surface.guide);
    EXPECT_EQ(host.shelfCloses, 0);
}

TEST_F(DragTracking, PickerOverThePointerMakesThePanelIgnoreMouseAndWithholdsTheHaptic) {
    const QRectF drop = host.geometry->dropFrame;
    // The first picker is a strip 40 wide down the middle of the drop frame and covers its centre;
    // the second sits in the screen's corner and never meets the frame.
    host.pickers = {QRectF(midX(drop) - 20, minY(drop), 40, 200), QRectF(0, 0, 10, 10)};
    press();
    board.newDrag(1);
    host.pointer = drop.center();
    tick();
    ASSERT_EQ(surface.occlusions.size(), 1u) << "only pickers that meet the drop frame count";
    EXPECT_TRUE(surface.ignores);
    EXPECT_EQ(host.haptics, 0);
    // Letting the mouse through is not the only guard: a drop at a covered point is refused as
    // well.
    EXPECT_FALSE(tracker.canCommitDrop(drop.center()));
    // 30 in from the left edge the pointer is clear of the strip. The picker is still there, so it
    // is the pointer's place that decides whether the panel ignores the mouse.
    host.pointer = QPointF(minX(drop) + 30, minY(drop) + 30);
    tick();
    EXPECT_FALSE(surface.ignores);
}

TEST_F(DragTracking, AcceptDropRoutesToTrayOrShareWithTheirToasts) {
    const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/tmp/a"))};
    EXPECT_EQ(tracker.acceptDrop(urls, nullptr, false), std::optional<bool>(false)) << "no drop without a visible panel";

    showPanel();
    // The last argument chooses the target: true stores in the tray, false shares.
    EXPECT_EQ(tracker.acceptDrop(urls, nullptr, true), std::optional<bool>(true));
    EXPECT_EQ(host.stored, urls);
    ASSERT_EQ(host.toasts.size(), 1u);
    EXPECT_EQ(host.toasts[0].first, QStringLiteral("보관함에 담았습니다."));
    EXPECT_EQ(host.toasts[0].second, std::optional<NotchShelfPage>(NotchShelfPage::tray));
    EXPECT_FALSE(surface.visible) << "the panel hides at once";
    EXPECT_FALSE(tracker.isTracking());

    // Each accepted drop hides the panel and ends the tracking, so the next one needs a new press
    // and drag.
    showPanel();
    EXPECT_EQ(tracker.acceptDrop(urls, nullptr, false), std::optional<bool>(true));
    EXPECT_EQ(host.dropped, urls);
    EXPECT_EQ(host.toasts.size(), 1u) << "a successful share shows no toast";

    showPanel();
    host.dropError = QStringLiteral("공유 실패");
    EXPECT_EQ(tracker.acceptDrop(urls, nullptr, false), std::optional<bool>(false));
    ASSERT_EQ(host.toasts.size(), 2u);
    EXPECT_EQ(host.toasts[1].first, QStringLiteral("공유 실패"));
    // A failure names no page, while the tray's success toast carries the tray page.
    EXPECT_FALSE(host.toasts[1].second.has_value());

    showPanel();
    host.storeError = QStringLiteral("보관 실패");
    EXPECT_EQ(tracker.acceptDrop(urls, nullptr, true), std::optional<bool>(false)) << "the source hears of the refusal";
    ASSERT_EQ(host.toasts.size(), 3u);
    EXPECT_EQ(host.toasts.back().first, QStringLiteral("보관 실패"));
    EXPECT_FALSE(host.toasts.back().second.has_value());
}

TEST_F(DragTracking, TrayDropSaysNothingUntilTheTrayHasDecided) {
    const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/no/such/file"))};
    host.defersStore = true;
    // Runs the refusal first and then the success, which the tray reports as an empty answer.
    for (const std::optional<QString>& answer : {std::optional<QString>(QStringLiteral("파일 1개를 추가하지 못했습니다.")),
                                                 std::optional<QString>()}) {
        host.toasts.clear();
        host.storeAnswers.clear();
        showPanel();
        const auto ticket = tracker.admitDrop(nullptr, true);
        ASSERT_TRUE(ticket);
        // A list and not a single flag, so that a source answered twice would show up as a second
        // entry.
        std::vector<bool> taken;
        tracker.completeDrop(*ticket, urls, [&](bool t) { taken.push_back(t); });
        ASSERT_EQ(host.storeAnswers.size(), 1u);
        EXPECT_TRUE(host.toasts.empty()) << "a toast before the tray decided";
        EXPECT_TRUE(taken.empty()) << "the drag source answered before the tray decided";
        // Plays the tray's late answer by hand; the toast and the reply to the source both hang on
        // this call.
        host.storeAnswers.front()(answer);
        EXPECT_EQ(taken, std::vector<bool>{!answer}) << "taken exactly when the tray took the files";
        ASSERT_EQ(host.toasts.size(), 1u);
        if (answer) {
            EXPECT_EQ(host.toasts[0].first, *answer);
            EXPECT_FALSE(host.toasts[0].second.has_value());
        } else {
            EXPECT_EQ(host.toasts[0].first, QStringLiteral("보관함에 담았습니다."));
            EXPECT_EQ(host.toasts[0].second, std::optional<NotchShelfPage>(NotchShelfPage::tray));
        }
    }
}

TEST_F(DragTracking, AnAdmittedDropCompletesOnceAfterThePanelHid) {
    const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/tmp/a"))};
    EXPECT_FALSE(tracker.admitDrop(nullptr, false)) << "no drop without a visible panel";

    showPanel();
    // The ticket stands for a drop that was accepted but whose files are not known yet. It stays
    // valid while the panel is hidden and while other drops are admitted.
    const auto share = tracker.admitDrop(nullptr, false);
    ASSERT_TRUE(share);
    EXPECT_FALSE(surface.visible) << "the panel hides at the drop, before the files are looked at";
    EXPECT_FALSE(tracker.isTracking());
    showPanel(); // a new drag meanwhile
    const auto store = tracker.admitDrop(nullptr, true);
    ASSERT_TRUE(store);
    EXPECT_NE(*share, *store);
    host.enabled = false; // switched off while the files were looked at: what was taken still lands

    EXPECT_EQ(complete(*store, urls), std::optional<bool>(true)) << "answers may come in any order";
    EXPECT_EQ(host.stored, urls);
    EXPECT_EQ(complete(*share, urls), std::optional<bool>(true));
    EXPECT_EQ(host.dropped, urls);
    // The single toast is the tray's; the share succeeded, and a successful share says nothing.
    ASSERT_EQ(host.toasts.size(), 1u);
    EXPECT_FALSE(tracker.hasPendingDrops());

    // Emptied so that a repeated completion would leave a visible trace in the host.
    host.stored.clear();
    host.dropped.clear();
    // A ticket is used up by its first completion, so the second gets a refusal and reaches
    // neither the tray nor the share.
    EXPECT_EQ(complete(*store, urls), std::optional<bool>(false)) << "never twice";
    EXPECT_EQ(complete(*share, urls), std::optional<bool>(false));
    EXPECT_TRUE(host.stored.isEmpty());
    EXPECT_TRUE(host.dropped.isEmpty());
    EXPECT_EQ(host.toasts.size(), 1u);

    // Refused on the worker (a folder): nothing is sent, stored or said.
    host.enabled = true;
    showPanel();
    const auto folder = tracker.admitDrop(nullptr, true);
    ASSERT_TRUE(folder);
    // No list at all stands for a refusal: the source hears false, the ticket is still used up and
    // the tray is never asked.
    EXPECT_EQ(complete(*folder, std::nullopt), std::optional<bool>(false));
    EXPECT_TRUE(host.stored.isEmpty());
    EXPECT_EQ(host.toasts.size(), 1u);
    EXPECT_FALSE(tracker.hasPendingDrops());
}

TEST_F(DragTracking, ReadingDropClosesTheShelfKeepingFeedback) {
    host.shelfVisible = true;
    host.reading = true;
    press();
    board.newDrag(1);
    host.pointer = host.geometry->dropFrame.center();
    tick();
    ASSERT_TRUE(surface.visible);
    EXPECT_EQ(tracker.acceptDrop({QUrl::fromLocalFile(QStringLiteral("/tmp/a"))}, nullptr, false), std::optional<bool>(true));
    // Hovering leaves a reading shelf open, so this one close belongs to the drop itself.
    EXPECT_EQ(host.shelfCloses, 1);
}

TEST_F(DragTracking, CommitNeedsAForcedClearProbe) {
    press();
    board.newDrag(1);
    host.pointer = nearNotch();
    tick();
    ASSERT_TRUE(surface.visible);
    EXPECT_TRUE(tracker.canCommitDrop(nearNotch()));
    EXPECT_GE(host.forcedProbes, 1);
    // No tick runs in between, so the refusal shows that the surface is probed anew at the commit
    // and not remembered from the last tick.
    host.surfaceClear = false;
    EXPECT_FALSE(tracker.canCommitDrop(nearNotch()));
    // Put back so that the final refusal can only come from the feature being off.
    host.surfaceClear = true;
    host.enabled = false;
    EXPECT_FALSE(tracker.canCommitDrop(nearNotch()));
}

TEST_F(DragTracking, FinishedDragEndsTrackingAtOnce) {
    press();
    board.newDrag(1);
    tick();
    ASSERT_TRUE(surface.visible);
    // The button is still down, yet the panel hides without the delay that follows a release.
    tracker.dragFinished();
    EXPECT_FALSE(surface.visible);
    EXPECT_FALSE(tracker.isTracking());
    // The finished drag is taken into the idle count. Otherwise a later drag event without a press
    // would compare against the old count and take this drag for a new one.
    EXPECT_EQ(tracker.idleDragChangeCount(), board.count);
}

} // namespace
} // namespace brevold
