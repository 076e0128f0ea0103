/*
 * Drives the real settings window in a test fixture and checks both directions of its wiring: a
 * control writes its defaults key, and a key written elsewhere shows in the control. The fixture
 * holds the window, the pane selection, the defaults store and fakes for camera, consent, agenda
 * and tray, and it counts the refreshes, posts and opened links that the window causes. Each test
 * builds its own fixture, changes one input, lets pending work settle or waits for a text, then
 * reads widgets and counters. The later tests cover the keyboard: after a hand-over from another
 * pane, focus must land on the named control and that control must be scrolled fully into view.
 */
#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "app/settings/HostSettingsWindow.h"
#include "app/settings/model/HostSettingsChangeRouter.h"
#include "app/tray/HostSessionModel.h"
#include "app/weather/model/ShelfWeatherStore.h"
#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"

#include "app/agenda/ShelfAgendaSettingsView.h"
#include "app/ai/ShelfAskAISettings.h"
#include "app/settings/ConsentSettingsSection.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/KeyboardLinkLabel.h"
#include "app/weather/ShelfWeatherSettings.h"
#include "tests/app/settings/SettingsWindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace brevold {
namespace {

using settings_test::WindowFixture;

// Fixes the frame sizes and the sidebar order, then checks that the sidebar, the selection object
// and the pane stack stay in step whichever of them moves first.
TEST(HostSettingsWindow, FrameSidebarAndSelection) {
    WindowFixture f;
    EXPECT_EQ(f.window->windowTitle(), QStringLiteral("Brevold 설정"));
    EXPECT_EQ(f.window->minimumSize(), QSize(648, 460));
    EXPECT_EQ(f.window->size(), QSize(750, 540));
    QListView* sidebar = f.window->sidebar();
    // The sidebar width is checked as a range, not one value, so it may vary between 154 and 212
    // pixels without failing here.
    EXPECT_GE(sidebar->width(), 154);
    EXPECT_LE(sidebar->width(), 212);
    // This has to be an ASSERT: the loop below reads ten rows and the title comparison means
    // nothing if the count differs.
    ASSERT_EQ(sidebar->model()->rowCount(), 10);
    QStringList titles;
    for (int row = 0; row < 10; ++row)
        titles << sidebar->model()->index(row, 0).data().toString();
    // The order matters as well as the words, because the row number is compared later: counting
    // from zero, "실험실" is the eighth title, so the labs pane must be row 7.
    EXPECT_EQ(titles, (QStringList{"일반", "모양", "대시보드", "파일", "AI 사용량", "도구", "연결", "실험실", "고급", "앱 정보"}));

    // Down moves to the next pane; a cleared selection keeps it.
    sidebar->setFocus();
    QTest::keyClick(sidebar, Qt::Key_Down);
    EXPECT_EQ(f.selection.pane(), HostSettingsPane::appearance);
    EXPECT_EQ(f.window->panes()->currentWidget(), f.window->paneWidget(HostSettingsPane::appearance));
    // An invalid index is what a list view reports when nothing is selected. The selection must
    // ignore it, or the window would be left without a pane to show.
    sidebar->setCurrentIndex(QModelIndex());
    EXPECT_EQ(f.selection.pane(), HostSettingsPane::appearance);
    // The app writes the selection: the window follows.
    f.selection.setPane(HostSettingsPane::labs);
    // Writing the selection object must move the sidebar highlight as well as the stack, so a pane
    // opened by code does not leave the old row marked.
    EXPECT_EQ(sidebar->currentIndex().row(), 7);
    EXPECT_EQ(f.window->panes()->currentWidget(), f.window->paneWidget(HostSettingsPane::labs));
}

// Every control: set through the widget, the key holds its raw value and type, the routed action
// follows (or nothing does); then the key written elsewhere shows in the control.
TEST(HostSettingsWindow, ControlsWriteTheirKeysAndFollowThem) {
    // One row describes a full round trip for one control. The title finds the widget, so it must
    // match the Korean caption exactly, and key is the raw defaults name that other code reads. A
    // new setting with a plain picker or switch can be covered by adding a row.
    struct Case {
        HostSettingsPane pane;
        const char* title;
        bool picker;
        const char* key;
        QVariant set;        // picker: the option value; toggle: the checked state
        // Shelf refreshes expected from the single change made through the widget. Zero is a real
        // expectation: the opening screen key, for example, must be stored without causing a
        // refresh.
        int refreshes;
        QStringList posts;
        // Must differ from set, otherwise the second half of the loop would pass without the
        // control having followed anything.
        QVariant elsewhere;  // written to the key afterwards
    };
    const QStringList none;
    // Two rows show the routing. Changing "shelfTheme" to "dark" expects one refresh and no post,
    // while switching "showsMenuBarIcon" on expects no refresh and the single post "menuBar". A
    // change that reaches both routes, or the same route twice, fails its row.
    const std::vector<Case> cases{
        {HostSettingsPane::general, "언어", true, "bvApplicationLanguage", QString("english"), 0, {"language"}, QString("korean")},
        {HostSettingsPane::general, "선반 열기 방식", true, "shelfHoverPlacement", QString("wideRivoze"), 1, none, QString("belowMenuBar")},
        {HostSettingsPane::general, "열 때 표시할 화면", true, "shelfOpeningScreen", QString("home"), 0, none, QString("last")},
        {HostSettingsPane::general, "시스템 트레이에 아이콘 표시", false, "showsMenuBarIcon", true, 0, {"menuBar"}, false},
        {HostSettingsPane::general, "트랙패드 햅틱", false, "shelfOpeningHaptics", false, 1, none, true},
        {HostSettingsPane::appearance, "크기", true, "shelfDensity", QString("compact"), 1, none, QString("comfortable")},
        {HostSettingsPane::appearance, "색상 모드", true, "shelfTheme", QString("dark"), 1, none, QString("light")},
        {HostSettingsPane::appearance, "강조 색상", true, "shelfAccent", QString("orange"), 1, none, QString("teal")},
        {HostSettingsPane::files, "선반에서 파일 받기", false, "notchBayEnabled", false, 1, none, true},
        {HostSettingsPane::files, "체크리스트 사용", false, "shelfPackingListEnabled", true, 1, none, false},
        {HostSettingsPane::labs, "지도 사용", false, "shelfMapEnabled", true, 1, none, false},
        {HostSettingsPane::labs, "사진 위젯 사용", false, "shelfPhotoWidgetsEnabled", true, 1, none, false},
        {HostSettingsPane::advanced, "포인터를 올린 뒤 열기", true, "shelfHoverSensitivity", QString("deliberate"), 0, none, QString("quick")},
        {HostSettingsPane::advanced, "포인터가 벗어난 뒤 닫기", true, "shelfCloseDelay", QString("fourSeconds"), 0, none, QString("brief")},
        {HostSettingsPane::advanced, "선반을 열 때", false, "shelfOpeningHapticEnabled", false, 0, none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A new fixture for each row keeps the counters at zero and the other keys unset, so the
        // expected numbers are totals and not differences.
        WindowFixture f;
        const QString key = QString::fromLatin1(c.key);
        const QString title = QString::fromUtf8(c.title);
        if (c.picker) {
            auto* picker = f.control<QComboBox>(c.pane, title);
            ASSERT_NE(picker, nullptr);
            // The option is found by its stored value and not by its caption, so a reworded option
            // does not break the row, but a renamed raw value does.
            const int index = picker->findData(c.set);
            ASSERT_GE(index, 0);
            picker->setCurrentIndex(index);
            // QComboBox emits activated only for a choice made by the user, not for
            // setCurrentIndex, so the test sends it by hand to stand for the user's pick.
            emit picker->activated(index);
        } else {
            auto* toggle = f.control<QCheckBox>(c.pane, title);
            ASSERT_NE(toggle, nullptr);
            // A click only flips the switch, so it can reach the wanted state only from the
            // opposite one. If a default changes, this stops the row with a clear message instead
            // of a confusing mismatch below.
            ASSERT_NE(toggle->isChecked(), c.set.toBool()) << "the default already";
            // The click goes near the left edge, on the check mark. The widget can be wider than
            // its box and caption, and a click in the empty part to the right would not toggle it.
            QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(6, toggle->height() / 2));
        }
        EXPECT_EQ(f.defaults->object(key), c.set);
        // QVariant equality can hold between different numeric types, so the type is compared too.
        // The key must keep the exact type its readers expect.
        EXPECT_EQ(f.defaults->object(key).typeId(), c.set.typeId());
        // The key is checked before settling because it must be written at once; the counters are
        // read after it, when the routed work has had its chance to run.
        f.settle();
        EXPECT_EQ(f.refreshes, c.refreshes);
        EXPECT_EQ(f.posts, c.posts);

        if (key == BVLanguage::defaultsKey)
            continue; // the language rebuilds the window (its own test)
        // Second half of the round trip: the key is written directly, as another part of the app
        // would do it, and the control must show the new value.
        f.defaults->setValue(key, c.elsewhere);
        f.settle();
        if (c.picker) {
            auto* picker = f.control<QComboBox>(c.pane, title);
            EXPECT_EQ(picker->currentData(), c.elsewhere);
        } else {
            EXPECT_EQ(f.control<QCheckBox>(c.pane, title)->isChecked(), c.elsewhere.toBool());
        }
        // Showing a value must not count as a user's choice. If the control wrote back while being
        // filled, the key could change here and every outside change would echo.
        EXPECT_EQ(f.defaults->object(key), c.elsewhere) << "showing a value wrote the key";
    }
}

// Building the window must leave unset keys unset. If filling a control stored its default, that
// value would stay fixed for the user even when the default later changed.
TEST(HostSettingsWindow, FillingTheWindowWritesNothing) {
    WindowFixture f;
    f.settle();
    for (const char* key : {"shelfHoverPlacement", "shelfTheme", "notchBayEnabled", "showsMenuBarIcon", "shelfHoverSensitivity",
                            "shelfOpeningHapticEnabled", "showAIUsageTab", "showClaudeInShelf"})
        EXPECT_FALSE(f.defaults->contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(f.refreshes, 0);
}

// Walks the shelf section through its states in one window: default placement, manual without
// icon, manual with icon, manual with icon but no tray, and back to a hover placement. The button
// is offered only for the manual states, and the footer explains how to open the shelf in each.
TEST(HostSettingsWindow, ShelfSectionFooterAndButtonFollowPlacementAndIcon) {
    WindowFixture f;
    QWidget* general = f.pane(HostSettingsPane::general);
    auto* open = general->findChild<QPushButton*>(QStringLiteral("openShelfButton"));
    // The shelf section's own footer (the haptics section under it has one of its own).
    QWidget* shelfSection = open->parentWidget();
    // Climbs to the enclosing group box instead of relying on a fixed number of parents, so an
    // extra layout widget between the button and its section does no harm.
    while (shelfSection && !qobject_cast<QGroupBox*>(shelfSection))
        shelfSection = shelfSection->parentWidget();
    ASSERT_NE(shelfSection, nullptr);
    auto footerText = [&] {
        // Several labels may carry the same object name, so the first one not hidden is taken.
        // When all are hidden the result is an empty string, which the first check below relies
        // on.
        for (QLabel* label : shelfSection->findChildren<QLabel*>(QStringLiteral("sectionFooter")))
            if (!label->isHidden())
                return label->text();
        return QString();
    };
    // isHidden is used and not isVisible: it tells whether the widget itself was hidden, whatever
    // the state of its parents.
    EXPECT_TRUE(open->isHidden());
    EXPECT_TRUE(footerText().isEmpty());
    f.defaults->setValue(QStringLiteral("shelfHoverPlacement"), QStringLiteral("manual"));
    f.settle();
    EXPECT_FALSE(open->isHidden());
    EXPECT_TRUE(footerText().startsWith(QStringLiteral("파일 관리자 또는 애플리케이션 메뉴")));
    f.defaults->setValue(QStringLiteral("showsMenuBarIcon"), true);
    f.settle();
    EXPECT_EQ(footerText(), QStringLiteral("시스템 트레이의 Brevold에서 선반 열기를 선택하세요."));
    // No tray shows the icon: the text does not send the user there.
    f.trayHost = false;
    // trayHost is a plain field of the fixture, so changing it announces nothing. The icon key is
    // switched off, settled and switched on again, which gives the window a real change to react
    // to; without the settle between, the two writes could count as no change.
    f.defaults->setValue(QStringLiteral("showsMenuBarIcon"), false);
    f.settle();
    f.defaults->setValue(QStringLiteral("showsMenuBarIcon"), true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return footerText().startsWith(QStringLiteral("이 데스크톱에는 아이콘을 표시할 시스템 트레이가 없습니다.")); }, 5000))
        << footerText().toStdString();
    EXPECT_FALSE(open->isHidden());
    f.trayHost = true;
    QTest::mouseClick(open, Qt::LeftButton);
    // The count is taken after the whole walk through the states, so it also shows that none of
    // the earlier key changes opened the shelf by itself.
    EXPECT_EQ(f.shelfOpens, 1);
    f.defaults->setValue(QStringLiteral("shelfHoverPlacement"), QStringLiteral("wideRivoze"));
    f.settle();
    EXPECT_TRUE(open->isHidden());
    EXPECT_TRUE(footerText().startsWith(QStringLiteral("시스템 활동으로")));
}

