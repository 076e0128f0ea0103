/*
 * Exercises the shelf view from outside: a test hands it a state, a page, an optional message and
 * an animate flag through update(), then reads back its tabs, labels, sizes, focus and reports.
 * The view does not change page by itself: a tab press or a scroll comes back through a callback,
 * and the page moves at the next update(). Most tests share a fixture that collects those reports
 * and swaps the dashboard and tools pages for recorders. Motion runs on a fake clock, so animation
 * tests step the frames by hand. The tests that need another setup, such as deferred content, a
 * height limit or no page factories, build their own view.
 */
#include "app/shelf/NotchShelfView.h"

#include "ShelfTestSupport.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/NotchShelfTools.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfPageScroller.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSizeRule.h"
#include "platform/clock/Clock.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace brevold {
namespace {

using Page = NotchShelfPage;

// Recording pages: they stand in for the real pages only inside these tests.
class RecordingDashboard : public ShelfDashboardPage {
public:
    using ShelfDashboardPage::ShelfDashboardPage;
    // Drops the state and counts the call, so tests can tell how often the page was filled but not
    // with what.
    void apply(const NotchShelfState&) override { ++applied; }
    void setPresented(bool value) override { presented = value; }
    void beginEditing() override { editing = true; }
    void endEditing() override { editing = false; }
    bool isEditing() const override { return editing; }
    // Returns a plain field that a test sets directly, which stands for a pointer interaction in
    // progress without sending mouse events.
    bool isTracking() const override { return tracking; }
    // The list stays empty unless a test fills it, so by default this page adds nothing to the
    // view's focus ring, even when it has child controls.
    QList<ShelfControl*> focusableControls() const override { return controls; }
    void applyPalette(const QColor& color, bool isDark) override {
        accent = color;
        dark = isDark;
    }
    int applied = 0;
    bool presented = false;
    bool editing = false;
    bool tracking = false;
    QList<ShelfControl*> controls;
    QColor accent;
    bool dark = false;
};

// Tools page recorder. It keeps the last footer message, because on this page the view sends
// feedback here instead of to its own label, and it offers no controls, so the focus ring ends
// with the view's own.
class RecordingTools : public ShelfToolsPage {
public:
    using ShelfToolsPage::ShelfToolsPage;
    void apply(const NotchShelfState&) override { ++applied; }
    void endEditing() override { ++editingEnded; }
    void setFooterMessage(const std::optional<QString>& message) override { footer = message; }
    QList<ShelfControl*> focusableControls() const override { return {}; }
    bool isTracking() const override { return false; }
    void applyPalette(const QColor&, bool) override {}
    int applied = 0;
    int editingEnded = 0;
    std::optional<QString> footer;
};

// Shared setup: a view wired to vectors and counters that record what it reports. The page
// pointers do not own anything; the factories set them when the view asks for a page, so tools
// stays null until the Tools page is first shown. The view is declared last and therefore
// destroyed first, while the clock and the vectors its callbacks write to still exist.
struct ViewFixture : ::testing::Test {
    std::vector<NotchShelfAction> actions;
    std::vector<Page> pages;
    int dismissals = 0;
    int pinToggles = 0;
    RecordingDashboard* dashboard = nullptr;
    RecordingTools* tools = nullptr;
    FakeClock clock{10};
    std::unique_ptr<NotchShelfView> view;

