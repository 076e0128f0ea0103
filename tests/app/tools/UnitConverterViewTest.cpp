/*
 * Drives a ShelfUnitConverter through clicks and key presses and reads back its texts, accessible
 * names, focus order and drawn pixels. The view is handed a FakePasteboard and a
 * RecordingAnnouncer, so what it copies and says can be compared as plain strings. It is shown and
 * exposed before anything is checked, because focus and drawing depend on a real window. Where
 * colours matter, the view sits inside a plain QWidget that carries the shelf appearance, and the
 * picture is taken of that parent so the background behind the view is in it too.
 */
#include "app/ai/Announcer.h"
#include "app/ai/ShelfLanguageInput.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfToolPalette.h"
#include "app/tools/ShelfUnitConverter.h"
#include "platform/clipboard/Pasteboard.h"
#include "ToolsWidgetTestSupport.h"
#include "tests/support/ShelfContrast.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace brevold;

// One view is carried through the whole test, so the steps depend on their order: the copy works
// on the fresh result, the unreadable text then disables copying, and the change of family comes
// last.
TEST(UnitConverterView, FreshConversionCopyAndFamilies) {
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    ShelfUnitConverter view(pasteboard, announcer, QStringLiteral("ko_KR"));
    view.resize(350 - 24, 124 - 54);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // A fresh view converts 1 cm: 1 / 2.54 = 0.393700787…, which the label shortens to four
    // decimals while the tooltip keeps nine.
    EXPECT_EQ(view.result()->text(), QStringLiteral("0.3937"));
    EXPECT_EQ(view.sourcePicker()->currentText(), QStringLiteral("cm"));
    EXPECT_EQ(view.targetPicker()->currentText(), QStringLiteral("in"));
    EXPECT_EQ(view.result()->accessibleName(), QStringLiteral("변환 결과 0.3937 in"));
    EXPECT_EQ(view.result()->toolTip(), QStringLiteral("0.393700787"));
    test::saveShot(view, QStringLiteral("converter"));

    view.copyButton()->click();
    // The copied text takes the long form from the tooltip plus the unit, not the shortened label.
    EXPECT_EQ(pasteboard.contents, QStringLiteral("0.393700787 in"));
    EXPECT_EQ(announcer.texts, QStringList{QStringLiteral("0.393700787 in 복사됨")});
    EXPECT_EQ(view.copyButton()->accessibleName(), QStringLiteral("복사됨"));
    QTest::keyClick(view.field(), Qt::Key_0);
    EXPECT_EQ(view.copyButton()->accessibleName(), QStringLiteral("결과 복사")) << "a new value ends the copied mark";

    view.field()->clear();
    // The unit belongs to the picker, so a value with "cm" typed after it does not count as a
    // number. The result turns into a dash and copying is switched off, so no earlier result can
    // be copied by mistake.
    QTest::keyClicks(view.field(), QStringLiteral("1 cm"));
    EXPECT_EQ(view.result()->text(), QStringLiteral("—"));
    EXPECT_EQ(view.result()->accessibleName(), QStringLiteral("숫자를 입력하세요"));
    EXPECT_FALSE(view.copyButton()->isEnabled());

    // Index 1 is the temperature family. Choosing it must replace both units, since cm and in mean
    // nothing there.
    view.familyButtons().at(1)->click();
    EXPECT_EQ(view.sourcePicker()->currentText(), QStringLiteral("°C"));
    EXPECT_EQ(view.targetPicker()->currentText(), QStringLiteral("°F"));
    view.field()->clear();
    // -40 is where the two scales meet: -40 × 9 / 5 + 32 = -40. A conversion that forgot the
    // offset of 32 would give -72.
    QTest::keyClicks(view.field(), QStringLiteral("-40"));
    EXPECT_EQ(view.result()->text(), QStringLiteral("-40"));
}

