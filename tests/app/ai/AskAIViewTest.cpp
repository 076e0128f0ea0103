#include "app/ai/Announcer.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/ai/ShelfAskAIView.h"
#include "app/ai/ShelfLanguageInput.h"
#include "app/shelf/NotchShelfView.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfDisplayOptionsNotice.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/clock/TimeoutScheduler.h"
#include "platform/defaults/Defaults.h"
#include "Screenshot.h"
#include "tests/support/EventWait.h"
#include "tests/support/ShelfContrast.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using namespace brevold;
using namespace brevold::test;

namespace {

struct PendingAnswer {
    std::function<void(ShelfAskAIService::AnswerResult)> done;
    ShelfAskAITask task;
};

class AskAIViewTest : public ::testing::Test {
protected:
    AskAIViewTest() {
        defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("ollama"));
        defaults.setValue(ShelfAskAIPreferences::ollamaModelKey, QStringLiteral("llama3.2"));
    }
    // A window of its own, or a child of `host` (as in the shelf's panel).
    std::unique_ptr<ShelfAskAIView> makeView(QWidget* host = nullptr) {
        auto view = std::make_unique<ShelfAskAIView>(
            ShelfAskAIView::Host{[] {}, [this](double h) { heights.push_back(h); }, [](bool) {}},
            ShelfAskAIPanel::Services{&defaults, &OnDeviceModel::standard(), &scheduler,
                                      [this](const ShelfAskAIService::Prompt&, const ShelfAskAIConnection&, QObject*,
                                             std::function<void(ShelfAskAIService::AnswerResult)> done) {
                                          answers.push_back({std::move(done), ShelfAskAITask()});
                                          return answers.back().task;
                                      },
                                      &pasteboard},
            announcer);
        if (host) {
            view->setParent(host);
            host->show();
        }
        view->resize(460, 147);
        view->show();
        QApplication::processEvents();
        return view;
    }
    void resizeToReport(QWidget& view) {
        if (!heights.empty()) view.resize(460, int(heights.back()));
        QApplication::processEvents();
    }

    Defaults defaults{QString()};
    ManualTimeoutScheduler scheduler;
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    std::vector<PendingAnswer> answers;
    std::vector<double> heights;
};