// A language change replaces the texts of the whole window, so it is tested apart from the other
// keys. The pane chosen before must still be the one shown afterwards.
TEST(HostSettingsWindow, LanguageChangeRebuildsInEnglishAndKeepsThePane) {
    WindowFixture f;
    f.selection.setPane(HostSettingsPane::files);
    f.defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("english"));
    // The rebuild does not have to be finished when setValue returns, so the new title serves as
    // the sign that it is done. The widgets are fetched again after this point, since pointers
    // from before the rebuild may be dead.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.window->windowTitle() == QStringLiteral("Brevold Settings"); }, 5000));
    // Comparing the whole list shows that the language was posted exactly once, and that
    // rebuilding the window caused no further posts.
    EXPECT_EQ(f.posts, QStringList{"language"});
    EXPECT_EQ(f.window->windowTitle(), QStringLiteral("Brevold Settings"));
    EXPECT_EQ(f.window->sidebar()->model()->index(0, 0).data().toString(), QStringLiteral("General"));
    EXPECT_EQ(f.window->panes()->currentWidget(), f.window->paneWidget(HostSettingsPane::files));
    EXPECT_NE(f.control<QCheckBox>(HostSettingsPane::files, QStringLiteral("Accept Files on the Shelf")), nullptr);
}

// Switching the list off while its sheet is open must take the sheet away, refresh the shelf once
// and disable the button that opens it.
TEST(HostSettingsWindow, PackingListOffClosesItsSheetThenRefreshes) {
    WindowFixture f;
    f.defaults->setValue(QStringLiteral("shelfPackingListEnabled"), true);
    f.settle();
    auto* open = f.pane(HostSettingsPane::files)->findChild<QPushButton*>(QStringLiteral("openPackingListButton"));
    ASSERT_TRUE(open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_NE(f.window->packingListSheet(), nullptr);
    EXPECT_TRUE(f.window->packingListSheet()->isVisible());
    // Switching the list on has already been routed, so the count is compared with this starting
    // point and not with zero.
    const int before = f.refreshes;
    f.defaults->setValue(QStringLiteral("shelfPackingListEnabled"), false);
    f.settle();
    // The sheet may be deleted or merely hidden; either one counts as closed.
    EXPECT_TRUE(!f.window->packingListSheet() || !f.window->packingListSheet()->isVisible());
    EXPECT_EQ(f.refreshes, before + 1);
    EXPECT_FALSE(open->isEnabled());
}

// Covers controls whose state depends on keys they do not write themselves: the map button, the
// restore section and the two haptic moment switches.
TEST(HostSettingsWindow, LabsButtonsAndRestoreSectionFollowTheirKeys) {
    WindowFixture f;
    auto* openMap = f.pane(HostSettingsPane::labs)->findChild<QPushButton*>(QStringLiteral("openMapButton"));
    EXPECT_FALSE(openMap->isEnabled());
    f.defaults->setValue(QStringLiteral("shelfMapEnabled"), true);
    f.settle();
    EXPECT_TRUE(openMap->isEnabled());

    QWidget* advanced = f.pane(HostSettingsPane::advanced);
    auto* restore = advanced->findChild<QPushButton*>(QStringLiteral("restoreBehaviour"));
    // The button's parent is checked because the section appears and disappears as a whole, and it
    // has nothing to offer while no behaviour key differs from its default.
    EXPECT_TRUE(restore->parentWidget()->isHidden());
    f.defaults->setValue(QStringLiteral("shelfCloseDelay"), QStringLiteral("twoSeconds"));
    // This second key is a bystander. Restore must remove "shelfCloseDelay" but leave the haptic
    // choice at false, which the check after the click confirms.
    f.defaults->setValue(QStringLiteral("shelfFileDragHapticEnabled"), false);
    f.settle();
    EXPECT_FALSE(restore->parentWidget()->isHidden());
    QTest::mouseClick(restore, Qt::LeftButton);
    f.settle();
    // Restoring removes the key instead of writing the default value into it, so contains must
    // turn false. A stored default would look right in the picker but fail here.
    EXPECT_FALSE(f.defaults->contains(QStringLiteral("shelfCloseDelay")));
    EXPECT_TRUE(restore->parentWidget()->isHidden());
    EXPECT_EQ(f.defaults->object(QStringLiteral("shelfFileDragHapticEnabled")), QVariant(false));

    // Master switch off: the two moment switches are disabled with their values kept.
    f.defaults->setValue(QStringLiteral("shelfOpeningHaptics"), false);
    f.settle();
    auto* drag = f.control<QCheckBox>(HostSettingsPane::advanced, QStringLiteral("파일을 아일랜드로 끌 때"));
    EXPECT_FALSE(drag->isEnabled());
    // The switch is unchecked because its own key was set to false earlier, not because the master
    // is off. Disabling alone must not alter what it shows.
    EXPECT_FALSE(drag->isChecked());
    auto* test = advanced->findChild<QPushButton*>(QStringLiteral("hapticTest"));
    EXPECT_FALSE(test->isEnabled());
}

// The next widget after `from` that Tab can reach in its window's chain.
QWidget* nextInTabChain(QWidget* from) {
    for (QWidget* next = from->nextInFocusChain(); next && next != from; next = next->nextInFocusChain())
        if (next->focusPolicy() & Qt::TabFocus)
            return next;
    return nullptr;
}

// Both places that set the haptics say that they do nothing on this computer, the test button's
// tip too; the switch before the test is the Tab stop before it, also once the test is drawn anew.
TEST(HostSettingsWindow, HapticsSayTheyDoNothingHereAndTheirSwitchComesBeforeTheTest) {
    WindowFixture f;
    const QString note = QStringLiteral("Linux에는 트랙패드 햅틱을 낼 장치가 없어 이 설정은 아무 효과가 없습니다.");
    const struct {
        HostSettingsPane pane;
        const char* switchTitle;
    } panes[] = {{HostSettingsPane::general, "트랙패드 햅틱"}, {HostSettingsPane::advanced, "파일을 아일랜드로 끌 때"}};
    for (const auto& c : panes) {
        SCOPED_TRACE(c.switchTitle);
        QWidget* pane = f.pane(c.pane);
        bool noted = false;
        for (QLabel* label : pane->findChildren<QLabel*>()) {
            // One visible label with the note is enough, so the results are joined with or.
            // isVisibleTo asks whether the label would show together with the window, which lets a
            // hidden copy of the note not count.
            noted |= label->text() == note && label->isVisibleTo(f.window.get());
            EXPECT_FALSE(label->text().contains(QStringLiteral("Force Touch"))) << label->text().toStdString();
        }
        EXPECT_TRUE(noted);
        // Off and on again makes the test button go through its redraw in both directions. A
        // button added back at the end of the focus chain would pass the first round and fail a
        // later one.
        for (const bool master : {true, false, true}) {
            f.defaults->setValue(QStringLiteral("shelfOpeningHaptics"), master);
            f.settle();
            // Both widgets are looked up in each round, because a pointer kept from the round
            // before may belong to a button that has been replaced.
            auto* toggle = f.control<QCheckBox>(c.pane, QString::fromUtf8(c.switchTitle));
            auto* test = pane->findChild<QPushButton*>(QStringLiteral("hapticTest"));
            ASSERT_TRUE(toggle && test);
            EXPECT_EQ(test->toolTip(), note);
            EXPECT_EQ(nextInTabChain(toggle), test) << "master " << master;
        }
    }
}

TEST(HostSettingsWindow, AboutLinksOpenThroughTheOpener) {
    WindowFixture f;
    QWidget* about = f.pane(HostSettingsPane::about);
    QLabel* osm = nullptr;
    for (QLabel* label : about->findChildren<QLabel*>())
        if (label->accessibleName() == QStringLiteral("OpenStreetMap"))
            osm = label;
    ASSERT_NE(osm, nullptr);
    // The signal is emitted directly, so this covers the route from label to opener without
    // depending on where the link text is drawn. The address ends up in the fixture's list and no
    // browser starts.
    emit osm->linkActivated(QStringLiteral("https://www.openstreetmap.org/copyright"));
    EXPECT_EQ(f.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.openstreetmap.org/copyright"))});
    EXPECT_TRUE(about->findChild<QLabel*>(QStringLiteral("versionLine"))->text().startsWith(QStringLiteral("버전 ")));
}

// The camera state is read when the connections pane comes up, not when the window is built, and
// coming back to the pane reads it again.
TEST(HostSettingsWindow, CameraRowReadsWhenShown) {
    WindowFixture f;
    f.settle();
    EXPECT_EQ(f.cameraReads, 0) << "read only while the connections pane is shown";
    QWidget* connections = f.pane(HostSettingsPane::connections);
    auto* status = connections->findChild<QLabel*>(QStringLiteral("cameraStatus"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("허용되지 않음"); }, 5000));
    EXPECT_EQ(f.cameraReads, 1);
    f.cameraStatus = 3;
    f.consent.setStatus(ConsentKind::camera, ConsentStatus::authorized);
    // Leaving the pane and returning is what causes the second read; the changed cameraStatus
    // field tells nobody about itself.
    f.selection.setPane(HostSettingsPane::general);
    f.selection.setPane(HostSettingsPane::connections);
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("허용됨"); }, 5000));
}