// On the dark shelf the chosen family is a soft segment under light text, never a light pill with
// dark text; the others show no fill.
TEST(UnitConverterView, ChosenFamilyIsASoftSegmentOnTheDarkShelf) {
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    QWidget shelf;
    shelf.setAutoFillBackground(true);
    setShelfAppearance(&shelf, ShelfAppearance::darkAqua);
    // The shelf owns the view as its Qt parent and deletes it. It is declared after the pasteboard
    // and announcer, so both still exist when the view goes.
    auto* view = new ShelfUnitConverter(pasteboard, announcer, QStringLiteral("ko_KR"), &shelf);
    view->setGeometry(0, 0, 350 - 24, 124 - 54);
    applyShelfPalette(&shelf);
    shelf.resize(350 - 24, 124 - 54);
    shelf.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shelf));
    const QImage image = shelf.grab().toImage();
    // A corner pixel stands for the bare shelf. The assert stops the test here if the shelf is not
    // dark, as the comparisons below would then mean nothing.
    const QColor background = image.pixelColor(1, 1);
    ASSERT_LT(background.lightnessF(), 0.3);
    for (int i = 0; i < view->familyButtons().size(); ++i) {
        SCOPED_TRACE(i);
        QWidget* segment = view->familyButtons().at(i);
        // The segment's corner is mapped into the shelf's coordinates because the picture is of
        // the shelf, not of the view.
        const QRect place(segment->mapTo(&shelf, QPoint(0, 0)), segment->size());
        // The capsule's fill beside its text (the label is centred; its left 15 % is bare fill).
        const QColor fill = image.pixelColor(place.left() + place.width() / 8, place.center().y());
        // Text strokes are thin and smoothed at the edges, so one sample could miss them. The
        // lightest pixel along the middle row is taken instead.
        double lightest = 0;
        for (int x = place.left(); x <= place.right(); ++x)
            lightest = std::max<double>(lightest, image.pixelColor(x, place.center().y()).lightnessF());
        EXPECT_LT(fill.lightnessF(), 0.45) << qPrintable(fill.name());
        EXPECT_GT(lightest, 0.6) << "the label reads light on the dark segment";
        if (i == 0) {
            // Family 0 is the chosen one in a fresh view. With a background of 0.20 its fill must
            // lie above 0.25 and below 0.45, while the other segments must stay within 0.18 to
            // 0.22.
            EXPECT_GT(fill.lightnessF(), background.lightnessF() + 0.05) << "the chosen segment shows";
        } else {
            EXPECT_NEAR(fill.lightnessF(), background.lightnessF(), 0.02);
        }
    }
    test::saveShot(shelf, QStringLiteral("converter-dark-shelf"));
}

// Tab goes through the panel as it reads: the kinds of measure, the value, its unit, the result's
// unit and the copy button last, and on to the first kind again. Each stop carries a name.
TEST(UnitConverterView, TabFollowsThePanelTopToBottom) {
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    ShelfUnitConverter view(pasteboard, announcer, QStringLiteral("ko_KR"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // QApplication::focusWidget() is null without an active window, and the key presses below are
    // sent to whatever it returns.
    QApplication::setActiveWindow(&view);
    QList<QWidget*> expected;
    for (auto* family : view.familyButtons())
        expected << family;
    // The first kind is listed again at the end, so the comparison also proves that Tab wraps
    // around.
    expected << view.field() << view.sourcePicker() << view.targetPicker() << view.copyButton() << expected.first();
    view.field()->setFocus(Qt::OtherFocusReason);
    QList<QWidget*> stops;
    QStringList names;
    // Shift+Tab back to the first kind, then forward around the panel.
    for (int i = 0; i < 3 && QApplication::focusWidget() != expected.first(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), expected.first()) << "Shift+Tab from the value reaches the kinds";
    stops << QApplication::focusWidget();
    // One press fewer than the list is long, because the starting stop is already recorded; both
    // lists then have the same length.
    for (int i = 0; i < expected.size() - 1; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops << QApplication::focusWidget();
    }
    for (QWidget* stop : stops) {
        names << (stop ? stop->accessibleName() : QStringLiteral("(none)"));
        if (stop) {
            EXPECT_FALSE(stop->accessibleName().isEmpty()) << stop->metaObject()->className();
        }
    }
    // The lists hold pointers, which say little in a failure, so the accessible names are printed
    // in the order Tab reached them.
    EXPECT_EQ(stops, expected) << names.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(view.familyButtons().at(1)->accessibleName(), QStringLiteral("온도"));
}

// The converter's toolkit widgets (kinds, pickers, field, copy button) read in every appearance
// the shelf draws in, the disabled copy button included.
TEST(UnitConverterView, ToolkitWidgetsReadOnTheShelfInEveryAppearance) {
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                             ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua}) {
        SCOPED_TRACE(int(appearance));
        FakePasteboard pasteboard;
        RecordingAnnouncer announcer;
        QWidget shelf;
        setShelfAppearance(&shelf, appearance);
        auto* view = new ShelfUnitConverter(pasteboard, announcer, QStringLiteral("ko_KR"), &shelf);
        view->setGeometry(0, 0, 350 - 24, 124 - 54);
        shelf.resize(350 - 24, 124 - 54);
        shelf.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shelf));
        // An "x" is no number, which is the way to get the copy button disabled before the
        // contrast is measured.
        view->field()->clear();
        QTest::keyClicks(view->field(), QStringLiteral("x"));
        ASSERT_FALSE(view->copyButton()->isEnabled());
        EXPECT_GE(test::expectToolkitContrast(&shelf, appearance, "unit converter"), 6);
        // The appearance's number goes into the file name, so the four rounds do not overwrite
        // each other's picture.
        test::saveShot(shelf, QStringLiteral("converter-appearance-%1").arg(int(appearance)));
    }
}
