/*
 * Checks that one key press does not also act on whatever it opened or moved the keyboard to,
 * first in the rule alone and then with real controls. The table test feeds scripted steps to a
 * PressMoment on a hand-moved clock and compares what press() returns with what each step expects.
 * The PressMomentWatch tests put the rule behind DestructiveActionGuard, share one fake clock,
 * send key events to real widgets, and judge by clicks counted, text typed and the "key-held "
 * lines traced. Each fake-clock wait is measured against a moment of half a second.
 */
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/KeyboardLinkLabel.h"
#include "app/shelf/PressMoment.h"
#include "platform/clock/Clock.h"

#include "ShelfTestSupport.h"

#include <QCheckBox>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace brevold {
namespace {

using Key = PressMoment::Key;

// The rule alone, on a clock moved by hand: a case is what happened, each press with whether it
// did nothing.
namespace table {

enum class Do { press, release, click, keyboardTo, show, showFirm, wait };

// Places: an opener and what it opens.
int openerSpot, fieldSpot, buttonSpot, otherSpot, windowSpot, pickerSpot;
// The ints are never read; their distinct addresses serve as identities, so a case can name a
// control or a window without building a widget.
const PressMoment::Place opener = &openerSpot, field = &fieldSpot, button = &buttonSpot, other = &otherSpot,
                         window = &windowSpot, picker = &pickerSpot;

constexpr int kReturn = 1, kSpace = 2, kLetter = 3, kTab = 4, kDown = 5, kEscape = 6;

// One line of a case's script; which fields count depends on what. The builders below fill it by
// position, so a field put in the middle would shift the values after it, and the neighbouring
// flags would trade places with no error from the compiler.
struct Step {
    Do what;
    int key = 0;
    Key kind = Key::neutral;
    PressMoment::Place control = nullptr;
    PressMoment::Place in = nullptr;
    // True where the control would enter the key as text, as a text field does with Space.
    bool asText = false;
    // The toolkit's own word that this press is a repeat. One case leaves it false on repeats and
    // expects them to be known by their server times.
    bool repeat = false;
    // The expected answer of press(): true means the key must do nothing. Steps of other kinds
    // leave it unread.
    bool held = false;
    double seconds = 0;
    std::uint32_t time = 0; // the display server's time of a press or a release
};

Step press(int key, Key kind, PressMoment::Place control, bool held, PressMoment::Place in = window,
           bool asText = false) {
    return {Do::press, key, kind, control, in, asText, false, held};
}
// Takes asText before the window, the other way round from press(). A call that names a window
// must therefore give asText too: a place passed alone in that position would convert to a bool
// and read as asText being true.
Step repeat(int key, Key kind, PressMoment::Place control, bool held, bool asText = false,
            PressMoment::Place in = window) {
    return {Do::press, key, kind, control, in, asText, true, held};
}
Step returnOn(PressMoment::Place control, bool held, bool asText = false) {
    return press(kReturn, Key::activation, control, held, window, asText);
}
Step spaceOn(PressMoment::Place control, bool held, bool asText = false) {
    return press(kSpace, Key::activation, control, held, window, asText);
}
Step letterOn(PressMoment::Place control) { return press(kLetter, Key::typed, control, false); }
Step tabOn(PressMoment::Place control) { return press(kTab, Key::moves, control, false); }
Step downOn(PressMoment::Place control) { return press(kDown, Key::moves, control, false); }
// Cases that do not turn on server times leave the time at 0 for presses and releases alike, and
// still expect a press after a release to count as new. Equal times therefore mark a repeat only
// when they are not 0.
Step release(int key, std::uint32_t time = 0) {
    Step step{Do::release, key};
    step.time = time;
    return step;
}
Step at(std::uint32_t time, Step step) {
    step.time = time;
    return step;
}
Step click() { return {Do::click}; }
Step keyboardTo(PressMoment::Place control) { return {Do::keyboardTo, 0, Key::neutral, control}; }
Step shown(PressMoment::Place w) { return {Do::show, 0, Key::neutral, nullptr, w}; }
Step shownFirm(PressMoment::Place w) { return {Do::showFirm, 0, Key::neutral, nullptr, w}; }
Step wait(double seconds) { return {Do::wait, 0, Key::neutral, nullptr, nullptr, false, false, false, seconds}; }

struct Case {
    const char* what;
    std::vector<Step> steps;
};

} // namespace table

// Runs each case step by step against a rule of its own. Two things start a hold on activation
// keys: the keyboard moving after a press that acted, and a window being shown. It lasts 0.5 s,
// and a click, a letter or a move by the user ends it early, though a Tab does not in a window
// shown as firm. Repeats are judged apart from the clock: they follow the press they belong to,
// which is why a held Return still does nothing after 1.5 s.
TEST(PressMoment, HoldsAnActivationKeyOnlyWhereTheAppPutTheKeyboardAndNeverATypedKeyOrARepeat) {
    using namespace table;
    // Two traces. The keyboard lands at 0 s and again at 0.4 s: Return at 0.8 s is only 0.4 s
    // after the last landing and is held; at 0.9 s the full 0.5 s has passed and it acts, as the
    // limit itself counts as over. With server times, a release and a press both at 1400 are one
    // repeat even though repeat is false, while a release at 1500 and a press at 1600 are a new
    // press, whose Return is text.
    const Case cases[] = {
        // Where the app put the keyboard.
        {"Return twice 150 ms apart on an opener: the second reaches what it opened",
         {returnOn(opener, false), release(kReturn), keyboardTo(field), wait(0.15), returnOn(field, true)}},
        {"Space twice on an opener whose panel gives its text field the keyboard: the opener's key, no text",
         {spaceOn(opener, false), release(kSpace), keyboardTo(field), wait(0.15), spaceOn(field, true, true)}},
        {"the hold follows the keyboard along the app's answer, from where it landed last",
         {returnOn(opener, false), keyboardTo(button), wait(0.4), keyboardTo(field), wait(0.4),
          returnOn(field, true), wait(0.1), returnOn(field, false)}},
        {"Return 500 ms after the keyboard landed acts",
         {returnOn(opener, false), keyboardTo(button), wait(0.5), returnOn(button, false)}},
        {"a second press on a control that kept the keyboard acts: the user is where they looked",
         {spaceOn(button, false), release(kSpace), wait(0.15), spaceOn(button, false)}},
        {"a press held back answers nothing: the keyboard moved after it is no landing",
         {shown(picker), press(kReturn, Key::activation, button, true, picker), keyboardTo(other), wait(0.5),
          returnOn(other, false)}},
        {"Escape after a press: the keyboard going back is no landing",
         {returnOn(opener, false), keyboardTo(field), wait(0.1), press(kEscape, Key::neutral, field, false),
          keyboardTo(opener), wait(0.1), returnOn(opener, false)}},
        // A move by the user ends the hold.
        {"Tab after the landing: Return on the control Tab reached acts",
         {returnOn(opener, false), keyboardTo(button), wait(0.1), tabOn(button), keyboardTo(other), wait(0.05),
          returnOn(other, false)}},
        {"Space, Down, Down, Space 150 ms apart over rows made anew: both ticks take",
         {spaceOn(button, false), release(kSpace), keyboardTo(button), wait(0.15), downOn(button),
          keyboardTo(field), wait(0.15), downOn(field), keyboardTo(other), wait(0.15), spaceOn(other, false)}},
        {"a click after the landing ends the hold",
         {returnOn(opener, false), keyboardTo(button), wait(0.1), click(), returnOn(button, false)}},
        {"a letter typed where the keyboard landed ends the hold: Space and Return there are text",
         {returnOn(opener, false), release(kReturn), keyboardTo(field), wait(0.1), letterOn(field),
          wait(0.04), spaceOn(field, false, true), returnOn(field, false, true)}},
        // Typed text is never held.
        {"text typed at once into what the opener put the keyboard on",
         {returnOn(opener, false), release(kReturn), keyboardTo(field), letterOn(field), letterOn(field)}},
        {"a Return in a one-line field acts and the keyboard stays there: what follows at 40 ms a key passes",
         {letterOn(field), returnOn(field, false), release(kReturn), wait(0.04), letterOn(field), wait(0.04),
          returnOn(field, false)}},
        {"a field that lost and took back the keyboard as it added: the next item is typed all the same",
         {letterOn(field), returnOn(field, false), keyboardTo(field), wait(0.04), letterOn(field), wait(0.04),
          returnOn(field, false)}},
        {"a letter typed into a window just shown",
         {shown(picker), press(kLetter, Key::typed, field, false, picker)}},
        // A window just shown.
        {"Return in a window just shown; after it showed a moment it acts",
         {shown(picker), press(kReturn, Key::activation, button, true, picker), release(kReturn), wait(0.5),
          press(kReturn, Key::activation, button, false, picker)}},
        {"Down in a menu just shown, then Return: the user chose",
         {shown(picker), press(kDown, Key::moves, button, false, picker), wait(0.1),
          press(kReturn, Key::activation, button, false, picker)}},
        {"a prompt that grants access keeps its hold after a Tab",
         {shownFirm(picker), press(kTab, Key::moves, button, false, picker), wait(0.2),
          press(kSpace, Key::activation, other, true, picker), release(kSpace), wait(0.3),
          press(kSpace, Key::activation, other, false, picker)}},
        {"a window just shown holds no key of another window",
         {shown(picker), returnOn(button, false)}},
        {"Tab and the arrows are never held", {shown(picker), press(kTab, Key::moves, button, false, picker)}},
        // A held key is one press.
        {"Return held 1.5 s on an opener: none of its repeats reaches what it opened",
         {returnOn(opener, false), keyboardTo(field), wait(0.03), repeat(kReturn, Key::activation, field, true, true),
          wait(0.6), repeat(kReturn, Key::activation, field, true, true), wait(0.9),
          repeat(kReturn, Key::activation, field, true, true), release(kReturn), wait(0.1),
          returnOn(field, false, true)}},
        {"Return held on a button: its repeats press nothing, even long after",
         {returnOn(button, false), wait(1.5), repeat(kReturn, Key::activation, button, true)}},
        {"Return held over a window that showed: nothing there until it is released",
         {returnOn(opener, false), shown(picker), wait(1.0), repeat(kReturn, Key::activation, button, true, false, picker),
          release(kReturn), press(kReturn, Key::activation, button, false, picker)}},
        {"Space held in a text field types on", {spaceOn(field, false, true), repeat(kSpace, Key::activation, field, false, true)}},
        {"a letter held in a text field types on", {letterOn(field), wait(1), repeat(kLetter, Key::typed, field, false)}},
        {"a letter whose press went elsewhere does nothing where its repeats arrive",
         {letterOn(button), keyboardTo(field), repeat(kLetter, Key::typed, field, true)}},
        {"an arrow held moves on row by row", {downOn(button), keyboardTo(field), repeat(kDown, Key::moves, field, false)}},
        {"a release and a press at the same server time are its repeat, whatever the toolkit says",
         {at(1000, returnOn(opener, false)), keyboardTo(field), wait(0.6), release(kReturn, 1400),
          at(1400, returnOn(field, true, true)), release(kReturn, 1440), at(1440, returnOn(field, true, true)),
          release(kReturn, 1500), wait(0.1), at(1600, returnOn(field, false, true))}},
        {"Space held in a text field types on through such repeats",
         {at(1000, spaceOn(field, false, true)), release(kSpace, 1400), at(1400, spaceOn(field, false, true))}},
        {"a repeat whose press came before the app had the keyboard does nothing",
         {repeat(kReturn, Key::activation, button, true), repeat(kSpace, Key::activation, field, true, true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock and rule for each case, so that no hold and no key still down passes from
        // one case to the next.
        FakeClock clock(100);
        PressMoment moment(clock);
        int n = 0;
        for (const Step& step : c.steps) {
            ++n;
            switch (step.what) {
            case Do::press:
                EXPECT_EQ(moment.press({step.key, step.kind, step.control, step.in, step.asText, step.repeat, step.time}),
                          step.held)
                    << "step " << n;
                break;
            case Do::release:
                moment.released(step.key, step.time);
                break;
            case Do::click:
                moment.clicked();
                break;
            case Do::keyboardTo:
                moment.keyboardTo(step.control);
                break;
            case Do::show:
            case Do::showFirm:
                moment.windowShown(step.in, step.what == Do::showFirm);
                break;
            case Do::wait:
                clock.advance(step.seconds);
                break;
            }
        }
    }
}

// Follows one window from 5.0 s. Shown at 5.0 and again at 5.4, it still holds a Return at 5.8,
// though 0.8 s have passed since the first showing, because the second showing began a new 0.5 s.
// Once the window is gone, the same press at the same time acts.
TEST(PressMoment, AWindowShownAgainStartsItsMomentAgainAndAGoneWindowHoldsNothing) {
    int window = 0, control = 0;
    FakeClock clock(5);
    PressMoment moment(clock);
    const PressMoment::Press returnThere{1, Key::activation, &control, &window, false, false};
    moment.windowShown(&window);
    clock.advance(0.4);
    EXPECT_NEAR(moment.secondsUntilOpen(), 0.1, 1e-9);
    moment.windowShown(&window);
    clock.advance(0.4);
    EXPECT_TRUE(moment.press(returnThere));
    moment.released(1);
    moment.windowGone(&window);
    EXPECT_FALSE(moment.press(returnThere));
    // That press acted and the keyboard landed: the hold counts from the landing.
    moment.keyboardTo(&control);
    EXPECT_NEAR(moment.secondsUntilOpen(), 0.5, 1e-9);
    clock.advance(0.5);
    EXPECT_EQ(moment.secondsUntilOpen(), 0);
}

// The rule as the application's watch keeps it, with real controls and real key events.
class PressMomentWatch : public ::testing::Test {
protected:
    // The application object has to exist before anything here builds a widget. The guard's clock
    // is set before its watch begins, and each run of SetUp has to bring the press rule back,
    // because TearDown turns it off.
    void SetUp() override {
        test::shelfTestApp();
        KeyboardGuide::install();
        DestructiveActionGuard::setClock(clock());
        DestructiveActionGuard::watchFirst();
        // The guard's trace is shared by the process while traced belongs to this fixture, so
        // TearDown must take the lambda back before the fixture is destroyed.
        DestructiveActionGuard::setTrace([this](const QString& line) { traced << line; });
    }
    void TearDown() override {
        DestructiveActionGuard::setTrace({});
        DestructiveActionGuard::setPressRule(false);
    }
    // A static local lives until the process ends. That matters because the guard is given this
    // clock and TearDown does not replace it. Its time also carries on from test to test, so tests
    // call later() to get past holds left by earlier steps.
    static FakeClock& clock() {
        static FakeClock c(1000);
        return c;
    }
    // Past every moment.
    static void later() { clock().advance(1); }

    QStringList traced;
};

// Opens a sending picker with one press and repeats the same key 0.15 s later. Tried for Return,
// Space and Enter, since a push button takes Space itself while Return and Enter can also reach it
// as the dialog's default.
TEST_F(PressMomentWatch, TheSecondPressReachesNothingThatTheFirstOpened) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        later();
        QWidget window;
        auto* opener = new QPushButton(QStringLiteral("open"), &window);
        new QVBoxLayout(&window);
        window.layout()->addWidget(opener);
        int opened = 0, sent = 0;
        std::unique_ptr<QDialog> picker;
        QObject::connect(opener, &QPushButton::clicked, [&] {
            ++opened;
            // A picker that sends, its default button with the keyboard.
            picker = std::make_unique<QDialog>();
            auto* send = new QPushButton(QStringLiteral("send"), picker.get());
            send->setDefault(true);
            new QVBoxLayout(picker.get());
            picker->layout()->addWidget(send);
            QObject::connect(send, &QPushButton::clicked, [&] { ++sent; });
            picker->show();
            QApplication::setActiveWindow(picker.get());
            send->setFocus();
        });
        window.show();
        QApplication::setActiveWindow(&window);
        opener->setFocus();
        later();
        traced.clear();
        QTest::keyClick(opener, key);
        ASSERT_EQ(opened, 1);
        ASSERT_TRUE(picker);
        clock().advance(0.15);
        // Aims the second press where a real keyboard would send it, at whatever has the focus
        // now. At 0.15 s after the picker showed, it falls inside the 0.5 s hold.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : picker.get(), key);
        EXPECT_EQ(sent, 0) << "the second press sent what the first opened";
        EXPECT_TRUE(traced.filter(QStringLiteral("key-held ")).size() == 1) << traced.join(QLatin1Char('\n')).toStdString();
        // Once the picker has shown a moment, its button takes the press.
        clock().advance(0.5);
        QTest::keyClick(picker->focusWidget(), key);
        EXPECT_EQ(sent, 1);
        EXPECT_EQ(opened, 1);
    }
}

// The second Space of a pair is held back; its release may never come here (the panel the first
// one closed took the window it was aimed at along). The next Space, once the moment has passed,
// still clicks the button it presses: its own release is not taken for the lost one.
TEST_F(PressMomentWatch, AHeldPressWhoseReleaseWentAstrayHoldsBackNoLaterPress) {
    later();
    QWidget window;
    auto* back = new QPushButton(QStringLiteral("back"), &window);
    auto* tile = new QPushButton(QStringLiteral("tile"), &window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(back);
    window.layout()->addWidget(tile);
    int backs = 0, opened = 0;
    // "Back" closes a panel: the keyboard goes back to the tile that opened it.
    QObject::connect(back, &QPushButton::clicked, [&] {
        ++backs;
        // Moving the focus in answer to a press is what makes the tile a landing, and so what
        // holds the second Space.
        tile->setFocus();
    });
    QObject::connect(tile, &QPushButton::clicked, [&] { ++opened; });
    window.show();
    QApplication::setActiveWindow(&window);
    back->setFocus();
    later();
    traced.clear();
    QTest::keyClick(back, Qt::Key_Space);
    ASSERT_EQ(backs, 1);
    ASSERT_EQ(QApplication::focusWidget(), tile);
    clock().advance(0.15);
    // Held back; no release follows.
    QTest::keyPress(tile, Qt::Key_Space);
    ASSERT_EQ(traced.filter(QStringLiteral("key-held ")).size(), 1) << traced.join(QLatin1Char('\n')).toStdString();
    later();
    // Sends a press and a release. The click comes with the release, so opened would stay 0 if
    // that release were swallowed on behalf of the earlier press.
    QTest::keyClick(tile, Qt::Key_Space);
    EXPECT_EQ(opened, 1) << "the release of the new press was taken for the lost one";
    EXPECT_EQ(backs, 1);
}

// No press comes before the prompt, so its showing alone must start the hold. Return and Space
// both do nothing at that instant, and Space is taken at 0.5 s.
TEST_F(PressMomentWatch, AWindowJustShownTakesNoActivationKeyEvenWithoutAPress) {
    later();
    QDialog prompt;
    auto* allow = new QPushButton(QStringLiteral("allow"), &prompt);
    allow->setDefault(true);
    new QVBoxLayout(&prompt);
    prompt.layout()->addWidget(allow);
    int allowed = 0;
    QObject::connect(allow, &QPushButton::clicked, [&] { ++allowed; });
    prompt.show();
    QApplication::setActiveWindow(&prompt);
    allow->setFocus();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        QTest::keyClick(allow, key);
        EXPECT_EQ(allowed, 0) << "a prompt just shown granted by a key";
    }
    clock().advance(0.5);
    QTest::keyClick(allow, Qt::Key_Space);
    EXPECT_EQ(allowed, 1);
}

// Covers both sides of the rule for text. Letters typed into a field that kept or just received
// the keyboard pass at once, but Return and Space in a field the opener led to are first taken as
// a second press on the opener, until a letter shows that the user is typing.
TEST_F(PressMomentWatch, TypedTextIsNeverHeldButTheOpenersKeyIsNoTextInTheFieldItOpened) {
    later();
    QWidget window;
    auto* start = new QPushButton(QStringLiteral("start"), &window);
    auto* field = new QLineEdit(&window);
    auto* editor = new QPlainTextEdit(&window);
    editor->setTabChangesFocus(true);
    new QVBoxLayout(&window);
    window.layout()->addWidget(start);
    window.layout()->addWidget(field);
    window.layout()->addWidget(editor);
    window.show();
    QApplication::setActiveWindow(&window);
    later();
    // A field that adds on Return and keeps the keyboard: items typed with no pause at all.
    QStringList added;
    QObject::connect(field, &QLineEdit::returnPressed, [&] {
        added << field->text();
        field->clear();
    });
    field->setFocus();
    // The clock never moves in this loop, so three items with their Returns, and the Space inside
    // "call mom", all have to pass at one instant.
    for (const QString& item : {QStringLiteral("milk"), QStringLiteral("eggs"), QStringLiteral("call mom")}) {
        QTest::keyClicks(field, item);
        QTest::keyClick(field, Qt::Key_Return);
    }
    EXPECT_EQ(added, (QStringList{QStringLiteral("milk"), QStringLiteral("eggs"), QStringLiteral("call mom")}));
    // A press that puts the keyboard into the editor: a second Return or Space at once is the
    // opener's key, not text; what is typed there passes at once, and then Space and Return are text.
    QObject::connect(start, &QPushButton::clicked, [&] { editor->setFocus(); });
    start->setFocus();
    later();
    traced.clear();
    QTest::keyClick(start, Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), editor);
    clock().advance(0.1);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Space);
    EXPECT_EQ(editor->toPlainText(), QString());
    // Two lines, one for Return and one for Space: the first held key does not use up the hold.
    EXPECT_EQ(traced.filter(QStringLiteral("key-held ")).size(), 2) << traced.join(QLatin1Char('\n')).toStdString();
    // The h ends the hold 0.1 s after the landing, far short of 0.5 s, so the Space and Return
    // that follow go in as text.
    QTest::keyClicks(editor, QStringLiteral("hello"));
    QTest::keyClick(editor, Qt::Key_Space);
    QTest::keyClicks(editor, QStringLiteral("world"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Checks the Return without a line break in the result: entered, it is what Backspace removes;
    // held, Backspace would take the d and leave "hello worl".
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("hello world"));
    // Typed at once after the opener's press, with no pause: every letter kept.
    editor->clear();
    start->setFocus();
    later();
    QTest::keyClick(start, Qt::Key_Space);
    ASSERT_EQ(QApplication::focusWidget(), editor);
    QTest::keyClicks(editor, QStringLiteral("x y"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("x y"));
}

// Two ways a quick press is rightly taken: the user moved the keyboard themselves, or it never
// left the control. The last loop then shows the opposite case, a landing made by the app, and
// three ways for the user to end its hold.
TEST_F(PressMomentWatch, AMoveByTheUserEndsTheHoldAndAControlThatKeptTheKeyboardTakesItsPress) {
    later();
    QWidget window;
    // The order in which these controls are made and laid out matters: Tab must go from first to
    // second, and Tab and Down from landing to after.
    auto* first = new QCheckBox(QStringLiteral("first"), &window);
    auto* second = new QCheckBox(QStringLiteral("second"), &window);
    auto* opener = new QPushButton(QStringLiteral("open"), &window);
    auto* landing = new QPushButton(QStringLiteral("landing"), &window);
    auto* after = new QPushButton(QStringLiteral("after"), &window);
    new QVBoxLayout(&window);
    for (QWidget* w : std::initializer_list<QWidget*>{first, second, opener, landing, after})
        window.layout()->addWidget(w);
    int landed = 0, afters = 0;
    QObject::connect(opener, &QPushButton::clicked, [&] { landing->setFocus(); });
    QObject::connect(landing, &QPushButton::clicked, [&] { ++landed; });
    QObject::connect(after, &QPushButton::clicked, [&] { ++afters; });
    window.show();
    QApplication::setActiveWindow(&window);
    // Space, Tab, Space 150 ms apart: both boxes ticked.
    first->setFocus();
    later();
    QTest::keyClick(first, Qt::Key_Space);
    clock().advance(0.15);
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), second);
    clock().advance(0.15);
    QTest::keyClick(second, Qt::Key_Space);
    EXPECT_TRUE(first->isChecked());
    EXPECT_TRUE(second->isChecked());
    // Space twice on a box that kept the keyboard: ticked and unticked, as pressed.
    clock().advance(0.15);
    QTest::keyClick(second, Qt::Key_Space);
    EXPECT_FALSE(second->isChecked());
    // Where the app put the keyboard, Return waits; a Tab, an arrow or a click ends the wait.
    for (const char* move : {"Tab", "Down", "click"}) {
        SCOPED_TRACE(move);
        landed = afters = 0;
        opener->setFocus();
        later();
        QTest::keyClick(opener, Qt::Key_Return);
        ASSERT_EQ(QApplication::focusWidget(), landing);
        clock().advance(0.1);
        QTest::keyClick(landing, Qt::Key_Return);
        EXPECT_EQ(landed, 0) << "the opener's second press took";
        if (QLatin1String(move) == QLatin1String("click")) {
            QTest::mouseClick(after, Qt::LeftButton);
            EXPECT_EQ(afters, 1);
            landing->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(landing, Qt::Key_Return);
            EXPECT_EQ(landed, 1);
            continue;
        }
        QTest::keyClick(landing, QLatin1String(move) == QLatin1String("Tab") ? Qt::Key_Tab : Qt::Key_Down);
        ASSERT_EQ(QApplication::focusWidget(), after);
        clock().advance(0.05);
        // 0.15 s after the landing and still inside its 0.5 s, so only the user's move can explain
        // the press being taken.
        QTest::keyClick(after, Qt::Key_Return);
        EXPECT_EQ(afters, 1);
    }
}

