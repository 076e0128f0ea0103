/*
 * Drives a real ShelfPrompter window and checks how it moves between editing and reading a script,
 * what it saves and where the keyboard goes. The tests hand the view a store and a FakeClock: they
 * move the clock, then call the scroller's advance() to turn the elapsed time into travel. The
 * scroller is there while a script is being read, so start is pressed before it is used. Edits
 * flow from the editor into the store under scriptKey, where the tests read them back. Windows are
 * shown and waited for before focus is checked.
 */
#include "app/ai/ShelfLanguageInput.h"
#include <QPlainTextEdit>
#include "app/tools/ShelfPrompter.h"
#include "app/shelf/KeyboardGuide.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"
#include "ToolsWidgetTestSupport.h"

#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

using namespace brevold;

namespace {

// Sixty lines cannot fit in a view 206 points high, so this script leaves room to scroll. The
// numbers make the lines differ, so a screenshot shows how far the text has moved.
QString longScript() {
    QStringList lines;
    for (int i = 1; i <= 60; ++i)
        lines << QStringLiteral("%1. 안녕하세요, 오늘의 발표를 시작하겠습니다.").arg(i);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// One session in a fixed order: each block starts from the state the one before it left, so moving
// a block changes what the later checks see.
TEST(PrompterView, ReadsScrollsOnFramesAndGoesBackToEditing) {
    Defaults store{QString()};
    FakeClock clock(10);
    QList<bool> told;
    ShelfPrompter view(store, [&](bool reading) { told << reading; }, clock);
    view.resize(412, 206);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.editor()->hasFocus()) << "an empty script takes the keyboard";
    EXPECT_FALSE(view.startButton()->isEnabled());

    QTest::keyClicks(view.editor(), QStringLiteral("   "));
    EXPECT_FALSE(view.startButton()->isEnabled());
    // The store and the model get different texts on purpose. The view is already built, and the
    // last check of this test finds the model's text, with its extra closing line, in the editor.
    store.setValue(ShelfPrompterModel::scriptKey, longScript());
    view.model().setScript(longScript() + QStringLiteral("\n끝"));
    view.startButton()->click();
    ASSERT_NE(view.scroller(), nullptr);
    EXPECT_EQ(told, QList<bool>{true});
    EXPECT_EQ(view.speedLabel()->text(), QStringLiteral("32 pt/s"));
    EXPECT_EQ(view.speedSlider()->minimum(), 12);
    EXPECT_EQ(view.speedSlider()->maximum(), 84);
    EXPECT_EQ(view.playButton()->accessibleName(), QStringLiteral("일시 정지"));
    ASSERT_TRUE(test::waitUntil([&] { return view.scroller()->isTicking(); }));

    // Frames move the script by speed × elapsed time.
    for (int i = 0; i < 60; ++i) {
        // The clock moves before the frame is run, because the frame covers the time that has
        // passed since the one before. In the other order the last step of the clock would not be
        // counted.
        clock.advance(1.0 / 60);
        view.scroller()->advance();
    }
    // 60 frames of 1/60 s make one second, and 32 pt/s for one second is 32 points. The margin of
    // 1 is there because a scroll bar holds whole numbers while the travel per frame, about 0.53
    // points, is a fraction.
    EXPECT_NEAR(view.scroller()->verticalScrollBar()->value(), 32, 1);
    test::saveShot(view, QStringLiteral("prompter-reading"));

    // Pause keeps the place; restart while paused jumps to the top and stays paused.
    view.playButton()->click();
    EXPECT_FALSE(view.scroller()->isTicking());
    EXPECT_EQ(view.playButton()->accessibleName(), QStringLiteral("재생"));
    view.restartButton()->click();
    EXPECT_EQ(view.scroller()->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(view.model().playing());

    // 47 falls between two stops: counting from 12 in steps of 2 gives 46 and 48, and 48 is taken.
    // The store and the label must both carry the adjusted value.
    view.speedSlider()->setValue(47);
    EXPECT_EQ(store.doubleValue(ShelfPrompterModel::speedKey), 48.0) << "the slider moves in steps of 2";
    EXPECT_EQ(view.speedLabel()->text(), QStringLiteral("48 pt/s"));

    // Hidden: no frames; shown again: they resume.
    view.playButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return view.scroller()->isTicking(); }));
    view.hide();
    EXPECT_FALSE(view.model().playing()) << "taken off screen stops playing";
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Showing the view again does not resume the script: hiding it ended playing, and that state
    // outlasts the hide.
    EXPECT_FALSE(view.scroller()->isTicking());

    view.editButton()->click();
    // Going back to editing leaves no scroller, so a pointer kept from the reading must not be
    // used after this click.
    EXPECT_EQ(view.scroller(), nullptr);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The list also proves that pausing, restarting and hiding reported nothing to the host.
    EXPECT_EQ(told, (QList<bool>{true, false}));
    EXPECT_EQ(view.focusWidget(), view.editor());
    EXPECT_EQ(view.editor()->toPlainText(), longScript() + QStringLiteral("\n끝"));
}

