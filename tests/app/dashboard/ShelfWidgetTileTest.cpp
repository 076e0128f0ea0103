/*
 * Drives a shelf tile through its public calls and compares the labels, frames, fonts, borders and
 * accessibility texts that result, so the numbers here pin the tile's layout rules. A test sizes a
 * tile, hands it content through update() and reads the parts back; editing, drop-target and
 * palette calls change the same tile in between. Photo tests add a thumbnail loader over a
 * temporary folder and wait until the tile stops loading before they judge the picture. The tile's
 * own texts are expected in Korean unless a LanguageScope has swapped the process-wide defaults,
 * so such a scope must open before content is built.
 */
#include "DashboardTestSupport.h"

#include "app/dashboard/ShelfPhotoTileImage.h"
#include "app/dashboard/ShelfWidgetTile.h"
#include "app/dashboard/content/WidgetContentBuilder.h"
#include "app/dashboard/model/ShelfPhotoThumbnailLoader.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfKeyboardSurface.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSurface.h"
#include "app/shelf/ShelfTextFit.h"
#include "core/text/Localization.h"
#include "tests/support/EventWait.h"
#include "tests/support/ShelfContrast.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace brevold;
using Content = NotchShelfWidgetContent;

namespace {

// Registration happens while the namespace-scope variable is initialised, before any test runs.
// GoogleTest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new brevold::testing::KoreanDefaults);

// A missing subtitle stays nullopt rather than becoming an empty string; the other fields keep
// their defaults, so there is no date block and no symbol unless a test adds one.
Content content(const QString& title, std::optional<QString> subtitle = std::nullopt) {
    Content c;
    c.title = title;
    c.subtitle = std::move(subtitle);
    return c;
}

// The date is fixed text rather than today's date, so the tests that compare the weekday, the day
// and the spoken date do not depend on when or in which locale they run.
Content agendaContent() {
    Content c = content(QStringLiteral("Standup"), QStringLiteral("10:00"));
    c.calendarDate = Content::CalendarDate{QStringLiteral("WED"), QStringLiteral("1"), QStringLiteral("Wednesday, January 1")};
    return c;
}

// Geometry is relative to the parent widget, with y growing downwards from its top.
QRect frameOf(const QWidget* view) { return view->geometry(); }

// Both identifiers are new on each call, so two calls give two different photos even under the
// same name. The result of make() is dereferenced unchecked, so the name has to be one it accepts.
ShelfPhotoWidget photo(const QString& name = QStringLiteral("Beach.png")) {
    return *ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), name);
}

} // namespace

// A hand-written text and tooltip act as markers: they survive an update with equal content, which
// shows that the tile compared the content and left its views alone.
TEST(ShelfWidgetTile, EqualContentChangesNothing) {
    ShelfWidgetTile tile(NotchShelfWidget::tray);
    tile.resize(160, 62);
    tile.update(content(QStringLiteral("파일 3개")));
    tile.valueLabel()->setText(QStringLiteral("changed behind the tile's back"));
    tile.setToolTip(QStringLiteral("tip"));
    tile.update(content(QStringLiteral("파일 3개")));
    EXPECT_EQ(tile.valueLabel()->text(), "changed behind the tile's back");
    EXPECT_EQ(tile.toolTip(), "tip");
    // One changed character in the title is enough to rewrite the label, the tooltip and the
    // accessibility value. The tooltip puts the widget's caption before the value, the
    // accessibility value does not.
    tile.update(content(QStringLiteral("파일 4개")));
    EXPECT_EQ(tile.valueLabel()->text(), "파일 4개");
    EXPECT_EQ(tile.toolTip(), QStringLiteral("보관함 · 파일 4개"));
    EXPECT_EQ(tile.accessibilityValueText(), QStringLiteral("파일 4개"));
}

