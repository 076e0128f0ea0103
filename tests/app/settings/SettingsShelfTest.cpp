// The settings window against a real shelf: the window's refresh reaches a notch controller on the
// fake platform whose shelf is the real view, so every control is followed from the widget to the
// key, the routed action and what the open shelf shows.

#include "app/core/ShelfAdvancedPreferences.h"
#include "app/main/ShelfStateBuilder.h"
#include "app/notch/NotchBayController.h"
#include "app/notch/NotchShelfViewAdapter.h"
#include "app/settings/model/HostSettingsPane.h"
#include "app/shelf/NotchShelfView.h"

#include "tests/app/settings/SettingsShelfFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace brevold {
namespace {

using settings_test::ShelfFixture;
using settings_test::WindowFixture;

// What the shelf shows, taken before a change to compare with after.
struct ShelfLook {
    // Copies everything by value, so later changes to the live view leave this record alone. It
    // goes through f.shelf(), which dereferences the created shelf view, so the caller must first
    // know that the shelf opened.
    explicit ShelfLook(ShelfFixture& f)
        : state(f.shelf().state()), surface(f.shelf().surfaceColor()), size(f.shelf().preferredSize()),
          pages(f.shelf().visiblePages()) {}
    // Compared as a whole when a case has no check of its own; the fields below serve the theme,
    // density and usage page checks.
    NotchShelfState state;
    QColor surface;
    QSizeF size;
    QList<NotchShelfPage> pages;
};

// toggle and usageSwitch are both check boxes. They are kept apart because a usage switch can be
// looked up only after its provider's section has been selected.
enum class Control { picker, toggle, usageSwitch };

// A control found by its title (pickers by their accessible name); a usage switch by the provider
// whose section shows it ("all": the usage-tab switch).
QWidget* findControl(WindowFixture& f, HostSettingsPane pane, Control kind, const QString& title,
                     ShelfUsageProvider provider = ShelfUsageProvider::all) {
    if (kind == Control::picker)
        return f.control<QComboBox>(pane, title);
    if (kind == Control::usageSwitch) {
        // Three usage switches share one title, "사용량 탭에 표시", so the title alone cannot tell them
        // apart. Selecting the provider decides which one the lookup below finds. For the other
        // kinds the provider argument is ignored.
        f.selection.setUsageProvider(provider);
        f.settle();
    }
    return f.control<QCheckBox>(pane, title);
}

// Gives the value in the form a case stores it: the option's data for a picker, a bool for a check
// box. The control must not be null, and the cast relies on findControl returning only these two
// widget types.
QVariant shownValue(QWidget* control) {
    if (auto* picker = qobject_cast<QComboBox*>(control))
        return picker->currentData();
    return static_cast<QCheckBox*>(control)->isChecked();
}

// Every control of the window: set through the widget, the key holds its raw value and type, the
// routed action follows (or nothing does), the open shelf shows the change (or stays as it was),
// and the key written elsewhere shows in the control again.
TEST(SettingsWindowShelf, EveryControlReachesItsKeyTheRouterAndTheShelf) {
    using P = HostSettingsPane;
    using Check = std::function<bool(ShelfFixture&, const ShelfLook& before)>;
    // An empty std::function tests as false, which sends the case to the comparison of the whole
    // state instead of a check of its own.
    const Check unchanged; // nothing routed: the shelf's state stays as it was
    // The returned check captures the tool by value because it runs long after this call has
    // ended.
    auto hasTool = [](NotchShelfTool tool) {
        return [tool](ShelfFixture& f, const ShelfLook&) { return f.shelf().state().availableTools().contains(tool); };
    };
    // Requires the page to be absent before and present after, so a page that was already there
    // cannot pass. The provider switches all lead to this same page, so their cases also test a
    // state flag of their own.
    auto showsUsagePage = [](ShelfFixture& f, const ShelfLook& before) {
        return !before.pages.contains(NotchShelfPage::codex) && f.shelf().visiblePages().contains(NotchShelfPage::codex);
    };
    // One row of the table, filled in by position. A row that leaves out the last field gets the
    // provider "all".
    struct Case {
        P pane;
        Control kind;
        const char* title;
        const char* key;
        // Its type matters as well as its value, because the stored type is compared too. The
        // column counts are therefore written as qint64(3), not as a plain int.
        QVariant set; // picker: the option's value; switch: the checked state
        // The fixture's refresh count after the change. A case can expect 0 and still have a shelf
        // check, as the hover and close delays do: those settings must take effect without a
        // refresh.
        int refreshes;
        QStringList posts;
        Check shelf;
        // Must differ from the value in set, or the second half would prove nothing. An invalid
        // QVariant skips that half.
        QVariant elsewhere;
        ShelfUsageProvider provider = ShelfUsageProvider::all;
    };
    const QStringList none;
    const std::vector<Case> cases{
        {P::general, Control::picker, "언어", "bvApplicationLanguage", QString("english"), 0, {"language"}, unchanged, {}},
        {P::general, Control::picker, "선반 열기 방식", "shelfHoverPlacement", QString("wideRivoze"), 1, none,
         [](ShelfFixture& f, const ShelfLook&) { return f.controller->hoverPlacement() == ShelfHoverPlacement::wideRivoze; },
         QString("manual")},
        {P::general, Control::picker, "열 때 표시할 화면", "shelfOpeningScreen", QString("home"), 0, none, unchanged,
         QString("last")},
        {P::general, Control::toggle, "시스템 트레이에 아이콘 표시", "showsMenuBarIcon", true, 0, {"menuBar"}, unchanged, false},
        {P::general, Control::toggle, "트랙패드 햅틱", "shelfOpeningHaptics", false, 1, none,
         [](ShelfFixture& f, const ShelfLook&) {
             // An empty haptics list would also result if the shelf had not opened at all, so the
             // check asks for an open shelf as well.
             f.reopen();
             return f.controller->isShelfOpen() && f.haptics.empty();
         },
         true},
        {P::appearance, Control::picker, "크기", "shelfDensity", QString("compact"), 1, none,
         [](ShelfFixture& f, const ShelfLook& before) {
             // Checks the setting in the state and its effect on the view: the preferred height
             // must shrink from the one recorded before.
             return f.shelf().state().density == NotchShelfDensity::compact &&
                    f.shelf().preferredSize().height() < before.size.height();
         },
         QString("comfortable")},
        {P::appearance, Control::picker, "색상 모드", "shelfTheme", QString("light"), 1, none,
         [](ShelfFixture& f, const ShelfLook& before) {
             // Lightness runs from 0 to 255, so 128 splits dark from light. Testing both sides
             // proves that the surface crossed over and did not start out light.
             return before.surface.lightness() < 128 && f.shelf().surfaceColor().lightness() > 128;
         },
         QString("dark")},
        {P::appearance, Control::picker, "강조 색상", "shelfAccent", QString("orange"), 1, none,
         [](ShelfFixture& f, const ShelfLook&) { return f.shelf().state().accent == NotchShelfAccent::orange; },
         QString("teal")},
        {P::dashboard, Control::picker, "홈 열 개수", "shelfHomeColumns", qint64(3), 1, none,
         [](ShelfFixture& f, const ShelfLook&) { return f.shelf().state().homeColumns == NotchShelfHomeColumns::three; },
         qint64(2)},
        {P::tools, Control::toggle, "도구 찾기", "shelfShowsToolFinder", false, 1, none,
         [](ShelfFixture& f, const ShelfLook&) { return !f.shelf().state().showsToolFinder; }, true},
        {P::tools, Control::picker, "도구 열 개수", "shelfToolColumns", qint64(4), 1, none,
         [](ShelfFixture& f, const ShelfLook&) { return f.shelf().state().toolColumns == NotchShelfToolColumns::four; },
         qint64(3)},
        {P::files, Control::toggle, "선반에서 파일 받기", "notchBayEnabled", false, 1, none,
         [](ShelfFixture& f, const ShelfLook&) {
             // Drives the drag tracker directly: with file drops switched off, a mouse press must
             // not start tracking.
             f.controller->dragTracker().leftMouseDown();
             return !f.controller->dragTracker().isTracking();
         },
         true},
        {P::files, Control::toggle, "체크리스트 사용", "shelfPackingListEnabled", true, 1, none,
         hasTool(NotchShelfTool::packingList), false},
        {P::usage, Control::usageSwitch, "AI 사용량 탭 표시", "showAIUsageTab", true, 1, none, showsUsagePage, false},
        {P::usage, Control::usageSwitch, "사용량 탭에 표시", "showCodexInShelf", true, 1, none,
         [showsUsagePage](ShelfFixture& f, const ShelfLook& before) {
             // The flag shows that this provider was switched on; the page alone would look the
             // same for another provider.
             return f.shelf().state().showsCodexUsage && showsUsagePage(f, before);
         },
         false, ShelfUsageProvider::codex},
        {P::usage, Control::usageSwitch, "사용량 탭에 표시", "showClaudeInShelf", true, 1, none,
         [showsUsagePage](ShelfFixture& f, const ShelfLook& before) {
             return f.shelf().state().showsClaude && showsUsagePage(f, before);
         },
         false, ShelfUsageProvider::claude},
        {P::usage, Control::usageSwitch, "사용량 탭에 표시", "showAntigravityInShelf", true, 1, none,
         [showsUsagePage](ShelfFixture& f, const ShelfLook& before) {
             return f.shelf().state().showsAntigravity && showsUsagePage(f, before);
         },
         false, ShelfUsageProvider::antigravity},
        {P::labs, Control::toggle, "지도 사용", "shelfMapEnabled", true, 1, none, hasTool(NotchShelfTool::map), false},
        {P::labs, Control::toggle, "AI에게 묻기 사용", "shelfAskAIEnabled", true, 1, none, hasTool(NotchShelfTool::askAI),
         false},
        {P::labs, Control::toggle, "사진 위젯 사용", "shelfPhotoWidgetsEnabled", true, 1, none,
         [](ShelfFixture& f, const ShelfLook&) { return f.shelf().state().showsPhotoWidgets; }, false},
        {P::advanced, Control::picker, "포인터를 올린 뒤 열기", "shelfHoverSensitivity", QString("deliberate"), 0, none,
         [](ShelfFixture& f, const ShelfLook&) {
             // The wait is counted in ticks of 1/30 s and returned without the tick that opened
             // the shelf. The accepted results are 5/30, 6/30 and 7/30, so the shelf opens on the
             // sixth to eighth tick, 0.20 to 0.27 s after the pointer arrives. A result of -1,
             // never opened, fails as well.
             const double waited = f.dwellUntilOpen();
             return waited > 0.15 && waited < 0.25;
         },
         QString("quick")},
        {P::advanced, Control::picker, "포인터가 벗어난 뒤 닫기", "shelfCloseDelay", QString("fourSeconds"), 0, none,
         [](ShelfFixture& f, const ShelfLook&) {
             // The shelf has to be opened by the pointer first, which also leaves the pointer
             // resting on the notch. Without an open shelf there would be no closing to time.
             if (f.dwellUntilOpen() < 0)
                 return false;
             f.platform->pointer = QPointF(100, 100);
             // Samples on both sides of four seconds: still open 3.5 s after the pointer left,
             // closed by 4.5 s. A shorter delay fails the first sample and a longer one the
             // second.
             f.tick(3.5);
             const bool stayed = f.controller->isShelfOpen();
             f.tick(1);
             return stayed && !f.controller->isShelfOpen();
         },
         QString("brief")},
        {P::advanced, Control::toggle, "햅틱 사용", "shelfOpeningHaptics", false, 1, none,
         [](ShelfFixture& f, const ShelfLook&) {
             f.reopen();
             return f.controller->isShelfOpen() && f.haptics.empty();
         },
         true},
        {P::advanced, Control::toggle, "선반을 열 때", "shelfOpeningHapticEnabled", false, 0, none,
         [](ShelfFixture& f, const ShelfLook&) {
             // No refresh is expected for this key, so the new value has to count at the very next
             // opening.
             f.reopen();
             return f.controller->isShelfOpen() && f.haptics.empty();
         },
         true},
        {P::advanced, Control::toggle, "파일을 아일랜드로 끌 때", "shelfFileDragHapticEnabled", false, 0, none,
         [](ShelfFixture& f, const ShelfLook&) {
             f.reopen(); // the opening haptic still plays
             // Exactly one opening haptic shows that this switch does not silence the other kind.
             // The drag haptic itself is judged by its preference, with no drag played out.
             return f.haptics.size() == 1 && f.haptics.front() == ShelfHapticFeedback::opening &&
                    !ShelfAdvancedPreferences::isEnabled(ShelfHapticFeedback::dragTarget);
         },
         true},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        const QString title = QString::fromUtf8(c.title);
        SCOPED_TRACE(c.key);
        // A new fixture for each case starts the refreshes, posts and stored keys afresh. A usage
        // page left visible by an earlier case would otherwise fail the "absent before" test.
        ShelfFixture f;
        ASSERT_TRUE(f.opened);
        QWidget* control = findControl(f, c.pane, c.kind, title, c.provider);
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isEnabled());
        // If the control already showed the value, the picker loop would press no key, and a click
        // would switch a check box away from the value.
        ASSERT_NE(shownValue(control), c.set) << "already shows the value";
        // Taken after the lookup, which may itself change the selected usage provider, and before
        // any input reaches the control.
        const ShelfLook before(f);
        if (auto* picker = qobject_cast<QComboBox*>(control)) {
            // The keyboard way: focus the picker and walk to the option.
            const int target = picker->findData(c.set);
            // findData gives -1 for an unknown value. The loop below would then press Up at the
            // first option forever, since the current index would never reach -1.
            ASSERT_GE(target, 0);
            picker->setFocus();
            // The index is read again after each key, so the walk works in both directions: from 0
            // to 2 it takes two Downs, from 2 to 0 two Ups.
            while (picker->currentIndex() != target)
                QTest::keyClick(picker, picker->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
        } else {
            auto* toggle = static_cast<QCheckBox*>(control);
            // Clicks near the left end, on the box itself. The middle of a wide check box can lie
            // beyond its label, where a click does not toggle it.
            QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(6, toggle->height() / 2));
        }
        EXPECT_EQ(f.defaults->object(key), c.set);
        // QVariant equality converts between numeric types, so an int 3 would equal a qint64 3
        // above. Only the type id tells them apart.
        EXPECT_EQ(f.defaults->object(key).typeId(), c.set.typeId()) << "stored as " << f.defaults->object(key).typeName();
        f.settle();
        // Counts and posts are read after settling but before the shelf check and the second write
        // to the key, which may cause activity of their own.
        EXPECT_EQ(f.refreshes, c.refreshes);
        EXPECT_EQ(f.posts, c.posts);
        if (c.shelf)
            EXPECT_TRUE(c.shelf(f, before)) << "the shelf does not show the change";
        else
            EXPECT_EQ(f.shelf().state(), before.state) << "the shelf changed though nothing was routed";

        if (!c.elsewhere.isValid())
            continue; // the language rebuilds the window (its own test)
        // The opposite direction: the key changes behind the control's back, and the control has
        // to follow.
        f.defaults->setValue(key, c.elsewhere);
        f.settle();
        control = findControl(f, c.pane, c.kind, title, c.provider); // a usage section is drawn anew
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(shownValue(control), c.elsewhere);
        // Guards against a loop in which updating the control counts as user input and stores a
        // value again.
        EXPECT_EQ(f.defaults->object(key), c.elsewhere) << "showing a value wrote the key";
    }
}