// Where the system lets this user open a camera it has, the row tells the app's own
// answer, the one the mirror asks for and the permissions section above shows; a system refusal
// wins over it. The row follows a new answer while it is shown.
TEST(HostSettingsWindow, CameraRowTellsTheAppsOwnConsent) {
    WindowFixture f;
    QWidget* connections = f.pane(HostSettingsPane::connections);
    auto* status = connections->findChild<QLabel*>(QStringLiteral("cameraStatus"));
    auto* permissions = connections->findChild<QWidget*>(QStringLiteral("consentAccess-camera"));
    ASSERT_NE(status, nullptr);
    ASSERT_NE(permissions, nullptr);
    // The table crosses the system's state with the app's consent. With device 3 the row repeats
    // the consent, so the same 3 gives three different texts; with device 2 the row says not
    // allowed even when the consent is authorized.
    const struct {
        int device;
        ConsentStatus consent;
        const char* row;
    } cases[] = {
        {3, ConsentStatus::notDetermined, "요청 전"},
        {3, ConsentStatus::denied, "허용되지 않음"},
        {3, ConsentStatus::authorized, "허용됨"},
        {2, ConsentStatus::authorized, "허용되지 않음"},
        {2, ConsentStatus::notDetermined, "허용되지 않음"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << " " << int(c.consent));
        f.cameraStatus = c.device;
        f.consent.setStatus(ConsentKind::camera, c.consent);
        f.selection.setPane(HostSettingsPane::general);
        f.selection.setPane(HostSettingsPane::connections);
        EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == QString::fromUtf8(c.row); }, 5000))
            << status->text().toStdString();
    }

    // No camera at all: the row says what the permissions row beside it says (nothing was asked),
    // but sends the user to no allow button, for the mirror asks nothing without a camera.
    f.cameraStatus = 3;
    f.cameraDevice = false;
    for (const ConsentStatus answer : {ConsentStatus::notDetermined, ConsentStatus::denied, ConsentStatus::authorized}) {
        SCOPED_TRACE(int(answer));
        f.consent.setStatus(ConsentKind::camera, answer);
        f.selection.setPane(HostSettingsPane::general);
        f.selection.setPane(HostSettingsPane::connections);
        // The expected words come from the permissions section's own function, so the two rows are
        // held to the same wording even if that wording is later changed.
        const QString expected = ConsentSettingsSection::statusText(answer, ConsentKind::camera);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // Looked up again at each poll, so the check does not depend on a row that an update
            // may have replaced. A missing row counts as not yet, and the wait goes on.
            auto* permissionsRow = connections->findChild<QWidget*>(QStringLiteral("consentAccess-camera"));
            auto* beside = permissionsRow ? permissionsRow->findChild<QLabel*>(QStringLiteral("status")) : nullptr;
            return status->text() == expected && beside && beside->text() == expected;
        }, 5000)) << status->text().toStdString();
    }
    // The loop above ended with authorized. The footer is examined for the state before asking,
    // where a hint to press the allow button would otherwise be expected.
    f.consent.setStatus(ConsentKind::camera, ConsentStatus::notDetermined);
    f.selection.setPane(HostSettingsPane::general);
    f.selection.setPane(HostSettingsPane::connections);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("요청 전"); }, 5000));
    const QStringList footer = [&] {
        QStringList texts;
        // Only labels that would show with the pane are collected, because the hint may still
        // exist as a hidden label.
        for (QLabel* label : connections->findChild<QWidget*>(QStringLiteral("cameraAccess"))->findChildren<QLabel*>())
            if (label->isVisibleTo(connections))
                texts << label->text();
        return texts;
    }();
    EXPECT_FALSE(footer.contains(QStringLiteral("거울을 열고 ‘카메라 허용’을 누르면 접근을 요청합니다."))) << footer.join(u'|').toStdString();
    f.cameraDevice = true;

    // The mirror's prompt answered while the pane shows: the row follows without a new read.
    f.cameraStatus = 3;
    f.consent.setStatus(ConsentKind::camera, ConsentStatus::notDetermined);
    f.selection.setPane(HostSettingsPane::general);
    f.selection.setPane(HostSettingsPane::connections);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("요청 전"); }, 5000));
    // Taken once the row has settled on its first text. An equal count at the end shows that the
    // consent change alone updated the row, with no new look at the device.
    const int reads = f.cameraReads;
    f.consent.setStatus(ConsentKind::camera, ConsentStatus::authorized);
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("허용됨"); }, 5000));
    EXPECT_EQ(f.cameraReads, reads);
    auto* permissionsStatus = connections->findChild<QWidget*>(QStringLiteral("consentAccess-camera"))
                                  ->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_NE(permissionsStatus, nullptr);
    EXPECT_EQ(permissionsStatus->text(), status->text()) << "the two rows agree";
}