// Takes one tile from content without a date to content with one, since the views of the first
// state have to be hidden or refilled for the second.
TEST(ShelfWidgetTile, AgendaDateBlock) {
    ShelfWidgetTile tile(NotchShelfWidget::agenda);
    tile.resize(160, 62);
    tile.show();
    Content plain = content(QStringLiteral("오늘 일정 없음"));
    tile.update(plain);
    // isHidden() reads the widget's own flag, not whether its window is on screen, so later tests
    // can ask it of tiles that are not shown.
    EXPECT_FALSE(tile.symbolView()->isHidden());
    EXPECT_EQ(tile.captionLabel()->text(), "캘린더");
    EXPECT_TRUE(tile.calendarDayLabel()->isHidden());
    EXPECT_EQ(tile.valueLabel()->maximumLines(), 1);

    // A date swaps the symbol for the day number, puts the weekday where the widget's name stood
    // and lets the title run to two lines.
    tile.update(agendaContent());
    EXPECT_TRUE(tile.symbolView()->isHidden());
    EXPECT_EQ(tile.captionLabel()->text(), "WED");
    EXPECT_EQ(tile.calendarDayLabel()->text(), "1");
    EXPECT_FALSE(tile.calendarDayLabel()->isHidden());
    EXPECT_EQ(tile.valueLabel()->maximumLines(), 2);
    // Assistive technology gets the full date in place of the shortened weekday and bare day
    // number, followed by title and subtitle.
    EXPECT_EQ(tile.accessibilityValueText(), QStringLiteral("Wednesday, January 1 · Standup · 10:00"));
    // std::get throws if the label holds another alternative than a plain colour, so this checks
    // the kind of colour as well as its value.
    EXPECT_EQ(std::get<QColor>(tile.captionLabel()->textColor()), tile.calendarInk());
}

// The two widths lie on either side of a change in the date block's layout. In both, the text ends
// 10 short of the tile's right edge: 53 + 77 = 130 in a tile of 140, and 63 + 72 = 135 in one of
// 145.
TEST(ShelfWidgetTile, DateBlockNarrowAndWide) {
    struct Case {
        int width;
        QRect day, divider, subtitle;
        double dayPoints;
    };
    const Case cases[] = {
        {140, QRect(7, 20, 40, 35), QRect(48, 10, 1, 42), QRect(53, 9, 77, 14), 25},
        {145, QRect(9, 20, 42, 35), QRect(54, 10, 1, 42), QRect(63, 9, 72, 14), 28},
    };
    for (const Case& c : cases) {
        ShelfWidgetTile tile(NotchShelfWidget::agenda);
        tile.resize(c.width, 62);
        tile.update(agendaContent());
        tile.layoutTile();
        EXPECT_EQ(frameOf(tile.calendarDayLabel()), c.day) << c.width;
        EXPECT_EQ(frameOf(tile.calendarDivider()), c.divider) << c.width;
        EXPECT_EQ(frameOf(tile.subtitleLabel()), c.subtitle) << c.width;
        // The expected size goes through shelfFont() as well, so any conversion it makes from the
        // given points applies to both sides.
        EXPECT_EQ(tile.calendarDayLabel()->font().pointSizeF(), shelfFont(c.dayPoints).pointSizeF()) << c.width;
    }
}

// The subtitle decides how much room the note gets. Without one, the value takes two lines from y
// 26 to 61; with one, it shrinks to a single line ending at 45, exactly where the subtitle begins.
TEST(ShelfWidgetTile, QuickNoteLines) {
    ShelfWidgetTile tile(NotchShelfWidget::quickNote);
    tile.resize(160, 62);
    tile.update(content(QStringLiteral("A long note that wraps over two lines of the tile")));
    EXPECT_EQ(tile.valueLabel()->maximumLines(), 2);
    EXPECT_EQ(frameOf(tile.valueLabel()), QRect(10, 26, 140, 35));
    tile.update(content(QStringLiteral("A note"), QStringLiteral("3분 전")));
    EXPECT_EQ(tile.valueLabel()->maximumLines(), 1);
    EXPECT_EQ(frameOf(tile.valueLabel()), QRect(10, 26, 140, 19));
    EXPECT_EQ(frameOf(tile.subtitleLabel()), QRect(10, 45, 140, 15));
}