// What the prompter tells the shelf that hosts it: the keyboard goes into an empty script only; a
// stored one leaves it on "읽기 시작", a stop that shows and is in the Tab cycle, where typing
// changes nothing.
TEST(PrompterView, TellsItsHostThatOnlyAnEmptyScriptTakesTheKeyboard) {
    // Three kinds of script: empty, readable, and blank but not empty. The last one is neither a
    // reason to take the keyboard nor something to read.
    for (const QString& script : {QString(), QStringLiteral("old script"), QStringLiteral(" ")}) {
        SCOPED_TRACE(script.toStdString());
        Defaults store{QString()};
        store.setValue(ShelfPrompterModel::scriptKey, script);
        FakeClock clock(10);
        ShelfPrompter view(store, [](bool) {}, clock);
        QWidget* initial = view.initialFocus();
        const bool startable = view.model().canStartReading();
        // An empty script expects the editor and one that can be read the start button; otherwise
        // the view itself is the target. The casts give the branches of the conditional one common
        // pointer type.
        QWidget* expected = script.isEmpty() ? static_cast<QWidget*>(view.editor())
                            : startable      ? static_cast<QWidget*>(view.startButton())
                                             : static_cast<QWidget*>(&view);
        EXPECT_EQ(initial, expected);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_EQ(view.editor()->hasFocus(), script.isEmpty());
        if (initial != &view) {
            EXPECT_TRUE(initial->hasFocus());
            EXPECT_TRUE(initial->isVisible());
            EXPECT_TRUE(initial->focusPolicy() & Qt::TabFocus) << "the stop is one Tab reaches";
        }
        // The keys go to whatever really has the focus, not to a widget picked by the test. With
        // "old script" that is the start button, which Space presses, and the stored text must
        // survive that too.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xy"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        if (!script.isEmpty()) {
            EXPECT_EQ(store.stringValue(ShelfPrompterModel::scriptKey).value_or(QString()), script);
        }
    }
}

// Two words leave nothing to scroll, so the first frame already reaches the end. Playing then
// stops by itself, while the view stays in reading mode with the play button offered again.
TEST(PrompterView, ShortScriptEndsOnTheFirstFrame) {
    Defaults store{QString()};
    store.setValue(ShelfPrompterModel::scriptKey, QStringLiteral("짧은 대본"));
    FakeClock clock(1);
    // The callback is left empty, so the press on start below must work without a host listening.
    ShelfPrompter view(store, {}, clock);
    view.resize(412, 206);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(view.editor()->hasFocus()) << "a stored script does not take the keyboard";
    view.startButton()->click();
    clock.advance(0.016);
    view.scroller()->advance();
    EXPECT_FALSE(view.model().playing());
    EXPECT_TRUE(view.model().reading());
    EXPECT_FALSE(view.scroller()->isTicking());
    EXPECT_EQ(view.playButton()->accessibleName(), QStringLiteral("재생"));
}

