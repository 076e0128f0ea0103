/*
 * Checks that a wheel turn changes an input control only while that control has the keyboard
 * focus. The kinds table says how to build each control and how to read its value, makePage() puts
 * it into a scrolling form, and wheelDown() sends it one notch. The test installs the guard first,
 * then runs each kind twice, without and with the focus, on a new page each time.
 */
#include "app/shelf/WheelFocusGuard.h"

#include "ShelfTestSupport.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace brevold {
namespace {

// A settings-like page: a control at the top of a tall form inside a scroll area.
struct Page {
    // The scroll area owns the form, and the form owns both controls. The raw pointers below are
    // valid only as long as this area lives.
    std::unique_ptr<QScrollArea> area = std::make_unique<QScrollArea>();
    QWidget* control = nullptr;
    QLineEdit* other = nullptr; // where the keyboard is when the control has not got it
};

// `value` casts without a check, so it must be paired with the `make` that creates the same widget
// type. Values are returned as double so that one comparison serves all kinds.
struct Kind {
    const char* name;
    std::function<QWidget*(QWidget*)> make;
    std::function<double(QWidget*)> value;
};

// The start values leave room for a turn downwards: the numeric controls stand at 50 of 100, and
// the picker at its first entry, from where a turn down moves to the next one.
const Kind kKinds[] = {
    {"picker",
     [](QWidget* parent) {
         auto* combo = new QComboBox(parent);
         combo->addItems({QStringLiteral("compatible"), QStringLiteral("apple"), QStringLiteral("local")});
         return combo;
     },
     [](QWidget* w) { return double(static_cast<QComboBox*>(w)->currentIndex()); }},
    {"spin box",
     [](QWidget* parent) {
         auto* spin = new QSpinBox(parent);
         spin->setRange(0, 100);
         spin->setValue(50);
         return spin;
     },
     [](QWidget* w) { return double(static_cast<QSpinBox*>(w)->value()); }},
    {"decimal spin box",
     [](QWidget* parent) {
         auto* spin = new QDoubleSpinBox(parent);
         spin->setRange(0, 100);
         spin->setValue(50);
         return spin;
     },
     [](QWidget* w) { return static_cast<QDoubleSpinBox*>(w)->value(); }},
    {"slider",
     [](QWidget* parent) {
         auto* slider = new QSlider(Qt::Horizontal, parent);
         slider->setRange(0, 100);
         slider->setValue(50);
         return slider;
     },
     [](QWidget* w) { return double(static_cast<QSlider*>(w)->value()); }},
};

Page makePage(const Kind& kind) {
    Page page;
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    page.other = new QLineEdit(form);
    column->addWidget(page.other);
    page.control = kind.make(form);
    column->addWidget(page.control);
    // Makes the form far taller than the 200-high area, so that there is something to scroll.
    column->addSpacing(2000);
    page.area->setWidget(form);
    page.area->setWidgetResizable(true);
    page.area->resize(300, 200);
    page.area->show();
    // A widget reports hasFocus() only in the active window, so the window is activated before the
    // test sets the focus.
    page.area->activateWindow();
    return page;
}

// One wheel notch down over the middle of `widget`. (A sent event reaches only `widget`; the page
// scrolling that a real wheel's event then does is driven by the whole-app test on X.)
bool wheelDown(QWidget* widget) {
    const QPointF local = widget->rect().center();
    QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // The accepted flag is read after delivery: true means the control took the turn, false that
    // it left it to its surroundings.
    QCoreApplication::sendEvent(widget, &wheel);
    return wheel.isAccepted();
}

TEST(WheelFocusGuard, AWheelOverAControlWithoutTheKeyboardChangesNothing) {
    test::shelfTestApp();
    WheelFocusGuard::install();
    for (const Kind& kind : kKinds) {
        for (const bool focused : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (focused ? " with the keyboard" : " without the keyboard"));
            Page page = makePage(kind);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(page.area.get()));
            (focused ? page.control : static_cast<QWidget*>(page.other))->setFocus(Qt::TabFocusReason);
            // Both halves of the test rest on this. If the window never became active, the focused
            // run would fail for a reason unrelated to the guard.
            ASSERT_EQ(page.control->hasFocus(), focused);
            const double before = kind.value(page.control);
            const bool taken = wheelDown(page.control);
            const bool changed = kind.value(page.control) != before;
            if (focused) {
                EXPECT_TRUE(changed) << "a control with the keyboard takes the wheel";
                EXPECT_TRUE(taken);
            } else {
                EXPECT_FALSE(changed) << "the value stays";
                EXPECT_FALSE(taken) << "the turn is left to the page that holds the control";
                // Qt's spin boxes have Qt::WheelFocus by default. With that policy a turn of the
                // wheel would hand them the focus, and the next turn would change the value.
                EXPECT_NE(page.control->focusPolicy(), Qt::WheelFocus) << "the wheel gives no keyboard focus";
            }
        }
    }
}

} // namespace
} // namespace brevold