// A temperature or a time is short and gets 21 points, while a sentence in the same weather tile
// gets 14. In the weather tile, content that carries a symbol gets the large size and content
// without one the small size.
TEST(ShelfWidgetTile, LargeValueForTimeWidgetsAndWeatherWithSymbol) {
    ShelfWidgetTile weather(NotchShelfWidget::weather);
    weather.resize(160, 62);
    Content sunny = content(QStringLiteral("21°"));
    sunny.symbol = QStringLiteral("sun.max");
    weather.update(sunny);
    EXPECT_EQ(weather.valueLabel()->font().pointSizeF(), shelfFont(21).pointSizeF());
    EXPECT_EQ(frameOf(weather.valueLabel()), QRect(10, 22, 140, 25));
    EXPECT_EQ(weather.symbolView()->symbol(), "sun.max");
    // Without a symbol in the content, the tile has to fall back to the one that belongs to its
    // kind; keeping "sun.max" from the previous update would show stale weather.
    weather.update(content(QStringLiteral("날씨 위치 선택")));
    EXPECT_EQ(weather.valueLabel()->font().pointSizeF(), shelfFont(14).pointSizeF());
    EXPECT_EQ(weather.symbolView()->symbol(), NotchShelfWidget(NotchShelfWidget::weather).symbolName());

    ShelfWidgetTile clock(NotchShelfWidget::clock);
    clock.resize(130, 62);
    clock.update(content(QStringLiteral("10:15"), QStringLiteral("KST")));
    EXPECT_EQ(clock.valueLabel()->font().pointSizeF(), shelfFont(21).pointSizeF());
    EXPECT_EQ(frameOf(clock.subtitleLabel()), QRect(10, 46, 110, 14));

    const auto world = *ShelfWorldClock::make(QUuid::createUuid(), QStringLiteral("Asia/Seoul"));
    // Braces are needed here: with parentheses, the line would declare a function taking a
    // NotchShelfWidget named world instead of creating a tile.
    ShelfWidgetTile narrow{NotchShelfWidget(world)};
    narrow.resize(137, 62);
    narrow.update(content(QStringLiteral("10:15"), QStringLiteral("KST · UTC+09:00")));
    EXPECT_EQ(narrow.subtitleLabel()->font().pointSizeF(), shelfFont(10).pointSizeF());
    EXPECT_EQ(narrow.objectName(), NotchShelfWidget(world).id());
    // The step lies exactly between 137 and 138: one more point of width raises the subtitle from
    // 10 to 11 points.
    narrow.resize(138, 62);
    // Qt holds back the resize event of a widget that has not been shown, so the layout for the
    // new width is asked for directly.
    narrow.layoutTile();
    EXPECT_EQ(narrow.subtitleLabel()->font().pointSizeF(), shelfFont(11).pointSizeF());
}

// Walks the border through its three states: none at rest, 1 in the separator colour while
// editing, and 2 in the accent colour as a drop target. The tile is still being edited when it
// becomes the target, so the drop border has to win.
TEST(ShelfWidgetTile, EditStateAndDropTargetBorders) {
    ShelfWidgetTile tile(NotchShelfWidget::tray);
    tile.resize(160, 62);
    // The accent comes first because the drop border further down is compared with this very
    // colour.
    tile.applyTilePalette(QColor(10, 120, 250), false);
    EXPECT_EQ(tile.borderWidth(), 0);
    tile.setEditing(true);
    EXPECT_TRUE(tile.allowsReordering());
    EXPECT_EQ(tile.borderWidth(), 1);
    // Looked up for the tile's effective appearance, so the check holds whether the tile resolves
    // to light or dark.
    EXPECT_EQ(tile.borderColor(), shelfColors(effectiveShelfAppearance(&tile)).separator);
    EXPECT_EQ(tile.accessibilityRole(), ShelfControl::AccessibilityRole::menuButton);
    EXPECT_EQ(tile.accessibilityHelp(), QStringLiteral("타일을 끌거나 방향키로 이동합니다."));
    tile.setDropTarget(true);
    EXPECT_EQ(tile.borderWidth(), 2);
    EXPECT_EQ(tile.borderColor(), QColor(10, 120, 250));
    // Both states are undone before the border is read again, and the help text and reordering
    // must go with them.
    tile.setDropTarget(false);
    tile.setEditing(false);
    EXPECT_EQ(tile.borderWidth(), 0);
    EXPECT_FALSE(tile.allowsReordering());
    EXPECT_EQ(tile.accessibilityHelp(), QString());
}