    // The application comes first because Qt cannot construct a widget without one. By the end of
    // setup the view has already made its dashboard, so tests may use that pointer at once, but no
    // state has been given yet.
    void SetUp() override {
        test::shelfTestApp();
        ShelfPages factories;
        // The assignment is also the return value: the view receives the new page and the fixture
        // keeps a pointer to the same object.
        factories.makeDashboard = [this](QWidget* parent) { return dashboard = new RecordingDashboard(parent); };
        factories.makeTools = [this](QWidget* parent) { return tools = new RecordingTools(parent); };
        view = std::make_unique<NotchShelfView>(
            ShelfViewCallbacks{[this](const NotchShelfAction& a) { actions.push_back(a); },
                               [this](Page p) { pages.push_back(p); }, [this] { ++dismissals; },
                               [this] { ++pinToggles; }},
            factories);
        // From here motion time moves when a test advances this clock, not with real time.
        view->setMediaClock(&clock);
        // The widget takes the largest size and the surface is drawn centred at its top, so a page
        // change alters the shape inside the widget and not the widget itself.
        view->resize(NotchShelfView::maximumSize().toSize());
    }
};

TEST_F(ViewFixture, UsageTabHiddenWithoutProvidersAndCodexFallsBackHome) {
    NotchShelfState state;
    // With no usage to show, asking for the codex page must not leave the view on a page whose tab
    // is hidden; it lands on the dashboard and selects that tab.
    view->update(state, Page::codex, std::nullopt, false);
    EXPECT_EQ(view->page(), Page::dashboard);
    EXPECT_TRUE(view->tab(Page::codex)->isHidden());
    EXPECT_TRUE(view->tab(Page::dashboard)->isSelected());
    // The three remaining tabs share the strip.
    const int strip = view->navigationView()->width();
    // QRect::right() is the last pixel inside, hence the + 1 to get the edge. The last tab should
    // end 3 pixels before the strip does, give or take 1 for rounding when the width is split in
    // three.
    EXPECT_NEAR(view->tab(Page::tools)->geometry().right() + 1, strip - 3, 1);

    state.showsClaude = true;
    view->update(state, Page::codex, std::nullopt, false);
    EXPECT_EQ(view->page(), Page::codex);
    EXPECT_FALSE(view->tab(Page::codex)->isHidden());
    // The override outranks the provider flag: showsClaude is still true, yet the tab disappears,
    // and the same request for codex falls back to the dashboard again.
    state.usageTabOverride = false;
    view->update(state, Page::codex, std::nullopt, false);
    EXPECT_TRUE(view->tab(Page::codex)->isHidden());
    EXPECT_EQ(view->page(), Page::dashboard);
}

// The home page is filled once for the shelf's first state, not first for the empty state the view
// is made with; a view shown before any state fills it with that one when it shows.
TEST_F(ViewFixture, TheHomePageIsFilledOnceWithTheFirstState) {
    // The page object exists by now but has not been filled, which keeps the empty starting state
    // from costing a first fill.
    EXPECT_EQ(dashboard->applied, 0);
    NotchShelfState state;
    state.trayCount = 3;
    view->update(state, Page::dashboard, std::nullopt, false);
    EXPECT_EQ(dashboard->applied, 1);
    // Showing must not fill the page a second time, since update() has already done it.
    view->show();
    EXPECT_EQ(dashboard->applied, 1);
    // The state is the same as before and the page is filled again, so the view does not skip
    // equal states. The count going from 1 to 2 fixes that.
    view->update(state, Page::dashboard, std::nullopt, false);
    EXPECT_EQ(dashboard->applied, 2);

    ShelfPages factories;
    RecordingDashboard* unfed = nullptr;
    factories.makeDashboard = [&](QWidget* parent) { return unfed = new RecordingDashboard(parent); };
    NotchShelfView shownAtOnce({}, factories);
    ASSERT_NE(unfed, nullptr);
    EXPECT_EQ(unfed->applied, 0);
    // No update() came first, so showing is what triggers the fill, with the state the view
    // started with.
    shownAtOnce.show();
    EXPECT_EQ(unfed->applied, 1);
    // A second show finds the page filled and leaves the count at 1.
    shownAtOnce.hide();
    shownAtOnce.show();
    EXPECT_EQ(unfed->applied, 1);
}

// A view whose content is made on request draws only its surface, at the size of the state it was
// given; the controls and pages made later show that state, the pin and the keyboard given meanwhile,
// also when the view was on screen already.
TEST(NotchShelfViewOnRequest, TheContentShowsWhatWasGivenBeforeIt) {
    test::shelfTestApp();
    RecordingDashboard* dashboard = nullptr;
    RecordingTools* tools = nullptr;
    ShelfPages factories;
    factories.makeDashboard = [&](QWidget* parent) { return dashboard = new RecordingDashboard(parent); };
    factories.makeTools = [&](QWidget* parent) { return tools = new RecordingTools(parent); };
    // With onRequest the constructor calls no page factory; both pointers stay null until
    // buildContent().
    NotchShelfView view({}, factories, nullptr, NotchShelfView::ContentTiming::onRequest);
    FakeClock clock{10};
    view.setMediaClock(&clock);
    view.resize(NotchShelfView::maximumSize().toSize());
    NotchShelfState state;
    state.trayCount = 4;
    const QString message = QStringLiteral("파일 4개를 보관했습니다.");
    view.update(state, Page::tools, message, false);
    view.setPinned(true);
    view.show();
    view.setExpanded(true, false);
    // There is no control to focus yet. The request has to be remembered, and is checked after
    // buildContent(), when the Tools tab holds the focus.
    view.focusDefaultControl();

    EXPECT_FALSE(view.hasContent());
    EXPECT_EQ(view.tab(Page::tools), nullptr);
    EXPECT_EQ(dashboard, nullptr);
    EXPECT_EQ(tools, nullptr);
    EXPECT_EQ(view.targetSize(), ShelfSizeRule::targetSize(state, Page::tools, true));
    // The shape comes from the state alone, so the surface can already open at its final size
    // while there are no tabs or pages inside it.
    EXPECT_EQ(view.shapePath().boundingRect().size(), view.targetSize()) << "the surface stands at the state's size";

    view.buildContent();
    ASSERT_TRUE(view.hasContent());
    ASSERT_NE(tools, nullptr);
    ASSERT_NE(dashboard, nullptr);
    // One fill with the latest state, although update() ran before the page existed.
    EXPECT_EQ(tools->applied, 1);
    EXPECT_EQ(tools->footer, message);
    EXPECT_TRUE(tools->isVisible());
    // Both pages are made in the same pass, but the dashboard stays hidden because the remembered
    // page is Tools.
    EXPECT_FALSE(dashboard->isVisible());
    for (const Page page : {Page::dashboard, Page::tray, Page::tools})
        EXPECT_TRUE(view.tab(page)->isVisible()) << "tab " << page.rawValue().toStdString();
    EXPECT_TRUE(view.tab(Page::tools)->isSelected());
    EXPECT_TRUE(view.pinButton()->isVisible());
    EXPECT_TRUE(view.pinButton()->isSelected());
    // QWidget::focusWidget() gives the child that last asked for focus in this widget, so the
    // check does not depend on the window being active.
    EXPECT_EQ(view.focusWidget(), view.tab(Page::tools));
    EXPECT_EQ(view.trayCountLabel()->text(), shelfTrayCountText(4));

    // A second call must do nothing; remaking the pages would fill the new one and replace the
    // pointer the test holds.
    view.buildContent(); // made once
    EXPECT_EQ(tools->applied, 1);
}

// A press travels out through the page callback and nothing else changes: the dashboard stays
// current and keeps its edit mode. The switch, with the end of editing and the change of visible
// page, happens when the owner answers with update().
TEST_F(ViewFixture, PressingATabOnlyReportsThePage) {
    view->update(NotchShelfState{}, Page::dashboard, std::nullopt, false);
    dashboard->beginEditing();
    view->tab(Page::tools)->click();
    EXPECT_EQ(pages, (std::vector<Page>{Page::tools}));
    EXPECT_EQ(view->page(), Page::dashboard);
    EXPECT_TRUE(dashboard->editing);
    view->update(NotchShelfState{}, Page::tools, std::nullopt, false);
    EXPECT_FALSE(dashboard->editing); // leaves edit mode when another page shows
    EXPECT_TRUE(view->tab(Page::tools)->isSelected());
    EXPECT_TRUE(dashboard->isHidden());
    EXPECT_FALSE(tools->isHidden());
}

TEST_F(ViewFixture, ArrowsOnTabsStepWithoutWrapping) {
    view->show();
    // QApplication::focusWidget() is null while no window is active, so the window is activated
    // before any focus check.
    QApplication::setActiveWindow(view.get());
    view->update(NotchShelfState{}, Page::dashboard, std::nullopt, false);
    view->focusDefaultControl();
    ASSERT_EQ(QApplication::focusWidget(), view->tab(Page::dashboard));
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(view->tab(Page::dashboard), &left);
    // The dashboard is the first tab, and Left there reports nothing instead of going round to the
    // last one.
    EXPECT_TRUE(pages.empty());
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(view->tab(Page::dashboard), &right);
    EXPECT_EQ(pages, (std::vector<Page>{Page::tray}));
    // The keyboard moves to the Files tab before any update() has confirmed the page, so a further
    // arrow continues from there.
    EXPECT_EQ(QApplication::focusWidget(), view->tab(Page::tray)); // focus follows on the tabs
    view->update(NotchShelfState{}, Page::tools, std::nullopt, false);
    QKeyEvent right2(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(view->tab(Page::tools), &right2);
    // Tools is the last tab. The count staying at 1, from the earlier step to Files, shows that
    // Right reported nothing here.
    EXPECT_EQ(pages.size(), 1u);
}

TEST_F(ViewFixture, FeedbackShowsBelowPagesButGoesToTheToolsFooter) {
    view->update(NotchShelfState{}, Page::tray, QStringLiteral("보관함에 담았습니다."), false);
    EXPECT_FALSE(view->feedbackLabel()->isHidden());
    EXPECT_EQ(view->feedbackLabel()->text(), QStringLiteral("보관함에 담았습니다."));
    EXPECT_EQ(view->feedbackLabel()->maximumLines(), 2);
    EXPECT_EQ(tools, nullptr); // built when first shown
    // The Files surface is 152 high and the feedback line adds 36, so the target is 188.
    EXPECT_DOUBLE_EQ(view->targetSize().height(), 152 + 36);

    view->update(NotchShelfState{}, Page::tools, QStringLiteral("도구를 저장했습니다."), false);
    EXPECT_TRUE(view->feedbackLabel()->isHidden());
    EXPECT_EQ(tools->footer, QStringLiteral("도구를 저장했습니다."));
    // On the Tools page the message sits in the page's own footer, so the target size gets no
    // extra height for a feedback line.
    EXPECT_EQ(view->targetSize(), view->preferredSize());

    view->update(NotchShelfState{}, Page::tray, QStringLiteral("보관함에 담았습니다."), false);
    EXPECT_FALSE(view->feedbackLabel()->isHidden());
    // Leaving the Tools page clears its footer even though a new message is showing; otherwise the
    // old text would still stand there on return.
    EXPECT_EQ(tools->footer, std::nullopt);
    view->update(NotchShelfState{}, Page::tray, std::nullopt, false);
    EXPECT_TRUE(view->feedbackLabel()->isHidden());
}

TEST_F(ViewFixture, FilesPageTextsAndActions) {
    NotchShelfState state;
    view->update(state, Page::tray, std::nullopt, false);
    EXPECT_EQ(view->trayTitleLabel()->text(), QStringLiteral("보관함"));
    EXPECT_EQ(view->trayCountLabel()->text(), QStringLiteral("비어 있음"));
    EXPECT_EQ(view->openTrayButton()->accessibilityValueText(), QStringLiteral("보관 중인 파일 0개"));
    // Pasting needs canStoreClipboardFiles, which is off in a default state. It does not depend on
    // the number of stored files.
    EXPECT_FALSE(view->pasteFilesButton()->isEnabled());
    state.trayCount = 1;
    state.canStoreClipboardFiles = true;
    view->update(state, Page::tray, std::nullopt, false);
    EXPECT_EQ(view->trayCountLabel()->text(), QStringLiteral("파일 1개"));
    EXPECT_EQ(view->openTrayButton()->accessibilityValueText(), QStringLiteral("보관 중인 파일 1개"));
    EXPECT_TRUE(view->pasteFilesButton()->isEnabled());

    // Each click turns into one action, and the vector compared below also fixes their order. None
    // of these buttons changes what the view shows.
    view->openTrayButton()->click();
    view->chooseFilesButton()->click();
    view->pasteFilesButton()->click();
    view->settingsButton()->click();
    EXPECT_EQ(actions, (std::vector<NotchShelfAction>{NotchShelfAction::openTray, NotchShelfAction::chooseFiles,
                                                       NotchShelfAction::storeClipboardFiles,
                                                       NotchShelfAction::openSettings}));
}

// While trayIssue is set, the store counts as unusable and not as empty: the count label says so,
// the reason replaces the file buttons, and neither choosing nor pasting is enabled. Clearing the
// issue must bring the buttons back.
TEST_F(ViewFixture, ARefusedTrayStoreSaysWhyAndTakesNoFiles) {
    NotchShelfState state;
    state.trayIssue = QStringLiteral("공유 세션 저장소를 열 수 없습니다. 파일은 그대로 보관됩니다.");
    view->resize(view->sizeHint());
    view->show();
    view->update(state, Page::tray, std::nullopt, false);
    EXPECT_EQ(view->trayCountLabel()->text(), QStringLiteral("사용할 수 없음")) << "not \"empty\"";
    // The open button's accessible value carries the full reason, so it is available to assistive
    // tools as well as on screen.
    EXPECT_EQ(view->openTrayButton()->accessibilityValueText(), *state.trayIssue);
    EXPECT_FALSE(view->chooseFilesButton()->isEnabled());
    EXPECT_FALSE(view->pasteFilesButton()->isEnabled());
    EXPECT_TRUE(view->chooseFilesButton()->isHidden()) << "the reason takes the buttons' place";
    EXPECT_FALSE(view->trayIssueLabel()->isHidden());
    EXPECT_EQ(view->trayIssueLabel()->text(), *state.trayIssue);
    // A click made from code on the disabled button must not get through as an action either.
    view->chooseFilesButton()->click();
    EXPECT_TRUE(actions.empty());

    state.trayIssue.reset();
    view->update(state, Page::tray, std::nullopt, false);
    EXPECT_EQ(view->trayCountLabel()->text(), QStringLiteral("비어 있음"));
    EXPECT_TRUE(view->chooseFilesButton()->isEnabled());
    EXPECT_FALSE(view->chooseFilesButton()->isHidden());
    EXPECT_TRUE(view->trayIssueLabel()->isHidden());
}

// The pages talk to the view through function members that the view fills in when it makes them.
// Here the test calls them as a page would and checks where each report ends up: as an action, or
// as a request for a catalog.
TEST_F(ViewFixture, DashboardReportsBecomeActions) {
    QList<ShelfWorldClock> clocks;
    std::vector<ShelfCatalogKind> catalogs;
    view->onConfigureWorldClock = [&](const ShelfWorldClock& clock) { clocks << clock; };
    view->onShowCatalog = [&](ShelfCatalogKind kind) { catalogs.push_back(kind); };
    dashboard->onChange(QList<NotchShelfWidget>{NotchShelfWidget(NotchShelfWidget::Kind::tray)});
    // Adding a widget asks for the widgets catalog and yields no action, so the five reports here
    // give four actions and one catalog.
    dashboard->onAdd();
    dashboard->onOpen(NotchShelfWidget(NotchShelfWidget::Kind::date));
    dashboard->onOpen(NotchShelfWidget(NotchShelfWidget::Kind::aiUsage));
    dashboard->onOpen(NotchShelfWidget(NotchShelfWidget::Kind::weather));
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[0], NotchShelfAction::makeSetWidgets({NotchShelfWidget(NotchShelfWidget::Kind::tray)}));
    EXPECT_EQ(actions[1], NotchShelfAction::openCalendar);
    EXPECT_EQ(actions[2], NotchShelfAction::openUsageSummary);
    EXPECT_EQ(actions[3], NotchShelfAction::openWeather);
    ASSERT_EQ(catalogs.size(), 1u);
    EXPECT_EQ(catalogs[0], ShelfCatalogKind::widgets);
    // The tools page must be shown once before its report can be called, because it is made on
    // first use.
    view->update(NotchShelfState{}, Page::tools, std::nullopt, false);
    ASSERT_NE(tools, nullptr);
    tools->onShowCatalog(ShelfCatalogKind::toolFinder);
    EXPECT_EQ(catalogs.back(), ShelfCatalogKind::toolFinder);
}

TEST_F(ViewFixture, PinButtonMirrorsThePinnedState) {
    // The symbol, tool tip, help text, selection and accessible value (0 or 1) all follow
    // setPinned(). A click just raises the toggle count, and the button keeps its look until
    // setPinned() is called again.
    ShelfControl* pin = view->pinButton();
    EXPECT_EQ(pin->imageSymbol(), QStringLiteral("pin"));
    EXPECT_EQ(pin->accessibilityValue(), 0);
    EXPECT_EQ(pin->toolTip(), QStringLiteral("포인터가 벗어나도 선반을 열어 둡니다."));
    view->setPinned(true);
    EXPECT_EQ(pin->imageSymbol(), QStringLiteral("pin.fill"));
    EXPECT_EQ(pin->imagePointSize(), 14);
    EXPECT_TRUE(pin->isSelected());
    EXPECT_EQ(pin->accessibilityValue(), 1);
    EXPECT_EQ(pin->accessibilityHelp(), QStringLiteral("고정을 풉니다."));
    pin->click();
    EXPECT_EQ(pinToggles, 1);
    EXPECT_TRUE(pin->isSelected()); // only the controller changes it
}

TEST_F(ViewFixture, IncreaseContrastHidesMaterialAndStrengthensTheOutline) {
    ShelfDisplayOptions options;
    // The source captures options by reference, so changing a field below takes effect at the next
    // applyAppearance() without setting the source again.
    view->setDisplayOptionsSource([&] { return options; });
    for (NotchShelfTheme theme : {NotchShelfTheme::rivoze, NotchShelfTheme::dark, NotchShelfTheme::light}) {
        // Clears the contrast flag left on by the previous theme's pass; without this the 0.12
        // outline check would fail from the second theme on.
        options = {};
        NotchShelfState state;
        state.theme = theme;
        view->update(state, Page::tray, std::nullopt, false);
        view->applyAppearance();
        // The tolerance covers alpha kept in steps of 1/255: 0.12 would become 31/255, about
        // 0.1216, and still pass.
        EXPECT_NEAR(view->outlineColor().alphaF(), 0.12, 0.005);
        // The rivoze theme hides the material even at normal contrast; the other two hide it just
        // when contrast is increased.
        EXPECT_EQ(view->materialHidden(), theme == NotchShelfTheme::rivoze);
        options.increaseContrast = true;
        view->applyAppearance();
        EXPECT_TRUE(view->materialHidden());
        EXPECT_NEAR(view->outlineColor().alphaF(), 0.68, 0.005);
        const ShelfAppearance appearance = effectiveShelfAppearance(view.get());
        EXPECT_TRUE(appearance == ShelfAppearance::highContrastAqua || appearance == ShelfAppearance::highContrastDarkAqua);
        // Rivoze keeps its black surface under increased contrast, while dark and light take the
        // window background of the high contrast appearance chosen for them.
        EXPECT_EQ(view->surfaceColor(),
                  theme == NotchShelfTheme::rivoze ? QColor(Qt::black) : shelfColors(appearance).windowBackground);
    }
    NotchShelfState system;
    system.theme = NotchShelfTheme::system;
    view->update(system, Page::tray, std::nullopt, false);
    EXPECT_EQ(effectiveShelfAppearance(view.get()), systemShelfAppearance());
}

TEST_F(ViewFixture, AccentReachesThePagesAndControls) {
    NotchShelfState state;
    state.accent = NotchShelfAccent::orange;
    state.theme = NotchShelfTheme::dark;
    view->update(state, Page::tray, std::nullopt, false);
    // The Files page is showing, yet the dashboard has the new colours: a page that is made but
    // hidden gets the palette too, so it is right when it next appears.
    EXPECT_EQ(dashboard->accent, shelfAccentColor(NotchShelfAccent::orange));
    EXPECT_TRUE(dashboard->dark);
    EXPECT_EQ(view->chooseFilesButton()->accent(), shelfAccentColor(NotchShelfAccent::orange));
}

TEST_F(ViewFixture, ClicksBesideTheSurfaceAreNotTaken) {
    view->show();
    view->update(NotchShelfState{}, Page::tray, std::nullopt, false);
    view->setExpanded(true, false);
    const QSizeF size = view->targetSize();
    // The surface is centred in the wider widget, so its left edge is half of the leftover width.
    const double left = (view->width() - size.width()) / 2;
    EXPECT_TRUE(view->shapeContains(QPointF(view->width() / 2.0, 20)));
    EXPECT_FALSE(view->shapeContains(QPointF(left - 5, 20)));           // beside the surface
    EXPECT_FALSE(view->shapeContains(QPointF(view->width() / 2.0, size.height() + 5))); // below it
    // This point lies inside the bounding rectangle but outside the rounded outline, so the hit
    // test has to use the shape and not the rectangle.
    EXPECT_FALSE(view->shapeContains(QPointF(left + 1, 1)));             // the rounded corner

    QMouseEvent outside(QEvent::MouseButtonPress, QPointF(left - 5, 20), view->mapToGlobal(QPointF(left - 5, 20)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &outside);
    // Qt creates events as accepted, so a false value here means that the view ignored the press.
    EXPECT_FALSE(outside.isAccepted());
    // A height of 140 is still inside the 152 of the Files surface.
    QMouseEvent inside(QEvent::MouseButtonPress, QPointF(view->width() / 2.0, 140), QPointF(),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &inside);
    EXPECT_TRUE(inside.isAccepted());
}

TEST_F(ViewFixture, CollapsedSurfaceIsATopLineAndExpandingWithoutAnimationIsImmediate) {
    EXPECT_FALSE(view->isExpanded());
    // Before the first expansion the shape has no height at all, although the widget has its full
    // size.
    EXPECT_DOUBLE_EQ(view->shapePath().boundingRect().height(), 0);
    int completions = 0;
    view->update(NotchShelfState{}, Page::tray, std::nullopt, false);
    view->setExpanded(true, true, [&] { ++completions; }); // not visible: at once
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(view->shapePath().boundingRect().size(), QSizeF(380, 152));
    EXPECT_DOUBLE_EQ(view->contentOpacity(), 1);
    EXPECT_TRUE(dashboard->presented == false); // the Files page shows
    view->show();
    view->update(NotchShelfState{}, Page::dashboard, std::nullopt, false);
    // The dashboard counts as presented when it is the current page and the shelf is expanded. The
    // check before this one fails the first condition, and the collapse below takes away the
    // second.
    EXPECT_TRUE(dashboard->presented);
    view->setExpanded(false, false, [&] { ++completions; });
    EXPECT_EQ(completions, 2);
    EXPECT_FALSE(dashboard->presented);
    EXPECT_EQ(view->shapePath().boundingRect().size(), QSizeF(0, 0)); // 78 x 0: an empty path
    // Nothing of the content can be hit while collapsed.
    const QPoint button = view->settingsButton()->mapTo(view.get(), QPoint(5, 5));
    // childAt() skips hidden children, so the content has to be hidden on collapse and not merely
    // faded out, or it would still catch clicks.
    EXPECT_EQ(view->childAt(button), nullptr);
}

TEST_F(ViewFixture, AnimatedOpenSpringsThenStopsItsFrames) {
    view->show();
    view->update(NotchShelfState{}, Page::tray, std::nullopt, false);
    int completions = 0;
    view->setExpanded(true, true, [&] { ++completions; });
    EXPECT_TRUE(view->isAnimating());
    // The content starts fully transparent and reaches 1 by the time the motion ends.
    EXPECT_DOUBLE_EQ(view->contentOpacity(), 0);
    // 200 frames of 1/60 are about 3.3 seconds of clock time. The bound keeps a motion that does
    // not settle from hanging the test; the isAnimating() check after the loop fails instead.
    for (int i = 0; i < 200 && view->isAnimating(); ++i) {
        // The clock has to move before the step, since a step at an unchanged time has no elapsed
        // time to work with.
        clock.advance(1.0 / 60);
        view->stepMotion();
    }
    EXPECT_FALSE(view->isAnimating());
    // Exactly one completion for the whole run, not one per frame.
    EXPECT_EQ(completions, 1);
    EXPECT_DOUBLE_EQ(view->contentOpacity(), 1);

    // A page change while open retargets and fades the new page in.
    view->update(NotchShelfState{}, Page::dashboard, std::nullopt, true);
    EXPECT_TRUE(view->motion().isSpringing());
    EXPECT_EQ(view->fadingPage(), Page::dashboard);
    for (int i = 0; i < 200 && view->isAnimating(); ++i) {
        clock.advance(1.0 / 60);
        view->stepMotion();
    }
    EXPECT_FALSE(view->fadingPage().has_value());
    // The fade's graphics effect has to be gone at the end, so the page is drawn directly again.
    EXPECT_EQ(dashboard->graphicsEffect(), nullptr);
}

TEST_F(ViewFixture, ReducedMotionDissolvesAndASettingChangeFinishes) {
    ShelfDisplayOptions options{true, false, false};
    view->setDisplayOptionsSource([&] { return options; });
    view->applyAppearance();
    view->show();
    view->update(NotchShelfState{}, Page::tray, std::nullopt, false);
    int completions = 0;
    view->setExpanded(true, true, [&] { ++completions; });
    EXPECT_TRUE(view->motion().isDissolving());
    // With reduced motion the surface has its full size from the first frame; it dissolves in
    // instead of growing.
    EXPECT_EQ(view->shapePath().boundingRect().size(), QSizeF(380, 152));
    options.reduceMotion = false;
    // Applying a changed motion setting ends the running motion at once. Its completion must still
    // be called, or the caller would go on waiting for it.
    view->applyAppearance(); // the setting changed mid-motion
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(completions, 1);
}

TEST_F(ViewFixture, EscapeIsLeftToThePanelAndScrollStepsTabs) {
    // The panel holding the view has the one Escape route (it pops an inline detail first).
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_Period, Qt::ControlModifier}}) {
        // Both Escape and Ctrl+period have to come back unaccepted, so that they can travel on to
        // the parent.
        QKeyEvent escape(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(view.get(), &escape);
        EXPECT_FALSE(escape.isAccepted());
    }
    EXPECT_EQ(dismissals, 0);

    view->update(NotchShelfState{}, Page::tray, std::nullopt, false);
    // One horizontal notch of -120 steps one tab forward, from Files to Tools.
    QWheelEvent wheel(QPointF(200, 100), QPointF(200, 100), QPoint(), QPoint(-120, 0), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &wheel);
    EXPECT_EQ(pages, (std::vector<Page>{Page::tools}));

    // A slow touchpad swipe on X11: phase-less events of a few angle units, one gesture by their times.
    pages.clear();
    // The 30 events add up to -480, the same as four notches of 120, and the page stays on Files
    // since no update() follows. Counting every notch would report Tools several times; one
    // gesture must report it once. The small vertical part of 3 must not stop the swipe from
    // counting as horizontal.
    for (int i = 0; i < 30; ++i) {
        QWheelEvent swipe(QPointF(200, 100), QPointF(200, 100), QPoint(), QPoint(-16, 3), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // The times lie 10 ms apart, from 5000 to 5290. They are what joins the events together,
        // as there is no scroll phase to mark a start or an end.
        swipe.setTimestamp(5000 + 10 * i);
        QApplication::sendEvent(view.get(), &swipe);
    }
    EXPECT_EQ(pages, (std::vector<Page>{Page::tools}));
}

// Ctrl+, from the focused tab opens the settings; a plain comma or another modifier does not.
TEST_F(ViewFixture, ControlCommaOpensTheSettings) {
    view->update(NotchShelfState{}, Page::tray, std::nullopt, false);
    for (const auto& [modifiers, opens] : {std::pair{Qt::KeyboardModifiers(Qt::ControlModifier), true},
                                           std::pair{Qt::KeyboardModifiers(Qt::NoModifier), false},
                                           std::pair{Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier), false}}) {
        // The vector gathers actions across the loop, so it is emptied before each combination.
        actions.clear();
        QTest::keyClick(view->tab(Page::tray), Qt::Key_Comma, modifiers);
        EXPECT_EQ(actions, opens ? std::vector<NotchShelfAction>{NotchShelfAction::openSettings} : std::vector<NotchShelfAction>{})
            << int(modifiers);
    }
}