// A link hands the user to the web browser, which takes the keyboard in answer: a pair of presses
// opens one page, and a press once the moment has passed opens it again.
TEST_F(PressMomentWatch, ALinkPressedTwiceOpensOnePage) {
    // In this window nothing takes the keyboard from the link, and a check box would then accept a
    // quick second press, as the test above shows. The link has to hold it all the same, which the
    // counts 1, 1 and 2 at 0, 0.15 and 0.65 s show for each key.
    QWidget window;
    auto* link = new KeyboardLinkLabel(QStringLiteral("<a href=\"https://example.org/\">page</a>"), &window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(link);
    int opened = 0;
    QObject::connect(link, &QLabel::linkActivated, [&] { ++opened; });
    window.show();
    QApplication::setActiveWindow(&window);
    link->setFocus(Qt::OtherFocusReason);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        later();
        opened = 0;
        QTest::keyClick(link, key);
        EXPECT_EQ(opened, 1);
        clock().advance(0.15);
        QTest::keyClick(link, key);
        EXPECT_EQ(opened, 1) << "the second press of a pair opened the page again";
        clock().advance(0.5);
        QTest::keyClick(link, key);
        EXPECT_EQ(opened, 2) << "a press after the moment opens the page";
    }
}

// Key events as the display server sends a held key: its repeats, and a shortcut override before
// each press.
void sendKey(QWidget* to, Qt::Key key, bool repeat, quint64 time, QEvent::Type type = QEvent::KeyPress) {
    const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    if (type == QEvent::KeyPress) {
        // Carries the same time and repeat flag as the press it announces, so both read as one key
        // stroke. Releases have no such forerunner.
        QKeyEvent override(QEvent::ShortcutOverride, key, Qt::NoModifier, text, repeat);
        override.setTimestamp(time);
        QApplication::sendEvent(to, &override); // (no shortcut here: the press follows)
    }
    QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
    event.setTimestamp(time);
    QApplication::sendEvent(to, &event);
}