TEST_F(AskAIViewTest, AsksWithCommandReturnAndShowsTheAnswer) {
    auto view = makeView();
    // The Korean placeholder's line is drawn by the CJK fallback, 24 high here against the Latin
    // font's 19: the empty editor asks 42 (93 with a Latin line).
    EXPECT_EQ(heights.front(), 94);
    shootAIView(*view, QStringLiteral("askai-idle"));
    QTest::keyClicks(view->editor(), QStringLiteral("What is HTTP?"));
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(heights.back(), 127);
    resizeToReport(*view);
    shootAIView(*view, QStringLiteral("askai-answering"));
    EXPECT_TRUE(announcer.texts.contains(QStringLiteral("답변 생성 중")));
    answers[0].done(QStringLiteral("HTTP is the protocol web browsers and servers use to exchange pages, images and other "
                                   "data. A client sends a request naming a resource; the server answers with a status "
                                   "and a body."));
    QApplication::processEvents();
    resizeToReport(*view);
    EXPECT_GT(heights.back(), 93 + 12 + 39);
    shootAIView(*view, QStringLiteral("askai-answer"));
    QTest::keyClick(view->editor(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(pasteboard.contents.startsWith(QStringLiteral("HTTP is")));
    EXPECT_EQ(announcer.texts.back(), QStringLiteral("복사됨"));
}

TEST_F(AskAIViewTest, LongAnswerScrollsAndSaysSo) {
    auto view = makeView();
    QTest::keyClicks(view->editor(), QStringLiteral("Tell me everything."));
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(answers.size(), 1u);
    QString answer;
    for (int i = 1; i <= 30; ++i) answer += QStringLiteral("Line %1 of a long answer.\n").arg(i);
    answers[0].done(answer);
    QApplication::processEvents();
    EXPECT_EQ(heights.back(), 93 + 12 + 160);
    resizeToReport(*view);
    QApplication::processEvents();
    QAbstractScrollArea* scroll = nullptr;
    for (auto* candidate : view->findChildren<QAbstractScrollArea*>()) {
        if (candidate->accessibleName() == QStringLiteral("답변")) scroll = candidate;
    }
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->accessibleDescription(), QStringLiteral("아래로 스크롤하여 계속 읽습니다."));
    // The answer's last 13 points fade out while more lies below, and stop fading at the end.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(scroll->viewport()->graphicsEffect());
    ASSERT_TRUE(fade);
    EXPECT_TRUE(fade->isEnabled());
    const QBrush mask = fade->opacityMask();
    ASSERT_TRUE(mask.gradient());
    const auto* gradient = static_cast<const QLinearGradient*>(mask.gradient());
    EXPECT_DOUBLE_EQ(gradient->finalStop().y() - gradient->start().y(), 13);
    EXPECT_DOUBLE_EQ(gradient->finalStop().y(), scroll->viewport()->height());
    shootAIView(*view, QStringLiteral("askai-long-answer"));

    // On screen: the answer keeps its full strength down to its last 13 points, which fade out.
    // The same view drawn without the fade is the measure.
    QApplication::processEvents();
    const QImage faded = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    fade->setEnabled(false);
    const QImage plain = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    fade->setEnabled(true);
    const QRect area(scroll->viewport()->mapTo(view.get(), QPoint()), scroll->viewport()->size());
    ASSERT_GT(area.height(), 40);
    const int fadeTop = area.bottom() + 1 - 13;
    int differingAbove = 0;
    int differingBelow = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (faded.pixel(x, y) != plain.pixel(x, y))
                ++(y < fadeTop ? differingAbove : differingBelow);
        }
    }
    EXPECT_EQ(differingAbove, 0) << "the answer is dimmed above its last 13 points";
    EXPECT_GT(differingBelow, 0) << "the answer's last 13 points do not fade";
    // The text itself is drawn in the answer's colour: the pixel that stands out most from the
    // background in the upper part is that colour, not a dimmer one.
    const QColor background = faded.pixelColor(area.right() - 2, area.top() + 1);
    const QColor text = compositedOver(scroll->palette().color(QPalette::WindowText), background);
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    };
    QColor strongest = background;
    for (int y = area.top(); y < fadeTop; ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (const QColor c = faded.pixelColor(x, y); distance(c, background) > distance(strongest, background))
                strongest = c;
    EXPECT_LE(distance(strongest, text), 16) << "text drawn " << strongest.name().toStdString() << ", its colour is "
                                             << text.name().toStdString();
    // Near its bottom edge the faded answer is all but the background.
    for (int x = area.left(); x <= area.right(); ++x)
        EXPECT_LE(distance(faded.pixelColor(x, area.bottom()), background), 24) << "at x " << x;

    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_FALSE(fade->isEnabled());
}

