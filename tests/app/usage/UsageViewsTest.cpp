// The usage widgets offscreen: the provider marks, the meter and rows, and the details panel's
// picker, footer and overview rows.
#include "UsageFixtures.h"

#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfUsageSummary.h"
#include "app/usage/AIProviderMark.h"
#include "app/usage/ShelfUsageDetailsView.h"
#include "app/usage/UsageRows.h"
#include "tests/support/ShelfContrast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <functional>

#include <gtest/gtest.h>

using namespace brevold;
using namespace brevold::usage_fixtures;
using P = ShelfUsageProvider;

namespace {

// The same value sets the scripted wall clock and stamps the readings, so a reading is exactly as
// old as the test has since advanced the clock.
constexpr double kNow = 758628000;

// Qt refuses to build a QWidget before a QApplication exists, so application() runs ahead of each
// test body, which may build widgets from its first line.
class UsageViews : public ::testing::Test {
protected:
    void SetUp() override { application(); }
};

} // namespace

TEST_F(UsageViews, ProviderMarksFollowTheAppearance) {
    freshDefaults();
    using Provider = AIProviderMark::Provider;
    // The flag stands for dark. One Claude image serves both settings, Codex has a separate image
    // for each, and antigravity takes its white one when the flag is true.
    EXPECT_EQ(AIProviderMark::logoName(Provider::claude, false), AIProviderMark::logoName(Provider::claude, true));
    EXPECT_NE(AIProviderMark::logoName(Provider::codex, false), AIProviderMark::logoName(Provider::codex, true));
    EXPECT_EQ(AIProviderMark::logoName(Provider::antigravity, true), QStringLiteral("antigravity-icon__white"));
    // Raw values are matched with their case: the capitalised spelling gives nullopt and not a
    // fallback provider.
    EXPECT_EQ(AIProviderMark::providerFromRawValue(QStringLiteral("Codex")), std::nullopt);
    // Each image must really load, not just have a name. The name is streamed because the failing
    // line is the same for all five.
    for (const char* name : {"OAI_OpenAI-Blossom_Black", "OAI_OpenAI-Blossom_White", "Claude Spark - Clay",
                             "antigravity-icon__full-color", "antigravity-icon__white"})
        EXPECT_TRUE(AIProviderMark::cachedLogo(QString::fromUtf8(name))) << name;

    QWidget host;
    // The mark is a stack object with a stack parent. Declared after host, it is destroyed first
    // and leaves the host's child list, so the host never deletes it.
    AIProviderMark mark(Provider::codex, &host);
    // The appearance is set on the host alone; the mark has to pick it up from its parent, both
    // now and when it changes below.
    setShelfAppearance(&host, ShelfAppearance::aqua);
    EXPECT_FALSE(mark.isDark());
    EXPECT_TRUE(mark.showsLogo());
    setShelfAppearance(&host, ShelfAppearance::darkAqua);
    EXPECT_TRUE(mark.isDark());
    // The mark is decoration beside a label: it gives a screen reader no name of its own, and
    // clicks on it go through to the widget beneath.
    EXPECT_TRUE(mark.accessibleName().isEmpty());
    EXPECT_TRUE(mark.testAttribute(Qt::WA_TransparentForMouseEvents));

    // This has to come before markFactory() is used, since the next line calls whatever factory is
    // installed at that moment.
    installProviderMarksInShelf();
    QWidget* shelfMark = ShelfUsageSummary::markFactory()(ShelfProvider::antigravity, &host);
    // qobject_cast gives null for a null pointer as well as for a foreign type, so this also
    // guards the size() call that follows.
    ASSERT_TRUE(qobject_cast<AIProviderMark*>(shelfMark));
    EXPECT_EQ(shelfMark->size(), QSize(19, 19));
}

