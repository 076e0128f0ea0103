/*
 * Exercises a real NotchPanel window and the NotchShelfPanelRoot inside it: window flags, hiding
 * and showing, y-up frames, key routing, the focus ring, Tab order, hit testing and the backing
 * store. Apart from the hit-test case, which uses a bare root, a test wraps a content widget in
 * its own panel, drives it by direct calls or synthetic Qt events, and reads the outcome from
 * widget state. Cases about keyboard focus make the panel the active window first, because Qt
 * gives widgets focus only inside the active window. Two helpers support them: one asks the kernel
 * which pages of an image are resident, the other delivers a single key press and returns its
 * accepted flag.
 */
#include "NotchFakes.h"

#include "app/notch/NotchPanel.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfControl.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QMouseEvent>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

using namespace brevold;
using namespace brevold::test;

namespace {
class NotchPanelTest : public ::testing::Test {
protected:
    // Runs before each test body, since Qt allows no QWidget to be built before a QApplication
    // exists.
    void SetUp() override { ensureApplication(); }
};

// The pages of `image`'s pixels that are resident, and how many pages they span.
std::pair<std::size_t, std::size_t> residentPages(const QImage& image) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto bits = reinterpret_cast<std::uintptr_t>(image.constBits());
    // mincore accepts only a page-aligned start, so the address is rounded down. The mask relies
    // on the page size being a power of two: with 4096-byte pages, 0x1010 becomes 0x1000.
    const std::uintptr_t start = bits & ~(page - 1);
    // Measured from the rounded-down start, so the bytes skipped by the rounding are added and the
    // range still reaches the last pixel.
    const std::size_t length = bits + static_cast<std::uintptr_t>(image.sizeInBytes()) - start;
    // One byte per page, rounded up. A 480 x 608 image at 4 bytes a pixel is 1,167,360 bytes,
    // exactly 285 pages of 4096; starting 16 bytes into a page it touches 286.
    std::vector<unsigned char> present((length + page - 1) / page);
    // On failure the answer is zero resident pages out of a nonzero total, so a caller comparing
    // the two numbers fails instead of passing by accident.
    if (::mincore(reinterpret_cast<void*>(start), length, present.data()) != 0)
        return {0, present.size()};
    std::size_t resident = 0;
    // Only the lowest bit of each byte says whether the page is resident; mincore leaves the
    // others undefined, hence the mask.
    for (const unsigned char bit : present)
        resident += bit & 1;
    return {resident, present.size()};
}

// Delivers the press synchronously to the given widget, which needs neither focus nor a mapped
// window. No release follows, unlike QTest::keyClick. The event lives on the stack, so its
// accepted flag can be read once sendEvent returns.
bool sendKey(QWidget* to, int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(to, &event);
    return event.isAccepted();
}
} // namespace