// A preferences file found damaged at start is told at the top of the General pane: what went back
// to its default and where the damaged file is kept. A file read in full shows no such notice.
// The hint "연결 설정 열기" (the weather's refused location) hands over to the connections pane:
// the keyboard lands on the row of the kind it names, in view, and not on a control of the pane
// left out of view, where an arrow key would change a setting the user cannot see.
TEST(HostSettingsWindow, ThePermissionsHintGivesTheKeyboardToTheRowOfItsKind) {
    for (const ConsentKind kind : {ConsentKind::location, ConsentKind::camera, ConsentKind::calendar}) {
        SCOPED_TRACE(consentKindRawValue(kind).toStdString());
        WindowFixture f;
        f.consent.setStatus(kind, ConsentStatus::denied);
        // Starts from another pane so that the hint has to switch panes, scroll and move the
        // focus, not just the last of these.
        f.pane(HostSettingsPane::dashboard);
        f.settle();
        QApplication::setActiveWindow(f.window.get());
        f.window->showPermissions(kind);
        f.settle();
        auto* area = qobject_cast<QScrollArea*>(f.window->paneWidget(HostSettingsPane::connections));
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(area->isVisible()) << "the connections pane shows";
        QWidget* row = area->findChild<QWidget*>(QStringLiteral("consentAccess-") + consentKindRawValue(kind));
        ASSERT_NE(row, nullptr);
        // For a window, focusWidget names the child that holds or will hold its focus, so the
        // answer does not depend on the desktop making the test window active.
        EXPECT_EQ(f.window->focusWidget(), row);
        // The row's rectangle is moved into the viewport's coordinates, and contains asks for all
        // of it. In a viewport 400 pixels high, a row 40 high at y 380 would end at 420 and fail,
        // although its top can be seen.
        const QRect shown(row->mapTo(area->viewport(), QPoint(0, 0)), row->size());
        EXPECT_TRUE(area->viewport()->rect().contains(shown)) << "the row is out of view at " << shown.y();
    }
}

