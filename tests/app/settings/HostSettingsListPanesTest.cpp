// The dashboard, tools and appearance panes in the real window: their rows, the add catalogue, the
// world-clock sheet, the photo buttons and the inert shelf preview.

#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"
#include "app/settings/HostSettingsCatalogPopover.h"
#include "app/settings/ShelfAppearancePreview.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/NotchShelfView.h"
#include "app/shelf/ShelfCatalogView.h"
#include "app/shelf/ShelfLabel.h"
#include "app/weather/ShelfWorldClockPicker.h"

#include "tests/app/settings/SettingsWindowFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace brevold {
namespace {

using W = NotchShelfWidget;
using settings_test::WindowFixture;

// Adds lookups for the list panes and their popups on top of the window fixture. Controls are
// found by object name, "<item id>/<action>" as in "agenda/remove", and each helper searches again
// when called. A test should therefore ask anew after a change to the list instead of keeping a
// pointer into a row that may have gone.
struct PaneFixture : WindowFixture {
    QWidget* dashboard() { return pane(HostSettingsPane::dashboard); }
    QWidget* tools() { return pane(HostSettingsPane::tools); }
    // The names of the rows in a pane's list, top to bottom.
    QStringList rowNames(QWidget* pane, const char* list) {
        // The walk goes exactly two levels down: the list's direct children, then their direct
        // children, which carry the item ids. A recursive search would also return the buttons
        // inside a row, such as "tray/remove". The list has to exist, since the found pointer is
        // used unchecked, and names come out in child order.
        QStringList names;
        auto* rows = pane->findChild<QWidget*>(QString::fromLatin1(list));
        for (QWidget* row : rows->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            for (QWidget* line : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                names << line->objectName();
        return names;
    }
    // Gives null when the row has no such button, which the photo test relies on to show that
    // "editPhoto" is absent. It matches only tool buttons, so the add and restore buttons, being
    // push buttons, are looked up directly in the tests.
    QToolButton* button(QWidget* pane, const QString& name) { return pane->findChild<QToolButton*>(name); }
    // Filters on visibility because a closed popover can still be a child of the window for a
    // while. Null therefore means that no catalogue is on screen, and the tests use it that way
    // after a close.
    HostSettingsCatalogPopover* popover() {
        for (auto* popup : window->findChildren<HostSettingsCatalogPopover*>())
            if (popup->isVisible())
                return popup;
        return nullptr;
    }
    // Same visibility rule as popover(), so a dismissed sheet that still exists counts as gone.
    QDialog* sheet() {
        for (auto* dialog : window->findChildren<QDialog*>(QStringLiteral("worldClockSheet")))
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
    // Presses the catalogue row of an item.
    void chooseInCatalog(const QString& itemId) {
        // The catalogue has to be open already, as popover() is dereferenced here without a check.
        for (ShelfCatalogRow* row : popover()->catalog()->rows())
            if (row->item().id() == itemId) {
                QTest::mouseClick(row, Qt::LeftButton);
                // Leaves at once after the click, because choosing an item may rebuild the rows or
                // close the catalogue, and the loop must not touch a row after that.
                return;
            }
        ADD_FAILURE() << "no catalogue row " << itemId.toStdString();
    }
    QList<ShelfCatalogEntry> catalogEntries() { return popover()->catalog()->entries(); }
    // Has three answers: nullopt when the item is not offered, false when it is offered but not
    // yet in the list, true when it is already in it. Tests compare against all three, so "not
    // offered" is not mistaken for "not added". Needs an open catalogue.
    std::optional<bool> entryAdded(const QString& itemId) {
        for (const ShelfCatalogEntry& entry : catalogEntries())
            if (entry.item.id() == itemId)
                return entry.isAdded;
        return std::nullopt;
    }
    // Writes the list the way a change from outside the pane would, then settles so that the rows
    // and any open catalogue have caught up before the caller looks at them. Tests that call
    // setValue directly have to settle themselves.
    void store(const QList<W>& widgets) {
        defaults->setValue(QStringLiteral("shelfDashboardWidgets"), NotchShelfPreferences::encodeWidgets(widgets));
        settle();
    }
};

// Starts with nothing saved, so the four rows are the default list. The test then walks one row
// from first to last by keyboard, empties the list with the mouse and restores it, checking the
// saved string and the visible rows at each stage.
TEST(HostSettingsDashboardPane, RowsFollowTheSavedListAndMoveKeepsKeyboardFocus) {
    PaneFixture f;
    QWidget* pane = f.dashboard();
    EXPECT_EQ(f.rowNames(pane, "widgetRows"), (QStringList{"agenda", "tray", "quickNote", "reminders"}));
    // isHidden() reports whether the widget itself was hidden, whatever the state of its parents,
    // so these checks hold even if the window has not been shown yet. The restore button stays
    // hidden as long as the list equals the default.
    EXPECT_TRUE(pane->findChild<QPushButton*>(QStringLiteral("restoreWidgetsButton"))->isHidden());
    EXPECT_TRUE(pane->findChild<QLabel*>(QStringLiteral("noWidgetsText"))->isHidden());
    EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("weatherSettingsHost"))->isHidden());
    EXPECT_FALSE(f.button(pane, QStringLiteral("agenda/moveEarlier"))->isEnabled());
    EXPECT_FALSE(f.button(pane, QStringLiteral("reminders/moveLater"))->isEnabled());
    QToolButton* later = f.button(pane, QStringLiteral("agenda/moveLater"));
    EXPECT_EQ(later->accessibleName(), QStringLiteral("캘린더 위젯을 뒤로 이동"));
    EXPECT_EQ(later->toolTip(), QStringLiteral("위젯을 뒤로 이동"));
    EXPECT_EQ(later->size(), QSize(24, 24));

    // Keyboard: Space on the focused button moves the row, and focus stays on its button.
    f.window->activateWindow();
    // Qt reports a focus widget only for the active window. Without this wait setFocus() could
    // take effect too late, and the focus checks below would fail for reasons unrelated to the
    // pane.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    later->setFocus();
    QTest::keyClick(later, Qt::Key_Space);
    // Read before settle(): the key press has to save the new order at once, while the rows are
    // only checked after the window has settled.
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("shelfDashboardWidgets")),
              QStringLiteral("tray,agenda,quickNote,reminders"));
    f.settle();
    EXPECT_EQ(f.rowNames(pane, "widgetRows"), (QStringList{"tray", "agenda", "quickNote", "reminders"}));
    EXPECT_EQ(f.refreshes, 1);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("agenda/moveLater"));
    EXPECT_FALSE(pane->findChild<QPushButton*>(QStringLiteral("restoreWidgetsButton"))->isHidden());

    // Moved to the end, the row's later button is disabled and focus goes to its earlier one.
    for (int step = 0; step < 2; ++step) {
        // The key goes to whatever has the focus now, not to the saved pointer, so the loop also
        // proves that focus followed the row. From tray, agenda, quickNote, reminders the first
        // step gives tray, quickNote, agenda, reminders and the second puts agenda last, where it
        // can go no later.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        f.settle();
    }
    EXPECT_EQ(f.rowNames(pane, "widgetRows"), (QStringList{"tray", "quickNote", "reminders", "agenda"}));
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("agenda/moveEarlier"));

    // Remove every row, one click each (a click within the moment after a removal counts as the
    // same one): the empty text and the restore button; restoring removes the key.
    for (const char* row : {"tray", "quickNote", "reminders", "agenda"}) {
        QTest::mouseClick(f.button(pane, QString::fromLatin1(row) + QStringLiteral("/remove")), Qt::LeftButton);
        f.settle();
        QTest::qWait(DestructiveActionGuard::momentMs);
    }
    // The key is still present here and holds an empty list. An absent key would give nullopt,
    // which does not equal an empty string, so this tells "the user removed everything" apart from
    // "nothing saved", which shows the default rows again.
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("shelfDashboardWidgets")), QString());
    EXPECT_FALSE(pane->findChild<QLabel*>(QStringLiteral("noWidgetsText"))->isHidden());
    QTest::mouseClick(pane->findChild<QPushButton*>(QStringLiteral("restoreWidgetsButton")), Qt::LeftButton);
    f.settle();
    EXPECT_FALSE(f.defaults->contains(QStringLiteral("shelfDashboardWidgets")));
    EXPECT_EQ(f.rowNames(pane, "widgetRows").size(), 4);
}

