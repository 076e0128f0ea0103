// Renders the Home page with several widgets in the light and the dark appearance to PNG files:
//   dashboard_screenshot <output folder>
// Runs on any Qt platform (offscreen, or xcb under Xvfb).

#include "app/core/NotchShelfState.h"
#include "core/text/BVLanguage.h"
#include "app/dashboard/NotchShelfDashboard.h"
#include "app/dashboard/ShelfWidgetTile.h"
#include "app/dashboard/content/SystemTimeNotifier.h"
#include "app/dashboard/content/WidgetContentBuilder.h"
#include "app/dashboard/model/ShelfPhotoThumbnailLoader.h"
#include "app/shelf/ShelfAppearance.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/EventWait.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <cstdio>

using namespace brevold;

namespace {

// Orange to pink above, blue below. The stops at 0.55 and 0.56 lie at rows 198 and about 202 of
// 360, so the colour changes almost at once there; the disc of radius 60 spans rows 140 to 260
// across that edge.
QImage samplePhoto() {
    QImage image(480, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(255, 170, 90));
    sky.setColorAt(0.55, QColor(250, 120, 120));
    sky.setColorAt(0.56, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(20, 50, 110));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(255, 230, 150));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(240, 200), 60, 60);
    return image;
}

// A window-coloured panel holding the board, as the shelf shows it.
class Panel : public QWidget {
public:
    explicit Panel(ShelfAppearance appearance) : m_appearance(appearance) { setShelfAppearance(this, appearance); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), shelfColors(m_appearance).windowBackground);
    }

private:
    ShelfAppearance m_appearance;
};

} // namespace