TEST_F(UsageViews, MeterAndRows) {
    freshDefaults();
    // A fraction becomes a percentage with a decimal only where it has one: 0.425 reads 42.5%,
    // while 0.4 below reads 40% and not 40.0%.
    UsageQuotaMeter meter(QStringLiteral("주간"), 0.425, std::nullopt, QStringLiteral("월요일"));
    EXPECT_EQ(meter.percentText(), QStringLiteral("42.5%"));
    EXPECT_EQ(meter.remainingLabel()->accessibleName(), QStringLiteral("42.5% 남음"));
    EXPECT_EQ(meter.resetText(), QStringLiteral("월요일 초기화"));
    UsageQuotaMeter plain(QStringLiteral("5시간"), 0.4, std::nullopt);
    EXPECT_EQ(plain.percentText(), QStringLiteral("40%"));
    EXPECT_TRUE(plain.resetText().isEmpty());
    // When a meter gets both a reset time and a reset text, the time wins and the text is dropped.
    // The formatted time is not spelled out here, only its ending.
    UsageQuotaMeter dated(QStringLiteral("5시간"), 1, kNow, QStringLiteral("월요일"));
    EXPECT_FALSE(dated.resetText().contains(QStringLiteral("월요일")));
    EXPECT_TRUE(dated.resetText().endsWith(QStringLiteral(" 초기화")));

    // The flag picks the wording: true marks a reading carried over from an earlier query, false
    // the latest one.
    EXPECT_EQ(UsageObservationRow(kNow, true).labelText(), QStringLiteral("이전 조회 기록"));
    EXPECT_EQ(UsageObservationRow(kNow, false).labelText(), QStringLiteral("마지막 조회"));

    // Holds every value the rows pass to their toggle callback, so a test sees both how often and
    // with what a row asked. It is declared before the rows because their callbacks refer to it.
    std::vector<bool> asked;
    const auto row = [&](bool enabled, bool hasHelper, bool changing, bool refreshing) {
        return std::make_unique<UsageHelperConnectionRow>(UsageHelperConnectionRow::Fields{
            QStringLiteral("Claude"), enabled, hasHelper, changing, refreshing, [&](bool on) { asked.push_back(on); }, [] {}});
    };
    // Switched on but without a helper: the toggle stays usable so that the provider can still be
    // switched off, while a refresh has nothing to run and is disabled.
    auto noTool = row(true, false, false, false);
    EXPECT_TRUE(noTool->toggle()->isEnabled());
    ASSERT_TRUE(noTool->refreshButton());
    EXPECT_FALSE(noTool->refreshButton()->isEnabled());
    EXPECT_FALSE(noTool->note());
    EXPECT_EQ(noTool->toggle()->accessibleName(), QStringLiteral("Claude CLI 사용량"));
    // The row shows on, so a click asks for off. The list must hold exactly one false, which rules
    // out a callback that fires twice.
    QTest::mouseClick(noTool->toggle(), Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<bool>{false});
    EXPECT_TRUE(noTool->toggle()->isChecked());  // follows the store, not the click

    // While a change is under way both controls are locked, even though the provider is on and has
    // its helper.
    auto changing = row(true, true, true, false);
    EXPECT_FALSE(changing->toggle()->isEnabled());
    EXPECT_FALSE(changing->refreshButton()->isEnabled());
    // Off and without a helper there is nothing to switch on, so the toggle is locked and a note
    // says why. The last check shows that the note goes away once a helper exists.
    auto offWithoutTool = row(false, false, false, false);
    EXPECT_FALSE(offWithoutTool->toggle()->isEnabled());
    ASSERT_TRUE(offWithoutTool->note());
    EXPECT_EQ(offWithoutTool->note()->text(), QStringLiteral("이 빌드에는 사용량 도우미가 없습니다."));
    EXPECT_FALSE(row(false, true, false, false)->note());
}