TEST(HostSettingsDashboardPane, CatalogueAddsWidgetsAndStaysOpen) {
    PaneFixture f;
    QWidget* pane = f.dashboard();
    QTest::mouseClick(pane->findChild<QPushButton*>(QStringLiteral("addWidgetButton")), Qt::LeftButton);
    ASSERT_NE(f.popover(), nullptr);
    EXPECT_EQ(f.popover()->size(), QSize(390, 332));
    EXPECT_EQ(f.popover()->windowType(), Qt::Popup);
    EXPECT_EQ(f.popover()->catalog()->kind(), ShelfCatalogKind::widgets);
    EXPECT_EQ(f.popover()->catalog()->searchField()->text(), QString());
    // Packing list off and photos off: neither offered; the world clock always is, never added.
    EXPECT_EQ(f.entryAdded(QStringLiteral("packingList")), std::nullopt);
    EXPECT_EQ(f.entryAdded(QStringLiteral("agenda")), true);
    EXPECT_EQ(f.entryAdded(QStringLiteral("weather")), false);
    EXPECT_EQ(f.catalogEntries().back().item.kind(), ShelfCatalogItem::Kind::worldClock);

    f.chooseInCatalog(QStringLiteral("weather"));
    // A new widget goes to the end of the saved list, hence the leading comma in the expected
    // ending. The value is read before settle() because the click itself has to save it.
    EXPECT_TRUE(f.defaults->stringValue(QStringLiteral("shelfDashboardWidgets"))->endsWith(QStringLiteral(",weather")));
    f.settle();
    ASSERT_NE(f.popover(), nullptr) << "adding keeps the catalogue open";
    EXPECT_EQ(f.entryAdded(QStringLiteral("weather")), true);
    EXPECT_FALSE(pane->findChild<QWidget*>(QStringLiteral("weatherSettingsHost"))->isHidden());

    // A pinned packing list whose feature is off is listed as added and its row carries the note.
    f.store({W::packingList, W::weather});
    EXPECT_EQ(f.entryAdded(QStringLiteral("packingList")), true);
    auto* packingRow = pane->findChild<QWidget*>(QStringLiteral("packingList"));
    EXPECT_EQ(packingRow->findChild<QLabel*>(QStringLiteral("note"))->text(), QStringLiteral("파일 설정에서 꺼짐"));
    // Removing the weather widget hides its settings.
    QTest::mouseClick(f.button(pane, QStringLiteral("weather/remove")), Qt::LeftButton);
    f.settle();
    EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("weatherSettingsHost"))->isHidden());

    f.popover()->close();
    f.settle();
    EXPECT_EQ(f.popover(), nullptr);
}