// Compares the two inks with each other instead of with fixed shades: the dark variant has to be
// the lighter one, and the light variant has to lean towards red.
TEST(ShelfWidgetTile, CalendarInkFollowsTheDarkFlag) {
    ShelfWidgetTile tile(NotchShelfWidget::agenda);
    tile.applyTilePalette(Qt::blue, false);
    const QColor light = tile.calendarInk();
    tile.applyTilePalette(Qt::blue, true);
    const QColor dark = tile.calendarInk();
    EXPECT_LT(light.lightness(), dark.lightness());
    EXPECT_GT(light.red(), light.green());
}

// Gives each photo test its own empty folder and a loader that reads from it, so a picture exists
// only if the test has stored it.
class PhotoTileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() skips the test body, so the tests can use the loader without
        // checking it.
        ASSERT_TRUE(dir.isValid());
        loader = std::make_unique<ShelfPhotoThumbnailLoader>(ShelfPhotoLibrary(dir.path()));
    }
    // The file name must match what the library looks up: the asset identifier, not the widget's,
    // in upper case and without braces. A failed save is recorded as a failure but returns from
    // this helper alone, so the calling test runs on.
    void store(const ShelfPhotoWidget& p, QSize size = QSize(96, 72)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(dir.filePath(p.assetID().toString(QUuid::WithoutBraces).toUpper() + ".png")));
    }
    static bool waitUntil(const std::function<bool()>& done) { return test::waitUntil(done); }
    // Members are destroyed in reverse order, so the loader, whose end waits for its reads, goes
    // before the folder it reads from. Swapping the two would remove the folder under a running
    // read.
    QTemporaryDir dir;
    std::unique_ptr<ShelfPhotoThumbnailLoader> loader;
};

// Follows a photo through loading, display, editing, leaving view and return; the text given to
// update() is what the tile shows until the picture arrives.
TEST_F(PhotoTileTest, LoadedPhotoFillsTheTile) {
    const ShelfPhotoWidget p = photo();
    store(p);
    ShelfWidgetTile tile{NotchShelfWidget(p)};
    tile.resize(160, 62);
    tile.update(content(QStringLiteral("사진을 확인하는 중…")));
    EXPECT_EQ(tile.valueLabel()->text(), QStringLiteral("사진을 확인하는 중…"));
    tile.setPhotoVisible(true, *loader);
    // Loading is reported straight after the call, before any event is processed, so the wait
    // below cannot pass by looking too early.
    EXPECT_TRUE(tile.photoLoading());
    ASSERT_TRUE(waitUntil([&] { return !tile.photoLoading(); }));
    EXPECT_FALSE(tile.photoImage()->isHidden());
    EXPECT_EQ(tile.photoImage()->image().size(), QSize(96, 72));
    // The picture keeps 2 points clear on each side: 160 - 4 = 156 and 62 - 4 = 58.
    EXPECT_EQ(frameOf(tile.photoImage()), QRect(2, 2, 156, 58));
    EXPECT_TRUE(tile.captionLabel()->isHidden());
    EXPECT_TRUE(tile.valueLabel()->isHidden());

    // Editing shrinks the picture to a thumbnail at the left, ending at x 43, and brings back the
    // value label from x 49 with the photo's name instead of the loading text.
    tile.setEditing(true);
    tile.layoutTile();
    EXPECT_EQ(frameOf(tile.photoImage()), QRect(5, 5, 38, 52));
    EXPECT_FALSE(tile.valueLabel()->isHidden());
    EXPECT_EQ(tile.valueLabel()->text(), "Beach.png");
    EXPECT_EQ(frameOf(tile.valueLabel()), QRect(49, 22, 104, 36));

    // Out of sight: the request and the picture are dropped; back in sight it loads anew.
    tile.setPhotoVisible(false, *loader);
    EXPECT_FALSE(tile.requestedPhoto());
    EXPECT_TRUE(tile.photoImage()->isHidden());
    tile.setPhotoVisible(true, *loader);
    // The test ends with this load under way, so it also has the tile destroyed while an answer is
    // outstanding.
    EXPECT_TRUE(tile.photoLoading());
}

namespace {
// A window that shows the shelf's own keyboard rings, as the shelf panel does.
class PhotoRingShelf : public QWidget, public ShelfKeyboardSurface {
public:
    bool acceptsKeyboard() const override { return true; }
    bool keyboardFocusVisible() const override { return visible; }
    void setKeyboardFocusVisible(bool shown) override { visible = shown; }
    // Simply repeats what was last set, and starts as off so that no ring shows before it is asked
    // for.
    bool visible = false;
};
} // namespace

