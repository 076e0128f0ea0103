/*
 * Drives the shelf's map panel, its map view and its tile store as a user would, with typed
 * queries, Tab, pans and resizes, and checks state, pixels and requests. The fixture hands the
 * panel fake services: a geocoder that holds its searches until a test answers them, a tile source
 * that answers from the event loop, a clock moved by hand and a recorder of opened map links. A
 * test usually builds the panel, shows it, starts an action, then polls or processes events before
 * it checks, since layout and tiles arrive later. Some tests also save screenshots, which take no
 * part in passing or failing.
 */
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/NotchShelfView.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/weather/ShelfMap.h"
#include "app/weather/ShelfMapView.h"
#include "app/weather/model/ShelfMapSearch.h"

#include "core/text/BVLanguage.h"
#include "platform/clock/TimeoutScheduler.h"
#include "platform/defaults/Defaults.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/support/EventWait.h"
#include "tests/support/ShelfContrast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <QUrlQuery>

#include "tests/app/weather/WeatherTestApp.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {


// Neighbouring tiles differ in shade by the parity of x + y, so the seams show in screenshots. The
// ellipse shifts with x: for x = 7 it starts at 40 + 2 * 20 = 80 and ends near 200. The furthest
// start, 120, still keeps it inside the 256 px tile.
QByteArray tilePng(const ShelfMapTileKey& key) {
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill((key.x + key.y) % 2 ? QColor(0xdd, 0xe8, 0xd5) : QColor(0xe6, 0xee, 0xdf));
    QPainter painter(&image);
    painter.setPen(QColor(0xb8, 0xc9, 0xe0));
    painter.setBrush(QColor(0xaa, 0xc8, 0xee));
    painter.drawEllipse(QRect(40 + int(key.x % 5) * 20, 60, 120, 70));
    painter.setPen(QPen(QColor(0xff, 0xff, 0xff), 5));
    painter.drawLine(0, 200, 256, 180);
    // Painting has to end before the image is encoded, because the painter would otherwise still
    // be active on it during the save.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The panel's callbacks point into this fixture, so each map has to be destroyed before it. The
// tests ensure this by making the map a local, or a child of a local shelf widget.
struct Map : ::testing::Test {
    Map() {
        // Widgets need a QApplication, and the first call in the binary decides the kind: if a
        // plain QCoreApplication already exists, it is returned whatever is passed here.
        test::weatherTestApp(true);
        // The tests compare Korean messages and look controls up by Korean accessible names, so
        // the language is fixed rather than taken from the machine.
        language->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
        // The fake tile source reads the key back out of this path, so the z/x/y order here and
        // the parsing in services() must change together.
        defaults.setValue(ShelfMapTiles::urlTemplateKey, QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"));
    }
    test::ScopedStandardDefaults language;
    test::ScopedSystemLocale locale{{QStringLiteral("ko-KR")}, QStringLiteral("ko_KR")};
    Defaults defaults{QString()};
    // Time as the map sees it. It stands still until a test sets it, so a retry back-off cannot
    // run out by accident on a slow machine.
    double clock = 0;
    // Read when a tile is requested, not when its answer is delivered: flipping it does not change
    // the outcome of requests already made.
    bool tilesWork = true;
    // Counts over the whole test, across all the maps it builds. Tests that need a difference
    // store the value first and compare later.
    int tileRequests = 0;
    std::vector<ShelfMapTileKey> tileKeys;
    // Searches in the order they were started, each with the stage that takes its answer. Entries
    // stay after they are answered, so the size is the number of searches so far.
    std::vector<std::pair<QUrl, ShelfHttpStage>> searches;
    bool mapsAppOpens = false;
    std::vector<QString> opened;

    ShelfMap::Services services() {
        ShelfMap::Services s;
        s.defaults = &defaults;
        s.monotonicNow = [this] { return clock; };
        // Nothing answers here, which lets a test look at the panel while it is searching. The
        // cancel handle does nothing, so a test can still deliver an answer after the search was
        // stopped.
        s.geocoder = [this](const QUrl& url, ShelfHttpStage stage) {
            searches.emplace_back(url, std::move(stage));
            return ShelfCancel([] {});
        };
        s.tiles = [this](const QUrl& url, ShelfHttpStage stage) {
            ++tileRequests;
            const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            // For "/12/3492/1586.png" the parts are "12", "3492" and "1586.png". The section call
            // cuts the last one at its dot, giving the key {12, 3492, 1586}.
            const ShelfMapTileKey key{parts[0].toInt(), parts[1].toLongLong(), parts[2].section(QLatin1Char('.'), 0, 0).toLongLong()};
            tileKeys.push_back(key);
            // An answer has two steps: the stage takes the response and returns a closure, and
            // running that closure delivers it. The first happens inside the request, the second
            // from the event loop, so a test must process events before tiles count as loaded or
            // failed.
            auto finish = tilesWork ? stage(ShelfHttpAnswer{200, tilePng(key)}) : stage(ShelfWeatherAPIError::network);
            QTimer::singleShot(0, finish);
            return ShelfCancel([] {});
        };
        // Returns false unless a test changes mapsAppOpens, so by default opening the maps app
        // fails and the panel has something to report.
        s.openInMaps = [this](const QString& uri) {
            opened.push_back(uri);
            return mapsAppOpens;
        };
        return s;
    }
    // Answers the newest search, running both steps at once. The stage is moved out before it is
    // called because the answer may start a retry that appends to searches, and the vector's
    // growth must not move the callable being run. The entry is left empty, so a search can be
    // answered this way just once.
    void answerSearch(const char* json) { std::exchange(searches.back().second, nullptr)(ShelfHttpAnswer{200, json})(); }
};

// Renders the widget to a PNG under the build directory named by the environment. The result of
// the save is not checked, so a directory that cannot be written does not fail a test.
void snapshot(QWidget& widget, const char* name) {
    const QString dir = qEnvironmentVariable("BREVOLD_BUILD_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    widget.grab().save(dir + QStringLiteral("/%1.png").arg(QLatin1String(name)));
}

// Follows one search from the typed query to the reset map. The first answer lies too far away, so
// the panel asks again with the name in Latin letters, then merges what both answers gave.
TEST_F(Map, HangulQueryRetriesInLatinAndSelects) {
    ShelfMap map(services());
    map.mapView()->reducesMotion = [] { return true; };
    map.resize(514, 398 - 54);
    map.show();
    map.queryField()->setText(QStringLiteral("강남역"));
    QTest::keyClick(map.queryField(), Qt::Key_End);
    EXPECT_TRUE(map.searchButton()->isEnabled());
    QTest::keyClick(map.queryField(), Qt::Key_Return);
    // An assertion that stops the test, since answerSearch() takes the last entry and needs one to
    // exist.
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_TRUE(map.searching());
    EXPECT_FALSE(map.searchButton()->isEnabled());
    answerSearch(R"J([{"lat":"35.1","lon":"129.0","name":"강남역 (부산)"}])J"); // nothing nearby
    // The retry starts inside the first answer, with no event processing in between, so the second
    // search is already recorded here.
    ASSERT_EQ(searches.size(), 2u);
    const QUrlQuery retry(searches[1].first);
    EXPECT_EQ(retry.queryItemValue(QStringLiteral("q")), QStringLiteral("gangnam-yeog"));
    EXPECT_TRUE(retry.hasQueryItem(QStringLiteral("bounded")));
    answerSearch(R"([{"lat":"37.4979","lon":"127.0276","name":"Gangnam Station","display_name":"Gangnam Station, Seoul",
                     "address":{"road":"Gangnam-daero","city":"Seoul","country":"South Korea"}},
                    {"lat":"37.50","lon":"127.03","name":"Gangnam-yeog","address":{"road":"Teheran-ro","city":"Seoul"}}])");
    EXPECT_FALSE(map.searching());
    ASSERT_EQ(map.results().size(), 2u);
    // Of the retry's two places, the one whose name matches the romanised query is kept and comes
    // first. The distant place from the first answer follows it, and "Gangnam Station" is not
    // listed.
    EXPECT_EQ(map.results()[0].name, QStringLiteral("Gangnam-yeog"));
    EXPECT_EQ(map.results()[1].name, QStringLiteral("강남역 (부산)"));
    QCoreApplication::processEvents();
    snapshot(map, "map-results");

    map.select(map.results()[0]);
    // The revision counts camera changes asked for by the panel: choosing a place makes it 1 and
    // the reset below makes it 2.
    EXPECT_EQ(map.cameraRevision(), 1);
    EXPECT_TRUE(map.results().empty());
    EXPECT_EQ(map.queryField()->text(), QStringLiteral("강남역"));
    ASSERT_TRUE(map.mapView()->marker());
    // Can be read straight after the selection because reduced motion makes the camera jump. With
    // a glide the centre would still be on its way.
    EXPECT_NEAR(map.mapView()->center().latitude, 37.50, 1e-6);
    // Each poll repaints, since painting is what makes the view ask for the tiles it lacks, and
    // the wait lets their answers come in.
    ASSERT_TRUE(test::waitUntil([&] {
        map.mapView()->repaint();
        // The place's view spans two tiles at this zoom; the earlier view's fetches were dropped.
        return map.tiles().cachedCount() >= 2 && !map.mapUnavailable();
    }));
    snapshot(map, "map-selected");

    map.resetMap();
    EXPECT_EQ(map.cameraRevision(), 2);
    EXPECT_FALSE(map.place());
    EXPECT_FALSE(map.mapView()->marker());
    EXPECT_NEAR(map.mapView()->center().latitude, ShelfMap::defaultCenter.latitude, 1e-6);
}

// On the dark shelf the result rows sit on the shelf's dark surface with light names, never on
// the desktop's light list colour.
TEST_F(Map, ResultRowsAreDarkOnTheDarkShelf) {
    QWidget shelf;
    shelf.setAutoFillBackground(true);
    QPalette black = shelf.palette();
    black.setColor(QPalette::Window, Qt::black);
    shelf.setPalette(black);
    setShelfAppearance(&shelf, ShelfAppearance::darkAqua);
    // The shelf owns the map as its child and deletes it, so there is no delete here.
    auto* map = new ShelfMap(services(), &shelf);
    map->mapView()->reducesMotion = [] { return true; };
    map->setGeometry(0, 0, 514, 398 - 54);
    shelf.resize(514, 398 - 54);
    shelf.show();
    map->queryField()->setText(QStringLiteral("Gangnam"));
    QTest::keyClick(map->queryField(), Qt::Key_Return);
    ASSERT_EQ(searches.size(), 1u);
    answerSearch(R"([{"lat":"37.4979","lon":"127.0276","name":"Gangnam Station","address":{"road":"Gangnam-daero","city":"Seoul"}},
                    {"lat":"37.50","lon":"127.03","name":"Gangnam-yeog","address":{"road":"Teheran-ro","city":"Seoul"}}])");
    ASSERT_EQ(map->results().size(), 2u);
    QCoreApplication::processEvents();
    const QImage image = shelf.grab().toImage();
    QList<QPushButton*> rows;
    // Rows are recognised by their build: a visible push button that holds a label and is not the
    // search button. The count checked below shows that the filter found the two results and
    // nothing else.
    for (QPushButton* button : map->findChildren<QPushButton*>())
        if (button->isVisible() && button->findChild<QLabel*>() && button != map->searchButton())
            rows << button;
    ASSERT_EQ(rows.size(), 2);
    for (QPushButton* row : rows) {
        // The picture is of the whole shelf, so the row's corner is mapped into shelf coordinates
        // before pixels are read. This takes one picture pixel per widget pixel.
        const QRect place(row->mapTo(&shelf, QPoint(0, 0)), row->size());
        double lightest = 0;
        // Scans one line of pixels, 12 px below the row's top, through the name. The lightest
        // pixel stands for the text colour, because smoothed glyph edges are darker than the
        // strokes themselves.
        for (int x = place.left(); x <= place.right(); ++x)
            lightest = std::max<double>(lightest, image.pixelColor(x, place.top() + 12).lightnessF());
        // These two points, near the left edge and near the top right, are meant to miss the text
        // and read the bare row.
        EXPECT_LT(image.pixelColor(place.left() + 4, place.center().y()).lightnessF(), 0.3) << "row surface";
        EXPECT_LT(image.pixelColor(place.right() - 30, place.top() + 3).lightnessF(), 0.3) << "row surface";
        EXPECT_GT(lightest, 0.6) << "its name reads light";
    }
    snapshot(shelf, "map-results-dark-shelf");
}

