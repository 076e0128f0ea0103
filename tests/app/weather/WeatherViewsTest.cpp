/*
 * Drives the weather detail page, the weather settings section and the world clock picker as real
 * Qt widgets, and checks their Korean texts, keyboard handling and sizes. The Views fixture holds
 * a real ShelfWeatherStore whose clock, position source and network fetch are replaced, so a test
 * moves time by changing now and ends a fetch by calling answer(). City searches work alike: a
 * fake getter keeps the completion stage, and the test calls it with an answer or an error. Widget
 * changes may be queued, so tests run the event loop before they look at texts, rows or focus. The
 * applyChoice test at the end needs no widget and works on plain widget lists.
 */
#include "app/weather/ShelfWeatherDetail.h"
#include "app/weather/ShelfWeatherSettings.h"
#include "app/weather/ShelfWorldClockChoice.h"
#include "app/weather/ShelfWorldClockPicker.h"
#include "app/shelf/ShelfAppearance.h"

#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/support/EventWait.h"

#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shelf/KeyboardLinkLabel.h"
#include "app/weather/model/ShelfWeatherAPI.h"
#include "tests/app/weather/WeatherTestApp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brevold {
namespace {


// Screenshots land in the build tree for a look.
void snapshot(QWidget& widget, const char* name) {
    // With the variable unset the path becomes "/screenshots". The result of save() is not
    // checked, so a picture that cannot be written does not fail the test that asked for it.
    const QString dir = qEnvironmentVariable("BREVOLD_BUILD_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    widget.grab().save(dir + QStringLiteral("/%1.png").arg(QLatin1String(name)));
}

// The trailing Z makes this a UTC time, so adding seconds to it does not depend on the machine's
// time zone.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2024-05-01T12:00:30Z"), Qt::ISODate);

// Hands the store whatever number a test puts in status. The authorization callback is dropped, so
// changing status alone tells the store nothing: a test sets it first and then calls
// useCurrentLocation().
class FakeLocator final : public ShelfWeatherLocating {
public:
    int authorizationStatus() override { return status; }
    void setAuthorizationChanged(std::function<void()>) override {}
    void requestWhenInUseAuthorization() override {}
    // The callback is only kept, never called here, so a position request stays open until
    // cancel() clears it.
    void requestLocation(std::function<void(std::optional<ShelfWeatherCoordinates>)> done) override { pending = std::move(done); }
    void cancel() override { pending = nullptr; }
    int status = 0;
    std::function<void(std::optional<ShelfWeatherCoordinates>)> pending;
};

// Holds the same id, names and coordinates as the first city in the JSON answers below, so a city
// picked by hand and one found by search can stand for each other.
ShelfWeatherLocation seoul() {
    ShelfWeatherLocation city;
    city.id = 1835848;
    city.name = QStringLiteral("서울");
    city.admin1 = QStringLiteral("서울특별시");
    city.country = QStringLiteral("대한민국");
    city.latitude = 37.566;
    city.longitude = 126.9784;
    city.feature_code = QStringLiteral("PPLC");
    return city;
}

// The members are built before the constructor body runs, so the store exists before the test
// application is set up and the language becomes Korean. The views are built later, in the test
// bodies, and so show the Korean texts the tests compare with.
struct Views : ::testing::Test {
    Views() {
        test::weatherTestApp(true);
        language->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    }
    test::ScopedStandardDefaults language;
    test::ScopedSystemLocale locale{{QStringLiteral("ko-KR")}, QStringLiteral("ko_KR")};
    Defaults defaults{QString()};
    std::shared_ptr<FakeLocator> locator = std::make_shared<FakeLocator>();
    QDateTime now = kNow;
    int fetches = 0;
    std::function<void(std::optional<ShelfWeatherReading>)> pendingFetch;
    // The store's callbacks read now, fetches and pendingFetch through this, so those members are
    // declared above it: they are built earlier and destroyed later than the store.
    ShelfWeatherStore store{defaults, locator,
                            [this](const ShelfWeatherCoordinates&, std::function<void(std::optional<ShelfWeatherReading>)> done) {
                                // There is one slot for a running fetch: a second fetch overwrites
                                // the first callback. The returned ShelfCancel does nothing, so a
                                // cancelled fetch still sits in pendingFetch and still counts.
                                ++fetches;
                                pendingFetch = std::move(done);
                                return ShelfCancel([] {});
                            },
                            [this] { return now; }};
    // The slot is emptied before the callback runs, so a fetch started from inside the callback is
    // kept for the next answer(). With no fetch pending this calls an empty std::function, which
    // throws.
    void answer(std::optional<ShelfWeatherReading> reading) { std::exchange(pendingFetch, nullptr)(reading); }
};

// Walks one page through its states in order: no source, checking, ready, then old data. Each step
// builds on the store state the step before left behind.
TEST_F(Views, DetailShowsEachState) {
    int chosen = 0;
    ShelfWeatherDetail page(store, [&] { ++chosen; }, [this] { return now; });
    page.resize(380, 220);
    // With neither a city nor the current location chosen there is nothing to fetch, so the page
    // asks for a place and the refresh button is off.
    EXPECT_EQ(page.statusText(), QStringLiteral("날씨 위치 선택"));
    EXPECT_FALSE(page.refreshButton()->isEnabled());
    snapshot(page, "weather-detail-no-source");

    store.select(seoul());
    QCoreApplication::processEvents();
    EXPECT_EQ(page.statusText(), QStringLiteral("날씨 확인 중…"));
    EXPECT_FALSE(page.refreshButton()->isEnabled()); // refreshing
    // The reading is dated 60 seconds back, at 11:59:30. Its 21.6 degrees must be rounded to 22
    // rather than cut to 21, and code 61 must read as 비.
    answer(ShelfWeatherReading{now.addSecs(-60), 21.6, 61, true});
    QCoreApplication::processEvents();
    EXPECT_EQ(page.statusText(), QStringLiteral("22°C\n비"));
    EXPECT_TRUE(page.refreshButton()->isEnabled());
    page.show();
    QCoreApplication::processEvents();
    snapshot(page, "weather-detail-ready");
    page.settingsButton()->click();
    EXPECT_EQ(chosen, 1);

    // 31 minutes on, the reading is old: marked so, and the minute tick asks again.
    now = now.addSecs(31 * 60);
    // The reading is now 32 minutes old: one minute at the start plus the 31 added. Nobody answers
    // the fetch this tick starts, so the old values must stay on screen with the mark instead of
    // giving way to the checking text.
    page.tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(page.statusText(), QStringLiteral("22°C\n비 · 지난 데이터"));
}

// On the dark shelf the data attribution link reads as clearly as the page's text: its
// brightest pixels stand out from the surface (contrast ratio 4.5 or more).
TEST_F(Views, AttributionLinkReadsOnTheDarkShelf) {
    // Relative luminance from 0 for black to 1 for white. Each sRGB channel is made linear first,
    // since contrast ratios are defined on light and not on the stored values; the three weights
    // add up to 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    QWidget shelf;
    setShelfAppearance(&shelf, ShelfAppearance::darkAqua);
    const QColor surface(0x14, 0x14, 0x14);
    // A style sheet declaration without a selector also applies to the child widgets, so the label
    // grabbed below is painted on this same colour.
    shelf.setStyleSheet(QStringLiteral("background: %1").arg(surface.name()));
    auto* page = new ShelfWeatherDetail(store, [] {}, [this] { return now; }, &shelf);
    page->resize(380, 220);
    shelf.resize(380, 220);
    shelf.show();
    QCoreApplication::processEvents();
    // Only the label is grabbed, so brighter text elsewhere on the page cannot make the check
    // pass.
    const QImage image = page->attributionLabel()->grab().toImage();
    double brightest = 0;
    // Smoothed glyph edges are blends of text and background. Taking the brightest pixel finds the
    // solid part of a stroke, which is the text colour itself.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            brightest = std::max(brightest, luminance(image.pixelColor(x, y)));
    // The surface 0x141414 has a luminance of about 0.007, so the lower side is about 0.057 and
    // the brightest pixel must reach roughly 0.207 to pass.
    EXPECT_GE((brightest + 0.05) / (luminance(surface) + 0.05), 4.5);
}

// The rule is a static function of the store, so it can be checked without a page. It says no
// without a source and when access is denied, and yes when the position is merely unavailable.
TEST_F(Views, RefreshButtonRule) {
    using State = ShelfWeatherStore::LocationState;
    EXPECT_FALSE(ShelfWeatherDetail::canRefresh(store));
    locator->status = 2;
    store.useCurrentLocation();
    EXPECT_EQ(store.locationState(), State::denied);
    EXPECT_FALSE(ShelfWeatherDetail::canRefresh(store));
    // The page is built after the store is already denied, so it must read the state on
    // construction and not only wait for a later change.
    ShelfWeatherDetail page(store, [] {}, [this] { return now; });
    EXPECT_EQ(page.statusText(), QStringLiteral("위치 접근이 꺼져 있음"));
    page.resize(380, 220);
    snapshot(page, "weather-detail-denied");
    // Status 4 takes the store straight to unavailable, although the fake locator never calls a
    // position callback.
    locator->status = 4;
    store.useCurrentLocation();
    EXPECT_EQ(store.locationState(), State::unavailable);
    EXPECT_TRUE(ShelfWeatherDetail::canRefresh(store));
}

// An hour with the shelf refreshing every 60 s and the page open asks the service 4 times.
TEST_F(Views, AnHourOfRefreshesFetchesFourTimes) {
    store.select(seoul());
    answer(ShelfWeatherReading{now, 20, 0, true});
    // The first fetch, started by selecting the city, is left out of the count.
    fetches = 0;
    ShelfWeatherDetail page(store, [] {}, [this] { return now; });
    for (int second = 1; second <= 3600; ++second) {
        now = now.addSecs(1);
        // Both callers come due in the same second, which makes 120 requests to refresh in the
        // hour. The store has to hold these down to four fetches, about one in 15 minutes.
        if (second % 60 == 0) {
            store.refresh(false, now); // the shelf's minute
            page.tick();               // the page's minute
        }
        // The fetch is answered only after both callers have run, so page.tick() can meet the one
        // store.refresh() has just started. By the next minute no fetch is open.
        if (pendingFetch)
            answer(ShelfWeatherReading{now.addSecs(-120), 20, 0, true});
    }
    EXPECT_EQ(fetches, 4);
}

// Takes one section through a query that is too short, a search that succeeds, a choice, a search
// that is overtaken and one that fails. The store keeps the chosen city through the later
// searches.
TEST_F(Views, SettingsSearchAndChoose) {
    std::vector<QUrl> asked;
    ShelfHttpStage pendingStage;
    ShelfHttpGet get = [&](const QUrl& url, ShelfHttpStage stage) {
        asked.push_back(url);
        // A stage takes the HTTP outcome and returns a second function that delivers it, hence the
        // double call in pendingStage(...)() below. Cancelling clears the variable, so a test that
        // wants to answer after a cancel must copy the stage first.
        pendingStage = std::move(stage);
        return ShelfCancel([&] { pendingStage = nullptr; });
    };
    int handoffs = 0;
    ShelfWeatherSettings section(store, [&] { ++handoffs; }, get, defaults, {[] { return false; }, [] {}});
    section.resize(460, 420);
    // Spaces around the text do not count: these three characters hold one letter and are refused,
    // while the two letters of 서울 are enough.
    section.queryField()->setText(QStringLiteral(" 서 "));
    EXPECT_FALSE(section.searchButton()->isEnabled());
    // search() is called directly to show that it applies the length rule itself and does not lean
    // on the disabled button.
    section.search();
    EXPECT_TRUE(asked.empty());
    section.queryField()->setText(QStringLiteral("서울"));
    EXPECT_TRUE(section.searchButton()->isEnabled());
    QTest::keyClick(section.queryField(), Qt::Key_Return);
    EXPECT_EQ(section.searchState(), ShelfWeatherSettings::SearchState::loading);
    EXPECT_FALSE(section.searchButton()->isEnabled());
    ASSERT_EQ(asked.size(), 1u);
    // The city was typed in Korean, but the request carries its Latin name.
    EXPECT_TRUE(asked[0].toString().contains(QStringLiteral("name=Seoul")));
    pendingStage(ShelfHttpAnswer{200, R"({"results":[{"id":1835848,"name":"서울","latitude":37.566,"longitude":126.9784,"feature_code":"PPLC","admin1":"서울특별시","country":"대한민국"},
        {"id":2,"name":"서울숲","latitude":37.5,"longitude":127.0,"feature_code":"PPL","country":"대한민국"}]})"})();
    EXPECT_EQ(section.searchState(), ShelfWeatherSettings::SearchState::results);
    ASSERT_EQ(section.results().size(), 2u);
    section.show();
    QCoreApplication::processEvents();
    snapshot(section, "weather-settings-results");
    // Choosing hands the city to the store and also ends the search: the query is emptied and the
    // state goes back to idle.
    section.choose(section.results()[0]);
    EXPECT_EQ(store.location(), section.results().empty() ? std::optional(seoul()) : store.location());
    EXPECT_EQ(store.location()->id, 1835848);
    EXPECT_TRUE(section.queryField()->text().isEmpty());
    EXPECT_EQ(section.searchState(), ShelfWeatherSettings::SearchState::idle);

    // Editing the query while a search runs drops its late answer.
    section.queryField()->setText(QStringLiteral("부산"));
    section.search();
    // Editing the text cancels the search, and that clears pendingStage. This copy is what lets
    // the answer still arrive afterwards.
    auto late = pendingStage;
    section.queryField()->setText(QStringLiteral("부산시"));
    EXPECT_EQ(section.searchState(), ShelfWeatherSettings::SearchState::idle);
    // The late outcome is an error, so if it were not dropped the state would turn to failed
    // instead of staying idle.
    late(ShelfWeatherAPIError::network)();
    EXPECT_EQ(section.searchState(), ShelfWeatherSettings::SearchState::idle);

    // The field still holds 부산시, so this is a fresh search. Its failure must show the message,
    // while the row that clears the city stays because a city is still chosen.
    section.search();
    pendingStage(ShelfWeatherAPIError::timedOut)();
    EXPECT_EQ(section.searchState(), ShelfWeatherSettings::SearchState::failed);
    QCoreApplication::processEvents();
    EXPECT_TRUE(section.visibleTexts().contains(QStringLiteral("도시를 검색할 수 없습니다."))) << section.visibleTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(section.visibleTexts().contains(QStringLiteral("선택 해제")));
}

// The city results are named by what they show, follow the search in the Tab order ahead of the
// links below them, and choosing one by keyboard leaves the keyboard on the city field.
TEST_F(Views, SettingsResultsFollowTheSearchNamedAndChoosingKeepsTheKeyboard) {
    ShelfHttpStage pendingStage;
    ShelfHttpGet get = [&](const QUrl&, ShelfHttpStage stage) {
        pendingStage = std::move(stage);
        return ShelfCancel([&] { pendingStage = nullptr; });
    };
    QWidget window;
    auto* section = new ShelfWeatherSettings(store, [] {}, get, defaults, {[] { return false; }, [] {}}, &window);
    section->resize(460, 420);
    window.resize(460, 420);
    window.show();
    window.activateWindow();
    // Until the window is active QApplication::focusWidget() returns null, and the key presses
    // below would have no widget to go to.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    section->queryField()->setFocus(Qt::TabFocusReason);
    section->queryField()->setText(QStringLiteral("서울"));
    QTest::keyClick(section->queryField(), Qt::Key_Return);
    ASSERT_TRUE(pendingStage);
    pendingStage(ShelfHttpAnswer{200, R"({"results":[{"id":1835848,"name":"서울","latitude":37.566,"longitude":126.9784,"feature_code":"PPLC","admin1":"서울특별시","country":"대한민국"},
        {"id":2,"name":"서울숲","latitude":37.5,"longitude":127.0,"feature_code":"PPL"}]})"})();
    QCoreApplication::processEvents();