// Holds Return and Space far beyond the 0.5 s moment, so the clock alone would let the repeats
// through; they must stay part of the first press. The tile first opens a note, where a leak would
// show as text, then a sending picker, where it would show as a send.
TEST_F(PressMomentWatch, AHeldKeyIsOnePressHoweverLongItIsHeld) {
    later();
    QWidget window;
    auto* tile = new QPushButton(QStringLiteral("tile"), &window);
    auto* note = new QPlainTextEdit(&window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(tile);
    window.layout()->addWidget(note);
    std::unique_ptr<QDialog> picker;
    int opened = 0, sent = 0;
    window.show();
    QApplication::setActiveWindow(&window);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        // A tile that opens a note with the keyboard in it: Return or Space held types nothing.
        QObject::disconnect(tile, &QPushButton::clicked, nullptr, nullptr);
        QObject::connect(tile, &QPushButton::clicked, [&] {
            ++opened;
            note->setFocus();
        });
        note->clear();
        opened = 0;
        QApplication::setActiveWindow(&window);
        tile->setFocus();
        later();
        quint64 time = 10000;
        sendKey(tile, key, false, time);
        // 40 steps of 33 ms make 1.32 s. Each step sends a release and a press with the same time,
        // both marked as repeats, to whatever has the focus at that step, because the tile's
        // answer moves it.
        for (int i = 0; i < 40; ++i) {
            clock().advance(0.033);
            time += 33;
            QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : tile;
            sendKey(to, key, true, time, QEvent::KeyRelease);
            sendKey(to, key, true, time);
        }
        // (Space presses a button on its release.)
        sendKey(QApplication::focusWidget() ? QApplication::focusWidget() : tile, key, false, time + 20, QEvent::KeyRelease);
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(note->toPlainText(), QString()) << "a held key typed into what it opened";
        // A Space held in the note itself types on.
        later();
        // The keyboard is in the note already, so this is plain typing: one press and three
        // repeats give the four spaces expected below.
        sendKey(note, Qt::Key_Space, false, time += 500);
        for (int i = 0; i < 3; ++i)
            sendKey(note, Qt::Key_Space, true, time += 33);
        sendKey(note, Qt::Key_Space, false, time += 20, QEvent::KeyRelease);
        EXPECT_EQ(note->toPlainText(), QStringLiteral("    "));

        // A tile that opens a picker that sends: held, it sends nothing, however long.
        QObject::disconnect(tile, &QPushButton::clicked, nullptr, nullptr);
        QObject::connect(tile, &QPushButton::clicked, [&] {
            picker = std::make_unique<QDialog>();
            // Set before show(), so the window already counts as firm when it appears.
            picker->setProperty(DestructiveActionGuard::firmWindow, true);
            auto* send = new QPushButton(QStringLiteral("send"), picker.get());
            send->setDefault(true);
            new QVBoxLayout(picker.get());
            picker->layout()->addWidget(send);
            QObject::connect(send, &QPushButton::clicked, [&] { ++sent; });
            picker->show();
            QApplication::setActiveWindow(picker.get());
            send->setFocus();
        });
        sent = 0;
        tile->setFocus();
        later();
        sendKey(tile, key, false, time += 1000);
        for (int i = 0; i < 45; ++i) {
            clock().advance(0.033);
            time += 33;
            QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : tile;
            sendKey(to, key, true, time, QEvent::KeyRelease);
            sendKey(to, key, true, time);
        }
        // Ends the key by a release without the repeat mark. For Space this is the release that
        // clicks the tile, so the picker opens only here.
        sendKey(QApplication::focusWidget() ? QApplication::focusWidget() : tile, key, false, time + 20, QEvent::KeyRelease);
        ASSERT_TRUE(picker);
        EXPECT_EQ(sent, 0) << "a held key sent through the picker it opened";
        picker.reset();
    }
}