TEST_F(UsageViews, ShelfPanelForClaudeAlone) {
    ScriptedStores stores(kNow);
    // The reply is scripted before anything can ask for it. Its two windows are what the two
    // meters counted further down come from, the first at 0.9 and so 90%.
    stores.agent.reply("claude-tally", claudeRecord(kNow, {{"five-hour", "5시간", 0.9}, {"weekly", "주간", 0.2}}));
    // The wait after show() accepts exactly one query, so enabling the provider this way and
    // showing the view must together cost no more than that.
    stores.claude->enable(false);
    // Stays empty until the settings button reports a provider. The callback refers to it, so it
    // is declared ahead of the view that keeps the callback.
    std::optional<P> opened;
    ShelfUsageDetailsView::Options options;
    options.providerFilter = ShelfUsageProviderSet{P::claude};
    options.openSettings = [&](P p) { opened = p; };
    options.background = stores.background.get();
    options.wall = &stores.wall;
    ShelfUsageDetailsView view(*stores.codex, *stores.claude, *stores.antigravity, options);
    view.resize(448, 366);
    view.show();
    // Coming on screen refreshes the shown provider.
    ASSERT_TRUE(processUntil([&] { return stores.agent.calls("claude-tally") == 1 && !stores.claude->isRefreshing(); }));
    processPending();
    // The filter names one provider, yet the picker has two segments; Claude's is the second,
    // which the focus check on index 1 relies on.
    EXPECT_EQ(view.pickerSegments().size(), 2);
    ASSERT_TRUE(view.refreshButton());
    EXPECT_TRUE(view.refreshButton()->isEnabled());

    // The overview's Claude row selects Claude and focuses the picker.
    const auto rows = view.formContent()->findChildren<QAbstractButton*>();
    // The row is found by the start of its accessible name, because the provider's name is
    // followed there by a status that varies with the reading.
    QAbstractButton* claudeRow = nullptr;
    for (auto* button : rows)
        if (button->accessibleName().startsWith(QStringLiteral("Claude")))
            claudeRow = button;
    ASSERT_TRUE(claudeRow);
    claudeRow->click();
    processPending();
    EXPECT_EQ(view.model().selectedProvider(), P::claude);
    // Collecting the text of every checked segment and comparing the whole list proves that Claude
    // is checked and that no other segment is.
    QStringList checked;
    for (auto* segment : view.pickerSegments())
        if (static_cast<QAbstractButton*>(segment)->isChecked())
            checked << static_cast<QAbstractButton*>(segment)->text();
    EXPECT_EQ(checked, QStringList{QStringLiteral("Claude")});
    // A widget has focus only while its window is active, and this test does not activate the
    // view, so focus is required just where the window happens to be active.
    EXPECT_TRUE(view.pickerSegments().at(1)->hasFocus() || !view.isActiveWindow());
    const auto meters = view.formContent()->findChildren<UsageQuotaMeter*>();
    // This stops the test before meters[0] is read from a list that may be empty.
    ASSERT_EQ(meters.size(), 2);
    EXPECT_EQ(meters[0]->percentText(), QStringLiteral("90%"));

    // The refresh must begin within the click itself: isRefreshing() is read before any event has
    // been processed.
    view.refreshButton()->click();
    EXPECT_TRUE(stores.claude->isRefreshing());
    processUntil([&] { return !stores.claude->isRefreshing(); });
    // The callback receives the provider selected in the panel, here the one chosen through the
    // overview row.
    view.settingsButton()->click();
    EXPECT_EQ(opened, P::claude);
}

// The details panel's picker and footer buttons read on the shelf in every appearance, the
// refresh button while it is disabled included.
TEST_F(UsageViews, ToolkitWidgetsReadOnTheShelfInEveryAppearance) {
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                             ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua}) {
        SCOPED_TRACE(int(appearance));
        // Each appearance gets its own stores and shelf, so nothing left from the previous pass
        // can affect the colours measured.
        ScriptedStores stores(kNow);
        stores.agent.reply("claude-tally", claudeRecord(kNow, {{"five-hour", "5시간", 0.9}}));
        stores.claude->enable(false);
        ShelfUsageDetailsView::Options options;
        options.background = stores.background.get();
        options.wall = &stores.wall;
        QWidget shelf;
        // The appearance is on the shelf before the view is built, so the view's widgets are
        // created under it and not switched to it later.
        setShelfAppearance(&shelf, appearance);
        // The shelf owns the view. As the shelf is declared after the stores and options, it goes
        // first and takes the view with it while the stores are still there.
        auto* view = new ShelfUsageDetailsView(*stores.codex, *stores.claude, *stores.antigravity, options, &shelf);
        view->resize(448, 366);
        shelf.resize(448, 366);
        shelf.show();
        ASSERT_TRUE(processUntil([&] { return !stores.claude->isRefreshing(); }));
        processPending();
        // The lower bound keeps the check from passing when it found next to nothing to measure.
        EXPECT_GE(test::expectToolkitContrast(&shelf, appearance, "usage details"), 3);
        if (view->refreshButton()) {
            // The button is disabled by hand and not through a refresh, so the disabled look
            // cannot end before it has been measured.
            view->refreshButton()->setEnabled(false);
            test::expectToolkitContrast(&shelf, appearance, "usage details, refresh disabled");
        }
    }
}

namespace {

// The settings window's panel over every service, its tab switch bound to `tab`.
ShelfUsageDetailsView::Options settingsPanelOptions(ScriptedStores& stores, bool& tab) {
    // The result keeps a reference to `tab` and pointers into `stores`, so both must outlive any
    // view built from it.
    ShelfUsageDetailsView::Options options;
    options.providerFilter = ShelfUsageProviderSet{P::all, P::codex, P::claude, P::antigravity};
    // The first pair reads and writes `tab`, which makes a click on the tab switch visible to the
    // test as a plain bool. The other three bindings are left empty.
    options.visibility = UsageDetailsVisibility{{[&tab] { return tab; }, [&tab](bool v) { tab = v; }}, {}, {}, {}};
    options.background = stores.background.get();
    options.wall = &stores.wall;
    // A fixed answer keeps the panel's content independent of what is installed on the machine
    // running the test.
    options.hasLegacyHelpers = [] { return false; };
    return options;
}

} // namespace

