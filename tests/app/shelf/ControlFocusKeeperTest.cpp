#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"

#include "ShelfTestSupport.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace brevold {
namespace {

// A row as the panels build them: a harmless action, the control under test, and next to it a
// control that destroys something.
struct Row {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* inner = nullptr;
    QAbstractButton* before = nullptr;
    QAbstractButton* control = nullptr;
    QAbstractButton* destroy = nullptr;
    int presses = 0;
    int destroyed = 0;

    explicit Row(bool toolButtons) {
        inner = new QWidget(window.get());
        auto* line = new QHBoxLayout(inner);
        auto make = [&](const QString& name) -> QAbstractButton* {
            QAbstractButton* button = toolButtons ? static_cast<QAbstractButton*>(new QToolButton(inner))
                                                  : new QPushButton(name, inner);
            button->setText(name);
            button->setFocusPolicy(Qt::StrongFocus);
            line->addWidget(button);
            return button;
        };
        before = make(QStringLiteral("view"));
        control = make(QStringLiteral("copy"));
        destroy = make(QStringLiteral("remove"));
        ControlFocusKeeper::markDestructive(destroy);
        QObject::connect(control, &QAbstractButton::clicked, [this] { ++presses; });
        QObject::connect(destroy, &QAbstractButton::clicked, [this] { ++destroyed; });
        new QHBoxLayout(window.get());
        window->layout()->addWidget(inner);
        window->show();
        window->activateWindow();
    }
};

void press(QWidget* widget, Qt::Key key) {
    QTest::keyClick(widget, key);
}

TEST(ControlFocusKeeper, ABusyControlKeepsTheKeyboardAndIgnoresPresses) {
    test::shelfTestApp();
    ControlFocusKeeper::install();
    for (const bool toolButtons : {false, true}) {
        SCOPED_TRACE(toolButtons ? "tool buttons" : "push buttons");
        Row row(toolButtons);
        ASSERT_TRUE(QTest::qWaitForWindowActive(row.window.get()));
        row.control->setFocus(Qt::TabFocusReason);
        ControlFocusKeeper::setAvailable(row.control, false);
        EXPECT_TRUE(ControlFocusKeeper::isBusy(row.control));
        EXPECT_EQ(QApplication::focusWidget(), row.control);
        const std::function<void()> presses[] = {
            [&] { press(QApplication::focusWidget(), Qt::Key_Space); },
            [&] { press(QApplication::focusWidget(), Qt::Key_Return); },
            [&] { press(QApplication::focusWidget(), Qt::Key_Enter); },
            [&] { QTest::mouseClick(row.control, Qt::LeftButton); },
            [&] { row.control->click(); },
        };
        for (const auto& once : presses)
            once();
        EXPECT_EQ(row.presses, 0) << "a busy control was pressed";
        EXPECT_EQ(row.destroyed, 0);
        EXPECT_EQ(QApplication::focusWidget(), row.control);

        // Available again: it answers at once, with the keyboard where it was.
        ControlFocusKeeper::setAvailable(row.control, true);
        EXPECT_FALSE(ControlFocusKeeper::isBusy(row.control));
        press(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_EQ(row.presses, 1);

        // Busy once more, then the user moves on: it turns off for real.
        ControlFocusKeeper::setAvailable(row.control, false);
        row.before->setFocus(Qt::BacktabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !row.control->isEnabled(); }));
        EXPECT_FALSE(ControlFocusKeeper::isBusy(row.control));
        ControlFocusKeeper::setAvailable(row.control, true);
        EXPECT_TRUE(row.control->isEnabled());
        row.control->click();
        EXPECT_EQ(row.presses, 2) << "the control's signals stayed blocked";

        // Without the keyboard, it simply turns off.
        ControlFocusKeeper::setAvailable(row.control, false);
        EXPECT_FALSE(row.control->isEnabled());
        EXPECT_FALSE(ControlFocusKeeper::isBusy(row.control));
    }
}

// However a focused control goes away, the keyboard Qt hands on never lands on a destructive one.
TEST(ControlFocusKeeper, HandedOnKeyboardNeverLandsOnADestructiveControl) {
    test::shelfTestApp();
    ControlFocusKeeper::install();
    struct Case {
        const char* name;
        std::function<void(Row&)> goAway;
    };
    const Case cases[] = {
        {"disabled", [](Row& row) { row.control->setEnabled(false); }},
        {"hidden", [](Row& row) { row.control->hide(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row(true);
        ASSERT_TRUE(QTest::qWaitForWindowActive(row.window.get()));
        row.control->setFocus(Qt::TabFocusReason);
        c.goAway(row);
        EXPECT_NE(QApplication::focusWidget(), row.destroy);
        press(QApplication::focusWidget() ? QApplication::focusWidget() : row.window.get(), Qt::Key_Space);
        EXPECT_EQ(row.destroyed, 0) << "Space after the control went away destroyed something";
    }
    // Tab still reaches a destructive control the user chooses.
    Row row(true);
    ASSERT_TRUE(QTest::qWaitForWindowActive(row.window.get()));
    row.control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row.control, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row.destroy);
}

// After a removal the keyboard stands on the neighbour it is given; a press in the same moment (a
// second Space or Return 150 ms after the first, or Enter) does nothing there, one after it does.
TEST(DestructiveActionGuard, PressesInTheMomentAfterASettledRemovalDoNothing) {
    test::shelfTestApp();
    ControlFocusKeeper::install();
    KeyboardGuide::install();
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        Row row(false);
        ASSERT_TRUE(QTest::qWaitForWindowActive(row.window.get()));
        DestructiveActionGuard::settleOn(row.control);
        EXPECT_EQ(QApplication::focusWidget(), row.control);
        QTest::qWait(150);
        press(QApplication::focusWidget(), key);
        EXPECT_EQ(row.presses, 0) << "the second press of the moment pressed the neighbour";
        QTest::qWait(DestructiveActionGuard::momentMs);
        press(QApplication::focusWidget(), key);
        EXPECT_EQ(row.presses, 1) << "the neighbour takes no press after the moment";
        EXPECT_EQ(row.destroyed, 0);
    }
}

} // namespace
} // namespace brevold