TEST(HostSettingsDashboardPane, WorldClockSheetAddsEditsAndCancels) {
    PaneFixture f;
    QWidget* pane = f.dashboard();
    // A single known widget makes the outcome easy to read: after the add the list must have two
    // entries, with the new clock at index 1.
    f.store({W::date});
    QTest::mouseClick(pane->findChild<QPushButton*>(QStringLiteral("addWidgetButton")), Qt::LeftButton);
    f.chooseInCatalog(QStringLiteral("worldClock"));
    f.settle();
    EXPECT_EQ(f.popover(), nullptr) << "the catalogue gives way to the sheet";
    QDialog* sheet = f.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("worldClockSheetTitle"))->text(), QStringLiteral("세계 시계 추가"));
    auto* picker = sheet->findChild<ShelfWorldClockPicker*>();
    EXPECT_EQ(sheet->findChild<ShelfSettingsWorldClockPicker*>()->height(), 330);
    QTest::keyClicks(picker->searchField(), QStringLiteral("Tokyo"));
    // Applies the typed text right away, so the picker has a selected row before the confirm
    // button is pressed and the test need not wait for the field to take effect.
    picker->applyFilter();
    ASSERT_TRUE(picker->selectedRow().has_value());
    QTest::mouseClick(picker->confirmButton(), Qt::LeftButton);
    f.settle();
    EXPECT_EQ(f.sheet(), nullptr);
    QList<W> widgets = NotchShelfPreferences::decodeWidgets(f.defaults->stringValue(QStringLiteral("shelfDashboardWidgets")));
    ASSERT_EQ(widgets.size(), 2);
    const ShelfWorldClock added = *widgets[1].worldClockValue();
    EXPECT_EQ(added.zoneIdentifier(), QStringLiteral("Asia/Tokyo"));

    // Editing keeps the clock's place and identity.
    f.store({W(added), W::date});
    // The row is named by the clock's identity, which stays the same when its zone changes. That
    // is why the saved list can be read back after the edit and the same clock found by id.
    const QString rowName = W(added).id();
    QToolButton* edit = f.button(pane, rowName + QStringLiteral("/editClock"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->toolTip(), QStringLiteral("시간대 변경"));
    QTest::mouseClick(edit, Qt::LeftButton);
    sheet = f.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("worldClockSheetTitle"))->text(), QStringLiteral("세계 시계 편집"));
    picker = sheet->findChild<ShelfWorldClockPicker*>();
    picker->searchField()->clear();
    QTest::keyClicks(picker->searchField(), QStringLiteral("Paris"));
    picker->applyFilter();
    QTest::mouseClick(picker->confirmButton(), Qt::LeftButton);
    f.settle();
    widgets = NotchShelfPreferences::decodeWidgets(f.defaults->stringValue(QStringLiteral("shelfDashboardWidgets")));
    ASSERT_EQ(widgets.size(), 2);
    EXPECT_EQ(widgets[0].worldClockValue()->id(), added.id());
    EXPECT_EQ(widgets[0].worldClockValue()->zoneIdentifier(), QStringLiteral("Europe/Paris"));

    // The edited clock removed meanwhile: nothing is saved and the sheet still closes.
    QTest::mouseClick(f.button(pane, widgets[0].id() + QStringLiteral("/editClock")), Qt::LeftButton);
    sheet = f.sheet();
    ASSERT_NE(sheet, nullptr);
    // Takes the clock out of the list while its sheet is open. Confirming then has no entry to
    // replace, and the result must remain just "date": the clock is neither brought back nor added
    // as a new one.
    f.store({W::date});
    picker = sheet->findChild<ShelfWorldClockPicker*>();
    QTest::keyClicks(picker->searchField(), QStringLiteral("Tokyo"));
    picker->applyFilter();
    QTest::mouseClick(picker->confirmButton(), Qt::LeftButton);
    f.settle();
    EXPECT_EQ(f.sheet(), nullptr);
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("shelfDashboardWidgets")), QStringLiteral("date"));

    // Cancel and Escape close without saving.
    for (bool escape : {false, true}) {
        QTest::mouseClick(pane->findChild<QPushButton*>(QStringLiteral("addWidgetButton")), Qt::LeftButton);
        f.chooseInCatalog(QStringLiteral("worldClock"));
        sheet = f.sheet();
        ASSERT_NE(sheet, nullptr);
        if (escape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("worldClockSheetCancel")), Qt::LeftButton);
        f.settle();
        EXPECT_EQ(f.sheet(), nullptr) << escape;
        EXPECT_EQ(f.defaults->stringValue(QStringLiteral("shelfDashboardWidgets")), QStringLiteral("date")) << escape;
    }
}