// The calendar and reminders panels' "연결 설정 열기" hands over to the section of their access: the
// keyboard lands on the section's first control (the calendar row's "접근 허용…", or its "끄기"
// while the calendar is on), in view.
TEST(HostSettingsWindow, AHandOverToASectionGivesTheKeyboardToItsFirstControl) {
    struct Case {
        const char* what;
        bool calendarEnabled;
        const char* control;
    };
    // The same hand-over must find a different control depending on state, because the calendar
    // row offers "grant" when access is off and "turnOff" when it is on.
    for (const Case& c : {Case{"off", false, "grant"}, Case{"on", true, "turnOff"}}) {
        SCOPED_TRACE(c.what);
        WindowFixture f;
        if (!c.calendarEnabled)
            f.agenda.store->disable(AgendaKind::calendar);
        f.pane(HostSettingsPane::dashboard);
        f.settle();
        QApplication::setActiveWindow(f.window.get());
        f.window->handOver(HostSettingsPane::connections, QString(), QStringLiteral("agendaAccess"));
        f.settle();
        auto* area = qobject_cast<QScrollArea*>(f.window->paneWidget(HostSettingsPane::connections));
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(area->isVisible()) << "the connections pane shows";
        QWidget* held = f.window->focusWidget();
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->objectName(), QString::fromLatin1(c.control));
        ASSERT_NE(held->parentWidget(), nullptr);
        // Object names such as "grant" may occur in more than one row, so the parent is checked to
        // be sure the control belongs to the calendar.
        EXPECT_EQ(held->parentWidget()->objectName(), QStringLiteral("agendaAccess-calendar"));
        const QRect shown(held->mapTo(area->viewport(), QPoint(0, 0)), held->size());
        EXPECT_TRUE(area->viewport()->rect().contains(shown)) << "the control is out of view at " << shown.y();
    }
}