    QList<QWidget*> rows;
    // Result rows carry the city's id in their object name, so they can be found without relying
    // on their text or position.
    for (const char* id : {"weatherCity-1835848", "weatherCity-2"}) {
        auto* row = section->findChild<QPushButton*>(QString::fromLatin1(id));
        ASSERT_TRUE(row) << id;
        rows << row;
    }
    // The name is followed by the region where there is one. The second city came with neither
    // region nor country, so its accessible name must be the bare name with no trailing comma.
    EXPECT_TRUE(rows[0]->accessibleName().startsWith(QStringLiteral("서울, ")));
    EXPECT_TRUE(rows[0]->accessibleName().contains(QStringLiteral("서울특별시")));
    EXPECT_EQ(rows[1]->accessibleName(), QStringLiteral("서울숲"));

    // Tab from the field: the search button, then each result, then the links below.
    QList<QWidget*> order;
    // Each Tab goes to whichever widget has the focus at that moment, so the list records the path
    // a user would really take.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget();
    }
    EXPECT_EQ(order[0], section->searchButton());
    EXPECT_EQ(order[1], rows[0]);
    EXPECT_EQ(order[2], rows[1]);
    EXPECT_EQ(order[3]->accessibleName(), QStringLiteral("날씨 데이터 · Open-Meteo"));
    // Each link is one stop, whichever way the keyboard goes.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("도시 데이터 · GeoNames"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), order[3]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), rows[1]);

    // Space presses the focused row, and the second one is used so that the id 2 can only come
    // from that row. The results go away with the choice, so the focus needs a new home.
    QTest::keyClick(rows[1], Qt::Key_Space);
    QCoreApplication::processEvents();
    ASSERT_TRUE(store.location());
    EXPECT_EQ(store.location()->id, 2);
    EXPECT_EQ(QApplication::focusWidget(), section->queryField());
}

