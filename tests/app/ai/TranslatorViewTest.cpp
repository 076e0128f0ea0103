/*
 * Runs the whole translator view, once on the real Apertium engine and otherwise on a fake whose
 * statuses and replies the tests set. Each test stores a language pair, shows the view and waits
 * for the panel's readiness, which must be ready before text typed in the editor and sent with
 * Ctrl+Return can complete. The later tests then measure drawn pixels, so the window's appearance,
 * focus and the state of the request have to be settled before they look.
 */
#include "app/ai/Announcer.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/ai/ShelfTranslatorView.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"
#include "Screenshot.h"
#include "tests/support/EventWait.h"
#include "tests/support/ShelfContrast.h"
#include "app/shelf/ShelfAppearance.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdlib>

using namespace brevold;
using namespace brevold::test;

namespace {

// The real Apertium engine: English to Spanish translates, English to Korean (a stored choice,
// which stays) is unsupported.
TEST(TranslatorViewTest, TranslatesWithApertiumAndReportsUnsupportedPairs) {
    Defaults defaults{QString()};
    // Stored before the view exists, so the view opens on this pair rather than changing to it.
    ShelfLanguageLabs::storePair(defaults, {QStringLiteral("en"), QStringLiteral("ko")});
    auto engine = std::make_shared<ApertiumTranslationEngine>();
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    int connectionsOpened = 0;
    // Declared after the preferences, pasteboard and announcer it is given, so it is destroyed
    // before them.
    ShelfTranslatorView view([&] { ++connectionsOpened; }, defaults, engine, pasteboard, announcer);
    view.resize(490, 320);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.panel().readiness() == ShelfTranslationReadiness::unsupported; }));
    shootAIView(view, QStringLiteral("translator-unsupported"));

    // The view is not told of the new pair: it notices the stored change and checks readiness
    // again.
    ShelfLanguageLabs::storePair(defaults, {QStringLiteral("en"), QStringLiteral("es")});
    ASSERT_TRUE(waitUntil([&] { return view.panel().readiness() == ShelfTranslationReadiness::ready; }));
    QTest::keyClicks(view.editor(), QStringLiteral("The house is big."));
    QTest::keyClick(view.editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return view.panel().request().completion().has_value(); }));
    // Looks for one word rather than a whole sentence, so the test does not hang on the exact
    // wording of the installed language data.
    EXPECT_TRUE(view.panel().request().completion()->outcome.text.contains(QStringLiteral("casa")));
    EXPECT_TRUE(announcer.texts.contains(QStringLiteral("번역이 완료되었습니다.")));
    shootAIView(view, QStringLiteral("translator-ready"));
}

// The language pickers and the buttons read on the shelf in every appearance it draws in, the
// disabled ones (nothing to copy yet) included.
TEST(TranslatorViewTest, ToolkitWidgetsReadOnTheShelfInEveryAppearance) {
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                             ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua}) {
        SCOPED_TRACE(int(appearance));
        // Each round builds its own preferences, engine and window, so no state carries over from
        // one appearance to the next.
        Defaults defaults{QString()};
        auto engine = std::make_shared<FakeTranslationEngine>();
        engine->setStatus(QStringLiteral("en"), QStringLiteral("es"), LanguagePairStatus::installed);
        ShelfLanguageLabs::storePair(defaults, {QStringLiteral("en"), QStringLiteral("es")});
        FakePasteboard pasteboard;
        RecordingAnnouncer announcer;
        QWidget shelf;
        // Set before the view is created, so the view is built inside a shelf that already has its
        // appearance.
        setShelfAppearance(&shelf, appearance);
        // The shelf is the parent and deletes the view. It is declared after the objects the view
        // is given, so both go before those do.
        auto* view = new ShelfTranslatorView([] {}, defaults, engine, pasteboard, announcer, &shelf);
        view->resize(490, 320);
        shelf.resize(490, 320);
        shelf.show();
        ASSERT_TRUE(waitUntil([&] { return view->panel().readiness() == ShelfTranslationReadiness::ready; }));
        EXPECT_GE(test::expectToolkitContrast(&shelf, appearance, "translator"), 3);
        shootAIView(*view, QStringLiteral("translator-appearance-%1").arg(int(appearance)));
    }
}