// The answer is set in 14 points with 5 points between its lines, between wrapped lines and the
// lines of the text alike: at scale 1 its lines stand the font's height plus 5 pixels apart on
// screen, and the height the panel asks for counts that spacing.
TEST_F(AskAIViewTest, TheAnswersLinesStandTheFontsHeightPlusFiveApart) {
    auto view = makeView();
    QTest::keyClicks(view->editor(), QStringLiteral("Why?"));
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(answers.size(), 1u);
    answers[0].done(QStringLiteral("H\nH"));
    QApplication::processEvents();
    const double twoLines = heights.back();
    QAbstractScrollArea* scroll = nullptr;
    for (auto* candidate : view->findChildren<QAbstractScrollArea*>())
        if (candidate->accessibleName() == QStringLiteral("답변")) scroll = candidate;
    ASSERT_TRUE(scroll);
    QTextLayout probe(QStringLiteral("H"), scroll->font());
    probe.beginLayout();
    QTextLine probeLine = probe.createLine();
    probeLine.setLineWidth(1000);
    probe.endLayout();
    const double fontHeight = probeLine.height();
    EXPECT_EQ(scroll->font().pixelSize(), 14);

    // A new question with an answer of four lines: two of the text, the second wrapping once more.
    view->editor()->selectAll();
    QTest::keyClicks(view->editor(), QStringLiteral("And why not?"));
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(answers.size(), 2u);
    const QString word = QStringLiteral("H ");
    QString wrapped;
    while (QFontMetricsF(scroll->font()).horizontalAdvance(wrapped) < 700) wrapped += word;
    answers[1].done(QStringLiteral("H\nH\n") + wrapped);
    QApplication::processEvents();
    resizeToReport(*view);
    shootAIView(*view, QStringLiteral("askai-line-spacing"));
    const double fourLines = heights.back();
    EXPECT_NEAR(fourLines - twoLines, 2 * (fontHeight + 5), 1) << "the preferred height leaves out the spacing";

    // The tops of the lines' capitals on screen.
    const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect area(scroll->viewport()->mapTo(view.get(), QPoint()), scroll->viewport()->size());
    const QColor background = image.pixelColor(area.right() - 1, area.top() + 1);
    const auto ink = [&](int y) {
        for (int x = area.left(); x < area.left() + 40 && x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) > 120)
                return true;
        }
        return false;
    };
    std::vector<int> tops;
    for (int y = area.top(); y <= area.bottom(); ++y)
        if (ink(y) && (y == area.top() || !ink(y - 1))) tops.push_back(y);
    ASSERT_GE(tops.size(), 4u) << "the answer's lines are not all on screen";
    for (size_t i = 1; i < 4; ++i)
        EXPECT_NEAR(tops[i] - tops[i - 1], fontHeight + 5, 1) << "between lines " << i << " and " << i + 1;
}

// The answer's keyboard ring on each surface the shelf draws in each appearance: 3:1 at least
// against the surface, measured on its own pixels, clear of the answer's first letter and of the
// lines scrolled to its edges, and whole while the answer's end fades.
TEST_F(AskAIViewTest, TheAnswersRingStandsOutAndKeepsOffTheText) {
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                             ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua}) {
        for (const QColor& surface : shelfSurfaces(appearance)) {
            for (const bool scrolled : {false, true}) {
                SCOPED_TRACE(std::to_string(int(appearance)) + " on " + surface.name().toStdString() +
                             (scrolled ? ", scrolled" : ", at the top"));
                answers.clear();
                heights.clear();
                QWidget shelf;
                setShelfAppearance(&shelf, appearance);
                QPalette palette = shelf.palette();
                palette.setColor(QPalette::Window, surface);
                shelf.setPalette(palette);
                shelf.setAutoFillBackground(true);
                shelf.resize(460, 300);
                auto view = makeView(&shelf);
                shelf.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
                QTest::keyClicks(view->editor(), QStringLiteral("Tell me everything."));
                QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
                ASSERT_EQ(answers.size(), 1u);
                QString answer;
                for (int i = 1; i <= 30; ++i) answer += QStringLiteral("Line %1 of a long answer.\n").arg(i);
                answers[0].done(answer);
                QApplication::processEvents();
                resizeToReport(*view);
                QAbstractScrollArea* scroll = nullptr;
                for (auto* candidate : view->findChildren<QAbstractScrollArea*>())
                    if (candidate->accessibleName() == QStringLiteral("답변")) scroll = candidate;
                ASSERT_TRUE(scroll);
                // Half a line down: lines stand cut at both edges.
                if (scrolled) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2 + 7);
                view->editor()->clearFocus();
                const DrawnRing ring = measureFocusRing(shelf, *scroll, 2);
                EXPECT_GE(ring.pixels, 2 * (scroll->width() + scroll->height())) << "no ring round the answer";
                EXPECT_GE(ring.contrast, 3.0);
                EXPECT_EQ(ring.overPicture, 0) << "the ring runs through the answer's text";
                shootAIView(shelf, QStringLiteral("askai-answer-ring-%1-%2%3")
                                       .arg(int(appearance))
                                       .arg(surface.name().mid(1), scrolled ? QStringLiteral("-scrolled") : QString()));
                view.reset();
            }
        }
    }
}