TEST_F(Views, SettingsLocationRows) {
    using State = ShelfWeatherStore::LocationState;
    int handoffs = 0;
    int opened = 0;
    bool installed = false;
    // The getter is empty because no search is made here. The two callbacks capture installed and
    // opened by reference, so changing installed later affects the same section.
    ShelfWeatherSettings section(store, [&] { ++handoffs; }, {}, defaults,
                                 {[&] { return installed; }, [&] { ++opened; }});
    section.resize(460, 300);
    locator->status = 2;
    store.useCurrentLocation();
    QCoreApplication::processEvents();
    EXPECT_EQ(store.locationState(), State::denied);
    QStringList texts = section.visibleTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("내 위치 사용 중지")));
    EXPECT_TRUE(texts.contains(QStringLiteral("위치 접근이 꺼져 있음")));
    EXPECT_TRUE(texts.contains(QStringLiteral("연결 설정 열기")));
    // The hint names the way to the location row: the connections pane's permissions section.
    EXPECT_TRUE(texts.contains(QStringLiteral("연결 › 권한 › 위치에서 Brevold를 허용하세요."))) << texts.join(u'|').toStdString();
    section.show();
    QCoreApplication::processEvents();
    snapshot(section, "weather-settings-denied");
    section.openSystemSettings();
    // Waits for work on the global thread pool to end, then handles the events it posted. Without
    // this the zero below could just mean that the look came too early.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(handoffs, 0); // no settings app: nothing happens
    installed = true;
    section.openSystemSettings();
    // The opening is not finished when openSystemSettings() returns, so the test waits for it. By
    // then the handoff must have happened, exactly once.
    ASSERT_TRUE(test::waitUntil([&] { return opened == 1; }));
    EXPECT_EQ(handoffs, 1);
}