TEST(HostSettingsDashboardPane, PhotoWidgetsFollowTheLabsSwitch) {
    PaneFixture f;
    QWidget* pane = f.dashboard();
    const ShelfPhotoWidget picture = *ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("바다"));
    const QString picturePath = *f.photos.filePath(picture.assetID());
    // An empty file is enough to stand for the picture, since the test only asks whether the file
    // exists, not what is in it. It is created before the widget is stored, so the saved widget
    // refers to a file that is there.
    QFile file(picturePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    f.store({W(picture), W::date});
    const QString row = W(picture).id();

    // Off: no picture button, the note, no photo item in the catalogue.
    EXPECT_EQ(f.button(pane, row + QStringLiteral("/editPhoto")), nullptr);
    EXPECT_EQ(pane->findChild<QWidget*>(row)->findChild<QLabel*>(QStringLiteral("note"))->text(),
              QStringLiteral("실험실에서 꺼짐"));
    QTest::mouseClick(pane->findChild<QPushButton*>(QStringLiteral("addWidgetButton")), Qt::LeftButton);
    EXPECT_EQ(f.entryAdded(QStringLiteral("photo")), std::nullopt);

    // On (while the catalogue is open): the photo item appears and asks the app for a new photo.
    f.defaults->setValue(QStringLiteral("shelfPhotoWidgetsEnabled"), true);
    f.settle();
    EXPECT_EQ(f.entryAdded(QStringLiteral("photo")), false);
    f.chooseInCatalog(QStringLiteral("photo"));
    f.settle();
    EXPECT_EQ(f.popover(), nullptr);
    // Choosing the photo item adds nothing to the list by itself; it asks the app, and the fixture
    // records that request as "new". The change button on an existing row records the photo's
    // title instead, which makes the second entry "바다".
    EXPECT_EQ(f.photoRequests, QStringList{"new"});
    QToolButton* change = f.button(pane, row + QStringLiteral("/editPhoto"));
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->accessibleName(), QStringLiteral("바다 사진 변경"));
    QTest::mouseClick(change, Qt::LeftButton);
    EXPECT_EQ(f.photoRequests, (QStringList{"new", "바다"}));

    // Moving keeps the picture; removing the widget deletes it.
    QTest::mouseClick(f.button(pane, row + QStringLiteral("/moveLater")), Qt::LeftButton);
    f.settle();
    EXPECT_TRUE(QFile::exists(picturePath));
    QTest::mouseClick(f.button(pane, row + QStringLiteral("/remove")), Qt::LeftButton);
    f.settle();
    EXPECT_FALSE(QFile::exists(picturePath));
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("shelfDashboardWidgets")), QStringLiteral("date"));
}