// The Live Activity switch never works here (the tray activity bridge is unsupported): it stays
// disabled even with its key on, and the note of its section says why.
TEST(SettingsWindowShelf, LiveActivitySwitchIsDisabledWhateverItsKey) {
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        WindowFixture f;
        f.defaults->setValue(QStringLiteral("nativeActivityEnabled"), stored);
        f.settle();
        auto* toggle = f.control<QCheckBox>(HostSettingsPane::files, QStringLiteral("보관함 상태를 Live Activity로 표시"));
        ASSERT_NE(toggle, nullptr);
        EXPECT_FALSE(toggle->isEnabled());
        EXPECT_EQ(toggle->isChecked(), stored);
        // A working switch would flip the key, to true in the first round and to false in the
        // second, so a click that gets through is caught either way.
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(6, toggle->height() / 2));
        EXPECT_EQ(f.defaults->object(QStringLiteral("nativeActivityEnabled")), QVariant(stored));
        bool noted = false;
        // Only a label that is not hidden within the window counts, so a note that exists but is
        // kept hidden does not pass.
        for (QLabel* label : f.pane(HostSettingsPane::files)->findChildren<QLabel*>())
            noted |= label->isVisibleTo(f.window.get()) &&
                     label->text() == QStringLiteral("Live Activity는 Linux 데스크톱에 없는 기능이라 켤 수 없습니다.");
        EXPECT_TRUE(noted);
    }
}