TEST(PrompterView, ScrollBarOnScreenFollowsTheScript) {
    // The scroll bar skips repaints that would not change it; whatever the script's travel, the
    // window must show the handle where a fresh drawing puts it.
    Defaults store{QString()};
    store.setValue(ShelfPrompterModel::scriptKey, longScript());
    FakeClock clock(1);
    ShelfPrompter view(store, {}, clock);
    view.resize(412, 206);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.startButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return view.scroller()->isTicking(); }));
    QScrollBar* bar = view.scroller()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // Copies the bar's rectangle from the window as it stands on screen. The position is mapped to
    // the view because grabWindow() counts from the window's corner.
    const auto onScreen = [&] {
        const QPoint at = bar->mapTo(&view, QPoint(0, 0));
        return view.screen()->grabWindow(view.winId(), at.x(), at.y(), bar->width(), bar->height()).toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // Paints the bar afresh into a picture of its own, so a skipped repaint cannot affect it. Both
    // pictures get the same pixel format, as images of different formats do not compare equal.
    const auto drawn = [&] { return bar->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    for (const double seconds : {0.016, 0.05, 0.1, 0.1, 0.1}) { // a point, then bigger steps
        clock.advance(seconds);
        view.scroller()->advance();
        // Painting happens in the event loop after the value changes, so the two pictures may
        // differ for a moment. Only a difference that lasts fails the test.
        ASSERT_TRUE(test::waitUntil([&] { return onScreen() == drawn(); }));
    }
    // By hand, far down.
    bar->setValue(bar->maximum() / 2);
    ASSERT_TRUE(test::waitUntil([&] { return onScreen() == drawn(); }));
}

// The script keeps every character as stored when it is edited (no-break spaces above all, which
// a text document reads back as spaces).
TEST(PrompterView, EditsKeepEveryOtherCharacterExactly) {
    const QString stored = QString::fromUtf8("keep\u00a0this\r\n\tline e\u0301 \U0001F600");
    Defaults store{QString()};
    store.setValue(ShelfPrompterModel::scriptKey, stored);
    FakeClock clock(10);
    ShelfPrompter view(store, [](bool) {}, clock);
    view.resize(412, 206);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(view.editor(), QStringLiteral("."));
    EXPECT_EQ(store.stringValue(ShelfPrompterModel::scriptKey), stored + QStringLiteral("."));
    view.editor()->moveCursor(QTextCursor::Start);
    QTest::keyClick(view.editor(), Qt::Key_Delete);
    // Delete at the start takes the "k" and nothing else: "keep" becomes "eep", and the no-break
    // space, CR/LF, tab, combining accent and emoji behind it stay as stored.
    EXPECT_EQ(store.stringValue(ShelfPrompterModel::scriptKey), stored.mid(1) + QStringLiteral("."));
}

TEST(PrompterView, AScriptThatIsNotSavedStaysInTheEditorWithTheReason) {
    Defaults store{QString()};
    store.setValue(ShelfPrompterModel::scriptKey, QStringLiteral("before"));
    FakeClock clock(10);
    ShelfPrompter view(store, {}, clock);
    view.resize(412, 206);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.saveProblem()->isHidden());
    // 80 letters and a line break, 14000 times, make 1,134,000 characters, which is more than the
    // script may hold when saved.
    const QString pasted = QString(80, u'x').append(u'\n').repeated(14000);
    view.editor()->selectAll();
    view.editor()->insertPlainText(pasted);
    QTest::keyClicks(view.editor(), QStringLiteral("B"));
    EXPECT_EQ(view.editor()->toPlainText(), pasted + QStringLiteral("B")) << "what was typed stays";
    // A refused save leaves the earlier script whole; it is neither cut short nor cleared.
    EXPECT_EQ(store.stringValue(ShelfPrompterModel::scriptKey), QStringLiteral("before"));
    EXPECT_FALSE(view.saveProblem()->isHidden());
    EXPECT_EQ(view.saveProblem()->text(), QStringLiteral("대본이 너무 길어 저장하지 못했습니다. 대본을 줄이면 다시 저장됩니다."));
    // Reading shows the script as typed.
    QTest::mouseClick(view.startButton(), Qt::LeftButton);
    ASSERT_TRUE(view.scroller());
    // The store still holds "before", so this ending can only come from the text in the editor.
    EXPECT_TRUE(view.scroller()->toPlainText().endsWith(QStringLiteral("x\nB")));
}

// The host puts "뒤로" before the panel: a press on "읽기 시작" hides the button it pressed, and the
// keyboard stays in the panel, never on the control that closes it.
TEST(PrompterView, StartingToReadByKeyKeepsTheKeyboardInThePanel) {
    KeyboardGuide::install(); // the app's keys: Return presses a button
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
        Defaults store{QString()};
        store.setValue(ShelfPrompterModel::scriptKey, QStringLiteral("old script"));
        FakeClock clock(10);
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        auto* back = new QPushButton(QStringLiteral("뒤로"), &host);
        layout->addWidget(back);
        // The host owns the prompter through the parent pointer. The host is declared after the
        // store and the clock, so both outlive the view that was given them.
        auto* view = new ShelfPrompter(store, [](bool) {}, clock, &host);
        layout->addWidget(view);
        host.resize(412, 260);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        // Application-wide focus exists only in an active window, so the host is activated and the
        // focus waited for before the key is sent.
        host.activateWindow();
        view->startButton()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return view->startButton()->hasFocus(); }));
        QTest::keyClick(view->startButton(), key);
        ASSERT_NE(view->scroller(), nullptr) << "the press starts the reading";
        EXPECT_NE(QApplication::focusWidget(), back) << "the keyboard went to the button that closes the panel";
        EXPECT_EQ(QApplication::focusWidget(), view);
        EXPECT_EQ(store.stringValue(ShelfPrompterModel::scriptKey).value_or(QString()), QStringLiteral("old script"));
    }
}