// Each agenda panel's "연결 설정 열기" hands over to its own kind's row, with calendar access on or
// off: the Space meant for the reminders never turns the calendar off. The keyboard's ring shows at
// once. Then the row's "접근 허용…" pressed: while its prompt is up the button turns busy and keeps
// the keyboard, and the answer leaves it on the row ("끄기" once allowed), never on the list of panes.
TEST(HostSettingsWindow, AnAgendaPanelHandsOverToItsOwnRowAndTheAnswerKeepsTheKeyboardThere) {
    // Installed before the first window is built, since the busy state asked for below is kept by
    // ControlFocusKeeper.
    ControlFocusKeeper::install();
    KeyboardGuide::install();
    for (const bool calendarOn : {true, false}) {
        for (const AgendaKind kind : {AgendaKind::reminders, AgendaKind::calendar}) {
            const QString rowName = ShelfAgendaSettingsView::rowName(kind);
            SCOPED_TRACE(rowName.toStdString() + (calendarOn ? " calendar on" : " calendar off"));
            WindowFixture f;
            f.agenda.source->permissions[AgendaKind::calendar] =
                calendarOn ? ShelfAgendaPermission::granted : ShelfAgendaPermission::undetermined;
            // Sets the target kind after the calendar. For the calendar itself this repeats the
            // value just given; for reminders it leaves them undetermined while the calendar may
            // be granted. That mix is the important case: reminders must get their own row even
            // though the calendar's row has a working "turnOff".
            f.agenda.source->permissions[kind] =
                kind == AgendaKind::calendar && calendarOn ? ShelfAgendaPermission::granted
                                                           : ShelfAgendaPermission::undetermined;
            // The permissions were changed directly in the fake source, so the store has to read
            // them again before kinds are disabled and the window is shown.
            f.agenda.store->refreshAccess();
            if (!calendarOn)
                f.agenda.store->disable(AgendaKind::calendar);
            if (kind == AgendaKind::reminders)
                f.agenda.store->disable(AgendaKind::reminders);
            f.pane(HostSettingsPane::general);
            f.settle();
            QApplication::setActiveWindow(f.window.get());
            // Cleared first, so that finding it set afterwards shows the hand-over turned the
            // focus ring on.
            f.window->setAttribute(Qt::WA_KeyboardFocusChange, false);
            f.window->handOver(HostSettingsPane::connections, QString(), QStringLiteral("agendaAccess"), rowName);
            f.settle();
            auto* area = qobject_cast<QScrollArea*>(f.window->paneWidget(HostSettingsPane::connections));
            ASSERT_TRUE(area && area->isVisible());
            // Climbs from the focused widget, itself included, to the nearest agenda row. The
            // prefix ends in a hyphen, so the section named "agendaAccess" does not count as a
            // row, and focus outside all rows gives an empty string that fails the comparison.
            auto rowOf = [](QWidget* w) {
                for (; w; w = w->parentWidget())
                    if (w->objectName().startsWith(QStringLiteral("agendaAccess-")))
                        return w->objectName();
                return QString();
            };
            QWidget* held = f.window->focusWidget();
            ASSERT_NE(held, nullptr);
            EXPECT_EQ(rowOf(held), rowName);
            EXPECT_TRUE(f.window->testAttribute(Qt::WA_KeyboardFocusChange)) << "the ring shows at once";
            const QRect shown(held->mapTo(area->viewport(), QPoint(0, 0)), held->size());
            EXPECT_TRUE(area->viewport()->rect().contains(shown)) << "out of view at " << shown.y();
            if (held->objectName() != QStringLiteral("grant"))
                continue; // access already given: the row holds "끄기"

            // A push button acts when Space is released, so a full key click is needed, not just a
            // press.
            QTest::keyClick(held, Qt::Key_Space);
            f.settle();
            ASSERT_EQ(f.agenda.source->accessRequests.size(), 1u) << "the prompt is up";
            // The focus is asked for again after each step, because the row may swap its button
            // when the request starts and when the answer arrives. A disabled or deleted button
            // would lose the focus, which is why the busy state is checked too.
            held = f.window->focusWidget();
            ASSERT_NE(held, nullptr);
            EXPECT_EQ(rowOf(held), rowName) << "while the prompt is up: " << held->objectName().toStdString();
            EXPECT_TRUE(ControlFocusKeeper::isBusy(held));
            f.agenda.source->answerAccess(true, ShelfAgendaPermission::granted);
            f.settle();
            held = f.window->focusWidget();
            ASSERT_NE(held, nullptr);
            EXPECT_EQ(rowOf(held), rowName) << "after the answer: " << held->objectName().toStdString();
            EXPECT_EQ(held->objectName(), QStringLiteral("turnOff"));
        }
    }
}