// The keyboard ring of the copy symbol and of the swap of languages, on each surface the shelf
// draws in each appearance: it stands out from the surface at 3:1 at least, measured on the ring's
// own pixels, and keeps off the symbol.
TEST(TranslatorViewTest, TheSymbolButtonsRingsStandOutFromTheShelf) {
    // The rules the app installs on itself, its focus ring among them.
    KeyboardGuide::install();
    // The names are those the buttons give to accessibility, and the search below finds them by
    // the same text; a renamed button fails the test as not found.
    for (const QString& control : {QStringLiteral("결과 복사"), QStringLiteral("언어 바꾸기")})
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                             ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua}) {
        for (const QColor& surface : shelfSurfaces(appearance)) {
            SCOPED_TRACE(control.toStdString() + " in " + std::to_string(int(appearance)) + " on " + surface.name().toStdString());
            Defaults defaults{QString()};
            auto engine = std::make_shared<FakeTranslationEngine>();
            engine->setStatus(QStringLiteral("en"), QStringLiteral("es"), LanguagePairStatus::installed);
            ShelfLanguageLabs::storePair(defaults, {QStringLiteral("en"), QStringLiteral("es")});
            FakePasteboard pasteboard;
            RecordingAnnouncer announcer;
            QWidget shelf;
            setShelfAppearance(&shelf, appearance);
            // Changes the window colour alone and leaves the rest of the appearance's palette as
            // it is. The background fill then makes the shelf paint that colour, which is what the
            // ring has to stand out from.
            QPalette palette = shelf.palette();
            palette.setColor(QPalette::Window, surface);
            shelf.setPalette(palette);
            shelf.setAutoFillBackground(true);
            auto* view = new ShelfTranslatorView([] {}, defaults, engine, pasteboard, announcer, &shelf);
            view->resize(490, 320);
            shelf.resize(490, 320);
            shelf.show();
            // A widget has keyboard focus only in the active window, so without this wait there
            // might be no ring to measure.
            shelf.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
            ASSERT_TRUE(waitUntil([&] { return view->panel().readiness() == ShelfTranslationReadiness::ready; }));
            // A finished translation gives the copy button something to copy before it is
            // measured.
            QTest::keyClicks(view->editor(), QStringLiteral("The house is big."));
            QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
            ASSERT_TRUE(waitUntil([&] { return view->panel().request().completion().has_value(); }));
            QAbstractButton* copy = nullptr;
            for (auto* button : view->findChildren<QAbstractButton*>())
                if (button->accessibleName() == control) copy = button;
            ASSERT_TRUE(copy && copy->isVisible());

            // Takes the focus off the editor first, so that the button's ring is not measured
            // beside the editor's own focus.
            view->editor()->clearFocus();
            const DrawnRing ring = measureFocusRing(shelf, *copy, 4);
            // The least count is the button's outline one pixel thick: a button of 24 by 24 needs
            // 2 × (24 + 24) = 96 ring pixels, so a few stray marks or a broken ring fall short.
            EXPECT_GE(ring.pixels, 2 * (copy->width() + copy->height())) << "no ring round the symbol";
            EXPECT_GE(ring.contrast, 3.0);
            EXPECT_EQ(ring.overPicture, 0) << "the ring runs through the symbol";
            // The colour's name reads like "#1e1e1e"; mid(1) drops the "#" to keep it out of the
            // file name.
            shootAIView(shelf, QStringLiteral("translator-%1-ring-%2-%3")
                                   .arg(control == QStringLiteral("결과 복사") ? QStringLiteral("copy") : QStringLiteral("swap"))
                                   .arg(int(appearance))
                                   .arg(surface.name().mid(1)));
        }
    }
}

// The busy indicator is an open ring: its middle and corners show the panel behind it, not a
// filled square.
TEST(TranslatorViewTest, BusyIndicatorIsARingNotASquare) {
    Defaults defaults{QString()};
    auto sharedEngine = std::make_shared<FakeTranslationEngine>();
    FakeTranslationEngine& engine = *sharedEngine;
    engine.setStatus(QStringLiteral("en"), QStringLiteral("es"), LanguagePairStatus::installed);
    // Atomic because the test sets it while the translator, on another thread, keeps reading it.
    std::atomic<bool> release{false};
    // Holds the request open until the test lets go, so the busy state lasts as long as the
    // picture and the measuring need. It then returns the text unchanged.
    engine.translator = [&](const QString& text, const QString&, const QString&) -> std::variant<QString, TranslationError> {
        while (!release) QThread::yieldCurrentThread();
        return text;
    };
    ShelfLanguageLabs::storePair(defaults, {QStringLiteral("en"), QStringLiteral("es")});
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    ShelfTranslatorView view([] {}, defaults, sharedEngine, pasteboard, announcer);
    view.resize(490, 320);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.panel().readiness() == ShelfTranslationReadiness::ready; }));
    QTest::keyClicks(view.editor(), QStringLiteral("The house is big."));
    QTest::keyClick(view.editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return view.busyIndicator()->isVisible(); }));
    shootAIView(view, QStringLiteral("translator-busy"));

    // The pixels below are addressed by widget coordinates, which match the image at a device
    // pixel ratio of 1.
    const QImage whole = view.grab().toImage();
    const QRect box(view.busyIndicator()->mapTo(&view, QPoint(0, 0)), view.busyIndicator()->size());
    const QColor behind = whole.pixelColor(box.right() + 3, box.center().y()); // the gap before the next control
    // Adds up the differences of the three channels. Two greys 7 steps apart differ by 21 and
    // count as the same; 8 steps apart give 24 and do not.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
    };
    EXPECT_TRUE(near(whole.pixelColor(box.center()), behind)) << "the middle is open";
    EXPECT_TRUE(near(whole.pixelColor(box.topLeft()), behind)) << "the corners are open";
    EXPECT_TRUE(near(whole.pixelColor(box.bottomRight()), behind));
    // Counts the pixels of the box that differ from the background. For a box of 16 by 16 the
    // count must lie above 16 and below 128: a blank box falls under the first bound, and a filled
    // square, with 256, breaks the second.
    int drawn = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) drawn += near(whole.pixelColor(x, y), behind) ? 0 : 1;
    EXPECT_GT(drawn, box.width()) << "the ring is drawn";
    EXPECT_LT(drawn, box.width() * box.height() / 2);
    // Released only after all the measuring, since the indicator goes away when the request
    // completes.
    release = true;
    ASSERT_TRUE(waitUntil([&] { return view.panel().request().completion().has_value(); }));
    EXPECT_FALSE(view.busyIndicator()->isVisible());
}

} // namespace