// The results are named by the lines they show and follow the search in the Tab order, each a
// stop with a ring of its own (on the light and the dark shelf); the area that scrolls them is no
// stop of its own.
TEST_F(Map, ResultsFollowTheSearchNamedAndRinged) {
    KeyboardGuide::install();
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua}) {
        SCOPED_TRACE(int(appearance));
        QWidget shelf;
        shelf.setAutoFillBackground(true);
        setShelfAppearance(&shelf, appearance);
        QPalette palette = shelf.palette();
        palette.setColor(QPalette::Window, test::shelfSurfaces(appearance).front());
        shelf.setPalette(palette);
        auto* map = new ShelfMap(services(), &shelf);
        map->mapView()->reducesMotion = [] { return true; };
        map->setGeometry(0, 0, 514, 398 - 54);
        shelf.resize(514, 398 - 54);
        shelf.show();
        shelf.activateWindow();
        // Qt reports a focus widget just for the active window, so the Tab steps below would have
        // nothing to send keys to without this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
        map->queryField()->setFocus(Qt::TabFocusReason);
        map->queryField()->setText(QStringLiteral("Gangnam"));
        QTest::keyClick(map->queryField(), Qt::Key_Return);
        ASSERT_FALSE(searches.empty());
        // Earlier passes leave their answered entries in searches, which is why the check above
        // asks for a non-empty list rather than a count.
        answerSearch(R"([{"lat":"37.4979","lon":"127.0276","name":"Gangnam Station","address":{"road":"Gangnam-daero","city":"Seoul"}},
                        {"lat":"37.50","lon":"127.03","name":"Gangnam-yeog","address":{"road":"Teheran-ro","city":"Seoul"}}])");
        ASSERT_EQ(map->results().size(), 2u);
        QCoreApplication::processEvents();

        map->searchButton()->setFocus(Qt::TabFocusReason);
        QList<QWidget*> order;
        // Three Tabs from the search button: the first two should land on the two results, and the
        // third shows what follows the list. The focus widget is read anew for each key because
        // the key before moved it.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget();
        }
        for (int i = 0; i < 2; ++i) {
            auto* row = qobject_cast<QPushButton*>(order[i]);
            ASSERT_TRUE(row && row->findChild<QLabel*>()) << "Tab " << i + 1 << " from the search button";
            EXPECT_TRUE(row->accessibleName().startsWith(ShelfMapSearch::displayedName(map->results()[i])))
                << row->accessibleName().toStdString();
            // (With the detail line it shows, the road.)
            EXPECT_TRUE(row->accessibleName().contains(QStringLiteral("-ro")) || row->accessibleName().contains(QStringLiteral("-daero")))
                << row->accessibleName().toStdString();
        }
        EXPECT_FALSE(qobject_cast<QScrollArea*>(order[2])) << "the results area took Tab";
        for (QScrollArea* area : map->findChildren<QScrollArea*>())
            EXPECT_EQ(area->focusPolicy(), Qt::NoFocus);

        // Focus is taken off the row and the keyboard ring is switched off before measuring, so
        // that the measurement starts from a row without a ring.
        map->queryField()->setFocus(Qt::OtherFocusReason);
        KeyboardGuide::showKeyboardFocus(&shelf, false);
        const test::DrawnRing ring = test::measureFocusRing(shelf, *order[0], 3);
        // Width plus height is half the outline. A row of 100 by 20 has an outline of about 240 px
        // and needs at least 120 ring pixels, which leaves room for rounded corners and smoothing.
        EXPECT_GE(ring.pixels, order[0]->width() + order[0]->height()) << "no ring round the result";
        EXPECT_GE(ring.contrast, 3.0);
        snapshot(shelf, QStringLiteral("map-result-ring-%1").arg(int(appearance)).toUtf8().constData());
    }
}

