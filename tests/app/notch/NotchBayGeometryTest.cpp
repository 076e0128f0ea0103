/*
 * Checks how a screen snapshot turns into notch geometry and how that geometry answers hit tests,
 * shelf sizing and the search for system windows near the menu band. Each test builds a snapshot,
 * passes it to NotchBayGeometry::measure and compares frames or probe points with worked numbers.
 * Screen frames and pointer positions have y growing upwards, while display bounds, the system
 * anchor and window list bounds have y growing downwards. The surface tests feed a scripted window
 * list through collectSystemWindows and then classifySystemSurface, and the last one drives the
 * probe cache with hand-picked times.
 */
#include "app/notch/NotchBayGeometry.h"
#include "app/notch/ShelfSystemSurface.h"
#include "platform/defaults/Defaults.h"

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// One screen, top E = 900, centre 720, with a 24-pt menu band.
NotchScreenSnapshot virtualScreen(double band = 24) {
    // The visible frame loses the band at its top only, so with 24 it ends at y = 876. Without
    // auxiliary areas or a safe inset the measured notch is a virtual one.
    NotchScreen s;
    s.frame = QRectF(0, 0, 1440, 900);
    s.visibleFrame = QRectF(0, 0, 1440, 900 - band);
    s.displayNumber = 7;
    s.builtIn = true;
    s.displayBounds = QRectF(0, 0, 1440, 900);
    NotchScreenSnapshot snapshot;
    snapshot.screens = {s};
    snapshot.statusBarThickness = band;
    return snapshot;
}

// The notch is the gap between the two auxiliary areas. For a width of 100 the left area ends at
// 670 and the right one starts at 770, both spanning y = 868 to 900 with the default inset.
NotchScreenSnapshot physicalScreen(double notchWidth, double safeInset = 32) {
    auto snapshot = virtualScreen(24);
    auto& s = snapshot.screens.front();
    s.auxiliaryTopLeftArea = QRectF(0, 900 - safeInset, 720 - notchWidth / 2, safeInset);
    s.auxiliaryTopRightArea = QRectF(720 + notchWidth / 2, 900 - safeInset, 720 - notchWidth / 2, safeInset);
    s.safeAreaTopInset = safeInset;
    return snapshot;
}

} // namespace

TEST(NotchBayGeometry, VirtualNotchFramesFollowTheMenuBand) {
    const auto g = NotchBayGeometry::measure(virtualScreen()).value();
    EXPECT_FALSE(g.hasPhysicalRivoze);
    // With a 24-pt band the frame starts 26 below the top and is 27 high, so it ends at 901, one
    // point above the screen edge. A pointer resting on y = 900 is therefore still inside a test
    // that excludes the maximum edge.
    EXPECT_EQ(g.hoverFrame, QRectF(720 - 21, 900 - 26, 42, 27));
    EXPECT_EQ(g.notchApproachFrame, QRectF(720 - 27, 900 - 30, 54, 31));
    // The shelf hangs 8 pt under the band: 900 - 24 - 8 = 868. The later tests take their shelf
    // positions from this value.
    EXPECT_DOUBLE_EQ(g.shelfTop, 900 - 32);
    EXPECT_EQ(g.dropFrame, QRectF(720 - 156, 900 - 122, 312, 122));
    // Grown by 46 / 38 and clipped to the screen top.
    EXPECT_EQ(g.approachFrame, QRectF(720 - 202, 900 - 160, 404, 160));
    EXPECT_DOUBLE_EQ(g.topGuideWidth, 54);
    EXPECT_EQ(g.displayID, 7u);
    // The anchor is the top centre of the display in y-down coordinates, so its y is 0 here
    // although the same edge is 900 in the screen frame.
    EXPECT_EQ(g.systemAnchor, QPointF(720, 0));
    EXPECT_DOUBLE_EQ(g.systemBandHeight, 24);
}