TEST_F(ViewFixture, FocusLeavesAVanishedControlForThePageTab) {
    view->show();
    QApplication::setActiveWindow(view.get());
    NotchShelfState state;
    state.canStoreClipboardFiles = true;
    view->update(state, Page::tray, std::nullopt, false);
    view->pasteFilesButton()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), view->pasteFilesButton());
    EXPECT_TRUE(view->keyViewRing().contains(view->pasteFilesButton()));
    state.canStoreClipboardFiles = false;
    view->update(state, Page::tray, std::nullopt, false);
    // Disabling the paste button takes it out of the ring. It held the keyboard, so the focus
    // moves to the current page's tab instead of being lost.
    EXPECT_FALSE(view->keyViewRing().contains(view->pasteFilesButton()));
    EXPECT_EQ(QApplication::focusWidget(), view->tab(Page::tray));

    // A focused control still in the ring keeps the focus.
    view->chooseFilesButton()->setFocus();
    // The new message changes the layout but not the ring, which is why the focus stays where it
    // is.
    view->update(state, Page::tray, QStringLiteral("x"), false);
    EXPECT_EQ(QApplication::focusWidget(), view->chooseFilesButton());
    // The ring: visible tabs, pin, settings, then the page's enabled controls; Tab cycles it.
    const QList<ShelfControl*> expected{view->tab(Page::dashboard), view->tab(Page::tray), view->tab(Page::tools),
                                        view->pinButton(), view->settingsButton(), view->openTrayButton(),
                                        view->chooseFilesButton()};
    // The order matters as well as the members. The codex tab is missing because it is hidden, and
    // the paste button because it is disabled.
    EXPECT_EQ(view->keyViewRing(), expected);
    // The choose button is the last in the ring, so Tab goes round to the first tab.
    QTest::keyClick(view->chooseFilesButton(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), view->tab(Page::dashboard));
}