TEST_F(UsageViews, SettingsPanelWithNothingConfigured) {
    ScriptedStores stores(kNow);
    bool tab = false;
    const ShelfUsageDetailsView::Options options = settingsPanelOptions(stores, tab);
    ShelfUsageDetailsView view(*stores.codex, *stores.claude, *stores.antigravity, options);
    view.show();
    processPending();
    // One segment for each entry of the filter. With no provider enabled there is nothing to
    // query, hence no refresh button.
    EXPECT_EQ(view.pickerSegments().size(), 4);
    EXPECT_FALSE(view.refreshButton());
    // The hint sends the user to the settings to connect a service, which makes no sense in the
    // settings panel itself, so it must not appear.
    bool hint = false;
    for (auto* label : view.formContent()->findChildren<QLabel*>())
        hint |= label->text() == QStringLiteral("AI 사용량 설정에서 서비스를 연결하세요.");
    EXPECT_FALSE(hint);
    QCheckBox* tabToggle = nullptr;
    for (auto* box : view.formContent()->findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("AI 사용량 탭 표시"))
            tabToggle = box;
    ASSERT_TRUE(tabToggle);
    // The click goes through the setter in the visibility binding, which turns `tab` from false to
    // true.
    tabToggle->click();
    EXPECT_TRUE(tab);

    // Shift+Tab back from the toggle reaches the services on the chosen one: the segments are one
    // stop.
    const QList<QWidget*> segments = view.pickerSegments();
    // Gathers the segments that accept Tab before any key is pressed: exactly one may, and it must
    // be the chosen one.
    QStringList stops;
    for (QWidget* segment : segments)
        if (segment->focusPolicy() & Qt::TabFocus)
            stops << static_cast<QAbstractButton*>(segment)->text();
    EXPECT_EQ(stops, QStringList{QStringLiteral("전체")}) << "before the keyboard ever came to them";
    // QApplication::focusWidget() is null unless a window of the application is active, and the
    // key presses below are sent to that widget.
    QApplication::setActiveWindow(&view);
    tabToggle->setFocus(Qt::TabFocusReason);
    QWidget* reached = nullptr;
    // The limit of 12 presses ends the walk when the focus circles without meeting a segment;
    // `reached` then stays null and the assertion reports it.
    for (int i = 0; i < 12 && !reached; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        if (segments.contains(QApplication::focusWidget()))
            reached = QApplication::focusWidget();
    }
    ASSERT_TRUE(reached) << "Shift+Tab never reaches the services";
    EXPECT_EQ(static_cast<QAbstractButton*>(reached)->text(), QStringLiteral("전체"));
    EXPECT_TRUE(static_cast<QAbstractButton*>(reached)->isChecked());
}

namespace {

// A folder panel that stays open until the test answers for the user.
class HeldFolderPanel : public CodexFolderPanel {
public:
    // Nothing is shown and the texts and start folder are ignored. Keeping the completion is what
    // leaves the panel open for the store.
    void begin(QObject*, const QString&, const QString&, const QString&, const std::optional<std::filesystem::path>&,
               std::function<void(std::optional<std::filesystem::path>)> completion) override {
        m_completion = std::move(completion);
    }
    // Drops the completion without calling it, so an answer() after a cancel does nothing.
    void cancel() override { m_completion = nullptr; }
    void answer(std::optional<std::filesystem::path> folder) {
        // The member is emptied before the completion runs. A completion that calls begin() again
        // therefore keeps its new callback, and a second answer() finds nothing to call.
        if (auto completion = std::exchange(m_completion, nullptr))
            completion(std::move(folder));
    }

private:
    std::function<void(std::optional<std::filesystem::path>)> m_completion;
};

} // namespace