TEST(NotchBayGeometry, ChoosesTheBuiltInScreenElseTheFirst) {
    auto snapshot = virtualScreen();
    NotchScreen external = snapshot.screens.front();
    external.frame = QRectF(1440, 0, 1920, 1080);
    // The same screen in y-down coordinates: its top is at 1080 in a space whose main screen ends
    // at 900, hence 900 - 1080 = -180.
    external.displayBounds = QRectF(1440, -180, 1920, 1080);
    external.builtIn = false;
    external.displayNumber = 9;
    // Putting the external screen first shows that the built-in flag outweighs list order. Once
    // the flag is cleared below, order decides and display 9 wins.
    snapshot.screens.insert(snapshot.screens.begin(), external);
    EXPECT_EQ(NotchBayGeometry::measure(snapshot)->displayID, 7u);

    snapshot.screens.back().builtIn = false;
    const auto g = NotchBayGeometry::measure(snapshot).value();
    EXPECT_EQ(g.displayID, 9u);
    EXPECT_DOUBLE_EQ(midX(g.hoverFrame), 1440 + 960);
    EXPECT_EQ(g.systemAnchor, QPointF(2400, -180));

    EXPECT_FALSE(NotchBayGeometry::measure(NotchScreenSnapshot{}).has_value());
}

TEST(NotchBayGeometry, PhysicalNotchUsesSafeAreaAndWidensOnlyNarrowOnes) {
    auto g = NotchBayGeometry::measure(physicalScreen(100)).value();
    ASSERT_TRUE(g.hasPhysicalRivoze);
    EXPECT_EQ(g.hoverFrame, QRectF(670, 868, 100, 32));
    // Widened by 8.5 on each side under wideRivoze.
    EXPECT_TRUE(g.triggerContains({661.5, 880}, ShelfHoverPlacement::wideRivoze, false));
    // The 100-pt notch starts at 670 and gains 8.5, so 661.5 is the first x inside and 661.4 is
    // out. The plain notch placement keeps the measured edge at 670.
    EXPECT_FALSE(g.triggerContains({661.4, 880}, ShelfHoverPlacement::wideRivoze, false));
    EXPECT_FALSE(g.triggerContains({661.5, 880}, ShelfHoverPlacement::notch, false));
    // The top row counts, the bottom edge does not.
    EXPECT_TRUE(g.triggerContains({720, 900}, ShelfHoverPlacement::notch, false));
    // For a physical notch the lower bound is exclusive and the upper one inclusive. This is the
    // opposite of the virtual notch, where the minimum corner (699, 874) counts as inside.
    EXPECT_FALSE(g.triggerContains({720, 868}, ShelfHoverPlacement::notch, false));
    EXPECT_TRUE(g.isInPhysicalRivoze({720, 900}));
    EXPECT_FALSE(g.isInPhysicalRivoze({720, 868}));

    const auto wide = NotchBayGeometry::measure(physicalScreen(185)).value();
    // A 185-pt notch starts at 627.5 and keeps that edge under wideRivoze; the same 8.5 of
    // widening would have let this point in.
    EXPECT_FALSE(wide.triggerContains({720 - 92.5 - 0.1, 880}, ShelfHoverPlacement::wideRivoze, false));
    EXPECT_TRUE(wide.triggerContains({720 - 92.5, 880}, ShelfHoverPlacement::wideRivoze, false));

    // A hidden menu bar (band 0) still takes the safe area as the notch height.
    auto hiddenBar = physicalScreen(100);
    hiddenBar.statusBarThickness = 0;
    EXPECT_EQ(NotchBayGeometry::measure(hiddenBar)->hoverFrame.height(), 32);
}