// The labs pane with nothing stored: all three switches off and both open buttons disabled;
// "AI 연결 설정" moves the window to the connections pane.
TEST(SettingsWindowShelf, LabsStartOffAndTheConnectionLinkSwitchesPane) {
    WindowFixture f;
    for (const char* title : {"지도 사용", "AI에게 묻기 사용", "사진 위젯 사용"})
        EXPECT_FALSE(f.control<QCheckBox>(HostSettingsPane::labs, QString::fromUtf8(title))->isChecked()) << title;
    for (const char* title : {"아일랜드에서 지도 열기", "아일랜드에서 AI에게 묻기 열기"})
        EXPECT_FALSE(f.control<QPushButton>(HostSettingsPane::labs, QString::fromUtf8(title))->isEnabled()) << title;
    QTest::mouseClick(f.control<QPushButton>(HostSettingsPane::labs, QStringLiteral("AI 연결 설정")), Qt::LeftButton);
    // Checks both ends of the path: the click changes the shared selection, and the window's stack
    // shows the pane that belongs to it.
    EXPECT_EQ(f.selection.pane(), HostSettingsPane::connections);
    EXPECT_EQ(f.window->panes()->currentWidget(), f.window->paneWidget(HostSettingsPane::connections));
}

// The purge alert: its texts and buttons; Escape is its cancel button and closes it.
TEST(SettingsWindowShelf, PurgeAlertTextsAndEscape) {
    WindowFixture f;
    f.window->confirmPurge();
    // The alert is fetched right after confirmPurge, so that call must return while the alert is
    // still open; a blocking dialog would hold the test there.
    QMessageBox* alert = f.window->purgeAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("이전 실행의 임시 사본을 정리할까요?"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("이전 KDE Connect 전송이 끝났는지 먼저 확인해 주세요. 원본 파일은 보존됩니다."));
    QStringList buttons;
    for (QAbstractButton* button : alert->buttons())
        buttons << button->text();
    // Looks for each text without regard to position, because the order of message box buttons
    // depends on the platform's style.
    EXPECT_TRUE(buttons.contains(QStringLiteral("취소")) && buttons.contains(QStringLiteral("정리"))) << buttons.join(',').toStdString();
    EXPECT_EQ(alert->escapeButton()->text(), QStringLiteral("취소"));
    QTest::keyClick(alert, Qt::Key_Escape);
    f.settle();
    // Both outcomes count as closed: the window no longer has an alert, or it still holds one that
    // is hidden.
    EXPECT_TRUE(!f.window->purgeAlert() || !f.window->purgeAlert()->isVisible());
}

} // namespace
} // namespace brevold