// The folder button opens the panel from the keyboard; once the user cancels it, the keyboard is
// back on that button, not on whatever comes first in the window.
TEST_F(UsageViews, CancelledFolderPanelGivesTheKeyboardBackToItsButton) {
    ScriptedStores stores(kNow);
    // Shared between the test and the store's environment, so the test can answer the very panel
    // the store opened.
    auto panel = std::make_shared<HeldFolderPanel>();
    CodexUsageStore::Environment environment;
    environment.defaults = stores.defaults.get();
    environment.findHelper = [] { return std::optional<std::filesystem::path>(); };
    environment.access = stores.agent.access();
    environment.continuous = &stores.continuous;
    environment.wall = &stores.wall;
    environment.folderPanel = [panel] { return panel; };
    // This store is built by hand because the held panel has to be in its environment. It is
    // declared before the window, so it is still there when the window deletes the view.
    CodexUsageStore codex(environment);

    bool shown = true;
    ShelfUsageDetailsView::Options options;
    options.initialProvider = P::codex;
    options.providerFilter = ShelfUsageProviderSet{P::all, P::codex, P::claude, P::antigravity};
    options.visibility = UsageDetailsVisibility{{[&] { return shown; }, [&](bool v) { shown = v; }}, {}, {}, {}};
    options.background = stores.background.get();
    options.wall = &stores.wall;
    options.hasLegacyHelpers = [] { return false; };
    QWidget window;
    // Created ahead of the view, this button comes first in the window and is where the keyboard
    // would land if it were merely sent to the start.
    auto* first = new QPushButton(QStringLiteral("first"), &window);
    auto* view = new ShelfUsageDetailsView(codex, *stores.claude, *stores.antigravity, options, &window);
    view->move(0, 40);
    view->resize(448, 500);
    window.resize(448, 560);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    processPending();

    auto* button = view->findChild<QPushButton*>(QStringLiteral("codexConnectFolder"));
    ASSERT_NE(button, nullptr);
    button->setFocus(Qt::TabFocusReason);
    // Space presses and releases the focused button, which is the keyboard's way of clicking it.
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(codex.isFolderPanelOpen());
    // While the panel is open the keyboard is the panel's; the view is drawn anew meanwhile.
    first->setFocus();
    processPending();
    // An empty folder stands for the user cancelling. The store may close the panel in a later
    // turn of the event loop, hence the wait of up to 5000 ms.
    panel->answer(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !codex.isFolderPanelOpen(); }, 5000));
    processPending();
    // The button is looked up again by object name, because a redraw may have replaced it and the
    // old pointer must not be relied on.
    auto* again = view->findChild<QPushButton*>(QStringLiteral("codexConnectFolder"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), again)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
}

namespace {
// A button is known by its visible text, any other widget by its accessible name. A button without
// text gives an empty string even if it has an accessible name.
QString focusLabel(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return widget->accessibleName();
}
} // namespace

// The view draws itself anew when its figures change (and every minute): the keyboard goes to the
// new control in place of the one it was on, which must show at once, not a turn of the event loop
// later, or the keyboard rests for that while on a control that cannot be seen.
TEST_F(UsageViews, AViewDrawnAnewLeavesTheKeyboardOnAControlThatShows) {
    ScriptedStores stores(kNow);
    bool tab = true;
    const ShelfUsageDetailsView::Options options = settingsPanelOptions(stores, tab);
    ShelfUsageDetailsView view(*stores.codex, *stores.claude, *stores.antigravity, options);
    view.show();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    processPending();

    // Every control the keyboard can reach in the view, by what it says.
    const auto reachable = [&] {
        // Controls with an empty label are left out, since after a redraw they could not be found
        // again by what they say.
        std::vector<QWidget*> controls;
        for (QWidget* w : view.findChildren<QWidget*>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && !focusLabel(w).isEmpty())
                controls.push_back(w);
        return controls;
    };
    // Searches the live widgets on every call, so it returns the control that exists now. The
    // first match wins when two controls share a label.
    const auto named = [&](const QString& label) -> QWidget* {
        for (QWidget* w : reachable())
            if (focusLabel(w) == label)
                return w;
        return nullptr;
    };
    // The labels are kept as text and not as pointers, because each pass of the loop below redraws
    // the view and may replace its widgets.
    QStringList labels;
    for (QWidget* w : reachable())
        labels << focusLabel(w);
    ASSERT_TRUE(labels.contains(QStringLiteral("AI 사용량 탭 표시"))) << labels.join(QStringLiteral(" | ")).toStdString();
    // Without a minimum the loop over the labels could pass by having next to nothing to try.
    ASSERT_GE(labels.size(), 3) << labels.join(QStringLiteral(" | ")).toStdString();
    for (const QString& label : labels) {
        SCOPED_TRACE(label.toStdString());
        QWidget* before = named(label);
        ASSERT_TRUE(before);
        before->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), before);
        // An empty string means that rebuilt was never emitted. A redraw that leaves no focus
        // writes "nothing" instead, so the two cases can be told apart.
        QString held;
        bool shows = false;
        // The slot runs directly inside the signal, so it sees the focus at the moment the redraw
        // ends, before the event loop can show a hidden control or move the focus.
        const auto connection = QObject::connect(&view, &ShelfUsageDetailsView::rebuilt, [&] {
            QWidget* now = QApplication::focusWidget();
            held = now ? focusLabel(now) : QStringLiteral("nothing");
            shows = now && now->isVisible();
        });
        // Emitting the signal by hand triggers the redraw without any figure changing.
        emit stores.claude->changed();
        processPending();
        // The slot refers to variables of this pass, so it is disconnected before they go out of
        // scope.
        QObject::disconnect(connection);
        ASSERT_FALSE(held.isEmpty()) << "the view was not drawn anew";
        EXPECT_TRUE(shows) << "the keyboard is on a control that does not show: " << held.toStdString();
        EXPECT_EQ(QApplication::focusWidget() ? focusLabel(QApplication::focusWidget()) : QStringLiteral("nothing"), label);
    }
}