TEST(NotchBayGeometry, TriggerByPlacement) {
    const auto g = NotchBayGeometry::measure(virtualScreen()).value();
    // The virtual hover frame spans x 699 to 741 and y 874 to 901, and the notch approach frame x
    // 693 to 747 and y 870 to 901. The probe points are chosen to fall between these limits.
    const QPointF onNotch(720, 890);
    const QPointF approachOnly(694, 872); // in the approach frame, outside the hover frame
    // At (680, 865) this lies just under the shelf top. It triggers belowMenuBar even when
    // collapsed, but not the notch placement.
    const QPointF strip(720 - 40, g.shelfTop - 3);
    // At (668, 860) this is further out and lower than the collapsed strip reaches, so it shows
    // that the belowMenuBar strip grows once the shelf is expanded.
    const QPointF wideStrip(720 - 52, g.shelfTop - 8);
    // Rows differ in placement or in the expanded flag for the same point, so a wrong answer
    // points to one rule. Expansion enlarges the active area but does not make the manual
    // placement react to hovering.
    struct Row {
        ShelfHoverPlacement placement;
        QPointF p;
        bool expanded;
        bool expected;
    } rows[] = {
        {ShelfHoverPlacement::notch, onNotch, false, true},
        {ShelfHoverPlacement::manual, onNotch, false, false},
        {ShelfHoverPlacement::manual, onNotch, true, false},
        {ShelfHoverPlacement::notch, approachOnly, false, false},
        {ShelfHoverPlacement::notch, approachOnly, true, true},
        {ShelfHoverPlacement::wideRivoze, QPointF(699 - 1, 890), false, false}, // no widening of the virtual notch
        {ShelfHoverPlacement::belowMenuBar, onNotch, false, true},
        {ShelfHoverPlacement::belowMenuBar, strip, false, true},
        {ShelfHoverPlacement::notch, strip, false, false},
        {ShelfHoverPlacement::belowMenuBar, wideStrip, false, false},
        {ShelfHoverPlacement::belowMenuBar, wideStrip, true, true},
        {ShelfHoverPlacement::notch, QPointF(699, 874), false, true},  // min corner inside
        {ShelfHoverPlacement::notch, QPointF(741, 890), false, false}, // max x outside
    };
    for (const auto& row : rows)
        EXPECT_EQ(g.triggerContains(row.p, row.placement, row.expanded), row.expected)
            << row.placement.rawValue().toStdString() << " " << row.p.x() << "," << row.p.y() << " " << row.expanded;
    // The point is on the notch, yet a virtual notch has no physical area to be in.
    EXPECT_FALSE(g.isInPhysicalRivoze(onNotch));
}

TEST(NotchBayGeometry, ShelfFrameClampAndFit) {
    const auto g = NotchBayGeometry::measure(virtualScreen()).value();
    // The shelf is centred on the notch, 720 - 190 = 530, and grows downwards from 868. The flag
    // adds a 36-pt line, so the height becomes 188 and the top stays put.
    EXPECT_EQ(g.shelfFrame({380, 152}, false), QRectF(530, 868 - 152, 380, 152));
    EXPECT_EQ(g.shelfFrame({380, 152}, true), QRectF(530, 868 - 188, 380, 188));

    // Sizes under 180 x 96 or not finite give no value instead of being raised to the minimum, so
    // a caller has to handle an empty result.
    EXPECT_FALSE(g.clampedInlineSize({179, 400}));
    EXPECT_FALSE(g.clampedInlineSize({400, 95}));
    EXPECT_FALSE(g.clampedInlineSize({std::numeric_limits<double>::infinity(), 400}));
    EXPECT_EQ(g.clampedInlineSize({400, 300}), QSizeF(400, 300));
    // Oversized requests shrink to the room left: 8 pt at each side gives 1424, and 8 pt above the
    // bottom of the visible frame gives 860.
    EXPECT_EQ(g.clampedInlineSize({5000, 5000}), QSizeF(1440 - 16, 868 - 8));

    auto small = virtualScreen();
    small.screens.front().visibleFrame = QRectF(640, 800, 160, 76); // leaves less than 180 x 96
    // The request itself is above the minimum, so the refusal comes from the screen: 160 - 16 =
    // 144 wide and 868 - 800 - 8 = 60 high.
    EXPECT_FALSE(NotchBayGeometry::measure(small)->clampedInlineSize({200, 100}));

    EXPECT_TRUE(g.fitsVisibleFrame(QRectF(0, 0, 1440, 2000))); // the top edge is not tested
    EXPECT_FALSE(g.fitsVisibleFrame(QRectF(-1, 10, 100, 100)));
    // 1400 + 41 = 1441 passes the right edge by a single point.
    EXPECT_FALSE(g.fitsVisibleFrame(QRectF(1400, 10, 41, 100)));
    EXPECT_FALSE(g.fitsVisibleFrame(QRectF(10, -0.5, 100, 100)));
}