// A render for the map's own sake (its tiles failing or coming back) leaves the result rows and
// the keyboard on one of them; another answer makes them anew, and the row at the same place
// takes the keyboard, never what follows the list.
TEST_F(Map, TheKeyboardStaysOnItsResultWhileTheMapRendersAgain) {
    QWidget shelf;
    auto* map = new ShelfMap(services(), &shelf);
    // Shortens the wait before failed tiles are reported, so the test does not sit through the
    // usual delay.
    map->mapView()->setFailureDelay(0.05);
    map->setGeometry(0, 0, 514, 344);
    shelf.resize(514, 344);
    shelf.show();
    shelf.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
    const char* answer = R"([{"lat":"37.4979","lon":"127.0276","name":"Gangnam Station","address":{"road":"Gangnam-daero","city":"Seoul"}},
                              {"lat":"37.50","lon":"127.03","name":"Gangnam-yeog","address":{"road":"Teheran-ro","city":"Seoul"}}])";
    map->queryField()->setFocus(Qt::TabFocusReason);
    map->queryField()->setText(QStringLiteral("Gangnam"));
    QTest::keyClick(map->queryField(), Qt::Key_Return);
    ASSERT_FALSE(searches.empty());
    answerSearch(answer);
    ASSERT_EQ(map->results().size(), 2u);
    map->searchButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // A guarded pointer, which turns null if the row is deleted. The comparisons below therefore
    // never touch a dead widget.
    QPointer<QWidget> second = QApplication::focusWidget();
    ASSERT_TRUE(second && second->accessibleName().startsWith(QStringLiteral("Gangnam-yeog")));

    // The tiles fail, then come back: the map's notice shows and goes.
    tilesWork = false;
    map->mapView()->repaint();
    ASSERT_TRUE(test::waitUntil([&] { return map->mapUnavailable(); }));
    tilesWork = true;
    // Moves past the back-off before the repaint. At the old time the failed tiles would not be
    // asked for again and the notice would stay.
    clock = 1.5;
    map->mapView()->repaint();
    ASSERT_TRUE(test::waitUntil([&] { return !map->mapUnavailable(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), second.data()) << "the rows were made anew under the keyboard";

    // Made anew (the shelf turned dark meanwhile): the new second row takes the keyboard.
    // (The maps app that does not open is said: the view renders again.)
    setShelfAppearance(&shelf, ShelfAppearance::darkAqua);
    // The failure message forces a render, and the changed appearance makes that render build new
    // rows.
    map->openInMaps();
    ASSERT_TRUE(test::waitUntil([&] { return map->message().has_value(); }));
    QCoreApplication::processEvents();
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, second.data()) << "the rows were not made anew for the dark shelf";
    EXPECT_TRUE(now->accessibleName().startsWith(QStringLiteral("Gangnam-yeog"))) << now->accessibleName().toStdString();
}