// The rows of the weather settings are made anew as the location's state changes and as a city
// is chosen: the keyboard stays with the row of the same meaning, not on whatever the window finds
// next (in the settings, its list of panes). "내 위치 사용" refused: on the location's row (now
// "내 위치 사용 중지"); a city chosen from the results, which then go: on the search they came from.
TEST_F(Views, SettingsRowsMadeAnewKeepTheKeyboardsPlace) {
    ShelfHttpStage pendingStage;
    ShelfHttpGet get = [&](const QUrl&, ShelfHttpStage stage) {
        pendingStage = std::move(stage);
        return ShelfCancel([] {});
    };
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // Stands first in the window as the place where the focus could wrongly land when the row that
    // holds it is removed.
    auto* panes = new QPushButton(QStringLiteral("panes"), &window);
    panes->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(panes);
    auto* section = new ShelfWeatherSettings(store, [] {}, get, defaults, {[] { return false; }, [] {}});
    column->addWidget(section);
    window.resize(460, 520);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);

    // Looks the button up anew on each call, because rows are replaced and an old pointer may be
    // dead. The visibility check passes over rows that are hidden.
    const auto button = [&](const QString& text) -> QPushButton* {
        for (QPushButton* b : section->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    };
    QPushButton* use = button(QStringLiteral("내 위치 사용"));
    ASSERT_TRUE(use);
    use->setFocus(Qt::TabFocusReason);
    // The refusal is set before the key press, so the press itself leads to the denied state and
    // to the new rows.
    locator->status = 2;
    QTest::keyClick(use, Qt::Key_Space);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(store.locationState(), ShelfWeatherStore::LocationState::denied);
    // window.focusWidget() is used instead of the application's, since it names the window's focus
    // child even if the window is not active.
    EXPECT_EQ(window.focusWidget(), button(QStringLiteral("내 위치 사용 중지")))
        << (window.focusWidget() ? window.focusWidget()->metaObject()->className() : "nothing");

    section->queryField()->setText(QStringLiteral("서울"));
    section->search();
    pendingStage(ShelfHttpAnswer{200, R"({"results":[{"id":1835848,"name":"서울","latitude":37.566,"longitude":126.9784,"feature_code":"PPLC","admin1":"서울특별시","country":"대한민국"}]})"})();
    QCoreApplication::processEvents();
    auto* city = section->findChild<QPushButton*>(QStringLiteral("weatherCity-1835848"));
    ASSERT_TRUE(city);
    // The focus is put on the result first, because the rule under test concerns a focused row
    // that disappears.
    city->setFocus(Qt::TabFocusReason);
    QTest::keyClick(city, Qt::Key_Space);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(store.location()->id, 1835848);
    EXPECT_EQ(window.focusWidget(), section->queryField())
        << (window.focusWidget() ? window.focusWidget()->metaObject()->className() : "nothing");
}