// Small screens: the logical size of 1440 x 900 at scale 2, of 800 x 600, and of a screen with a
// panel; every page of a full shelf (Home 480 x 454, Tools 380 x 572, the panel 480 x 608) opens
// cut to the room below the notch, and fits.
TEST(NotchBayGeometry, ShortScreensCapTheShelfToTheRoomBelowTheNotch) {
    struct Row {
        QSizeF screen;
        double band;
        // The limit runs from the shelf top, 8 under the band, down to 8 above the visible bottom.
        // For 800 x 600 with a band of 27 that is 565 - 35 = 530. The 640 x 160 screen leaves 144,
        // less than the 152-pt page, so it has no limit value.
        std::optional<double> limit;
    };
    const Row rows[] = {
        {{720, 450}, 0, 450 - 8 - 8},
        {{800, 600}, 0, 600 - 8 - 8},
        {{800, 600}, 27, 600 - 27 - 8 - 8 - 27}, // a panel at the top and one at the bottom
        {{1440, 900}, 24, 900 - 24 - 8 - 8 - 24},
        {{640, 160}, 0, std::nullopt}, // leaves less than the Files page: no shelf
    };
    for (const Row& row : rows) {
        NotchScreen s;
        s.frame = QRectF(QPointF(0, 0), row.screen);
        // The band is taken off twice, at the bottom through the origin and at the top through the
        // height.
        s.visibleFrame = QRectF(0, row.band, row.screen.width(), row.screen.height() - 2 * row.band);
        s.builtIn = true;
        s.displayBounds = s.frame;
        NotchScreenSnapshot snapshot;
        snapshot.screens = {s};
        snapshot.statusBarThickness = row.band;
        const auto g = NotchBayGeometry::measure(snapshot).value();
        const std::string name = std::to_string(row.screen.width()) + "x" + std::to_string(row.screen.height());
        EXPECT_EQ(g.shelfHeightLimit(), row.limit) << name;
        for (const QSizeF size : {QSizeF(480, 454), QSizeF(380, 572), QSizeF(480, 608), QSizeF(380, 152)}) {
            for (const bool line : {false, true}) {
                const QSizeF capped = g.cappedShelfSize(size, line);
                EXPECT_EQ(capped.width(), size.width()) << name;
                // Without a limit the size comes back unchanged, so the checks on fitting the
                // screen do not apply.
                if (!row.limit) {
                    EXPECT_EQ(capped, size) << name;
                    continue;
                }
                EXPECT_LE(capped.height(), size.height()) << name;
                EXPECT_TRUE(g.fitsVisibleFrame(g.shelfFrame(capped, line))) << name << " " << size.height();
                // The feedback line counts towards the limit. On 800 x 600 without a band (limit
                // 584) a 572-pt page stays whole, but with the line it needs 608 and is cut to
                // 548, which puts the bottom edge exactly 8 above the visible frame's.
                if (size.height() + (line ? 36 : 0) <= *row.limit)
                    EXPECT_EQ(capped, size) << name << ": a page that fits is not cut";
                else
                    EXPECT_DOUBLE_EQ(minY(g.shelfFrame(capped, line)), minY(g.visibleFrame) + 8) << name;
            }
        }
    }
}

TEST(NotchBayGeometry, InteractionRegionBridgesNotchAndShelf) {
    const auto g = NotchBayGeometry::measure(virtualScreen()).value();
    const QSizeF size(380, 152); // shelf {530, 716, 380, 152}
    EXPECT_TRUE(g.interactionRegionContains({720, 895}, size, false));   // approach frame
    EXPECT_TRUE(g.interactionRegionContains({700, 860}, size, false));   // the 10-pt strip
    EXPECT_TRUE(g.interactionRegionContains({523, 720}, size, false));   // 7 pt beside the shelf
    EXPECT_FALSE(g.interactionRegionContains({521, 720}, size, false));  // 9 pt beside
    EXPECT_TRUE(g.interactionRegionContains({600, 710}, size, false));   // 6 pt under
    EXPECT_FALSE(g.interactionRegionContains({600, 708}, size, false));  // 8 pt under
    // With the line the shelf reaches down to 868 - 188 = 680, so y = 682 is inside it. Without
    // the line the shelf would end at 716 and this point would be out of reach.
    EXPECT_TRUE(g.interactionRegionContains({600, 680 + 2}, size, true)); // a feedback line adds 36
}