// The keyboard's ring on the map's controls, in each appearance on each surface the shelf draws:
// the zoom controls over the map and "처음 지도 보기로 돌아가기" on the shelf each show a ring that
// stands out at 3:1 from what it is drawn over, read on its own pixels.
TEST_F(Map, TheControlsRingsStandOutFromWhatIsBesideThem) {
    KeyboardGuide::install();
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                             ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua})
        for (const QColor& surface : test::shelfSurfaces(appearance)) {
            QWidget shelf;
            setShelfAppearance(&shelf, appearance);
            QPalette palette = shelf.palette();
            palette.setColor(QPalette::Window, surface);
            shelf.setPalette(palette);
            shelf.setAutoFillBackground(true);
            auto* map = new ShelfMap(services(), &shelf);
            map->mapView()->reducesMotion = [] { return true; };
            map->setGeometry(0, 0, 514, 398 - 54);
            shelf.resize(514, 398 - 54);
            shelf.show();
            shelf.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
            ASSERT_TRUE(test::waitUntil([&] { return tileRequests > 0; }));
            // Looked up by accessible name, which also checks that the controls carry these names
            // in Korean.
            for (const QString& name : {QStringLiteral("확대"), QStringLiteral("축소"), QStringLiteral("처음 지도 보기로 돌아가기")}) {
                SCOPED_TRACE(name.toStdString() + " in " + std::to_string(int(appearance)) + " on " + surface.name().toStdString());
                QAbstractButton* control = nullptr;
                for (auto* button : map->findChildren<QAbstractButton*>())
                    if (button->accessibleName() == name)
                        control = button;
                ASSERT_TRUE(control && control->isVisible());
                map->queryField()->setFocus(Qt::OtherFocusReason);
                KeyboardGuide::showKeyboardFocus(&shelf, false);
                const test::DrawnRing ring = test::measureFocusRing(shelf, *control, 3);
                EXPECT_GE(ring.pixels, control->width() + control->height()) << "no ring round the control";
                EXPECT_GE(ring.contrast, 3.0);
            }
            // The colour's name starts with "#", so mid(1) drops it for the file name: "#1e1e1e"
            // becomes "1e1e1e".
            snapshot(shelf, QStringLiteral("map-rings-%1-%2").arg(int(appearance)).arg(surface.name().mid(1)).toUtf8().constData());
        }
}