TEST(HostSettingsToolsPane, RowsCatalogueMusicServiceAndRestore) {
    PaneFixture f;
    QWidget* pane = f.tools();
    EXPECT_EQ(f.rowNames(pane, "toolRows"), (QStringList{"quickNote", "prompter", "checklist"}));
    EXPECT_TRUE(pane->findChild<QPushButton*>(QStringLiteral("restoreToolsButton"))->isHidden());
    EXPECT_FALSE(f.button(pane, QStringLiteral("quickNote/moveEarlier"))->isEnabled());
    EXPECT_FALSE(f.button(pane, QStringLiteral("checklist/moveLater"))->isEnabled());

    QTest::mouseClick(pane->findChild<QPushButton*>(QStringLiteral("addToolButton")), Qt::LeftButton);
    ASSERT_NE(f.popover(), nullptr);
    EXPECT_EQ(f.popover()->catalog()->kind(), ShelfCatalogKind::tools);
    // nullopt means neither tool is in the catalogue at all. The map turns to false further down,
    // offered but not added, once its setting is switched on with the catalogue still open.
    EXPECT_EQ(f.entryAdded(QStringLiteral("map")), std::nullopt);
    EXPECT_EQ(f.entryAdded(QStringLiteral("copyLastColor")), std::nullopt);
    EXPECT_EQ(f.entryAdded(QStringLiteral("quickNote")), true);
    f.chooseInCatalog(QStringLiteral("music"));
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("shelfControlTools")),
              QStringLiteral("quickNote,prompter,checklist,music"));
    f.settle();
    EXPECT_EQ(f.entryAdded(QStringLiteral("music")), true);
    // The map switched on while the catalogue is open is offered at once.
    f.defaults->setValue(QStringLiteral("shelfMapEnabled"), true);
    f.settle();
    EXPECT_EQ(f.entryAdded(QStringLiteral("map")), false);
    f.popover()->close();

    auto* service = pane->findChild<QComboBox*>(QStringLiteral("music/musicService"));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->accessibleName(), QStringLiteral("음악 서비스"));
    EXPECT_EQ(service->currentText(), QStringLiteral("Apple Music"));
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user.
    // The signal is emitted by hand so that the pane saves the service as it would after a real
    // pick.
    service->setCurrentIndex(1);
    emit service->activated(1);
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("shelfMusicPlayer")), QStringLiteral("spotify"));
    // The opposite direction: a value saved elsewhere has to show up in the box. The pointer
    // obtained before is used again, so the music row must survive this change without being
    // rebuilt.
    f.defaults->setValue(QStringLiteral("shelfMusicPlayer"), QStringLiteral("youTubeMusic"));
    f.settle();
    EXPECT_EQ(service->currentText(), QStringLiteral("YouTube Music"));

    // Pinned tools whose feature is off keep their row and carry a note; copy-last-colour
    // without a colour says so after its title.
    f.defaults->setValue(QStringLiteral("shelfMapEnabled"), false);
    f.defaults->setValue(QStringLiteral("shelfControlTools"), QStringLiteral("map,copyLastColor"));
    f.settle();
    EXPECT_EQ(pane->findChild<QWidget*>(QStringLiteral("map"))->findChild<QLabel*>(QStringLiteral("note"))->text(),
              QStringLiteral("실험실에서 꺼짐"));
    EXPECT_EQ(pane->findChild<QWidget*>(QStringLiteral("copyLastColor"))->findChild<QLabel*>(QStringLiteral("trailing"))->text(),
              QStringLiteral("최근 색상 없음"));
    // The edits above go to shelfControlTools; this checks that none of them left a value under
    // the other key as well.
    EXPECT_FALSE(f.defaults->contains(QStringLiteral("shelfFavoriteTools")));

    QTest::mouseClick(pane->findChild<QPushButton*>(QStringLiteral("restoreToolsButton")), Qt::LeftButton);
    f.settle();
    // Differs from the dashboard: restoring the tools writes the default list out in full, whereas
    // restoring the widgets removes their key. Code that treats an absent key as the sign of the
    // default would not recognise this state.
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("shelfControlTools")), QStringLiteral("quickNote,prompter,checklist"));
    EXPECT_TRUE(pane->findChild<QPushButton*>(QStringLiteral("restoreToolsButton"))->isHidden());
}