// The keyboard's ring on a photo tile lies on the tile's own fill on both sides: the picture stands
// back from it, two points or more of fill between them, so the ring never reads against whatever
// the picture holds beside it. Read along the tile's middle row at each scale.
TEST_F(PhotoTileTest, RingLiesOnTheTilesFillClearOfThePicture) {
    KeyboardGuide::install();
    const ShelfPhotoWidget p = photo();
    store(p);
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua})
        for (const int scale : {1, 2}) {
            SCOPED_TRACE("appearance " + std::to_string(int(appearance)) + ", scale " + std::to_string(scale));
            PhotoRingShelf shelf;
            setShelfAppearance(&shelf, appearance);
            shelf.setAutoFillBackground(true);
            shelf.resize(180, 80);
            // The shelf owns the tile as its child, so both go at the end of each pass and the
            // next appearance and scale start afresh.
            auto* tile = new ShelfWidgetTile(NotchShelfWidget(p), &shelf);
            tile->setGeometry(10, 10, 160, 62);
            tile->update(content(QStringLiteral("사진을 확인하는 중…")));
            tile->setPhotoVisible(true, *loader);
            ASSERT_TRUE(waitUntil([&] { return !tile->photoLoading(); }));
            // A one-point field in the corner takes the focus first, so the tile starts without
            // it.
            auto* start = new QLineEdit(&shelf);
            start->setGeometry(0, 0, 1, 1);
            shelf.show();
            QApplication::setActiveWindow(&shelf);
            // Qt gives a widget the keyboard focus only in the active window, so the wait has to
            // come before setFocus().
            ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
            start->setFocus(Qt::OtherFocusReason);
            KeyboardGuide::showKeyboardFocus(&shelf, false);
            const test::DrawnRing ring = test::measureFocusRing(shelf, *tile, 2, scale);
            ASSERT_GT(ring.pixels, 0) << "no ring";
            // Nothing in this test focuses the tile itself, so the ring has to be still up from
            // measureFocusRing() when the window is drawn here.
            const QImage image = test::drawnWindow(shelf, scale).convertToFormat(QImage::Format_RGB32);
            // Adds up the differences of the three channels, which leaves room for blending and
            // rounding: 8 off in each channel still counts as near, 25 off in a single one does
            // not.
            const auto near = [](QRgb a, QRgb b) {
                return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) <= 24;
            };
            const int y = (tile->y() + tile->height() / 2) * scale;
            // Samples the fill one point inside the left edge; the positions are in device pixels,
            // so that is x 11 at scale 1 and x 22 at scale 2.
            const QRgb fill = image.pixel(tile->x() * scale + scale, y);
            const QRgb picture = QColor(Qt::darkCyan).rgb();
            int x = tile->x() * scale;
            const int end = (tile->x() + tile->width() / 2) * scale;
            // The walk goes from the tile's left edge towards its middle in runs: fill, ring,
            // fill, picture. This first run stops at the ring's outer edge.
            while (x < end && near(image.pixel(x, y), fill))
                ++x;
            // Were the ring missing, the first run would go straight on to the picture and fail
            // here.
            ASSERT_FALSE(near(image.pixel(x, y), picture)) << "the picture comes before the ring";
            // Whatever is neither fill nor picture counts as ring, including its softened edges.
            while (x < end && !near(image.pixel(x, y), fill) && !near(image.pixel(x, y), picture))
                ++x;
            // Counted in device pixels, so two points of fill mean at least 2 at scale 1 and 4 at
            // scale 2.
            int between = 0;
            while (x < end && near(image.pixel(x, y), fill)) {
                ++x;
                ++between;
            }
            // Reaching the middle of the tile means that no picture was found, and the pixel read
            // below would prove nothing.
            ASSERT_LT(x, end);
            EXPECT_TRUE(near(image.pixel(x, y), picture)) << "no picture past the ring";
            EXPECT_GE(between, 2 * scale) << "the picture comes within two points of the ring";
        }
}

