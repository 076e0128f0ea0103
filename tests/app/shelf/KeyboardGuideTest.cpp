#include "app/shelf/KeyboardGuide.h"

#include "ShelfTestSupport.h"
#include "app/shelf/ShelfControl.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace brevold {
namespace {

class KeyboardGuideTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::shelfTestApp();
        KeyboardGuide::install();
    }
};

struct ButtonKind {
    const char* name;
    std::function<QAbstractButton*(QWidget*)> make;
    bool pressedByReturn;
};

const ButtonKind kButtons[] = {
    {"tool button", [](QWidget* parent) { return new QToolButton(parent); }, true},
    {"push button", [](QWidget* parent) { return new QPushButton(QStringLiteral("AI 설정"), parent); }, true},
    {"shelf button",
     [](QWidget* parent) {
         return new ShelfControl(QStringLiteral("홈"), std::nullopt, std::nullopt, ShelfControl::Style::plain,
                                 std::nullopt, parent);
     },
     true},
    {"check box", [](QWidget* parent) { return new QCheckBox(QStringLiteral("표시"), parent); }, false},
};

struct Press {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool presses; // a push button
};

const Press kPresses[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier, true},
    {"Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
    {"Space", Qt::Key_Space, Qt::NoModifier, true},
    {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, false},
    {"Shift+Enter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, false},
};

// One rule for every button the app shows: Return and Enter press a focused button as Space does;
// a check box keeps Space alone.
TEST_F(KeyboardGuideTest, AFieldsRingIsCarriedByTheNearestMarkedBoxRoundIt) {
    QWidget window;
    auto* outer = new QWidget(&window);
    KeyboardGuide::markRingFrame(outer);
    auto* box = new QWidget(outer);
    KeyboardGuide::markRingFrame(box);
    auto* field = new QLineEdit(box);
    auto* plain = new QWidget(&window);
    auto* loose = new QLineEdit(plain);
    EXPECT_EQ(KeyboardGuide::ringFrameAround(field), box);
    // A marked box carries the rings of what it holds, not its own: its own ring is its business.
    EXPECT_EQ(KeyboardGuide::ringFrameAround(box), outer);
    EXPECT_EQ(KeyboardGuide::ringFrameAround(loose), nullptr);
    EXPECT_EQ(KeyboardGuide::ringFrameAround(nullptr), nullptr);
}

TEST_F(KeyboardGuideTest, ReturnEnterAndSpacePressEveryFocusedButton) {
    for (const ButtonKind& kind : kButtons) {
        for (const Press& press : kPresses) {
            SCOPED_TRACE(std::string(kind.name) + " " + press.name);
            QWidget window;
            auto* layout = new QHBoxLayout(&window);
            QAbstractButton* button = kind.make(&window);
            button->setFocusPolicy(Qt::StrongFocus);
            layout->addWidget(button);
            int clicks = 0;
            QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
            window.show();
            QApplication::setActiveWindow(&window);
            button->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), button);
            QTest::keyClick(button, static_cast<Qt::Key>(press.key), press.modifiers);
            const bool expected = press.key == Qt::Key_Space ? press.presses : press.presses && kind.pressedByReturn;
            EXPECT_EQ(clicks, expected ? 1 : 0);
        }
    }
}

TEST_F(KeyboardGuideTest, ADisabledButtonOrAHeldKeyPressesNothingMore) {
    QWidget window;
    auto* button = new QToolButton(&window);
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    window.show();
    QApplication::setActiveWindow(&window);
    button->setFocus();
    QTest::keyPress(button, Qt::Key_Return);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(button, &repeat);
    EXPECT_EQ(clicks, 1) << "a held key presses once";
    button->setEnabled(false);
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
}

// A plain window's controls draw the toolkit's ring once a key moved the focus, also when the
// focus moved by an arrow key rather than by Tab, and lose it at a click.
TEST_F(KeyboardGuideTest, AKeyShowsTheFocusRingAndAClickHidesIt) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* first = new QToolButton(&window);
    auto* second = new QToolButton(&window);
    for (QToolButton* button : {first, second}) {
        button->setText(QStringLiteral("사본"));
        button->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(button);
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    second->setFocus(Qt::MouseFocusReason);
    const QImage unfocused = first->grab().toImage();
    first->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(first->grab().toImage(), unfocused) << "focus given by the pointer shows no ring";

    // An arrow key that hands the focus on, as the shelf's own rows do.
    second->setFocus(Qt::MouseFocusReason);
    class ArrowMover : public QObject {
    public:
        explicit ArrowMover(QWidget* to) : m_to(to) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Left)
                return false;
            m_to->setFocus(Qt::OtherFocusReason);
            return true;
        }
        QWidget* m_to;
    } mover(first);
    second->installEventFilter(&mover);
    QTest::keyClick(second, Qt::Key_Left);
    ASSERT_EQ(QApplication::focusWidget(), first);
    EXPECT_NE(first->grab().toImage(), unfocused) << "the keyboard moved the focus: the ring shows";

    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_EQ(first->grab().toImage(), unfocused) << "a click hides the ring";
}