// The restore button goes once pressed; the keyboard stays in the pane, on the button beside it.
TEST(HostSettingsToolsPane, RestoringFromTheKeyboardLeavesItOnTheAddButton) {
    PaneFixture f;
    QWidget* pane = f.tools();
    // A list other than the default is needed first, as the restore button is hidden otherwise and
    // could not take the focus.
    f.defaults->setValue(QStringLiteral("shelfControlTools"), QStringLiteral("clock,music"));
    f.settle();
    auto* restore = pane->findChild<QPushButton*>(QStringLiteral("restoreToolsButton"));
    auto* add = pane->findChild<QPushButton*>(QStringLiteral("addToolButton"));
    ASSERT_FALSE(restore->isHidden());
    QWidget* window = pane->window();
    window->show();
    QApplication::setActiveWindow(window);
    restore->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), restore);
    QTest::keyClick(restore, Qt::Key_Space);
    f.settle();
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("shelfControlTools")), QStringLiteral("quickNote,prompter,checklist"));
    EXPECT_TRUE(restore->isHidden());
    // When a focused widget is hidden, Qt passes the focus along the tab order, which could land
    // anywhere nearby. The exact button is checked, not merely that something has the focus.
    EXPECT_EQ(QApplication::focusWidget(), add);
}

TEST(HostSettingsCatalogPopover, UpdatesWithEqualEntriesKeepTheListAndTheNewestHandlerIsCalled) {
    PaneFixture f;
    QWidget* anchor = f.tools()->findChild<QPushButton*>(QStringLiteral("addToolButton"));
    // The first list is what is offered and the second what is already added, so clock starts as
    // added and music, the last row, does not.
    const QList<ShelfCatalogEntry> entries =
        ShelfCatalogEntry::toolEntries({NotchShelfTool::clock, NotchShelfTool::music}, {NotchShelfTool::clock});
    QStringList calls;
    auto* popover = new HostSettingsCatalogPopover(ShelfCatalogKind::tools, entries,
                                                   [&](const ShelfCatalogItem&) { calls << "first"; }, anchor);
    popover->present();
    const QList<ShelfCatalogRow*> rows = popover->catalog()->rows();
    // Passes the same entries with another handler. The row widgets must stay the same objects,
    // yet a click on the old last row has to reach the second handler, once, and not the first.
    popover->refresh(entries, [&](const ShelfCatalogItem&) { calls << "second"; });
    EXPECT_EQ(popover->catalog()->rows(), rows) << "equal entries leave the list untouched";
    QTest::mouseClick(rows.back(), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{"second"});
    popover->refresh(ShelfCatalogEntry::toolEntries({NotchShelfTool::clock, NotchShelfTool::music},
                                                    {NotchShelfTool::clock, NotchShelfTool::music}),
                     [&](const ShelfCatalogItem&) { calls << "third"; });
    // Music is now marked as added, so the entries differ and the rows are replaced. The pointers
    // in the earlier list are only compared here, as the widgets behind them may already be gone.
    EXPECT_NE(popover->catalog()->rows(), rows);
    EXPECT_TRUE(popover->catalog()->entries().back().isAdded);
    popover->close();
}