namespace {

// What a control says, without the status an overview row tells after its provider's name.
QString stableLabel(const QWidget* widget) {
    // An overview row has no button text, so its accessible name is cut at the first ", ":
    // "Claude, 90%" would give "Claude". The label then still matches after the status has
    // changed.
    const QString label = focusLabel(widget);
    return label.isEmpty() ? widget->accessibleName().section(QStringLiteral(", "), 0, 0) : label;
}

// The panel in a window of its own, after a control that stands for the settings window's sidebar.
struct PanelHost {
    PanelHost(ScriptedStores& stores, ShelfUsageDetailsView::Options options) {
        // The window owns the sidebar button and the view, and the two pointers only refer to
        // them. The sidebar is created first and so comes before the view in the tab order.
        auto* column = new QVBoxLayout(&window);
        sidebar = new QPushButton(QStringLiteral("sidebar"), &window);
        column->addWidget(sidebar);
        view = new ShelfUsageDetailsView(*stores.codex, *stores.claude, *stores.antigravity, std::move(options), &window);
        column->addWidget(view, 1);
        window.resize(448, 700);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // The view's controls that Tab reaches now.
    QList<QWidget*> stops() const {
        QList<QWidget*> controls;
        // A control marked usageGone is on its way out and does not count, even if it is still a
        // child of the view.
        for (QWidget* w : view->findChildren<QWidget*>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&window) && w->isEnabled() &&
                !w->property("usageGone").toBool())
                controls.append(w);
        return controls;
    }
    QWidget* named(const QString& label) const {
        for (QWidget* w : stops())
            if (stableLabel(w) == label)
                return w;
        return nullptr;
    }
    // Tab (or Shift+Tab) pressed until the keyboard is back where it started: the view's controls
    // met on the way, or an empty list when it never came back.
    QList<QWidget*> walk(bool forward) const {
        // The caller sets the focus first. The starting widget opens the list, and when nothing
        // has the focus the loop is skipped and the list comes back empty.
        QWidget* start = QApplication::focusWidget();
        QList<QWidget*> met{start};
        // Forty presses bound the walk, so a focus that gets trapped in a smaller circle without
        // the start ends in an empty list and not in an endless loop.
        for (int i = 0; i < 40 && start; ++i) {
            QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                            forward ? Qt::NoModifier : Qt::ShiftModifier);
            QWidget* now = QApplication::focusWidget();
            if (now == start)
                return met;
            // Stops outside the view are passed but not recorded: from A through B, the sidebar
            // and C back to A, the list is A, B, C.
            if (now && view->isAncestorOf(now))
                met.append(now);
        }
        return {};
    }
    QWidget window;
    QPushButton* sidebar = nullptr;
    ShelfUsageDetailsView* view = nullptr;
};

QStringList labelsOf(const QList<QWidget*>& widgets) {
    QStringList labels;
    for (const QWidget* w : widgets)
        labels << stableLabel(w);
    return labels;
}

} // namespace