// Pages that gave way to a panel beside them take no keys: Tab goes round what shows.
TEST_F(ViewFixture, HiddenPagesLeaveTabToThePanelBesideThem) {
    QWidget host;
    view->setParent(&host);
    auto* field = new QLineEdit(&host);
    auto* back = new QPushButton(QStringLiteral("뒤로"), &host);
    // Qt takes a push button's default focus policy from the style, so it is set here to let Tab
    // reach the button on any platform.
    back->setFocusPolicy(Qt::StrongFocus);
    host.show();
    QApplication::setActiveWindow(&host);
    NotchShelfState state;
    view->update(state, Page::tray, std::nullopt, false);
    view->pinButton()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), view->pinButton());
    view->hide();
    // The first pass checks where the focus went when the view was hidden; the later ones follow
    // Tab. With two widgets to visit, four passes go round twice, so a stop inside the hidden view
    // would show up.
    for (int i = 0; i < 4; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_TRUE(focus == field || focus == back) << focus->metaObject()->className() << " "
                                                     << focus->accessibleName().toStdString();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // Takes the view back from the host before the host is destroyed. A Qt parent deletes its
    // children, and the fixture's unique_ptr would then delete the view a second time.
    view->setParent(nullptr);
}

// A control beside the pages (a panel's back button, opening over them) keeps the keyboard when the
// pages update or their controls change: the pages only look after a keyboard that is theirs.
TEST_F(ViewFixture, AControlBesideThePagesKeepsTheKeyboardWhenTheyChange) {
    QWidget host;
    view->setParent(&host);
    auto* back = new ShelfControl(QString(), std::nullopt, QStringLiteral("뒤로"), ShelfControl::Style::plain,
                                  std::nullopt, &host);
    host.show();
    QApplication::setActiveWindow(&host);
    NotchShelfState state;
    view->update(state, Page::dashboard, std::nullopt, false);
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"the pages update", [&] { view->update(state, Page::dashboard, std::nullopt, false); }},
        {"a page's controls change", [&] { dashboard->onControlsChanged(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so that one case cannot pass or fail on the focus left by the
        // one before.
        back->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), back);
        c.change();
        EXPECT_EQ(QApplication::focusWidget(), back);
    }
    // A control of the pages that left their ring still hands the keyboard to the page's tab.
    auto* gone = new ShelfControl(QString(), std::nullopt, QStringLiteral("위젯"), ShelfControl::Style::plain,
                                  std::nullopt, dashboard);
    // This control is a child of the dashboard but is not in the list the recorder returns, so the
    // view sees a focused control of its own that is not in the ring.
    gone->show();
    gone->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), gone);
    // The same report that left the outside button alone now moves the focus, because this time
    // the focused control belongs to the pages.
    dashboard->onControlsChanged();
    EXPECT_EQ(QApplication::focusWidget(), view->tab(Page::dashboard));
    // Detached before the host is destroyed, since the fixture owns the view.
    view->setParent(nullptr);
}

