// The trace tells a keyboard driver which part of its window a control belongs to (the settings
// pane, the shelf's panel). A settings row named after a widget or a tool that also names a shelf
// panel ("packingList") is a part of its pane: a driver that took it for the panel would see the
// keyboard leave the pane where it stays in it.

#include "app/files/ShelfPackingListView.h"
#include "app/main/FocusTrace.h"
#include "platform/clipboard/Pasteboard.h"

#include "tests/app/settings/SettingsWindowFixture.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace brevold {
namespace {

using settings_test::WindowFixture;

struct PlaceCase {
    const char* name;
    HostSettingsPane::Case pane;
    // The saved lists the pane shows.
    const char* widgets;
    const char* tools;
    QString control;
    QString container;
};

const PlaceCase kPlaces[] = {
    {"dashboard: the tray checklist row's move", HostSettingsPane::dashboard, "agenda,tray,packingList,quickNote",
     "quickNote", QStringLiteral("packingList/moveLater"), QStringLiteral("pane-dashboard")},
    {"dashboard: the tray checklist row's remove", HostSettingsPane::dashboard, "agenda,tray,packingList,quickNote",
     "quickNote", QStringLiteral("packingList/remove"), QStringLiteral("pane-dashboard")},
    {"dashboard: the row before it", HostSettingsPane::dashboard, "agenda,tray,packingList,quickNote", "quickNote",
     QStringLiteral("tray/remove"), QStringLiteral("pane-dashboard")},
    {"tools: the tray checklist tool's row", HostSettingsPane::tools, "agenda", "quickNote,packingList,checklist",
     QStringLiteral("packingList/moveEarlier"), QStringLiteral("pane-tools")},
    {"tools: the checklist tool's row", HostSettingsPane::tools, "agenda", "quickNote,packingList,checklist",
     QStringLiteral("checklist/remove"), QStringLiteral("pane-tools")},
};

TEST(FocusContainer, ASettingsRowIsAPartOfItsPaneWhateverItsName) {
    for (const PlaceCase& c : kPlaces) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        f.defaults->setValue(QStringLiteral("shelfPackingListEnabled"), true);
        f.defaults->setValue(QStringLiteral("shelfDashboardWidgets"), QString::fromLatin1(c.widgets));
        f.defaults->setValue(QStringLiteral("shelfControlTools"), QString::fromLatin1(c.tools));
        f.settle();
        QWidget* pane = f.pane(c.pane);
        f.settle();
        auto* control = pane->findChild<QWidget*>(c.control);
        ASSERT_NE(control, nullptr) << c.control.toStdString();
        EXPECT_EQ(AppTrace::focusContainer(control).toStdString(), c.container.toStdString());
    }
}

// The tray checklist itself is a panel of its own, wherever it is shown; a plain widget that only
// bears its name is not.
TEST(FocusContainer, TheTrayChecklistIsAPanelOfItsOwn) {
    WindowFixture f;
    FakePasteboard pasteboard;
    QWidget window;
    auto* holder = new QWidget(&window);
    holder->setObjectName(QStringLiteral("pane-files"));
    auto* column = new QVBoxLayout(holder);
    auto* checklist = new ShelfPackingListView(*f.model, pasteboard, true);
    checklist->setObjectName(QStringLiteral("packingList"));
    column->addWidget(checklist);
    auto* namesake = new QWidget;
    namesake->setObjectName(QStringLiteral("packingList"));
    auto* beside = new QPushButton(QStringLiteral("beside"), namesake);
    column->addWidget(namesake);

    const QList<QPushButton*> inside = checklist->findChildren<QPushButton*>();
    ASSERT_FALSE(inside.isEmpty());
    for (QPushButton* button : inside)
        EXPECT_EQ(AppTrace::focusContainer(button).toStdString(), "packingList") << button->objectName().toStdString();
    EXPECT_EQ(AppTrace::focusContainer(beside).toStdString(), "pane-files");
    EXPECT_EQ(AppTrace::focusContainer(holder).toStdString(), "-");
}

} // namespace
} // namespace brevold