// The settings pane while the keyboard is in it: a reading arrives, the reading ages, a provider is
// switched off and on again. The keyboard stays on the very control it was on, and Tab and
// Shift+Tab from there still reach every control of the pane.
TEST_F(UsageViews, SettingsPaneKeepsItsControlsAndTheKeyboardAsItsReadingsChange) {
    struct Change {
        const char* name;
        std::function<void(ScriptedStores&, ShelfUsageDetailsView&)> apply;
    };
    const std::vector<Change> changes{
        {"a reading arrives",
         [](ScriptedStores& stores, ShelfUsageDetailsView&) {
             // The figure must differ from the last one or the reading would bring no change. It
             // is static so that it goes on across calls: 0.5 becomes 0.4 on the first, and once
             // it is no longer above 0.3 it starts again at 0.9.
             static double used = 0.5;
             used = used > 0.3 ? used - 0.1 : 0.9;
             stores.agent.reply("claude-tally", claudeRecord(stores.wall.now(), {{"five-hour", "5시간", used}}));
             // The wait asks for a call beyond this count as well as for the end of the refresh,
             // so the new reading is in before the focus is checked.
             const int before = stores.agent.calls("claude-tally");
             stores.claude->refresh();
             processUntil([&] { return stores.agent.calls("claude-tally") > before && !stores.claude->isRefreshing(); });
         }},
        {"the reading ages",
         [](ScriptedStores& stores, ShelfUsageDetailsView& view) {
             // The scripted clock moves only when told to, so the ageing and the redraw that would
             // follow it are both done by hand.
             stores.wall.advance(400);
             view.rebuildNow();  // the minute's redraw
         }},
        {"a provider is switched off", [](ScriptedStores&, ShelfUsageDetailsView& view) {
             view.model().setProviderEnabled(P::antigravity, false);
         }},
        {"a provider is switched on", [](ScriptedStores&, ShelfUsageDetailsView& view) {
             view.model().setProviderEnabled(P::antigravity, true);
         }},
    };
    for (const P shown : {P::all, P::claude, P::antigravity}) {
        SCOPED_TRACE(shown.rawValue().toStdString());
        ScriptedStores stores(kNow);
        stores.agent.reply("claude-tally", claudeRecord(kNow, {{"five-hour", "5시간", 0.9}, {"weekly", "주간", 0.2}}));
        stores.agent.reply("agy-tally", antigravityRecord(kNow, {{"Gemini", {{"Gemini Pro", 0.5}}}}));
        stores.claude->enable(true);
        stores.antigravity->enable(true);
        // Both readings must be in before the panel is built, so that the list of labels is taken
        // from a filled pane.
        ASSERT_TRUE(processUntil([&] { return stores.claude->lastQuota() && stores.antigravity->lastQuota(); }));
        bool tab = true;
        ShelfUsageDetailsView::Options options = settingsPanelOptions(stores, tab);
        options.initialProvider = shown;
        PanelHost host(stores, options);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
        processPending();
        const QStringList labels = labelsOf(host.stops());
        ASSERT_GE(labels.size(), 3) << labels.join(QStringLiteral(" | ")).toStdString();
        // The changes form the outer loop: antigravity goes off at the first label of the third
        // change and stays off until the fourth, which is why some labels have no control in
        // between.
        for (const Change& change : changes)
            for (const QString& label : labels) {
                SCOPED_TRACE(std::string(change.name) + " on " + label.toStdString());
                // A QPointer turns null when its widget is deleted, so the check after the change
                // can tell a surviving control from a replaced one without touching freed memory.
                QPointer<QWidget> control = host.named(label);
                if (!control)
                    continue;  // switched off by an earlier change
                control->setFocus(Qt::TabFocusReason);
                ASSERT_EQ(QApplication::focusWidget(), control);
                change.apply(stores, *host.view);
                processPending();
                QWidget* now = QApplication::focusWidget();
                EXPECT_TRUE(control && !control->property("usageGone").toBool()) << "the control was made anew";
                EXPECT_EQ(now, control.data()) << "the keyboard went to "
                                        << (now ? stableLabel(now).toStdString() : std::string("nothing"));
                // A walk makes sense only from inside the pane. Once the focus is lost the failure
                // is already recorded, and the test moves on to the next label.
                if (!now || !host.view->isAncestorOf(now))
                    continue;
                // The expected stops are read after the change, since it may have added or removed
                // controls.
                const QStringList all = labelsOf(host.stops());
                for (bool forward : {true, false}) {
                    QStringList met = labelsOf(host.walk(forward));
                    met.removeDuplicates();
                    for (const QString& expected : all)
                        EXPECT_TRUE(met.contains(expected))
                            << (forward ? "Tab" : "Shift+Tab") << " misses " << expected.toStdString() << "; met "
                            << met.join(QStringLiteral(" | ")).toStdString();
                }
            }
    }
}