TEST(ShelfHoverPlacement, StoredReadsExactRawValues) {
    Defaults defaults(QString{});
    EXPECT_EQ(ShelfHoverPlacement::stored(defaults), ShelfHoverPlacement::notch);
    defaults.setValue(ShelfHoverPlacement::defaultsKey, QStringLiteral("belowMenuBar"));
    EXPECT_EQ(ShelfHoverPlacement::stored(defaults), ShelfHoverPlacement::belowMenuBar);
    // Matching is case-sensitive, and a value of another type, such as the integer below, is no
    // match either. Both fall back to notch, the same result as with nothing stored.
    defaults.setValue(ShelfHoverPlacement::defaultsKey, QStringLiteral("Manual"));
    EXPECT_EQ(ShelfHoverPlacement::stored(defaults), ShelfHoverPlacement::notch);
    defaults.setValue(ShelfHoverPlacement::defaultsKey, qint64(3));
    EXPECT_EQ(ShelfHoverPlacement::stored(defaults), ShelfHoverPlacement::notch);
    // An assertion rather than an expectation, because the next line indexes the list and must not
    // run on a shorter one.
    ASSERT_EQ(ShelfHoverPlacement::allCases().size(), 4u);
    EXPECT_EQ(ShelfHoverPlacement::allCases()[1].rawValue(), "wideRivoze");
}

// MARK: - System surfaces

namespace {
// Serves windows and applications straight from its two public containers, so a test changes the
// desktop by assigning to them.
class ListSource final : public SystemWindowSource {
public:
    std::vector<WindowListEntry> onScreenWindows() override { return entries; }
    std::optional<RunningApplicationInfo> application(std::int64_t pid) override {
        auto found = apps.find(pid);
        if (found == apps.end())
            return std::nullopt;
        return found->second;
    }
    std::vector<WindowListEntry> entries;
    std::map<std::int64_t, RunningApplicationInfo> apps;
};

// Moves the centre to x = 500, which makes it easy to see whether a window is centred: one
// spanning 400 to 600 is, one spanning 420 to 620 is 20 pt off.
NotchBayGeometry anchorGeometry() {
    // ax = 500, ay = 0, A = 24, b = 54.
    NotchScreenSnapshot snapshot = virtualScreen();
    snapshot.screens.front().frame = QRectF(0, 0, 1000, 900);
    snapshot.screens.front().visibleFrame = QRectF(0, 0, 1000, 876);
    snapshot.screens.front().displayBounds = QRectF(0, 0, 1000, 900);
    return NotchBayGeometry::measure(snapshot).value();
}

// Alpha and layer come last here, unlike in WindowListEntry, so that rows can leave them out and
// get an opaque window on layer 25.
WindowListEntry entry(QRectF bounds, std::int64_t pid, double alpha = 1, std::int64_t layer = 25) {
    return WindowListEntry{bounds, layer, alpha, pid};
}
} // namespace