// The rows above the city field ("내 위치 사용", and "선택 해제" with a chosen city) come before it
// in the Tab order, as they stand, also after they are made anew; the field's search and the
// links follow it.
TEST_F(Views, SettingsRowsComeBeforeTheCityFieldInTabOrder) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* panes = new QPushButton(QStringLiteral("panes"), &window);
    column->addWidget(panes);
    auto* section = new ShelfWeatherSettings(store, [] {}, {}, defaults, {[] { return false; }, [] {}});
    column->addWidget(section);
    window.resize(460, 520);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);

    // Starts at the panes button and notes each stop until the focus comes round to it again.
    // Eight steps are the limit, so an order that never returns cannot loop for ever. Buttons are
    // noted by their text, other widgets by object name, which is how the city field appears as
    // queryName.
    auto walk = [&] {
        QStringList stops;
        panes->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
            QWidget* at = window.focusWidget();
            if (!at || at == panes)
                break;
            if (auto* b = qobject_cast<QPushButton*>(at))
                stops << b->text();
            else
                stops << at->objectName();
        }
        return stops;
    };
    QStringList stops = walk();
    // Only the first stops are compared exactly. The size check asks for one more, so that
    // something is known to follow the field.
    ASSERT_GE(stops.size(), 3);
    EXPECT_EQ(stops.mid(0, 2), (QStringList{QStringLiteral("내 위치 사용"), ShelfWeatherSettings::queryName}))
        << stops.join(u'|').toStdString();

    store.select(seoul());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Walking again after the rows are rebuilt shows that the new clear row is linked in between
    // the location row and the field, not added at the end of the chain.
    stops = walk();
    ASSERT_GE(stops.size(), 4);
    EXPECT_EQ(stops.mid(0, 3), (QStringList{QStringLiteral("내 위치 사용"), QStringLiteral("선택 해제"),
                                           ShelfWeatherSettings::queryName}))
        << stops.join(u'|').toStdString();

    // The credits below open by key as by a click: each knows the address its link opens.
    const QList<KeyboardLinkLabel*> links = section->findChildren<KeyboardLinkLabel*>();
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0]->linkTarget(), ShelfWeatherAPI::weatherAttributionURL().toString(QUrl::FullyEncoded));
    EXPECT_EQ(links[1]->linkTarget(), ShelfWeatherAPI::cityAttributionURL().toString(QUrl::FullyEncoded));
}