TEST_F(NotchPanelTest, PanelsFloatWithoutDecorationAndOnlyTheShelfTakesKeys) {
    // The two panels differ in level (3 and 101) and in the third argument, which decides whether
    // the panel takes the keyboard. The shared flags are checked in the loop, the differences
    // after it.
    NotchPanel shelf(new QWidget, 3, true, nullptr, nullptr);
    NotchPanel drop(new QWidget, 101, false, nullptr, nullptr);
    for (NotchPanel* panel : {&shelf, &drop}) {
        const auto flags = panel->windowFlags();
        EXPECT_TRUE(flags & Qt::FramelessWindowHint);
        // With this flag the X11 window manager leaves the window alone, so it neither frames nor
        // places it.
        EXPECT_TRUE(flags & Qt::X11BypassWindowManagerHint);
        EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));
    }
    EXPECT_TRUE(shelf.acceptsKeyboard());
    EXPECT_FALSE(shelf.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_FALSE(drop.acceptsKeyboard());
    EXPECT_TRUE(drop.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_LT(shelf.level(), drop.level());
}

// A panel that stays mapped hides only its content when ordered out, and draws nothing meanwhile;
// a plain one hides whole. Either shows to the user exactly while ordered in.
TEST_F(NotchPanelTest, APanelThatStaysMappedHidesOnlyItsContent) {
    // Both modes run through the same steps with a new panel each time, so every expectation
    // written in terms of `stays` marks a difference between them.
    for (const bool stays : {false, true}) {
        SCOPED_TRACE(stays ? "stays mapped" : "plain");
        auto* content = new QWidget;
        NotchPanel panel(content, 3, true, nullptr, nullptr);
        panel.setStaysMapped(stays);
        panel.setFrame(QRectF(480, 260, 480, 608), 900);
        panel.prepareMapped();
        EXPECT_EQ(panel.isVisible(), stays) << "only a panel that stays mapped is mapped ahead";
        // isVisible is Qt's state of the window, isShown tells whether the panel is ordered in.
        // After prepareMapped a panel that stays mapped has the first without the second.
        EXPECT_FALSE(panel.isShown());

        panel.orderFront();
        EXPECT_TRUE(panel.isShown());
        EXPECT_TRUE(content->isVisible());
        EXPECT_TRUE(panel.updatesEnabled());

        panel.orderOut();
        EXPECT_FALSE(panel.isShown());
        // Holds in both modes for different reasons: the plain panel takes its content down with
        // the window, while the mapped one has to hide the content itself.
        EXPECT_FALSE(content->isVisible());
        EXPECT_EQ(panel.isVisible(), stays);
        EXPECT_EQ(panel.updatesEnabled(), !stays) << "a hidden panel that stays mapped draws nothing";

        // A second round proves that ordering out is undone in full: content left hidden or
        // updates left disabled would leave a mapped but empty window.
        panel.orderFront();
        EXPECT_TRUE(panel.isShown());
        EXPECT_TRUE(content->isVisible());
        EXPECT_TRUE(panel.updatesEnabled());
    }
}

// Holding the keyboard, even a panel that stays mapped hides whole when ordered out: the window
// system then hands the keyboard back as it does for any window that goes.
TEST_F(NotchPanelTest, APanelHoldingTheKeyboardHidesWhole) {
    auto* content = new QWidget;
    NotchPanel panel(content, 3, true, nullptr, nullptr);
    panel.setStaysMapped(true);
    panel.setFrame(QRectF(480, 260, 480, 608), 900);
    panel.prepareMapped();
    panel.orderFront();
    panel.activateWindow();
    QElapsedTimer timer;
    timer.start();
    // Activation is asynchronous on a window system, so events are pumped in slices of up to 20 ms
    // until it arrives, for at most about 5 seconds.
    while (!panel.isActiveWindow() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Fatal because the rest depends on it: without the keyboard this panel would stay mapped on
    // orderOut, as the previous test expects.
    ASSERT_TRUE(panel.isActiveWindow());
    panel.orderOut();
    // setStaysMapped(true) is still in force here, so holding the keyboard overrides it.
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.isShown());
    panel.orderFront();
    EXPECT_TRUE(panel.isShown());
}

TEST_F(NotchPanelTest, FramesAreGivenWithYUpAndTheContentFillsThePanel) {
    auto* content = new QWidget;
    NotchPanel panel(content, 3, true, nullptr, nullptr);
    panel.setFrame(QRectF(480, 260, 480, 608), 900);
    // The second argument of setFrame is the screen height used for the flip. Qt's top edge is 900
    // - 260 - 608 = 32, while x and the size carry over unchanged.
    EXPECT_EQ(panel.geometry(), QRect(480, 32, 480, 608));
    // frame() answers in the y-up coordinates that were passed in, so a caller never has to
    // convert back.
    EXPECT_EQ(panel.frame(), QRectF(480, 260, 480, 608));
    EXPECT_EQ(content->geometry(), QRect(0, 0, 480, 608));
}

TEST_F(NotchPanelTest, FocusRingFollowsTheLastInputKind) {
    NotchPanel panel(new QWidget, 3, true, nullptr, nullptr);
    EXPECT_FALSE(panel.keyboardFocusVisible());
    // An ordinary letter is enough; the ring does not wait for a navigation key.
    sendKey(&panel, Qt::Key_A, Qt::NoModifier);
    EXPECT_TRUE(panel.keyboardFocusVisible());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&panel, &press);
    EXPECT_FALSE(panel.keyboardFocusVisible());
}