// A solid pill ("번역", "질문 보내기") carries its ring within its fill, where it stands out from the
// fill as its label does, on the light and the dark shelf.
TEST_F(AskAIViewTest, ThePillsRingStandsOutFromItsFill) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget shelf;
        QPalette palette = shelf.palette();
        palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(246, 246, 246));
        palette.setColor(QPalette::WindowText, dark ? QColor(Qt::white) : QColor(Qt::black));
        shelf.setPalette(palette);
        shelf.setAutoFillBackground(true);
        shelf.resize(200, 60);
        QPushButton before(QStringLiteral("before"), &shelf);
        auto* pill = new ShelfAskAIButton(QStringLiteral("번역"), true, &shelf);
        pill->setGeometry(100, 15, pill->sizeHint().width(), 30);
        shelf.show();
        shelf.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
        before.setFocus(Qt::OtherFocusReason);
        const DrawnRing ring = measureFocusRing(shelf, *pill, 2);
        EXPECT_GE(ring.pixels, pill->height()) << "no ring";
        EXPECT_GE(ring.contrast, 3.0);
    }
}

// The desktop's reduce-motion and increased-contrast settings: a still hourglass instead of the
// spinner, a 2-point focused underline, a stronger unfocused one and a full-strength shortcut hint.
TEST_F(AskAIViewTest, FollowsTheDesktopsMotionAndContrastSettings) {
    struct Case {
        bool reduceMotion;
        bool increaseContrast;
        double unfocusedUnderline;
        int focusedUnderlineHeight;
        double hintOpacity;
    };
    const Case cases[] = {{false, false, 0.17, 1, 0.69}, {true, true, 0.48, 2, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reduceMotion);
        NotchShelfView::setDefaultDisplayOptionsSource(
            [c] { return ShelfDisplayOptions{c.reduceMotion, c.increaseContrast, false}; });
        answers.clear();
        auto view = makeView();
        auto* send = [&]() -> ShelfAskAIButton* {
            for (auto* button : view->findChildren<ShelfAskAIButton*>())
                if (button->text() == QStringLiteral("보내기")) return button;
            return nullptr;
        }();
        ASSERT_TRUE(send);
        EXPECT_DOUBLE_EQ(send->trailingHintOpacity(), c.hintOpacity);
        QWidget* underline = nullptr;
        for (auto* child : view->findChildren<QWidget*>())
            if (child->autoFillBackground() && child->maximumHeight() <= 2 && child->width() > 100) underline = child;
        ASSERT_TRUE(underline);
        view->editor()->setFocus();
        QTest::keyClicks(view->editor(), QStringLiteral("Why?"));
        EXPECT_EQ(underline->height(), c.focusedUnderlineHeight);
        send->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(underline->maximumHeight(), 1);
        EXPECT_NEAR(underline->palette().color(QPalette::Window).alphaF(), c.unfocusedUnderline, 0.01);

        view->editor()->setFocus();
        QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(answers.size(), 1u);
        QApplication::processEvents();
        auto* spinner = view->findChild<QWidget*>(QStringLiteral("askai-spinner"));
        auto* hourglass = view->findChild<QWidget*>(QStringLiteral("askai-hourglass"));
        ASSERT_TRUE(spinner && hourglass);
        EXPECT_EQ(spinner->isVisible(), !c.reduceMotion);
        EXPECT_EQ(hourglass->isVisible(), c.reduceMotion);
        shootAIView(*view, c.reduceMotion ? QStringLiteral("askai-answering-reduced") : QStringLiteral("askai-answering-motion"));
    }
    NotchShelfView::setDefaultDisplayOptionsSource(nullptr);
}