// Tab from outside a scrolled page (a list of panes beside it) into the page's first control
// brings that control into view; the page itself does not see such a move.
TEST_F(KeyboardGuideTest, TabIntoAScrolledPageShowsTheControlItLandsOn) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* beside = new QPushButton(QStringLiteral("일반"), &window);
    beside->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(beside);
    auto* area = new QScrollArea(&window);
    area->setFocusPolicy(Qt::NoFocus);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    QList<QPushButton*> buttons;
    for (int i = 0; i < 30; ++i) {
        buttons << new QPushButton(QString::number(i), page);
        buttons.last()->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(buttons.last());
    }
    area->setWidget(page);
    area->setWidgetResizable(true);
    row->addWidget(area);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    beside->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(beside, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), buttons.first());
    const QRect shown(buttons.first()->mapTo(area->viewport(), QPoint(0, 0)), buttons.first()->size());
    EXPECT_TRUE(area->viewport()->rect().contains(shown)) << shown.y();
}


// A page of 30 buttons in a scroll area, scrolled to its top.
struct ScrolledPage {
    QWidget window;
    QScrollArea* area = nullptr;
    QWidget* page = nullptr;
    QVBoxLayout* column = nullptr;
    QList<QPushButton*> buttons;

    ScrolledPage() {
        auto* row = new QVBoxLayout(&window);
        area = new QScrollArea(&window);
        area->setFocusPolicy(Qt::NoFocus);
        page = new QWidget;
        column = new QVBoxLayout(page);
        for (int i = 0; i < 30; ++i) {
            buttons << new QPushButton(QString::number(i), page);
            buttons.last()->setFocusPolicy(Qt::StrongFocus);
            column->addWidget(buttons.last());
        }
        area->setWidget(page);
        area->setWidgetResizable(true);
        row->addWidget(area);
        window.resize(300, 200);
    }
    bool shows(QWidget* control) const {
        const QRect at(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
        return area->viewport()->rect().contains(at);
    }
};

// Whatever gives a control the keyboard (Tab, Shift+Tab, a shortcut, a panel or a hint that hands
// it on in code, a popup that closes), the control is scrolled into view. A click lands on a
// control in view already, and a window that comes back to the front gives the keyboard back
// where the user left it: neither scrolls.
TEST_F(KeyboardGuideTest, AControlThatTakesTheKeyboardIsScrolledIntoView) {
    struct Case {
        const char* name;
        Qt::FocusReason reason;
        bool scrolls;
    };
    const Case cases[] = {
        {"handed on in code", Qt::OtherFocusReason, true},
        {"Tab", Qt::TabFocusReason, true},
        {"Shift+Tab", Qt::BacktabFocusReason, true},
        {"a shortcut", Qt::ShortcutFocusReason, true},
        {"a popup closed", Qt::PopupFocusReason, true},
        {"a click", Qt::MouseFocusReason, false},
        {"the window activated", Qt::ActiveWindowFocusReason, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrolledPage page;
        page.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.window));
        QApplication::setActiveWindow(&page.window);
        page.buttons.first()->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(page.area->verticalScrollBar()->value(), 0);
        QPushButton* far = page.buttons[25];
        ASSERT_FALSE(page.shows(far));
        far->setFocus(c.reason);
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), far);
        EXPECT_EQ(page.shows(far), c.scrolls) << page.area->verticalScrollBar()->value();
    }
}

// A row made and given the keyboard in the same turn has no place yet: it is brought into view
// once the layout has placed it.
TEST_F(KeyboardGuideTest, ARowMadeAndGivenTheKeyboardAtOnceShowsOnceLaidOut) {
    ScrolledPage page;
    page.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.window));
    QApplication::setActiveWindow(&page.window);
    page.buttons.first()->setFocus(Qt::MouseFocusReason);
    auto* made = new QPushButton(QStringLiteral("new"), page.page);
    made->setFocusPolicy(Qt::StrongFocus);
    page.column->addWidget(made);
    made->show();
    made->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), made);
    EXPECT_TRUE(page.shows(made)) << page.area->verticalScrollBar()->value();
}

} // namespace
} // namespace brevold