// A removal in a list: the keyboard lands on the row after. A Space seconds later, with the
// display server's later time, presses that row (its override event carries that time too).
TEST_F(PressMomentWatch, AShortcutOverrideCarriesItsOwnTimeSoAPressLongAfterARemovalActs) {
    later();
    QWidget window;
    auto* remove = new QPushButton(QStringLiteral("remove"), &window);
    auto* next = new QCheckBox(QStringLiteral("next"), &window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(remove);
    window.layout()->addWidget(next);
    int removed = 0;
    // Connected through the guard and not by QObject::connect, so the press counts as a removal.
    // The handler only counts: moving the focus on to next is not its work, and the assertion
    // below checks that it happened.
    DestructiveActionGuard::connect(remove, [&] { ++removed; });
    window.show();
    QApplication::setActiveWindow(&window);
    remove->setFocus();
    later();
    sendKey(remove, Qt::Key_Return, false, 50000);
    sendKey(QApplication::focusWidget(), Qt::Key_Return, false, 50080, QEvent::KeyRelease);
    ASSERT_EQ(removed, 1);
    ASSERT_EQ(QApplication::focusWidget(), next);
    // The guard's own moment after a removal runs on the process's clock.
    QTest::qWait(DestructiveActionGuard::momentMs + 50);
    // Two clocks had to pass: the wait above ran in real time, with 50 ms to spare, and this moves
    // the fake one that the press rule reads.
    later();
    // 3 s after the first press by server time. The override sent ahead of it bears 53000 as well,
    // so neither event looks like a part of the removal's press.
    sendKey(next, Qt::Key_Space, false, 53000);
    sendKey(next, Qt::Key_Space, false, 53080, QEvent::KeyRelease);
    EXPECT_TRUE(next->isChecked()) << "the first Space seconds after a removal was held";
}

// One key event reaches two widgets here: the check box ignores Return, Qt passes it to the
// dialog, and the dialog presses ok. The watch sees the same press twice and must answer for it
// once.
TEST_F(PressMomentWatch, AKeyHandedOnToTheDialogIsThePressItselfAndTheRuleIsOffUnlessTurnedOn) {
    later();
    // A control that takes no Return hands it to its dialog, which presses its default button:
    // still the first press, not a second one.
    QDialog dialog;
    auto* other = new QCheckBox(QStringLiteral("other"), &dialog);
    auto* ok = new QPushButton(QStringLiteral("ok"), &dialog);
    ok->setDefault(true);
    new QVBoxLayout(&dialog);
    dialog.layout()->addWidget(other);
    dialog.layout()->addWidget(ok);
    int oks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++oks; });
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    later();
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Return);
    EXPECT_EQ(oks, 1) << "the key handed on to the dialog was held as a second press";

    DestructiveActionGuard::setPressRule(false);
    QTest::keyClick(other, Qt::Key_Return);
    EXPECT_EQ(oks, 2);
}

} // namespace
} // namespace brevold