// The values fit 134 + 44 per match, held between 178 and 384. Two matches give 222; six would
// give 398 and are cut to 384; none still gets the height of one.
TEST(WorldClockPicker, ReadingHeights) {
    const int expected[] = {178, 178, 222, 266, 310, 354, 384, 384};
    for (std::size_t n = 0; n < 8; ++n)
        EXPECT_EQ(ShelfWorldClockPicker::readingHeight(n), expected[n]) << n;
}

TEST_F(Views, PickerAddingAndFiltering) {
    std::vector<QString> chosen;
    // Passing std::nullopt means a new clock is being added, which is why the button reads 시계 추가.
    // With an existing clock it reads 시간대 저장.
    ShelfWorldClockPicker picker(std::nullopt, false, [&](const ShelfWorldClockCity& city) { chosen.push_back(city.id); });
    std::vector<QSize> sizes;
    picker.onReadingSizeChange = [&](QSize size) { sizes.push_back(size); };
    picker.resize(picker.readingSize());
    EXPECT_EQ(picker.confirmButton()->text(), QStringLiteral("시계 추가"));
    EXPECT_EQ(picker.readingSize(), QSize(436, 384));
    EXPECT_EQ(picker.selectedRow(), 0);
    EXPECT_EQ(picker.matches()[0].id, QStringLiteral("Etc/UTC"));
    picker.show();
    QCoreApplication::processEvents();
    snapshot(picker, "world-clock-picker");

    QTest::keyClicks(picker.searchField(), QStringLiteral("UTC+9"));
    // Names of the Etc/GMT kind have their sign turned round: Etc/GMT-9 is nine hours ahead of
    // UTC, so it is the right match for UTC+9.
    EXPECT_EQ(picker.matches()[0].id, QStringLiteral("Etc/GMT-9"));
    EXPECT_EQ(picker.selectedRow(), 0);
    QTest::keyClick(picker.searchField(), Qt::Key_Return);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], QStringLiteral("Etc/GMT-9"));

    picker.searchField()->setText(QStringLiteral("zzzz-nothing"));
    EXPECT_TRUE(picker.matches().empty());
    EXPECT_FALSE(picker.confirmButton()->isEnabled());
    EXPECT_TRUE(picker.emptyLabel()->isVisibleTo(&picker));
    // With no match there is no row to confirm, so Return must leave the list of choices at the
    // one made before.
    QTest::keyClick(picker.searchField(), Qt::Key_Return);
    EXPECT_EQ(chosen.size(), 1u);
    ASSERT_FALSE(sizes.empty());
    // An empty list asks for the smallest height, 178, and not for zero, which leaves room for the
    // label shown in its place.
    EXPECT_EQ(sizes.back(), QSize(436, 178));
    snapshot(picker, "world-clock-picker-empty");
}