// The first camera comes before the panel is laid out: the region is fitted to the laid-out
// view, at whatever size the panel gets, until the user moves the map.
TEST_F(Map, TheStartingRegionFitsTheLaidOutView) {
    // Wide and tall panels, so that the region is limited by the height in some and by the width
    // in others.
    const QSize sizes[] = {{514, 344}, {400, 300}, {800, 600}, {300, 500}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        ShelfMap map(services());
        map.mapView()->reducesMotion = [] { return true; };
        map.resize(size);
        map.show();
        // Waits for the layout, because the expected zoom is worked out from the view's final
        // size.
        ASSERT_TRUE(test::waitUntil([&] { return map.mapView()->isVisible() && map.mapView()->width() > 120; }));
        const QSizeF view(map.mapView()->size());
        EXPECT_NEAR(map.mapView()->zoom(), ShelfMapGeometry::zoomToFit(ShelfMap::defaultRegion(), view), 1e-9);
        const ShelfMapRegion shown = map.mapView()->region();
        // A ratio of 1 means the region exactly fills that side. The other side may show more, so
        // the smaller ratio is the one tested: 1.0 and 1.5 pass, while a zoom one level too low
        // would roughly double both and fail.
        EXPECT_LT(std::min(shown.latitudeDelta / ShelfMap::defaultRegion().latitudeDelta,
                           shown.longitudeDelta / ShelfMap::defaultRegion().longitudeDelta),
                  1.05)
            << "the 16 km region fills the view along one side";

        // Moved by the user: a later resize keeps the user's camera.
        map.mapView()->zoomBy(1);
        const double zoomed = map.mapView()->zoom();
        map.resize(size + QSize(40, 40));
        // The zoom is compared after the view has really changed size. Before that it would be
        // equal whether or not the resize refitted the camera.
        ASSERT_TRUE(test::waitUntil([&] { return QSizeF(map.mapView()->size()) != view; }));
        EXPECT_EQ(map.mapView()->zoom(), zoomed);
    }
}