TEST(ShelfSystemSurface, ClassifiesIndicatorsAndPriorityPanels) {
    const auto g = anchorGeometry();
    ASSERT_EQ(g.systemAnchor, QPointF(500, 0));
    ListSource source;
    // The first flag marks a system program and the second a regular app. Apps 1 and 4 share an
    // identifier and differ only in the first flag, which shows that the identifier alone does not
    // qualify a window.
    source.apps[1] = {true, false, QStringLiteral("com.apple.controlcenter")};
    source.apps[2] = {true, false, QStringLiteral("com.example.accessory")};
    source.apps[3] = {true, true, QStringLiteral("com.example.regular")};  // a regular system app
    source.apps[4] = {false, false, QStringLiteral("com.apple.controlcenter")}; // not a system program
    source.apps[5] = {true, false, QStringLiteral("com.apple.OSDUIHelper")};

    struct Row {
        const char* name;
        std::vector<WindowListEntry> windows;
        ShelfSystemSurface expected;
    } rows[] = {
        {"volume indicator", {entry({400, 0, 200, 60}, 1)}, ShelfSystemSurface::indicator},
        {"OSD helper up to A + 100", {entry({400, 0, 200, 124}, 5)}, ShelfSystemSurface::indicator},
        {"control centre too tall is priority", {entry({400, 0, 200, 85}, 1)}, ShelfSystemSurface::priority},
        {"accessory panel reaching down", {entry({350, 0, 300, 224}, 2)}, ShelfSystemSurface::priority},
        {"both", {entry({400, 0, 200, 60}, 1), entry({350, 0, 300, 224}, 2)}, ShelfSystemSurface::priority},
        {"20 pt wide", {entry({490, 0, 20, 200}, 2)}, ShelfSystemSurface::clear},
        {"starts 30 pt below the band", {entry({350, 54, 300, 224}, 2)}, ShelfSystemSurface::clear},
        {"regular app", {entry({350, 0, 300, 224}, 3)}, ShelfSystemSurface::clear},
        {"outside the system", {entry({400, 0, 200, 60}, 4)}, ShelfSystemSurface::clear},
        {"transparent", {entry({350, 0, 300, 224}, 2, 0.04)}, ShelfSystemSurface::clear},
        {"negative layer", {entry({350, 0, 300, 224}, 2, 1, -1)}, ShelfSystemSurface::clear},
        {"off-centre indicator counts as priority", {entry({420, 0, 200, 60}, 1)}, ShelfSystemSurface::priority},
        {"within the band only", {entry({350, 0, 300, 30}, 2)}, ShelfSystemSurface::clear},
        {"empty", {}, ShelfSystemSurface::clear},
    };
    // The applications stay the same for all rows and only the window list is replaced, so the
    // expected class depends on the bounds, alpha, layer and owner in that row.
    for (auto& row : rows) {
        source.entries = row.windows;
        EXPECT_EQ(classifySystemSurface(g, collectSystemWindows(g, source)), row.expected) << row.name;
    }

    // Entries without bounds, layer or owner are dropped.
    source.entries = {WindowListEntry{std::nullopt, 25, 1, 2}, WindowListEntry{QRectF(350, 0, 300, 224), std::nullopt, 1, 2},
                      WindowListEntry{QRectF(350, 0, 300, 224), 25, std::nullopt, std::nullopt},
                      WindowListEntry{QRectF(350, 0, 300, 224), 25, 1, std::int64_t(1) << 40}};
    // The last entry has every field filled in, but its pid of 2^40 belongs to no listed
    // application, so it is dropped as well.
    EXPECT_TRUE(collectSystemWindows(g, source).empty());
}

TEST(ShelfSystemSurface, PointOverSystemWindowAndCache) {
    const auto g = anchorGeometry();
    const std::vector<ShelfSystemWindow> windows{{QRectF(400, 0, 200, 60), 25, 1, std::nullopt}};
    // Display y' = 0 + 900 - p.y.
    EXPECT_TRUE(systemWindowContains(g, windows, {500, 890}));
    // Pointer y = 890 becomes 10 in display coordinates and falls in the window's 0 to 60, whereas
    // 830 becomes 70 and misses it.
    EXPECT_FALSE(systemWindowContains(g, windows, {500, 830}));
    // Here the converted y of 50 does lie within the window's 30 to 90. The window still does not
    // count, because it starts 30 pt below the top, under the 24-pt band.
    EXPECT_FALSE(systemWindowContains(g, {{QRectF(400, 30, 200, 60), 25, 1, std::nullopt}}, {500, 850}));

    ShelfSystemPriority priority;
    // The counter tells a cached answer from a fresh probe, which the returned value cannot do
    // since the probe gives the same result each time.
    int probes = 0;
    auto probe = [&] {
        ++probes;
        return ShelfSystemSurface::indicator;
    };
    EXPECT_EQ(priority.resolve(false, false, 10.0, probe), ShelfSystemSurface::indicator);
    EXPECT_EQ(priority.resolve(false, false, 10.1, probe), ShelfSystemSurface::indicator);
    EXPECT_EQ(probes, 1);
    // The first flag forces a probe even though the cached answer is still valid at 10.1, and the
    // new answer's lifetime starts from here.
    priority.resolve(true, false, 10.1, probe);
    EXPECT_EQ(probes, 2);
    priority.resolve(false, true, 10.26, probe); // 10.1 + 0.15 = 10.25 passed
    EXPECT_EQ(probes, 3);
    // The probe made with the second flag set lasts only 1/15 s instead of 0.15 s. These calls
    // pass false and still see the short lifetime, so it belongs to the probe that filled the
    // cache, not to the call that reads it.
    priority.resolve(false, false, 10.26 + 1.0 / 15 - 0.001, probe);
    EXPECT_EQ(probes, 3);
    priority.resolve(false, false, 10.26 + 1.0 / 15 + 0.001, probe);
    EXPECT_EQ(probes, 4);
}