// The shelf panel's refresh button pressed by the keyboard: it stays where it is, busy while the
// query runs, and takes the next press once the reading is in.
TEST_F(UsageViews, ShelfPanelRefreshKeepsTheKeyboardAndTakesTheNextPress) {
    ScriptedStores stores(kNow);
    stores.agent.reply("claude-tally", claudeRecord(kNow, {{"five-hour", "5시간", 0.9}}));
    stores.claude->enable(true);
    ASSERT_TRUE(processUntil([&] { return stores.claude->lastQuota().has_value(); }));
    ShelfUsageDetailsView::Options options;
    options.providerFilter = ShelfUsageProviderSet{P::claude, P::codex};
    options.openSettings = [](P) {};
    options.background = stores.background.get();
    options.wall = &stores.wall;
    PanelHost host(stores, options);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
    processPending();
    // The button is held weakly, so a press that led to a new button would show up as a null
    // pointer.
    QPointer<QPushButton> refresh = host.view->refreshButton();
    ASSERT_TRUE(refresh);
    // Showing the panel may start a query of its own. It has to be over before the first press, or
    // its call could be taken for the one the press makes.
    processUntil([&] { return !stores.claude->isRefreshing(); });
    processPending();
    refresh->setFocus(Qt::TabFocusReason);
    for (int press = 1; press <= 3; ++press) {
        SCOPED_TRACE(press);
        const int before = stores.agent.calls("claude-tally");
        stores.wall.advance(30);
        // Each press gets a later time and a new figure, 0.8, then 0.7, then 0.6, so every query
        // brings a reading that differs from the one shown.
        stores.agent.reply("claude-tally", claudeRecord(stores.wall.now(), {{"five-hour", "5시간", 0.9 - press * 0.1}}));
        // The key goes to whatever has the focus and not to the button itself. If the previous
        // press had moved the keyboard away, no refresh would follow and the wait would fail.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_TRUE(processUntil([&] { return stores.agent.calls("claude-tally") > before && !stores.claude->isRefreshing(); }))
            << "the press did not refresh";
        processPending();
        ASSERT_TRUE(refresh) << "the button was made anew";
        EXPECT_EQ(QApplication::focusWidget(), refresh.data());
        EXPECT_TRUE(refresh->isEnabled());
    }
    // After three refreshes the tab order must still be whole, so the pane is walked once in each
    // direction from the button.
    const QStringList all = labelsOf(host.stops());
    for (bool forward : {true, false}) {
        const QStringList met = labelsOf(host.walk(forward));
        for (const QString& expected : all)
            EXPECT_TRUE(met.contains(expected)) << (forward ? "Tab" : "Shift+Tab") << " misses " << expected.toStdString();
    }
}

// "백그라운드 사용량 켜기" pressed by the keyboard: while the service changes the switch is not
// offered, but the one that holds the keyboard stays, busy, and the keyboard never leaves the pane.
TEST_F(UsageViews, ServiceSwitchKeepsTheKeyboardWhileTheServiceChanges) {
    ScriptedStores stores(kNow);
    stores.agent.reply("claude-tally", claudeRecord(kNow, {{"five-hour", "5시간", 0.9}}));
    stores.claude->enable(false);
    bool tab = true;
    PanelHost host(stores, settingsPanelOptions(stores, tab));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
    processPending();
    QPointer<QWidget> button = host.named(QStringLiteral("백그라운드 사용량 켜기"));
    ASSERT_TRUE(button) << labelsOf(host.stops()).join(QStringLiteral(" | ")).toStdString();
    button->setFocus(Qt::TabFocusReason);
    // Set from the service's signal, because a change may begin and end within one call of
    // processEvents, where the loop below would never see it.
    bool sawChanging = false;
    const auto watch = QObject::connect(stores.background.get(), &BundledUsageService::changed, [&] {
        sawChanging |= stores.background->isChanging();
    });
    QTest::keyClick(button, Qt::Key_Space);
    // The event loop is turned by hand in small steps so that the focus is checked after each one;
    // waiting for the end alone would miss a brief loss. The 400 turns bound the wait.
    for (int turn = 0; turn < 400; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now && host.view->isAncestorOf(now))
            << "the keyboard left the pane for " << (now ? focusLabel(now).toStdString() : std::string("nothing"));
        if (stores.background->isChanging()) {
            // While the service changes it is not enough for the focus to stay in the pane: it
            // must be on the same button that was pressed.
            ASSERT_EQ(now, button.data());
        } else if (sawChanging) {
            // The change has been seen and is over, so there is nothing further to watch.
            break;
        }
    }
    QObject::disconnect(watch);
    EXPECT_TRUE(sawChanging) << "the service never changed";
    processPending();
    QWidget* now = QApplication::focusWidget();
    ASSERT_TRUE(now && host.view->isAncestorOf(now));
    // The switch may be gone once the service has changed, and then any control of the pane may
    // hold the keyboard. If it is offered again, it must be the same widget and have the focus.
    if (host.named(QStringLiteral("백그라운드 사용량 켜기"))) {
        EXPECT_EQ(now, button.data()) << "offered again, the switch has the keyboard back";
    }
}