// Builds one state at a fixed moment, then draws it once per entry in shots. Returns 0 when the
// pictures are written, 1 when the folder or a picture cannot be, and 2 without a folder argument.
int main(int argc, char** argv) {
    // A Korean desktop in Seoul; the symbols come from the icon theme a desktop would name.
    qputenv("TZ", "Asia/Seoul");
    qputenv("LANG", "ko_KR.UTF-8");
    // Built before argc is read: Qt takes its own options, such as -platform, out of argc and
    // argv, so argv[1] is then the folder.
    QApplication app(argc, argv);
    // The offscreen platform has no platform theme to name them.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: dashboard_screenshot <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    auto defaults = std::make_shared<Defaults>(QString());
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    Defaults::setStandard(defaults);

    QTemporaryDir photos;
    const ShelfPhotoWidget photo = *ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(),
                                                           QStringLiteral("해변.jpg"));
    // The loader is given just the folder, so the file is named after the asset id: no braces,
    // upper case, then .png. The widget's own name, which ends in .jpg, plays no part.
    samplePhoto().save(photos.filePath(photo.assetID().toString(QUuid::WithoutBraces).toUpper() + ".png"));
    ShelfPhotoThumbnailLoader loader{ShelfPhotoLibrary(photos.path())};

    // 01:42 UTC is 10:42 in Seoul, 01:42 in London and 20:42 of the day before in New York, so the
    // world clocks straddle a date change.
    const QDateTime at = QDateTime::fromString(QStringLiteral("2025-01-15T01:42:00Z"), Qt::ISODate);
    FakeClock clock(referenceSecondsFromMSecsSinceEpoch(at.toMSecsSinceEpoch()));
    FakeSystemTimeNotifier notifier;
    const WidgetContentBuilder::Calendar seoul{QStringLiteral("gregorian"), QStringLiteral("Asia/Seoul")};
    const auto hc = WidgetContentBuilder::HourCycle::h23;

    // Made once and used below both in the list and as a content key; a second make would carry a
    // different random id.
    const NotchShelfWidget newYork(*ShelfWorldClock::make(QUuid::createUuid(), QStringLiteral("America/New_York")));
    const NotchShelfWidget london(*ShelfWorldClock::make(QUuid::createUuid(), QStringLiteral("Europe/London")));
    NotchShelfState state;
    state.density = NotchShelfDensity::comfortable;
    state.homeColumns = NotchShelfHomeColumns::three;
    state.showsPhotoWidgets = true;
    state.trayCount = 3;
    // Nine widgets in three columns make three rows. The photo, at index 4, is the middle tile of
    // the middle row, where the screenshot test samples its colours, so moving it breaks that
    // test.
    state.widgets = {NotchShelfWidget::agenda, NotchShelfWidget::clock, newYork, NotchShelfWidget::date,
                     NotchShelfWidget(photo), NotchShelfWidget::weather, NotchShelfWidget::quickNote,
                     NotchShelfWidget::tray, london};
    // Photo and tray get no entry here: the picture comes through the loader and the tray text
    // from trayCount.
    state.widgetContent.insert(NotchShelfWidget::agenda,
                               WidgetContentBuilder::calendar(NotchShelfWidgetContent::CalendarSummary::makeEvent(
                                                                  QStringLiteral("디자인 리뷰"), QStringLiteral("오전 11:00 · 30분 후")),
                                                              at, QStringLiteral("ko_KR"), seoul));
    state.widgetContent.insert(NotchShelfWidget::clock, WidgetContentBuilder::clock(at, QStringLiteral("ko_KR"), seoul, hc));
    state.widgetContent.insert(NotchShelfWidget::date, WidgetContentBuilder::date(at, QStringLiteral("ko_KR"), seoul));
    state.widgetContent.insert(newYork, WidgetContentBuilder::worldClock(*newYork.worldClockValue(), at,
                                                                         QStringLiteral("ko_KR"), seoul, hc));
    state.widgetContent.insert(london, WidgetContentBuilder::worldClock(*london.worldClockValue(), at,
                                                                        QStringLiteral("ko_KR"), seoul, hc));
    NotchShelfWidgetContent weather;
    weather.title = QStringLiteral("3°");
    weather.subtitle = QStringLiteral("서울 · 맑음");
    weather.symbol = QStringLiteral("sun.max");
    state.widgetContent.insert(NotchShelfWidget::weather, weather);
    NotchShelfWidgetContent note;
    note.title = QStringLiteral("우유, 계란, 빵 사기 — 퇴근길에 들르기");
    state.widgetContent.insert(NotchShelfWidget::quickNote, note);

    // In a row, appearance goes to the panel and dark to the board's palette, so the two must
    // agree. The screenshot test opens the pictures by these names.
    const struct {
        ShelfAppearance appearance;
        bool dark;
        bool editing;
        const char* name;
    } shots[] = {
        {ShelfAppearance::aqua, false, false, "dashboard-light.png"},
        {ShelfAppearance::darkAqua, true, false, "dashboard-dark.png"},
        {ShelfAppearance::darkAqua, true, true, "dashboard-dark-editing.png"},
    };
    // A new panel and board for each picture. The panel deletes its board at the end of the round,
    // while loader, notifier and clock are shared.
    for (const auto& shot : shots) {
        Panel panel(shot.appearance);
        const int width = 480;
        // Three rows of 66 with two gaps of 8 give 214, and 24 for the controls below makes 238;
        // with the 12-pixel margins the panel is 504 by 262.
        const int height = static_cast<int>(NotchShelfDashboard::preferredHeight(state));
        panel.resize(width + 24, height + 24);
        auto* board = new NotchShelfDashboard(&loader, &notifier, &clock, &panel);
        board->setGeometry(12, 12, width, height);
        board->applyPalette(QColor(10, 132, 255), shot.dark);
        board->apply(state);
        panel.show();
        // A photo tile asks for its picture only while the board is presented, so without this the
        // photo would be missing.
        board->setPresented(true);
        if (shot.editing)
            board->beginEditing();
        board->layoutBoard();
        // Let the thumbnail arrive from the loader's thread.
        test::waitUntil([&] { return !board->tile(NotchShelfWidget(photo).id())->photoLoading(); });
        QCoreApplication::processEvents();
        const QString path = out.filePath(QString::fromLatin1(shot.name));
        // grab paints the panel with its children, and save takes the PNG format from the suffix.
        // A failure stops the run and leaves the pictures written earlier.
        if (!panel.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