// The panel at the height it asks for: the question editor keeps its whole height, with the
// placeholder inside it and the underline below it, in every state that shows it.
TEST_F(AskAIViewTest, TheQuestionEditorKeepsItsHeightInEveryState) {
    struct Case {
        const char* name;
        QString draft;
        bool ask;
    };
    const Case cases[] = {
        {"empty", QString(), false},
        {"typing", QStringLiteral("The first line\nand the second"), false},
        {"answering", QStringLiteral("What is HTTP?"), true},
        {"over the limit", QString(3001, QLatin1Char('x')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heights.clear();
        answers.clear();
        // Inside the shelf's panel the view is a child, given the height it asked for (a window
        // would keep its layout's minimum size instead).
        QWidget panel;
        panel.resize(460, 400);
        std::unique_ptr<ShelfAskAIView> view = makeView(&panel);
        panel.activateWindow();
        view->editor()->setFocus();
        view->editor()->setPlainText(c.draft);
        if (c.ask) {
            QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
            ASSERT_EQ(answers.size(), 1u);
        }
        QApplication::processEvents();
        ASSERT_FALSE(heights.empty());
        view->setGeometry(0, 0, 460, int(heights.back()));
        QApplication::processEvents();
        ASSERT_EQ(view->height(), int(heights.back()));
        shootAIView(*view, QStringLiteral("askai-editor-") + QString::fromLatin1(c.name).replace(' ', '-'));

        QPlainTextEdit* editor = view->editor();
        EXPECT_EQ(editor->height(), editor->maximumHeight()) << "the editor is not squeezed below its height";
        QWidget* underline = nullptr;
        for (QWidget* child : editor->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child != editor)
                underline = child;
        }
        ASSERT_TRUE(underline);
        EXPECT_GT(underline->geometry().top(), editor->geometry().bottom()) << "the underline runs below the text";
        EXPECT_LE(editor->parentWidget()->geometry().bottom(), view->height());
        // The question sits 7 inside the box at the top and the bottom, the document's margin included.
        const int padding = 7 - int(editor->document()->documentMargin());
        EXPECT_EQ(editor->parentWidget()->height(), editor->height() + 2 * padding + underline->height())
            << "the editor box holds the editor, its padding and the underline";
        // Given more than it asked for (while the panel moves), the editor stays at the top as it was.
        const QRect editorInView(editor->mapTo(view.get(), QPoint(0, 0)), editor->size());
        const QRect underlineInView(underline->mapTo(view.get(), QPoint(0, 0)), underline->size());
        view->setGeometry(0, 0, 460, int(heights.back()) + 60);
        QApplication::processEvents();
        EXPECT_EQ(QRect(editor->mapTo(view.get(), QPoint(0, 0)), editor->size()), editorInView);
        EXPECT_EQ(QRect(underline->mapTo(view.get(), QPoint(0, 0)), underline->size()), underlineInView);
        view->setGeometry(0, 0, 460, int(heights.back()));
        QApplication::processEvents();
        if (c.draft.isEmpty()) {
            QLabel* placeholder = editor->viewport()->findChild<QLabel*>();
            ASSERT_TRUE(placeholder);
            EXPECT_TRUE(placeholder->isVisible());
            EXPECT_LE(placeholder->geometry().bottom(), editor->viewport()->height()) << "the whole placeholder shows";
        }
    }
}

// The editor grows with the lines its question wraps to, as the editor wraps them: a long run
// without spaces breaks anywhere and counts every line it takes (up to three).
TEST_F(AskAIViewTest, TheQuestionIsMeasuredAsTheEditorWrapsIt) {
    auto view = makeView();
    auto heightFor = [&](const QString& draft) {
        view->editor()->setPlainText(draft);
        QApplication::processEvents();
        return heights.back();
    };
    const double oneLine = heightFor(QStringLiteral("x"));
    const double threeLines = heightFor(QStringLiteral("a\nb\nc"));
    EXPECT_EQ(oneLine, 93);
    EXPECT_GT(threeLines, oneLine);
    EXPECT_EQ(heightFor(QString(40, QLatin1Char('x'))), oneLine) << "a run that fits one line";
    EXPECT_EQ(heightFor(QString(400, QLatin1Char('x'))), threeLines) << "a run without spaces over several lines";
    EXPECT_EQ(heightFor(QStringLiteral("a\nb\nc\nd\ne")), threeLines) << "never more than three lines";
}

// Every line of a question up to three shows whole, however it is written: the editor is measured
// with the fonts that draw it (Hangul comes from the taller CJK fallback), and a run without
// spaces (a link, a line of Hangul) wraps at the edge instead of running out sideways.
TEST_F(AskAIViewTest, EveryLineOfAShortQuestionShows) {
    struct Case {
        const char* name;
        QString draft;
        const char* desktopFont = nullptr; // the desktop's default family, when not Qt's own
    };
    const Case cases[] = {
        {"nothing yet (the placeholder)", QString()},
        {"one English line", QStringLiteral("Why is the sky blue?")},
        {"one Korean line", QStringLiteral("하늘은 왜 파란색인가요?")},
        // A Korean desktop draws every text with the CJK font by default, whose lines are taller.
        {"nothing yet, Korean desktop", QString(), "Noto Sans CJK KR"},
        {"one English line, Korean desktop", QStringLiteral("Why is the sky blue?"), "Noto Sans CJK KR"},
        {"one Korean line, Korean desktop", QStringLiteral("하늘은 왜 파란색인가요?"), "Noto Sans CJK KR"},
        {"two English lines", QStringLiteral("Why is the sky blue?\nWhy are sunsets red?")},
        {"two Korean lines", QStringLiteral("하늘은 왜 파란색인가요?\n노을은 왜 붉은가요?")},
        {"Korean then English", QStringLiteral("하늘은 왜 파란색인가요?\nWhy are sunsets red?")},
        {"a long link", QStringLiteral("https://example.com/") + QString(120, QLatin1Char('a')) + QStringLiteral("/index.html")},
        {"200 Hangul syllables", QString(200, QChar(0xAC00))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heights.clear();
        QWidget panel;
        panel.resize(460, 400);
        if (c.desktopFont) panel.setFont(QFont(QString::fromLatin1(c.desktopFont)));
        std::unique_ptr<ShelfAskAIView> view = makeView(&panel);
        view->editor()->setPlainText(c.draft);
        QApplication::processEvents();
        ASSERT_FALSE(heights.empty());
        view->setGeometry(0, 0, 460, int(heights.back()));
        QApplication::processEvents();
        QPlainTextEdit* editor = view->editor();
        editor->verticalScrollBar()->setValue(0);
        QApplication::processEvents();
        shootAIView(*view, QStringLiteral("askai-question-") + QString::fromLatin1(c.name).replace(' ', '-'));
        EXPECT_EQ(editor->horizontalScrollBar()->maximum(), 0) << "nothing runs out sideways";
        EXPECT_FALSE(editor->horizontalScrollBar()->isVisible());
        // A run that wraps to more than three lines scrolls inside; up to three show whole.
        int laidOutLines = 0;
        for (QTextBlock block = editor->document()->firstBlock(); block.isValid(); block = block.next())
            laidOutLines += std::max(1, block.layout()->lineCount());
        if (laidOutLines <= 3) {
            EXPECT_EQ(editor->verticalScrollBar()->maximum(), 0) << laidOutLines << " lines, all on screen";
            EXPECT_FALSE(editor->verticalScrollBar()->isVisible());
        }
    }
}

// The answer area fits each answer: a one-line answer after a long one (or after any earlier
// answer of the panel) shows without a scroll bar, a "more below" chevron or a fade.
TEST_F(AskAIViewTest, EachAnswerFitsItsArea) {
    QString longAnswer;
    for (int i = 1; i <= 30; ++i) longAnswer += QStringLiteral("Line %1 of a long answer.\n").arg(i);
    const QString shortAnswer = QStringLiteral("Because of Rayleigh scattering.");
    struct Case {
        const char* name;
        QString first;
    };
    const Case cases[] = {{"after a long answer", longAnswer}, {"after a one-line answer", shortAnswer}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heights.clear();
        answers.clear();
        QWidget panel;
        panel.resize(460, 400);
        // The host sizes the view to each height it reports, as the shelf's panel does.
        auto view = makeView(&panel);
        // The shelf's panel moves to a new height over several frames.
        auto follow = [&] {
            for (int i = 0; i < 3; ++i) {
                QApplication::processEvents();
                if (heights.empty() || view->height() == int(heights.back()))
                    continue;
                const int from = view->height(), to = int(heights.back());
                for (int step = 1; step <= 6; ++step) {
                    view->setGeometry(0, 0, 460, from + (to - from) * step / 6);
                    QApplication::processEvents();
                }
            }
            QApplication::processEvents();
        };
        QTest::keyClicks(view->editor(), QStringLiteral("Why?"));
        QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(answers.size(), 1u);
        follow();
        answers[0].done(c.first);
        follow();
        // A new question, asked and answered in one line.
        auto* newQuestion = [&]() -> ShelfAskAIButton* {
            for (auto* button : view->findChildren<ShelfAskAIButton*>())
                if (button->accessibleName() == QStringLiteral("새 질문")) return button;
            return nullptr;
        }();
        ASSERT_TRUE(newQuestion);
        newQuestion->click();
        follow();
        QTest::keyClicks(view->editor(), QStringLiteral("And why is it red at sunset?"));
        QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(answers.size(), 2u);
        follow();
        answers[1].done(shortAnswer);
        follow();
        QAbstractScrollArea* scroll = nullptr;
        for (auto* candidate : view->findChildren<QAbstractScrollArea*>())
            if (candidate->accessibleName() == QStringLiteral("답변")) scroll = candidate;
        ASSERT_TRUE(scroll);
        shootAIView(*view, QStringLiteral("askai-second-answer-") + QString::fromLatin1(c.name).replace(' ', '-'));
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        EXPECT_TRUE(scroll->accessibleDescription().isEmpty());
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(scroll->viewport()->graphicsEffect());
        ASSERT_TRUE(fade);
        EXPECT_FALSE(fade->isEnabled());
        auto* more = scroll->findChild<QWidget*>(QStringLiteral("askai-answerMore"));
        ASSERT_TRUE(more);
        EXPECT_FALSE(more->isVisible()) << "no \"more below\" chevron";
    }
}

// A change of the desktop's settings while the panel is answering shows at once, with no change of
// the panel's own state.
TEST_F(AskAIViewTest, ASettingChangedWhileOpenShowsAtOnce) {
    ShelfDisplayOptions options;
    NotchShelfView::setDefaultDisplayOptionsSource([&options] { return options; });
    answers.clear();
    auto view = makeView();
    view->editor()->setFocus();
    QTest::keyClicks(view->editor(), QStringLiteral("Why?"));
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(answers.size(), 1u);
    QApplication::processEvents();
    auto* spinner = view->findChild<QWidget*>(QStringLiteral("askai-spinner"));
    auto* hourglass = view->findChild<QWidget*>(QStringLiteral("askai-hourglass"));
    ASSERT_TRUE(spinner && hourglass);
    auto* send = [&]() -> ShelfAskAIButton* {
        for (auto* button : view->findChildren<ShelfAskAIButton*>())
            if (button->text() == QStringLiteral("보내기")) return button;
        return nullptr;
    }();
    ASSERT_TRUE(send);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        options = ShelfDisplayOptions{on, on, false};
        ShelfDisplayOptionsNotice::shared().announce();
        EXPECT_EQ(spinner->isVisible(), !on);
        EXPECT_EQ(hourglass->isVisible(), on);
        EXPECT_DOUBLE_EQ(send->trailingHintOpacity(), on ? 1.0 : 0.69);
    }
    NotchShelfView::setDefaultDisplayOptionsSource(nullptr);
}

TEST_F(AskAIViewTest, ProblemAndComposition) {
    auto view = makeView();
    QTest::keyClicks(view->editor(), QStringLiteral("Why?"));
    // An input method composing: Ctrl+Return does nothing.
    QInputMethodEvent composing(QStringLiteral("ㅎ"), {});
    QApplication::sendEvent(view->editor(), &composing);
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(answers.empty());
    QInputMethodEvent commit;
    commit.setCommitString(QString());
    QApplication::sendEvent(view->editor(), &commit);
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(answers.size(), 1u);
    answers[0].done(ShelfAskAIFailure::of(ShelfAskAIProblem::unreachable));
    QApplication::processEvents();
    EXPECT_EQ(heights.back(), 154);
    resizeToReport(*view);
    shootAIView(*view, QStringLiteral("askai-problem"));
    EXPECT_TRUE(announcer.texts.contains(QStringLiteral("AI 서버에 연결할 수 없습니다. 서버 상태와 주소를 확인하세요.")));
}

TEST_F(AskAIViewTest, UnavailableOnDeviceModelAsksForSettings) {
    defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("apple"));
    auto view = makeView();
    EXPECT_EQ(heights.back(), 155);  // 154 with a Latin placeholder line
    resizeToReport(*view);
    shootAIView(*view, QStringLiteral("askai-unavailable"));
}

} // namespace