// No file is stored for this photo, so the load ends without a picture. The tile then replaces the
// text it was given with its own failure text, for the eye and for assistive technology alike.
TEST_F(PhotoTileTest, MissingFileShowsTheFailureText) {
    ShelfWidgetTile tile{NotchShelfWidget(photo())};
    tile.resize(160, 62);
    tile.update(content(QStringLiteral("사진을 확인하는 중…")));
    tile.setPhotoVisible(true, *loader);
    ASSERT_TRUE(waitUntil([&] { return !tile.photoLoading(); }));
    EXPECT_TRUE(tile.photoImage()->isHidden());
    EXPECT_EQ(tile.valueLabel()->text(), QStringLiteral("사진을 불러올 수 없음"));
    EXPECT_EQ(tile.accessibilityValueText(), QStringLiteral("사진을 불러올 수 없음"));
    // A failed photo is not asked for again while it stays wanted.
    tile.setPhotoVisible(true, *loader);
    EXPECT_FALSE(tile.photoLoading());
}

// Puts two requests in flight for one tile and checks that the answer to the first cannot take the
// place of the second.
TEST_F(PhotoTileTest, AReplacedPhotoIgnoresTheOlderResult) {
    const ShelfPhotoWidget first = photo();
    store(first);
    ShelfWidgetTile tile{NotchShelfWidget(first)};
    tile.resize(160, 62);
    tile.setPhotoVisible(true, *loader);
    tile.clearPhoto();
    // The widget identifier stays the same and the asset changes, so an answer matched by widget
    // alone would be taken for the right one.
    const ShelfPhotoWidget second = *ShelfPhotoWidget::make(first.id(), QUuid::createUuid(), QStringLiteral("Two.png"));
    // A different size tells the pictures apart: 40 by 40 here, 96 by 72 for the first.
    store(second, QSize(40, 40));
    tile.setWidget(NotchShelfWidget(second));
    tile.setPhotoVisible(true, *loader);
    ASSERT_TRUE(waitUntil([&] { return !tile.photoLoading(); }));
    // Every read done (the loader's end waits for them) and every answer delivered, the first too.
    loader.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(tile.requestedPhoto(), second);
    EXPECT_EQ(tile.photoImage()->image().size(), QSize(40, 40));
}

namespace {

// Every drawn line of the label has its ink inside the label's frame (no line loses its top or
// bottom), and no line is wider than the frame.
::testing::AssertionResult inkInside(const ShelfTextLabel* label) {
    const QFontMetricsF metrics(label->shownFont());
    for (const ShelfTextLabel::DrawnLine& line : label->drawnLines()) {
        // The bounding rectangle is measured from a baseline at y 0, so its top is usually
        // negative; adding the line's own baseline moves it into the label's coordinates.
        const QRectF ink = metrics.tightBoundingRect(line.text).translated(0, line.baseline);
        // Half a point of slack absorbs rounding in the font metrics. Width is judged by the
        // advance, which also counts the space around the glyphs.
        if (ink.top() < -0.5 || ink.bottom() > label->height() + 0.5 || metrics.horizontalAdvance(line.text) > label->width() + 0.5)
            return ::testing::AssertionFailure() << "'" << line.text.toStdString() << "' ink " << ink.top() << ".."
                                                 << ink.bottom() << " in a frame " << label->width() << "×" << label->height();
    }
    // A label that draws no line passes as well, so this says nothing about whether text is
    // missing.
    return ::testing::AssertionSuccess();
}

// Swaps the process-wide defaults for a new store holding the given language. The destructor sets
// Korean again, also when an ASSERT leaves the test early, so the tests that follow are not
// affected.
struct LanguageScope {
    explicit LanguageScope(const char* language) {
        auto store = std::make_shared<Defaults>(QString());
        store->setValue(BVLanguage::defaultsKey, QString::fromLatin1(language));
        Defaults::setStandard(store);
    }
    ~LanguageScope() { brevold::testing::KoreanDefaults().SetUp(); }
};

} // namespace

