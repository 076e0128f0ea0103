// Keys pressed while a window's keyboard has no place wait for the control it lands on.

#include "app/notch/NotchHeldKeys.h"
#include "tests/app/shelf/ShelfTestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace brevold {
namespace {

struct Window {
    QApplication& app = test::shelfTestApp();
    QWidget window;
    QPushButton* buttons[4];
    Window() {
        auto* layout = new QVBoxLayout(&window);
        for (int i = 0; i < 4; ++i) {
            buttons[i] = new QPushButton(QStringLiteral("b%1").arg(i), &window);
            buttons[i]->setFocusPolicy(Qt::StrongFocus);
            layout->addWidget(buttons[i]);
        }
        window.show();
        window.activateWindow();
    }
    int focused() const {
        for (int i = 0; i < 4; ++i)
            if (buttons[i]->hasFocus())
                return i;
        return -1;
    }
};

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(NotchHeldKeys, KeysPressedBeforeTheKeyboardLandsGoOnFromWhereItLands) {
    // (keys pressed while held, where the keyboard lands, where it ends up; -1: nowhere)
    struct Case {
        std::vector<Qt::Key> keys;
        int landing;
        int expected;
    };
    const Case cases[] = {
        {{Qt::Key_Tab}, 1, 2},
        {{Qt::Key_Tab, Qt::Key_Tab}, 1, 3},
        {{Qt::Key_Backtab}, 2, 1},
        {{}, 2, 2},
    };
    for (const Case& c : cases) {
        Window w;
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
        w.window.setFocus();
        w.buttons[0]->clearFocus();
        NotchHeldKeys held;
        held.hold(&w.window);
        for (Qt::Key key : c.keys)
            QTest::keyClick(&w.window, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        settle();
        // Nothing moved while the keys were held.
        EXPECT_EQ(w.focused(), -1) << c.keys.size() << " keys";
        w.buttons[c.landing]->setFocus(Qt::OtherFocusReason);
        held.releaseSoon();
        EXPECT_EQ(w.focused(), c.landing) << "the keys wait for the event loop";
        settle();
        EXPECT_EQ(w.focused(), c.expected) << c.keys.size() << " keys from " << c.landing;
        EXPECT_FALSE(held.holding());
    }
}

TEST(NotchHeldKeys, KeysDroppedOrOfAnotherWindowOrForAWindowGoneAreNotHeldBack) {
    Window w, other;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other.window));
    other.buttons[0]->setFocus();
    NotchHeldKeys held;
    held.hold(&w.window);
    // Another window's keys go on as ever.
    QTest::keyClick(&other.window, Qt::Key_Tab);
    EXPECT_EQ(other.focused(), 1);

    // Dropped: the keys held are forgotten, later keys go through.
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    w.buttons[0]->setFocus();
    QTest::keyClick(&w.window, Qt::Key_Tab);
    EXPECT_EQ(w.focused(), 0);
    held.drop();
    held.releaseSoon();
    settle();
    EXPECT_EQ(w.focused(), 0);
    QTest::keyClick(&w.window, Qt::Key_Tab);
    EXPECT_EQ(w.focused(), 1);

    // The window hides before the keyboard lands: the keys go nowhere, and nothing breaks.
    held.hold(&w.window);
    QTest::keyClick(&w.window, Qt::Key_Tab);
    held.releaseSoon();
    w.window.hide();
    settle();
    EXPECT_EQ(w.window.focusWidget(), w.buttons[1]);
}

} // namespace
} // namespace brevold