TEST_F(ViewFixture, TrackingAndEditingComeFromThePages) {
    EXPECT_FALSE(view->isTrackingInteraction());
    // The view asks the page at the time of the call, so setting the field is enough and no
    // update() is needed.
    dashboard->tracking = true;
    EXPECT_TRUE(view->isTrackingInteraction());
    view->update(NotchShelfState{}, Page::dashboard, std::nullopt, false);
    view->resumeDashboardEditing();
    EXPECT_TRUE(view->isEditingDashboard());
    view->update(NotchShelfState{}, Page::tray, std::nullopt, false);
    EXPECT_FALSE(view->isEditingDashboard());
    // Resuming while the Files page is showing must do nothing; otherwise a hidden dashboard would
    // be in edit mode.
    view->resumeDashboardEditing();
    EXPECT_FALSE(dashboard->editing);
}

// A screen that leaves the shelf less height than a full Tools page needs (720 x 450 logical):
// the shelf opens at that height, and the page keeps its own and scrolls, so the last tile and
// the footer are reached by Tab and shown when they take the keyboard.
TEST(NotchShelfViewCapped, AToolsPageTallerThanTheScreenScrollsToTheKeyboard) {
    test::shelfTestApp();
    KeyboardGuide::install();
    ShelfPages factories;
    NotchShelfTools* tools = nullptr;
    // Uses the real tools page, because the test measures its height and moves the focus to its
    // footer button.
    factories.makeTools = [&](QWidget* parent) { return tools = new NotchShelfTools(parent); };
    NotchShelfView view(ShelfViewCallbacks{}, factories);
    view.resize(NotchShelfView::maximumSize().toSize());
    NotchShelfState state;
    state.tools.clear();
    for (NotchShelfTool tool : NotchShelfTool::allCases()) state.tools << tool;
    const double fullHeight = NotchShelfView::size(state, Page::tools).height();
    // Guards the test itself: if the full page fitted into 434, the scrolling checks below would
    // prove nothing.
    ASSERT_GT(fullHeight, 434);

    view.setHeightLimit(434);
    view.update(state, Page::tools, std::nullopt, false);
    view.setExpanded(true, false);
    view.show();
    QApplication::setActiveWindow(&view);
    EXPECT_EQ(view.preferredSize().height(), 434);
    EXPECT_EQ(view.targetSize().height(), 434);
    ASSERT_TRUE(tools && view.toolsScroller());
    EXPECT_TRUE(view.toolsScroller()->isVisible());
    EXPECT_TRUE(view.toolsScroller()->canScroll());
    // Of the shelf's full height, 52 lie above the page and 16 below it. The limit shortens the
    // window onto the page and not the page, so this is computed from fullHeight and not from 434.
    EXPECT_EQ(tools->height(), static_cast<int>(fullHeight - 52 - 16)) << "the page keeps its own height";
    // The window ends at 434 - 16 = 418; the + 1 is there because QRect::bottom() is the last row
    // inside.
    EXPECT_EQ(view.toolsScroller()->geometry().bottom() + 1, 434 - 16) << "the page's window keeps the bottom margin";

    // A feedback line takes its height from the page, not from the screen.
    view.update(state, Page::dashboard, QStringLiteral("메시지"), false);
    // The line takes 36 of the 434, which leaves at most 398 for the page. A dashboard lower than
    // that keeps its own height. Adding the line back cannot pass 434.
    EXPECT_EQ(view.preferredSize().height(), std::min(434.0 - 36, NotchShelfView::size(state, Page::dashboard).height()));
    EXPECT_LE(view.targetSize().height(), 434);
    EXPECT_FALSE(view.toolsScroller()->isVisible()) << "another page hides the scroller with the page";
    view.update(state, Page::tools, std::nullopt, false);

    ShelfControl* edit = tools->editButton();
    edit->setFocus(Qt::TabFocusReason);
    // Lets pending layout and scroll events run before positions are read.
    QApplication::processEvents();
    // Both rectangles are in viewport coordinates, so containment means that the whole button can
    // be seen.
    const QRect shown(QPoint(0, 0), view.toolsScroller()->viewport()->size());
    const QRect editInViewport(edit->mapTo(view.toolsScroller()->viewport(), QPoint(0, 0)), edit->size());
    EXPECT_TRUE(shown.contains(editInViewport)) << "the footer's edit button scrolls into view";
    // The footer is at the bottom of the page, so a value of 0 would mean that nothing had
    // scrolled.
    EXPECT_GT(view.toolsScroller()->verticalScrollBar()->value(), 0);

    // Room enough again: nothing scrolls.
    view.setHeightLimit(std::nullopt);
    // Removing the limit takes effect at once, without another update() or setExpanded().
    EXPECT_EQ(view.preferredSize().height(), fullHeight);
    EXPECT_FALSE(view.toolsScroller()->canScroll());
}

// Without factories the view must work with all its page pointers null: it still accepts an
// update, makes codex the current page because its usage is on, and takes a message and an
// animated change with no page to fade in.
TEST(NotchShelfViewPages, MissingFactoriesLeaveThePagesEmpty) {
    test::shelfTestApp();
    NotchShelfView view(ShelfViewCallbacks{});
    EXPECT_EQ(view.dashboardPage(), nullptr);
    EXPECT_EQ(view.usagePage(), nullptr);
    EXPECT_EQ(view.toolsPage(), nullptr);
    NotchShelfState state;
    state.showsCodexUsage = true;
    view.update(state, Page::codex, QStringLiteral("메시지"), true);
    EXPECT_EQ(view.page(), Page::codex);
    view.settingsButton()->click(); // no callback set: nothing happens, nothing crashes
}

} // namespace
} // namespace brevold