// The texts a tile shows on its own (statuses and prompts, not the user's content) fit the tile
// whole in both languages, at the narrowest tiles (three columns) of both densities, editing or
// not: neither cut short nor with a line's ink outside its frame.
TEST(ShelfWidgetTile, StatusTextsFitInBothLanguages) {
    using Kind = NotchShelfWidget::Kind;
    using Summary = NotchShelfWidgetContent::CalendarSummary;
    const QDateTime now = QDateTime::currentDateTime();
    for (const char* language : {"korean", "english"}) {
        // Texts are localised when the content is built, so the scope has to open before the cases
        // are collected.
        LanguageScope scope(language);
        std::vector<std::pair<Kind, Content>> cases;
        for (Summary::Kind kind : {Summary::notConnected, Summary::needsPermission, Summary::restricted, Summary::checking,
                                   Summary::failed, Summary::noEvents, Summary::finished})
            cases.emplace_back(Kind::agenda, WidgetContentBuilder::calendar(Summary(kind), now));
        // The Korean wording is also the key given to localized(), which returns the text in the
        // language of the scope.
        const std::pair<Kind, const char*> prompts[] = {
            {Kind::quickNote, "메모가 비어 있습니다."}, {Kind::reminders, "미리 알림 열기"},
            {Kind::aiUsage, "남은 한도 보기"},         {Kind::packingList, "체크리스트 열기"},
            {Kind::weather, "날씨 위치 선택"},
        };
        for (const auto& [kind, text] : prompts)
            cases.emplace_back(kind, content(localized(QString::fromUtf8(text))));
        cases.emplace_back(Kind::tray, content(shelfFileCountText(0)));
        // Thirteen texts at two widths, two heights and two edit states make 104 tiles for each
        // language.
        for (const auto& [kind, shown] : cases)
            for (const int width : {140, 150})
                for (const int height : {62, 66})
                    for (const bool editing : {false, true}) {
                        ShelfWidgetTile tile{NotchShelfWidget(kind)};
                        tile.resize(width, height);
                        tile.setEditing(editing);
                        tile.update(shown);
                        tile.layoutTile();
                        SCOPED_TRACE(::testing::Message() << language << " " << shown.title.toStdString() << " " << width
                                                          << "×" << height << (editing ? " editing" : ""));
                        for (const ShelfTextLabel* label : {tile.captionLabel(), tile.valueLabel(), tile.subtitleLabel()}) {
                            // A hidden label takes no room in the tile, so what it holds is not
                            // judged.
                            if (label->isHidden())
                                continue;
                            // Truncation and ink are separate faults to look for: a text can be
                            // complete and still have a line drawn partly outside its frame.
                            EXPECT_FALSE(label->isTruncated()) << label->text().toStdString() << " → "
                                                               << label->displayedLines().join(QLatin1Char('|')).toStdString();
                            EXPECT_TRUE(inkInside(label));
                            // The app's own check: no line crosses the tile's border either.
                            EXPECT_EQ(shelfTextFit(label).why, QString()) << label->text().toStdString();
                        }
                    }
    }
}

// An agenda event's title takes two lines beside the date block; both show whole in every tile
// size and edit state, in both languages (the fonts' tall line boxes once cut the second line).
TEST(ShelfWidgetTile, AgendaTitleLinesShowWhole) {
    const std::pair<const char*, const char*> titles[] = {{"korean", "디자인 팀 회의"}, {"english", "Lunch with Ana"}};
    for (const auto& [language, title] : titles) {
        LanguageScope scope(language);
        for (const int width : {140, 150, 190})
            for (const int height : {62, 66})
                for (const bool editing : {false, true}) {
                    ShelfWidgetTile tile(NotchShelfWidget::agenda);
                    tile.resize(width, height);
                    tile.setEditing(editing);
                    // Only the title varies with the language; the date block and the time stay
                    // the same, so both titles compete with the same neighbours.
                    Content c = agendaContent();
                    c.title = QString::fromUtf8(title);
                    tile.update(c);
                    tile.layoutTile();
                    SCOPED_TRACE(::testing::Message() << title << " " << width << "×" << height << (editing ? " editing" : ""));
                    // With a limit of one line the checks below could pass without a second line
                    // ever being allowed, so the test stops here.
                    ASSERT_EQ(tile.valueLabel()->maximumLines(), 2);
                    EXPECT_TRUE(inkInside(tile.valueLabel()));
                    EXPECT_FALSE(tile.valueLabel()->isTruncated());
                    EXPECT_TRUE(inkInside(tile.subtitleLabel()));
                }
    }
}