TEST_F(Map, ANewCameraGlidesUnlessMotionIsReduced) {
    ShelfMap map(services());
    map.resize(514, 344);
    map.show();
    ShelfMapPlace busan;
    busan.coordinate = {35.1796, 129.0756};
    map.select(busan);
    EXPECT_NE(map.mapView()->center(), busan.coordinate); // on its way
    ASSERT_TRUE(test::waitUntil([&] {
        const auto c = map.mapView()->center();
        return std::fabs(c.latitude - busan.coordinate.latitude) < 1e-9 && std::fabs(c.longitude - busan.coordinate.longitude) < 1e-9;
    }, std::chrono::seconds(5)));
    map.mapView()->reducesMotion = [] { return true; };
    map.resetMap();
    EXPECT_NEAR(map.mapView()->center().latitude, ShelfMap::defaultCenter.latitude, 1e-9); // at once
}

TEST_F(Map, AGlideFetchesOnlyTheTilesOfTheViewItSettlesOn) {
    ShelfMap map(services());
    map.resize(514, 344);
    map.show();
    QCoreApplication::processEvents();
    // The starting view's requests were made during the event processing above, and are cleared so
    // that tileKeys holds just what the selection causes.
    tileKeys.clear();
    ShelfMapPlace busan;
    busan.coordinate = {35.1796, 129.0756};
    map.select(busan);
    ASSERT_TRUE(test::waitUntil([&] { return !tileKeys.empty(); }, std::chrono::seconds(5)));
    ShelfMapView& view = *map.mapView();
    // The wait ended at the first tile request, so finding the centre already at the target means
    // the glide asked for nothing on its way.
    EXPECT_NEAR(view.center().latitude, busan.coordinate.latitude, 1e-9) << "nothing was asked before the glide ended";
    // Tiles exist at whole zoom levels. The small addition keeps a zoom such as 13.9999999999,
    // meant as 14, from being rounded down to 13.
    const int settledZoom = static_cast<int>(std::floor(view.zoom() + 1e-9));
    for (const auto& key : tileKeys)
        EXPECT_EQ(key.z, settledZoom);
    // With 256 px tiles, 514 px of width can touch at most 4 columns and 344 px of height at most
    // 3 rows, so one view needs no more than 12.
    EXPECT_LE(tileKeys.size(), 12u) << "one view's tiles";
}