// The translator's "Connection Settings" hands over to its own section: the language picker takes
// the keyboard in view, however far down an earlier visit left the pane.
TEST(HostSettingsWindow, TheTranslatorsHandOverScrollsItsPickerIntoView) {
    WindowFixture f;
    QWidget* pane = f.pane(HostSettingsPane::connections);
    f.settle();
    auto* area = qobject_cast<QScrollArea*>(pane);
    ASSERT_NE(area, nullptr);
    // Leaves the pane scrolled to its end before going away, so a hand-over that moves only the
    // focus would leave the picker above the visible part.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    f.pane(HostSettingsPane::general);
    f.settle();
    QApplication::setActiveWindow(f.window.get());
    f.window->handOver(HostSettingsPane::connections, QString(), ShelfTranslationConnectionSettings::sectionName);
    f.settle();
    QWidget* held = f.window->focusWidget();
    ASSERT_NE(held, nullptr);
    QWidget* section = area->findChild<QWidget*>(ShelfTranslationConnectionSettings::sectionName);
    ASSERT_NE(section, nullptr);
    // isAncestorOf is false for the section itself, so the focus must be on a control inside it
    // and not on its frame.
    EXPECT_TRUE(section->isAncestorOf(held)) << held->metaObject()->className();
    const QRect shown(held->mapTo(area->viewport(), QPoint(0, 0)), held->size());
    EXPECT_TRUE(area->viewport()->rect().contains(shown)) << "the picker is out of view at " << shown.y();
}