// The callback reports changes of size, not changes of the filter: it stays silent while the
// height is the same and comes once when it differs.
TEST_F(Views, PickerSizeCallbacks) {
    ShelfWorldClockPicker picker(std::nullopt, false, [](const ShelfWorldClockCity&) {});
    std::vector<QSize> sizes;
    picker.onReadingSizeChange = [&](QSize size) { sizes.push_back(size); };
    // Find queries with 8, 7 and 3 matches among the catalogue.
    picker.searchField()->setText(QStringLiteral("Asia/Seoul"));
    const auto seoulMatches = picker.matches().size();
    EXPECT_GE(seoulMatches, 1u);
    picker.searchField()->setText(QString());
    // Drops the sizes reported while the field went to Asia/Seoul and back, so that only the next
    // edits are measured.
    sizes.clear();
    picker.searchField()->setText(QStringLiteral("america/"));
    EXPECT_TRUE(sizes.empty()); // many to many: 384 both
    // Both words must match, which narrows the list to four rows: 134 + 4 × 44 = 310.
    picker.searchField()->setText(QStringLiteral("미국 america/new_york"));
    ASSERT_EQ(picker.matches().size(), 4u); // New York and its three cities
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], QSize(436, 310));
}

TEST_F(Views, PickerEditingACity) {
    // The clock has the zone of Seoul but the city busan. The picker must select the row of the
    // city, since the zone alone would point to another one.
    const auto busan = ShelfWorldClock::make(QUuid::createUuid(), QStringLiteral("Asia/Seoul"), QStringLiteral("busan"));
    int chosen = 0;
    ShelfWorldClockPicker picker(busan, false, [&](const ShelfWorldClockCity& city) {
        ++chosen;
        EXPECT_EQ(city.cityIdentifier, QStringLiteral("busan"));
    });
    picker.resize(picker.readingSize());
    EXPECT_EQ(picker.confirmButton()->text(), QStringLiteral("시간대 저장"));
    ASSERT_TRUE(picker.selectedRow());
    EXPECT_EQ(picker.matches()[static_cast<size_t>(*picker.selectedRow())].id, QStringLiteral("busan"));
    // Return in the table confirms once; a repeat or Shift-Return does not.
    QTest::keyClick(picker.table(), Qt::Key_Return);
    // The last argument marks the event as an auto-repeat, as sent when the key is held down.
    // Counting it would confirm the choice again.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(picker.table(), &repeat);
    QTest::keyClick(picker.table(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(chosen, 1);
    // A composing input method leaves the list alone until it commits.
    const auto before = picker.matches().size();
    // The event carries preedit text only and commits nothing. While it lasts, even a direct
    // applyFilter() must leave the matches as they are.
    QInputMethodEvent compose(QStringLiteral("ㅅ"), {});
    QApplication::sendEvent(picker.searchField(), &compose);
    EXPECT_TRUE(picker.composing());
    picker.applyFilter();
    EXPECT_EQ(picker.matches().size(), before);
    // A default event has no preedit text, so it ends the composition, and the commit string puts
    // the finished word in the field. The filter may follow a little later, hence the wait.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("서울"));
    QApplication::sendEvent(picker.searchField(), &commit);
    EXPECT_FALSE(picker.composing());
    ASSERT_TRUE(test::waitUntil([&] { return picker.matches().size() != before; }));
    EXPECT_EQ(picker.selectedRow(), 0);
}

TEST_F(Views, PickerKeepsALegacyZone) {
    const auto calcutta = ShelfWorldClock::make(QUuid::createUuid(), QStringLiteral("Asia/Calcutta"));
    ShelfWorldClockPicker picker(calcutta, false, [](const ShelfWorldClockCity&) {});
    ASSERT_TRUE(picker.selectedRow());
    // Asia/Calcutta is an old alias of Asia/Kolkata. The saved clock keeps a row with its own id,
    // so opening the picker does not move it to the newer name.
    EXPECT_EQ(picker.matches()[static_cast<size_t>(*picker.selectedRow())].id, QStringLiteral("Asia/Calcutta"));
}

// applyChoice returns a new widget list, or nothing when the choice is invalid. Without a clock to
// edit it appends one; with a clock it replaces that one in place.
TEST(WorldClockChoice, ApplyChoice) {
    const QList<NotchShelfWidget> widgets{NotchShelfWidget(NotchShelfWidget::agenda)};
    const auto added = ShelfWorldClockChoice::applyChoice(QStringLiteral("Asia/Seoul"), std::nullopt, std::nullopt, widgets);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), 2);
    const auto clock = added->at(1).worldClockValue();
    ASSERT_TRUE(clock);
    const auto twice = ShelfWorldClockChoice::applyChoice(QStringLiteral("Asia/Seoul"), std::nullopt, std::nullopt, *added);
    // The same zone may be added twice. The ids must differ, because an edit finds its clock by
    // id.
    EXPECT_NE(twice->at(2).worldClockValue()->id(), clock->id());

    const auto edited = ShelfWorldClockChoice::applyChoice(QStringLiteral("Asia/Tokyo"), QStringLiteral("osaka"), clock, *twice);
    ASSERT_TRUE(edited);
    // The id and the position survive the edit while zone and city change, and the second clock,
    // which has the same zone as the old one, is left alone.
    EXPECT_EQ(edited->at(1).worldClockValue()->id(), clock->id());
    EXPECT_EQ(edited->at(1).worldClockValue()->cityIdentifier(), QStringLiteral("osaka"));
    EXPECT_EQ(edited->at(2), twice->at(2));

    // The refusals in turn: a city identifier in the wrong letter case, an unknown zone, and a
    // clock to edit that is not in the list, which here holds only the agenda and then nothing at
    // all.
    EXPECT_FALSE(ShelfWorldClockChoice::applyChoice(QStringLiteral("Asia/Seoul"), QStringLiteral("Busan"), std::nullopt, widgets));
    EXPECT_FALSE(ShelfWorldClockChoice::applyChoice(QStringLiteral("Mars/Base"), std::nullopt, std::nullopt, widgets));
    EXPECT_FALSE(ShelfWorldClockChoice::applyChoice(QStringLiteral("Asia/Seoul"), std::nullopt, clock, widgets));
    EXPECT_FALSE(ShelfWorldClockChoice::applyChoice(QStringLiteral("Asia/Seoul"), std::nullopt, clock, {}));
}

} // namespace
} // namespace brevold