TEST(HostSettingsAppearancePane, PreviewFollowsTheLookAtOnceAndIsInert) {
    PaneFixture f;
    QWidget* pane = f.pane(HostSettingsPane::appearance);
    auto* preview = pane->findChild<ShelfAppearancePreview*>();
    ASSERT_NE(preview, nullptr);
    NotchShelfView* view = preview->view();
    EXPECT_TRUE(view->isExpanded());
    EXPECT_EQ(view->page(), NotchShelfPage::tray);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_FALSE(view->state().showsUsageTab()) << "no provider shown, no override";
    EXPECT_EQ(QSizeF(preview->size()), NotchShelfView::size(view->state(), NotchShelfPage::tray));

    struct Case {
        const char* key;
        const char* value;
        std::function<bool(const NotchShelfState&)> shows;
    };
    // A null value stands for a switch and is stored as true; the others are stored as text. The
    // settings pile up from case to case because nothing is reset, so by the last one the view is
    // dark, purple and compact as well.
    const QList<Case> cases{
        {"shelfTheme", "dark", [](const NotchShelfState& s) { return s.theme == NotchShelfTheme::dark; }},
        {"shelfAccent", "purple", [](const NotchShelfState& s) { return s.accent == NotchShelfAccent::purple; }},
        {"shelfDensity", "compact", [](const NotchShelfState& s) { return s.density == NotchShelfDensity::compact; }},
        {"showAIUsageTab", nullptr, [](const NotchShelfState& s) { return s.showsUsageTab(); }},
    };
    for (const Case& c : cases) {
        f.defaults->setValue(QString::fromLatin1(c.key),
                             c.value ? QVariant(QString::fromLatin1(c.value)) : QVariant(true));
        f.settle();
        EXPECT_TRUE(c.shows(view->state())) << c.key;
        // The preview has to jump to the new look without a transition, which also makes the size
        // comparison below one of final sizes.
        EXPECT_FALSE(view->isAnimating()) << c.key;
        EXPECT_EQ(view->page(), NotchShelfPage::tray) << c.key;
        EXPECT_EQ(QSizeF(preview->size()), NotchShelfView::size(view->state(), NotchShelfPage::tray)) << c.key;
    }

    // Nothing in it takes focus or the pointer, and nothing reaches the app.
    for (QWidget* child : view->findChildren<QWidget*>())
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className();
    EXPECT_TRUE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(preview);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().invisible);
    EXPECT_EQ(accessible->childCount(), 0);
    // The count so far is kept as a baseline, so only what the next two clicks cause is measured.
    const int refreshes = f.refreshes;
    // These clicks are sent straight to the tab and the pin button and bypass the hit testing that
    // would normally skip a view transparent to the mouse. Page and refresh count must stay
    // unchanged even so.
    QTest::mouseClick(view->tab(NotchShelfPage::dashboard), Qt::LeftButton);
    QTest::mouseClick(view->pinButton(), Qt::LeftButton);
    f.settle();
    EXPECT_EQ(view->page(), NotchShelfPage::tray);
    EXPECT_EQ(f.refreshes, refreshes);
}