// The weather tile with no place hands over to the city field of the dashboard pane, in view and
// ringed, wherever the pane was left scrolled.
TEST(HostSettingsWindow, TheWeatherHandOverLandsOnTheCityField) {
    WindowFixture f;
    // Puts weather among the dashboard's widgets, the state in which its tile can send the user to
    // these settings.
    f.defaults->setValue(QStringLiteral("shelfDashboardWidgets"),
                         QStringLiteral("agenda,tray,quickNote,clock,date,reminders,packingList,weather"));
    f.settle();
    auto* area = qobject_cast<QScrollArea*>(f.pane(HostSettingsPane::dashboard));
    ASSERT_NE(area, nullptr);
    f.settle();
    // The opposite start from the translator's test: the pane is left at the top, so a field
    // further down must be scrolled up into view.
    area->verticalScrollBar()->setValue(0);
    f.pane(HostSettingsPane::general);
    f.settle();
    QApplication::setActiveWindow(f.window.get());
    f.window->setAttribute(Qt::WA_KeyboardFocusChange, false);
    f.window->handOver(HostSettingsPane::dashboard, ShelfWeatherSettings::queryName, QStringLiteral("weatherSettingsHost"));
    f.settle();
    QWidget* held = f.window->focusWidget();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->objectName(), ShelfWeatherSettings::queryName);
    EXPECT_TRUE(f.window->testAttribute(Qt::WA_KeyboardFocusChange)) << "the ring shows at once";
    const QRect shown(held->mapTo(area->viewport(), QPoint(0, 0)), held->size());
    EXPECT_TRUE(area->viewport()->rect().contains(shown)) << "the field is out of view at " << shown.y();
}

// The About pane's links open on Return, Enter and Space as on a click, once per press.
TEST(HostSettingsWindow, AboutLinksOpenByKey) {
    WindowFixture f;
    QWidget* about = f.pane(HostSettingsPane::about);
    f.settle();
    QApplication::setActiveWindow(f.window.get());
    KeyboardLinkLabel* osm = nullptr;
    for (auto* label : about->findChildren<KeyboardLinkLabel*>())
        if (label->accessibleName() == QStringLiteral("OpenStreetMap"))
            osm = label;
    ASSERT_NE(osm, nullptr);
    osm->setFocus(Qt::OtherFocusReason);
    const QUrl page(QStringLiteral("https://www.openstreetmap.org/copyright"));
    // Return is the key of the main block and Enter that of the keypad; Qt reports them as
    // different keys, so both need their own round.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        f.opened.clear();
        QTest::keyPress(osm, key);
        // The last argument marks this as an automatic repeat, as sent while a key is held down.
        // It comes between press and release, and the list must still hold one address, or a held
        // key would open page after page.
        QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(osm, &repeat);
        QTest::keyRelease(osm, key);
        EXPECT_EQ(f.opened, QList<QUrl>{page}) << "key " << key;
    }
    f.opened.clear();
    QTest::keyClick(osm, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(f.opened.isEmpty()) << "Ctrl+Return is no press";
}

// Labs' "AI 연결 설정" hands over to the connections pane: the keyboard lands on Ask AI's provider
// picker, in view, not on the first control the pane happens to show.
TEST(HostSettingsWindow, TheAIConnectionLinkGivesTheKeyboardToTheProviderPicker) {
    WindowFixture f;
    QWidget* labs = f.pane(HostSettingsPane::labs);
    f.settle();
    QApplication::setActiveWindow(f.window.get());
    QPushButton* link = nullptr;
    // The link is found by its caption, so this test depends on the Korean text; a changed caption
    // stops it at the assertion below.
    for (auto* button : labs->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("AI 연결 설정"))
            link = button;
    ASSERT_NE(link, nullptr);
    link->setFocus(Qt::TabFocusReason);
    QTest::keyClick(link, Qt::Key_Space);
    f.settle();
    auto* area = qobject_cast<QScrollArea*>(f.window->paneWidget(HostSettingsPane::connections));
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(area->isVisible()) << "the connections pane shows";
    QWidget* provider = area->findChild<QWidget*>(QStringLiteral("askAIProvider"));
    ASSERT_NE(provider, nullptr);
    // Compares with the exact widget, since the pane has other controls that could take the focus
    // first.
    EXPECT_EQ(f.window->focusWidget(), provider);
    const QRect shown(provider->mapTo(area->viewport(), QPoint(0, 0)), provider->size());
    EXPECT_TRUE(area->viewport()->rect().contains(shown)) << "the picker is out of view at " << shown.y();
}

TEST(HostSettingsWindow, GeneralPaneTellsOfADamagedPreferencesFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("defaults.json"));
    {
        // The inner block closes the file when it ends, so the text is on disk before Defaults
        // opens the same path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The word tru is not valid JSON, so a plain parse of the file fails as a whole. The
        // second entry is intact and must be recovered: the notice is expected to name only
        // "showsMenuBarIcon" as set back to its default.
        file.write(R"({"showsMenuBarIcon": tru, "shelfHoverPlacement": "manual"})");
    }
    WindowFixture f(std::make_shared<Defaults>(path));
    QWidget* general = f.pane(HostSettingsPane::general);
    auto* notice = general->findChild<QGroupBox*>(QStringLiteral("preferencesDamage"));
    ASSERT_TRUE(notice);
    auto* text = notice->findChild<QLabel*>(QStringLiteral("preferencesDamageText"));
    ASSERT_TRUE(text);
    // The full sentence is compared, including the path with ".corrupt" added, because it is how
    // the user learns where the damaged file was kept.
    EXPECT_EQ(text->text(), QStringLiteral("설정 파일이 손상되어 읽을 수 있는 설정만 가져왔습니다. 기본값으로 되돌린 설정: "
                                           "showsMenuBarIcon. 손상된 파일은 ") +
                                path + QStringLiteral(".corrupt에 보관됩니다."));
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(f.shelfOpens, 0) << "the notice opens nothing";

    // The counter-check: with the fixture's own defaults the notice must not exist at all, so the
    // lookup has to return null and not a hidden box.
    WindowFixture clean;
    EXPECT_FALSE(clean.pane(HostSettingsPane::general)->findChild<QGroupBox*>(QStringLiteral("preferencesDamage")));
}

} // namespace
} // namespace brevold
