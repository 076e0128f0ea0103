#include "app/shelf/KeyboardPlace.h"

#include "ShelfTestSupport.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace brevold {
namespace {

// A section whose rows are made anew from a list of (row, controls), as a settings section
// follows its store, with a search field above them that stays.
struct Section {
    QWidget window;
    QWidget* container = nullptr;
    QPushButton* search = nullptr;
    QVBoxLayout* rows = nullptr;

    Section() {
        auto* column = new QVBoxLayout(&window);
        container = new QWidget(&window);
        column->addWidget(container);
        auto* inner = new QVBoxLayout(container);
        search = new QPushButton(QStringLiteral("search"), container);
        search->setObjectName(QStringLiteral("search"));
        inner->addWidget(search);
        auto* holder = new QWidget(container);
        rows = new QVBoxLayout(holder);
        inner->addWidget(holder);
    }
    void make(const std::vector<std::pair<QString, QStringList>>& list) {
        while (QLayoutItem* item = rows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& [name, controls] : list) {
            auto* row = new QWidget;
            row->setObjectName(name);
            auto* line = new QHBoxLayout(row);
            for (const QString& control : controls) {
                auto* button = new QPushButton(control, row);
                button->setObjectName(control);
                button->setFocusPolicy(Qt::StrongFocus);
                line->addWidget(button);
            }
            rows->addWidget(row);
            row->show();
        }
    }
    QWidget* control(const QString& row, const QString& name) const {
        auto* r = container->findChild<QWidget*>(row);
        return r ? r->findChild<QWidget*>(name) : nullptr;
    }
};

// Rows made anew keep the keyboard on the row of the same meaning: on the control of the same
// name, else on the row's first control, else where the view says (the search the row came from).
// A keyboard outside the rows, or on a control that stayed, is left where it is.
TEST(KeyboardPlaceTest, RowsMadeAnewKeepTheKeyboardOnTheRowOfTheSameMeaning) {
    test::shelfTestApp();
    using Rows = std::vector<std::pair<QString, QStringList>>;
    const Rows before{{QStringLiteral("calendar"), {QStringLiteral("grant"), QStringLiteral("turnOff")}},
                      {QStringLiteral("reminders"), {QStringLiteral("turnOff")}}};
    struct Case {
        const char* name;
        QString row, control; // where the keyboard is before (an empty row: the search field)
        Rows after;
        QString landsRow, landsControl; // an empty row: the search field
    };
    const Case cases[] = {
        {"the same control is made again", "calendar", "turnOff", before, "calendar", "turnOff"},
        {"its control went: the row's first", "calendar", "turnOff",
         Rows{{QStringLiteral("calendar"), {QStringLiteral("grant")}}, {QStringLiteral("reminders"), {QStringLiteral("turnOff")}}},
         "calendar", "grant"},
        {"the row went: the fallback", "reminders", "turnOff",
         Rows{{QStringLiteral("calendar"), {QStringLiteral("grant")}}}, "", ""},
        {"a control that stayed keeps it", "", "", Rows{{QStringLiteral("calendar"), {QStringLiteral("grant")}}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section section;
        section.make(before);
        section.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&section.window));
        QApplication::setActiveWindow(&section.window);
        QWidget* start = c.row.isEmpty() ? section.search : section.control(c.row, c.control);
        ASSERT_TRUE(start);
        start->setFocus(Qt::TabFocusReason);
        const KeyboardPlace place = KeyboardPlace::of(section.container);
        EXPECT_TRUE(place.holds());
        section.make(c.after);
        place.restore(section.container, section.search);
        QWidget* expected = c.landsRow.isEmpty() ? section.search : section.control(c.landsRow, c.landsControl);
        ASSERT_TRUE(expected);
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    }
}

// While a prompt of the app is in front, the section's window keeps its own keyboard place: it is
// that place that comes back, not whatever Qt finds first once the window is active again.
TEST(KeyboardPlaceTest, AWindowBehindAPromptKeepsItsPlaceForWhenItComesBack) {
    test::shelfTestApp();
    Section section;
    section.make({{QStringLiteral("location"), {QStringLiteral("use")}}});
    section.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section.window));
    QApplication::setActiveWindow(&section.window);
    section.control(QStringLiteral("location"), QStringLiteral("use"))->setFocus(Qt::TabFocusReason);
    QWidget prompt;
    prompt.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
    QApplication::setActiveWindow(&prompt);
    ASSERT_NE(QApplication::activeWindow(), &section.window);
    const KeyboardPlace place = KeyboardPlace::of(section.container);
    ASSERT_TRUE(place.holds());
    section.make({{QStringLiteral("location"), {QStringLiteral("stop")}}});
    place.restore(section.container);
    QWidget* stop = section.control(QStringLiteral("location"), QStringLiteral("stop"));
    EXPECT_EQ(section.window.focusWidget(), stop);
    prompt.hide();
    QApplication::setActiveWindow(&section.window);
    EXPECT_EQ(QApplication::focusWidget(), stop);
}

// A keyboard elsewhere in the window is no place among the rows.
TEST(KeyboardPlaceTest, AKeyboardOutsideTheRowsIsLeftAlone) {
    test::shelfTestApp();
    Section section;
    auto* outside = new QPushButton(QStringLiteral("outside"), &section.window);
    section.window.layout()->addWidget(outside);
    section.make({{QStringLiteral("calendar"), {QStringLiteral("grant")}}});
    section.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section.window));
    QApplication::setActiveWindow(&section.window);
    outside->setFocus(Qt::TabFocusReason);
    const KeyboardPlace place = KeyboardPlace::of(section.container);
    EXPECT_FALSE(place.holds());
    section.make({{QStringLiteral("calendar"), {QStringLiteral("grant")}}});
    EXPECT_FALSE(place.restore(section.container, section.search));
    EXPECT_EQ(QApplication::focusWidget(), outside);
}

} // namespace
} // namespace brevold