TEST(HostSettingsListPanes, EnglishShowsNoKoreanText) {
    PaneFixture f;
    f.defaults->setValue(QStringLiteral("shelfPhotoWidgetsEnabled"), true);
    // The items are chosen for the extra text they bring: a packing list and a map whose features
    // are off, a world clock, a copy-colour tool without a colour and the music service box.
    f.defaults->setValue(QStringLiteral("shelfDashboardWidgets"),
                         QStringLiteral("agenda,packingList,") +
                             W(*ShelfWorldClock::make(QUuid::createUuid(), QStringLiteral("Asia/Tokyo"))).rawValue());
    f.defaults->setValue(QStringLiteral("shelfControlTools"), QStringLiteral("music,copyLastColor,map"));
    f.defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("english"));
    // The window is already open when the language changes, so its title serves as the sign that
    // the new language has arrived. Collecting the texts earlier could pick up labels not yet
    // translated.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window->windowTitle() == QStringLiteral("Brevold Settings"); }, 5000));
    f.settle();
    // Covers the block of complete Hangul syllables, U+AC00 to U+D7A3; "시", for example, is U+C2DC
    // and matches. Single letters outside that block would not be noticed.
    const QRegularExpression hangul(QStringLiteral("[\\x{AC00}-\\x{D7A3}]"));
    for (HostSettingsPane which : {HostSettingsPane::appearance, HostSettingsPane::dashboard, HostSettingsPane::tools}) {
        QWidget* pane = f.pane(which);
        QStringList texts;
        // findChildren also returns hidden widgets, so texts that are not on display at the
        // moment, such as the empty-list message, are checked too.
        for (QLabel* label : pane->findChildren<QLabel*>())
            texts << label->text();
        for (QAbstractButton* button : pane->findChildren<QAbstractButton*>())
            texts << button->text() << button->toolTip() << button->accessibleName();
        for (QGroupBox* section : pane->findChildren<QGroupBox*>())
            texts << section->title();
        for (QComboBox* picker : pane->findChildren<QComboBox*>())
            for (int i = 0; i < picker->count(); ++i)
                texts << picker->itemText(i) << picker->accessibleName();
        for (const QString& text : texts)
            EXPECT_FALSE(text.contains(hangul)) << which.rawValue().toStdString() << ": " << text.toStdString();
    }
    QTest::mouseClick(f.pane(HostSettingsPane::dashboard)->findChild<QPushButton*>(QStringLiteral("addWidgetButton")),
                      Qt::LeftButton);
    f.chooseInCatalog(QStringLiteral("worldClock"));
    ASSERT_NE(f.sheet(), nullptr);
    EXPECT_EQ(f.sheet()->findChild<QLabel*>(QStringLiteral("worldClockSheetTitle"))->text(), QStringLiteral("Add World Clock"));
    EXPECT_EQ(f.sheet()->findChild<QPushButton*>(QStringLiteral("worldClockSheetCancel"))->text(), QStringLiteral("Cancel"));
    // Closes the window-modal sheet without saving, so it is not left open when the fixture is
    // torn down.
    f.sheet()->reject();
}

} // namespace
} // namespace brevold
