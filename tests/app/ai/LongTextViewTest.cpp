#include "app/ai/ShelfLongTextView.h"
#include "Screenshot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

using namespace brevold;
using namespace brevold::test;

namespace {

class LongTextViewTest : public ::testing::Test {
protected:
    LongTextViewTest() {
        QFont font = view.font();
        font.setPixelSize(14);
        view.setFont(font);
        view.setTextMargins(QMarginsF(0, 3, 10, 3));
        view.resize(400, 160);
        view.show();
        QApplication::processEvents();
    }
    static QString lines(int count) {
        QString text;
        for (int i = 1; i <= count; ++i) text += QStringLiteral("Line %1 of a long answer.\n").arg(i);
        return text;
    }
    // The height of one line as a QTextLayout lays it out.
    double lineHeight() const {
        QTextLayout layout(QStringLiteral("x"), view.font());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1000);
        layout.endLayout();
        return line.height();
    }

    ShelfLongTextView view;
};

TEST_F(LongTextViewTest, AHugeAnswerIsLaidOutOnlyWhereItIsSeen) {
    // About 1 MiB in 300,000 lines.
    QString text;
    for (int i = 0; i < 300000; ++i) text += QString::number(i % 1000) + QLatin1Char('\n');
    view.setText(text);
    QApplication::processEvents();
    EXPECT_LE(view.laidOutParagraphs(), 20u) << "only the lines on screen";
    // The panel asks how tall the answer is up to its own limit: the answer stops there.
    const double height = view.heightUpTo(view.viewport()->width(), 160);
    EXPECT_GT(height, 160);
    EXPECT_LT(height, 160 + 2 * lineHeight());
    // The end is reachable and drawn: the last line is on screen after End.
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    EXPECT_LE(view.laidOutParagraphs(), 40u);
    view.selectAll();
    EXPECT_EQ(view.selectedText().size(), text.size());
    shootAIView(view, QStringLiteral("long-text-end"));
}

TEST_F(LongTextViewTest, HeightsAreExactForShortTextsAndVeryLongLines) {
    // The text's margins (3 above and below) and the room of the keyboard's ring round the viewport.
    constexpr double kMargins = 3 + 3 + 4 + 4;
    struct Case {
        const char* name;
        QString text;
        int expectedLines; // -1: more than fit in one line, at least two
    };
    const QString longLine = QStringLiteral("word ").repeated(3000); // sliced for layout
    const Case cases[] = {
        {"one line", QStringLiteral("HTTP moves web pages."), 1},
        {"three lines", QStringLiteral("a\nb\nc"), 3},
        {"a trailing newline adds an empty line", QStringLiteral("a\n"), 2},
        {"empty", QString(), 0},
        {"one very long line", longLine, -1},
    };
    for (const Case& c : cases) {
        view.setText(c.text);
        const double height = view.heightUpTo(view.viewport()->width(), 1e9);
        if (c.expectedLines >= 0)
            EXPECT_NEAR(height, kMargins + c.expectedLines * lineHeight(), 0.5) << c.name;
        else
            EXPECT_GT(height, kMargins + 100 * lineHeight()) << c.name; // wraps: 15,000 characters at 400 px
    }
    // A narrower width gives a taller text without disturbing the view's own measurements.
    view.setText(longLine.left(400));
    const double wide = view.heightUpTo(view.viewport()->width(), 1e9);
    EXPECT_GT(view.heightUpTo(200, 1e9), wide);
    EXPECT_DOUBLE_EQ(view.heightUpTo(view.viewport()->width(), 1e9), wide);
}

TEST_F(LongTextViewTest, MouseSelectionAndCopyTakeTheTextAcrossLines) {
    view.setText(QStringLiteral("first line\nsecond line\nthird line"));
    QApplication::processEvents();
    const double h = lineHeight();
    // From the start of the first line to the middle of the second.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(1, int(3 + h / 2)));
    QTest::mouseMove(view.viewport(), QPoint(300, int(3 + h * 1.5)));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(300, int(3 + h * 1.5)));
    EXPECT_EQ(view.selectedText(), QStringLiteral("first line\nsecond line"));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first line\nsecond line"));
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selectedText(), view.text());
    // A message that is no answer cannot be selected.
    view.setSelectable(false);
    EXPECT_TRUE(view.selectedText().isEmpty());
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(1, 5));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(200, 5));
    EXPECT_TRUE(view.selectedText().isEmpty());
    // A new text starts with nothing selected.
    view.setSelectable(true);
    view.selectAll();
    view.setText(QStringLiteral("other"));
    EXPECT_TRUE(view.selectedText().isEmpty());
}

} // namespace