// Tab, Shift+Tab and the arrows are taken by the focused control before the panel sees them; the
// control they move the focus to shows its ring all the same, and a click hides it.
TEST_F(NotchPanelTest, AKeyTheFocusedControlTakesShowsTheRing) {
    KeyboardGuide::install();
    auto* content = new QWidget;
    NotchPanel panel(content, 3, true, nullptr, nullptr);
    auto* pin = new ShelfControl(QString(), std::nullopt, QStringLiteral("고정"), ShelfControl::Style::plain,
                                 std::nullopt, content);
    auto* gear = new ShelfControl(QString(), std::nullopt, QStringLiteral("설정"), ShelfControl::Style::plain,
                                  std::nullopt, content);
    pin->setGeometry(10, 10, 40, 28);
    gear->setGeometry(60, 10, 40, 28);
    // The arrow handler ignores its argument and focuses gear, so the Right key below has a known
    // target. OtherFocusReason keeps the focus reason from hinting at the keyboard.
    pin->setMoveSelection([gear](int) { gear->setFocus(Qt::OtherFocusReason); });
    panel.setGeometry(0, 0, 200, 60);
    panel.show();
    // Focus moves are only real within an active window, so this must come before pin is focused.
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(panel.isActiveWindow());
    pin->setFocus(Qt::OtherFocusReason);
    // Focus given by code while no key has been pressed shows no ring, so the ring seen after Tab
    // comes from the key.
    ASSERT_FALSE(pin->showsKeyboardFocus());

    QTest::keyClick(pin, Qt::Key_Tab);
    ASSERT_EQ(panel.focusWidget(), gear);
    EXPECT_TRUE(gear->showsKeyboardFocus()) << "Tab";
    // The point (150, 50) lies right of both controls, which end before x = 50 and x = 100. The
    // click therefore moves no focus, and the ring vanishes only because the last input was the
    // mouse.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(150, 50), QPointF(150, 50), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(content, &press);
    EXPECT_FALSE(gear->showsKeyboardFocus()) << "a click";

    QTest::keyClick(gear, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(panel.focusWidget(), pin);
    EXPECT_TRUE(pin->showsKeyboardFocus()) << "Shift+Tab";
    // Hides the ring again, so that the arrow has to bring it back by itself.
    QApplication::sendEvent(content, &press);
    QTest::keyClick(pin, Qt::Key_Right);
    ASSERT_EQ(panel.focusWidget(), gear);
    EXPECT_TRUE(gear->showsKeyboardFocus()) << "an arrow";
}

TEST_F(NotchPanelTest, EscapeCancelAndShiftTabGoToTheHandlersOnlyWithoutExtraModifiers) {
    int escapes = 0, backtabs = 0;
    bool handled = true;
    // The first handler answers Backtab and the second Escape; swapping them would still compile,
    // since both lambdas have the same shape.
    NotchPanel panel(
        new QWidget, 3, true,
        [&] {
            ++backtabs;
            return handled;
        },
        [&] {
            ++escapes;
            return handled;
        });
    EXPECT_TRUE(sendKey(&panel, Qt::Key_Escape, Qt::NoModifier));
    EXPECT_EQ(escapes, 1);
    // Only the counter is checked for modified keys: the handler must not run, whatever else
    // becomes of the event.
    sendKey(&panel, Qt::Key_Escape, Qt::ShiftModifier);
    sendKey(&panel, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_EQ(escapes, 1);
    EXPECT_TRUE(sendKey(&panel, Qt::Key_Period, Qt::ControlModifier)) << "Ctrl+. cancels as Escape does";
    EXPECT_EQ(escapes, 2);
    // Shift belongs to Backtab itself, as Shift+Tab produces it, so it is not an extra modifier.
    // Control or Alt on top of it is, and the count stays at 1 below.
    sendKey(&panel, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(backtabs, 1);
    sendKey(&panel, Qt::Key_Backtab, Qt::ShiftModifier | Qt::ControlModifier);
    sendKey(&panel, Qt::Key_Backtab, Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(backtabs, 1);
}

// Ctrl+, opens the settings from anywhere in the panel: a text field of a tool open in it, a
// control beside the shelf, or the panel itself while nothing holds the keyboard. Once per press.
TEST_F(NotchPanelTest, ControlCommaReachesTheSettingsFromAnyControl) {
    auto* content = new QWidget;
    auto* field = new QLineEdit(content);
    auto* button = new QPushButton(QStringLiteral("x"), content);
    button->move(0, 40);
    NotchPanel panel(content, 3, true, {}, {});
    int opened = 0;
    panel.setOnSettings([&] {
        ++opened;
        return true;
    });
    panel.resize(200, 100);
    panel.show();
    const struct {
        const char* name;
        QWidget* target;
        Qt::KeyboardModifiers modifiers;
        int opens;
    } cases[] = {
        {"text field", field, Qt::ControlModifier, 1},
        {"button", button, Qt::ControlModifier, 1},
        {"panel", &panel, Qt::ControlModifier, 1},
        {"plain comma", button, Qt::NoModifier, 0},
        {"ctrl+shift", button, Qt::ControlModifier | Qt::ShiftModifier, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row counts from zero; without the reset the second row would read 2 where it
        // expects 1.
        opened = 0;
        if (c.target != &panel)
            c.target->setFocus();
        // QTest hands the key to the named widget, so the panel row needs no focus of its own. A
        // click is a press and a release, and an expected count of 1 also shows that the release
        // opens nothing.
        QTest::keyClick(c.target, Qt::Key_Comma, c.modifiers);
        EXPECT_EQ(opened, c.opens);
    }
    EXPECT_EQ(field->text(), QString()) << "Ctrl+, typed nothing into the field";
}

TEST_F(NotchPanelTest, RootTakesNoClicksItselfAndLimitsHitsToTheActiveDetail) {
    NotchShelfPanelRoot root;
    root.resize(400, 300);
    auto* shelf = new QWidget(&root);
    auto* detail = new QWidget(&root);
    auto* inner = new QWidget(detail);
    shelf->setGeometry(0, 0, 200, 100);
    detail->setGeometry(200, 0, 200, 100);
    inner->setGeometry(10, 10, 50, 50);
    // The root is never shown, so isVisible stays false for its children; show() only clears their
    // hidden flag. Hit testing has to work from that flag, not from isVisible.
    shelf->show();
    detail->show();
    inner->show();
    EXPECT_EQ(root.hitTest(QPoint(50, 50)), shelf);
    // y = 250 lies below both children, which are 100 high, so only the root covers the point.
    EXPECT_EQ(root.hitTest(QPoint(50, 250)), nullptr) << "the root itself is transparent to clicks";
    root.setActiveDetailSurface(detail);
    // The same point hit the shelf a moment ago; an active detail shuts out its siblings.
    EXPECT_EQ(root.hitTest(QPoint(50, 50)), nullptr);
    // (220, 20) is (20, 20) within the detail, inside inner's square from 10 to 59, so the deepest
    // child is returned and not the detail.
    EXPECT_EQ(root.hitTest(QPoint(220, 20)), inner);
    // Cleared first, so that the null answer below can only come from the shelf's clicks being
    // switched off.
    root.setActiveDetailSurface(nullptr);
    root.setAcceptsShelfClicks(false);
    EXPECT_EQ(root.hitTest(QPoint(50, 50)), nullptr);
    // The attribute makes Qt's own mouse delivery pass over the shelf, in agreement with what
    // hitTest answers.
    EXPECT_TRUE(shelf->testAttribute(Qt::WA_TransparentForMouseEvents));
    root.setAcceptsShelfClicks(true);
    EXPECT_FALSE(shelf->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// A panel opening over the shelf's pages shares the window with them while they fade: the keyboard
// goes round the panel's own controls only, from a control of it or from the window itself.
TEST_F(NotchPanelTest, TabGoesRoundTheOpeningPanelNotThePagesBehindIt) {
    auto* root = new NotchShelfPanelRoot;
    // The pages come first in the window's focus chain, as the shelf's do.
    auto* pages = new QWidget(root);
    auto* tab = new QPushButton(QStringLiteral("도구"), pages);
    auto* pin = new QPushButton(QStringLiteral("고정"), pages);
    auto* detail = new QWidget(root);
    auto* back = new QPushButton(QStringLiteral("뒤로"), detail);
    auto* field = new QLineEdit(detail);
    auto* copy = new QPushButton(QStringLiteral("결과 복사"), detail);
    // The default focus policy of a button comes from the style, so it is set explicitly to keep
    // the Tab chain the same everywhere. The line edit already accepts Tab.
    for (QWidget* control : {static_cast<QWidget*>(tab), static_cast<QWidget*>(pin), static_cast<QWidget*>(back),
                             static_cast<QWidget*>(copy)})
        control->setFocusPolicy(Qt::StrongFocus);
    // The names serve only the failure message. The cast to QPushButton holds because the field,
    // the one control of another type, is picked out first.
    for (QWidget* control : {static_cast<QWidget*>(tab), static_cast<QWidget*>(pin), static_cast<QWidget*>(back),
                             static_cast<QWidget*>(field), static_cast<QWidget*>(copy)})
        control->setObjectName(control == field ? QStringLiteral("field") : static_cast<QPushButton*>(control)->text());
    pin->move(0, 30);
    field->move(0, 30);
    copy->move(0, 60);
    NotchPanel panel(root, 3, true, {}, {});
    panel.setGeometry(0, 0, 300, 120);
    panel.show();
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(panel.isActiveWindow());
    root->setActiveDetailSurface(detail);
    const QList<QWidget*> inPanel{back, field, copy};

    const struct {
        const char* name;
        QWidget* from; // nullptr: nothing has the keyboard
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"Tab from the last control", copy, Qt::Key_Tab, Qt::NoModifier},
        {"Tab from the field", field, Qt::Key_Tab, Qt::NoModifier},
        {"Shift+Tab from the first control", back, Qt::Key_Backtab, Qt::ShiftModifier},
        {"Tab with no control focused", nullptr, Qt::Key_Tab, Qt::NoModifier},
        {"Shift+Tab with no control focused", nullptr, Qt::Key_Backtab, Qt::ShiftModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the focus left by the previous row; otherwise the rows without a starting control
        // would begin from wherever the last row ended.
        if (QWidget* focused = panel.focusWidget())
            focused->clearFocus();
        if (c.from)
            c.from->setFocus(Qt::OtherFocusReason);
        QWidget* target = c.from ? c.from : static_cast<QWidget*>(&panel);
        // Four presses against three controls force a wrap in each row. From copy, Tab goes to
        // back, field, copy and back again; a leak to the pages would show at the wrap.
        for (int press = 0; press < 4; ++press) {
            QTest::keyClick(target, c.key, c.modifiers);
            // The next press goes to whichever control now has the focus, as it would from a real
            // keyboard.
            target = panel.focusWidget();
            // Fatal because the failure message below reads the target's name.
            ASSERT_TRUE(target);
            EXPECT_TRUE(inPanel.contains(target)) << "press " << press << " reached "
                                                  << target->objectName().toStdString();
        }
    }

    // With the panel gone, Tab goes round the pages again.
    root->setActiveDetailSurface(nullptr);
    // Hidden controls are skipped by Qt's focus chain, so only tab and pin remain to be visited.
    detail->hide();
    tab->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(tab, Qt::Key_Tab);
    EXPECT_EQ(panel.focusWidget(), pin);
}

// Showing a panel sizes its backing store and makes its pages resident before its first frame
// (which clears the whole store), so that frame takes no page fault for each of its pages. A panel
// shown again at another size gets a store of that size the same way.
TEST_F(NotchPanelTest, ShowingAPanelReadiesItsBackingStoreBeforeTheFirstFrame) {
    NotchPanel panel(new QWidget, 3, true, nullptr, nullptr);
    // The second frame is smaller than the first, so a store kept from the first showing would
    // fail the size checks.
    for (const QRectF frame : {QRectF(480, 260, 480, 608), QRectF(480, 460, 360, 408)}) {
        SCOPED_TRACE(frame.width());
        panel.setFrame(frame, 900);
        panel.orderFront(); // no event handled since: nothing painted yet
        QBackingStore* store = panel.backingStore();
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->size(), panel.size());
        // Holds for a platform whose backing store paints into a QImage; only then can the pixel
        // memory be examined. The size check that follows also implies a device pixel ratio of 1.
        const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->size(), panel.size());
        const auto [resident, pages] = residentPages(*image);
        EXPECT_EQ(resident, pages);
        // The panel is a plain one and hides whole, so the next frame goes through a complete
        // showing again.
        panel.orderOut();
    }
}