TEST(MapTiles, ANewerViewDropsTheFetchesOfTilesItNoLongerShows) {
    // Declared before the tile store, so it outlives the cancel handles that write to it.
    std::map<ShelfMapTileKey, int> cancelled;
    ShelfMapTiles tiles(
        [&](const QUrl& url, ShelfHttpStage) {
            const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            const ShelfMapTileKey key{parts[0].toInt(), parts[1].toLongLong(), parts[2].section(QLatin1Char('.'), 0, 0).toLongLong()};
            // The key is captured by value because the local one is gone by the time the handle is
            // called.
            return ShelfCancel([&cancelled, key] { ++cancelled[key]; });
        },
        QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"), [] { return 0.0; });
    const ShelfMapTileKey a{3, 1, 1}, b{3, 2, 1}, c{4, 2, 2};
    for (const auto& key : {a, b, c})
        tiles.request(key);
    tiles.cancelExcept({a, c});
    // Comparing the whole map checks two things at once: b was cancelled exactly once, and a and c
    // were left alone.
    EXPECT_EQ(cancelled, (std::map<ShelfMapTileKey, int>{{b, 1}}));
    EXPECT_EQ(tiles.state(b), ShelfMapTiles::State::idle);
    EXPECT_EQ(tiles.state(a), ShelfMapTiles::State::loading);
    tiles.request(b); // shown again: asked again
    EXPECT_EQ(tiles.state(b), ShelfMapTiles::State::loading);
    // Three first requests and one repeat for b. Cancelling does not lower the count.
    EXPECT_EQ(tiles.requestsStarted(), 4);
}

// The app wires no hook of its own: the desktop's reduce-motion setting, as the shelf reads it,
// makes a new camera jump.
TEST_F(Map, TheDesktopsReduceMotionSettingMakesTheCameraJump) {
    // The source is set for the whole class, not for one view. It is set back right after the
    // selection, before the checks, so that later tests do not inherit it.
    NotchShelfView::setDefaultDisplayOptionsSource([] { return ShelfDisplayOptions{true, false, false}; });
    ShelfMap map(services());
    map.resize(514, 344);
    map.show();
    ShelfMapPlace busan;
    busan.coordinate = {35.1796, 129.0756};
    map.select(busan);
    NotchShelfView::setDefaultDisplayOptionsSource(nullptr);
    EXPECT_NEAR(map.mapView()->center().latitude, busan.coordinate.latitude, 1e-9); // at once
    EXPECT_NEAR(map.mapView()->center().longitude, busan.coordinate.longitude, 1e-9);
}

TEST_F(Map, TypingStopsASearchAndLateAnswersAreDropped) {
    ShelfMap map(services());
    map.queryField()->setText(QStringLiteral("cafe"));
    map.search();
    // Keeps a copy of the stage, so the answer can still be delivered after typing has stopped the
    // search.
    auto late = searches.back().second;
    QTest::keyClick(map.queryField(), Qt::Key_S);
    EXPECT_FALSE(map.searching());
    // Runs both steps of the stale answer. It holds a valid place, so an empty result list means
    // it was dropped and not that it had nothing to show.
    late(ShelfHttpAnswer{200, R"([{"lat":"37.5","lon":"127","name":"Cafe"}])"})();
    EXPECT_TRUE(map.results().empty());
    EXPECT_FALSE(map.message());

    map.search();
    // The query is in Latin letters already, so one empty answer ends the search without a retry.
    answerSearch("[]");
    EXPECT_EQ(map.message(), QStringLiteral("검색 결과가 없습니다."));
    map.search();
    // A failed request has its own message, distinct from a search that worked but found nothing.
    std::exchange(searches.back().second, nullptr)(ShelfWeatherAPIError::timedOut)();
    EXPECT_EQ(map.message(), QStringLiteral("장소를 검색할 수 없습니다. 다시 시도해 주세요."));
    EXPECT_EQ(ShelfMap::listHeight(1), 36);
    // Four results get 108, which is three rows of 36 and not 4 * 36 = 144.
    EXPECT_EQ(ShelfMap::listHeight(4), 108);
}

TEST_F(Map, TilesThatFailShowTheNoticeAndMapsAppFailureIsSaid) {
    tilesWork = false;
    ShelfMap map(services());
    map.mapView()->setFailureDelay(0.05);
    map.resize(514, 344);
    map.show();
    ASSERT_TRUE(test::waitUntil([&] { return map.mapUnavailable(); }));
    // Taken once the failure is reported. The clock stays at 0 through the repaints, so the
    // back-off cannot pass and the count must not move.
    const int asked = tileRequests;
    // Repaints within the back-off ask nothing again.
    for (int i = 0; i < 5; ++i) {
        map.mapView()->repaint();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(tileRequests, asked);
    snapshot(map, "map-unavailable");
    tilesWork = true;
    clock = 1.5; // the back-off has passed
    map.mapView()->repaint();
    ASSERT_TRUE(test::waitUntil([&] { return !map.mapUnavailable(); }));

    map.openInMaps();
    ASSERT_TRUE(test::waitUntil([&] { return map.message().has_value(); }));
    EXPECT_EQ(*map.message(), QStringLiteral("지도 앱을 열 수 없습니다."));
    ASSERT_EQ(opened.size(), 1u);
    // No place is selected here, so the link is built without one and still carries a latitude.
    EXPECT_TRUE(opened[0].startsWith(QStringLiteral("geo:37.5")));
}

TEST_F(Map, PartialRendersPostponeTheFailureReport) {
    tilesWork = false;
    // Declared before the map, which keeps using it, so it is destroyed after the map.
    ManualTimeoutScheduler scheduler;
    ShelfMap map(services());
    map.mapView()->setScheduler(scheduler);
    map.resize(514, 344);
    map.show();
    const auto partialRender = [&] {
        // The predicate repaints before it looks, so a call made while one timeout is already
        // pending still causes a new partial render.
        ASSERT_TRUE(test::waitUntil([&] {
            map.mapView()->repaint();
            return scheduler.pending() == 1;
        }));
    };
    partialRender();
    scheduler.advance(0.5);
    partialRender(); // another partial render 0.5 s later starts the wait again
    scheduler.advance(0.5);
    QCoreApplication::processEvents();
    // At 1.0 s in all, just 0.5 s have passed since the second render. The report comes by 0.8 s
    // after a render, so a wait counted from the first one would have ended already.
    EXPECT_FALSE(map.mapUnavailable());
    scheduler.advance(0.3);
    EXPECT_TRUE(map.mapUnavailable());
}

TEST_F(Map, PanningBackAndForthAsksEachTileOnce) {
    ShelfMap map(services());
    map.resize(514, 344);
    map.show();
    QCoreApplication::processEvents();
    ShelfMapView& view = *map.mapView();
    std::set<std::tuple<int, std::int64_t, std::int64_t>> seen;
    // Twenty steps of one tile width one way and twenty back: the view moves 5120 px and returns
    // to where it began. The second sweep therefore covers the same tiles.
    for (int step = 0; step < 40; ++step) {
        view.panBy(QPointF(step < 20 ? -256 : 256, 0));
        view.repaint();
        // Lets the zero-delay answers arrive at each step, so that tiles are loaded before the
        // view moves on.
        QCoreApplication::processEvents();
    }
    const int first = tileRequests;
    EXPECT_LE(map.tiles().requestsStarted(), first);
    for (int step = 0; step < 40; ++step) {
        view.panBy(QPointF(step < 20 ? -256 : 256, 0));
        view.repaint();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(tileRequests, first); // all in the cache already
    // Guards against an empty pass: if panning had asked for hardly any tiles, the equality above
    // would hold without proving anything.
    EXPECT_GT(first, 20);
}

} // namespace
} // namespace brevold
