#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/PressMoment.h"
#include "platform/clock/Clock.h"

#include "ShelfTestSupport.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace brevold {
namespace {

using Key = PressMoment::Key;

// The rule alone, on a clock moved by hand: which key is held how long after what.
TEST(PressMoment, HoldsTheKeysOfAMomentAfterAnActAndActivationKeysOfANewWindow) {
    int window = 0, other = 0;
    struct Case {
        const char* what;
        double actedAgo;      // < 0: no act
        std::uint32_t actedInput, input;
        double shownAgo;      // < 0: `window` not shown
        Key kind;
        bool held;
    };
    const Case cases[] = {
        {"a second Return 150 ms after an act", 0.15, 0, 0, -1, Key::activation, true},
        {"a typed key 150 ms after an act", 0.15, 0, 0, -1, Key::other, true},
        {"Tab or Escape right after an act", 0.0, 0, 0, -1, Key::passes, false},
        {"a Return after the moment", 0.5, 0, 0, -1, Key::activation, false},
        {"a Return the busy app takes late, 150 ms apart on the input clock", 0.9, 1000, 1150, -1, Key::activation,
         true},
        {"a Return 600 ms apart on the input clock, taken late", 0.9, 1000, 1600, -1, Key::activation, false},
        {"an input time from before the act", 0.9, 1000, 900, -1, Key::activation, false},
        {"a Return in a window just shown", -1, 0, 0, 0.2, Key::activation, true},
        {"a typed key in a window just shown", -1, 0, 0, 0.2, Key::other, false},
        {"a Return in a window shown a moment ago", -1, 0, 0, 0.5, Key::activation, false},
        {"nothing happened", -1, 0, 0, -1, Key::activation, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock(100);
        PressMoment moment(clock);
        if (c.actedAgo >= 0 && c.shownAgo >= 0)
            FAIL() << "one thing a case";
        if (c.actedAgo >= 0) {
            moment.acted(c.actedInput);
            clock.advance(c.actedAgo);
        }
        if (c.shownAgo >= 0) {
            moment.windowShown(&window);
            clock.advance(c.shownAgo);
        }
        EXPECT_EQ(moment.holds(c.kind, &window, c.input), c.held);
        // A window just shown holds the keys of no other window.
        if (c.actedAgo < 0) {
            EXPECT_FALSE(moment.holds(Key::activation, &other, c.input));
        }
    }
}

TEST(PressMoment, AWindowShownAgainStartsItsMomentAgainAndAGoneWindowHoldsNothing) {
    int window = 0;
    FakeClock clock(5);
    PressMoment moment(clock);
    moment.windowShown(&window);
    clock.advance(0.4);
    EXPECT_NEAR(moment.secondsUntilOpen(), 0.1, 1e-9);
    moment.windowShown(&window);
    clock.advance(0.4);
    EXPECT_TRUE(moment.holds(Key::activation, &window, 0));
    moment.windowGone(&window);
    EXPECT_FALSE(moment.holds(Key::activation, &window, 0));
    EXPECT_EQ(moment.secondsUntilOpen(), 0);
}

// The rule as the application's watch keeps it, with real controls and real key events.
class PressMomentWatch : public ::testing::Test {
protected:
    void SetUp() override {
        test::shelfTestApp();
        KeyboardGuide::install();
        DestructiveActionGuard::setClock(clock());
        DestructiveActionGuard::watchFirst();
        DestructiveActionGuard::setTrace([this](const QString& line) { traced << line; });
    }
    void TearDown() override {
        DestructiveActionGuard::setTrace({});
        DestructiveActionGuard::setPressRule(false);
    }
    static FakeClock& clock() {
        static FakeClock c(1000);
        return c;
    }
    // Past every moment.
    static void later() { clock().advance(1); }

    QStringList traced;
};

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
    QObject::connect(back, &QPushButton::clicked, [&] { ++backs; });
    QObject::connect(tile, &QPushButton::clicked, [&] { ++opened; });
    window.show();
    QApplication::setActiveWindow(&window);
    back->setFocus();
    later();
    traced.clear();
    QTest::keyClick(back, Qt::Key_Space);
    ASSERT_EQ(backs, 1);
    clock().advance(0.15);
    // Held back; no release follows.
    QTest::keyPress(back, Qt::Key_Space);
    ASSERT_EQ(traced.filter(QStringLiteral("key-held ")).size(), 1) << traced.join(QLatin1Char('\n')).toStdString();
    later();
    tile->setFocus();
    QTest::keyClick(tile, Qt::Key_Space);
    EXPECT_EQ(opened, 1) << "the release of the new press was taken for the lost one";
    EXPECT_EQ(backs, 1);
}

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

TEST_F(PressMomentWatch, TypedTextRunsOnButTextAfterAPressIsHeldAndTabAndEscapePass) {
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
    // Spaces and line breaks typed into text are text, not presses: nothing is held.
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("a b"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, QStringLiteral("c d"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("a b\nc d"));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("x y"));
    EXPECT_EQ(field->text(), QStringLiteral("x y"));
    // A press that moved the keyboard into the editor: what follows in the moment is not typed.
    QObject::connect(start, &QPushButton::clicked, [&] { editor->setFocus(); });
    start->setFocus();
    QTest::keyClick(start, Qt::Key_Space);
    ASSERT_EQ(QApplication::focusWidget(), editor);
    clock().advance(0.1);
    QTest::keyClicks(editor, QStringLiteral("zz"));
    QTest::keyClick(editor, Qt::Key_Space);
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("a b\nc d"));
    // Tab and the arrows still move the keyboard on.
    QTest::keyClick(editor, Qt::Key_Up);
    EXPECT_EQ(editor->textCursor().blockNumber(), 0);
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), editor);
    editor->setFocus();
    clock().advance(0.5);
    QTest::keyClicks(editor, QStringLiteral("!"));
    EXPECT_EQ(editor->toPlainText().count(QLatin1Char('!')), 1);
    // Return in a one-line field acts (it submits): the key after it in the moment is held.
    int submitted = 0;
    QObject::connect(field, &QLineEdit::returnPressed, [&] { ++submitted; });
    field->setFocus();
    later();
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(submitted, 1);
}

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
