// The shelf's cut on a bare X server (no compositing manager), watched frame by frame. The root
// window is one colour; the test drives the real pointer and keys with xdotool, reads the app's
// trace (BREVOLD_TRACE=1), and meanwhile a thread of its own grabs the screen over and over on a
// connection of its own. Without a compositor an uncut part of the shelf's window shows its
// transparent pixels as black: no frame may show black beside the shelf's body while it opens,
// changes page, opens and leaves tools, and closes. Failing frames and a frame of each step land
// in the build tree's test-home/app_shape_e2e_test/.

#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "RunToEnd.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr QRgb kDesktop = 0x3a7bd5;
// The part of the screen grabbed: the shelf and its tools' panels at the top centre, with room
// around them.
const QRect kArea(kWidth / 2 - 320, 0, 640, 720);
// A channel at most this bright is black: an uncut window shows its transparent pixels as
// (0, 0, 0). The darkest parts of the dark theme's shelf are lighter.
constexpr int kBlack = 4;
// The shelf's pages from left to right, and the width of each body (points = pixels here) with
// three columns on Home and four on Tools; comfortable density.
const QStringList kPages{QStringLiteral("dashboard"), QStringLiteral("tray"), QStringLiteral("codex"),
                         QStringLiteral("tools")};
const QHash<QString, int> kPageWidth{{QStringLiteral("dashboard"), 480},
                                     {QStringLiteral("tray"), 380},
                                     {QStringLiteral("codex"), 380},
                                     {QStringLiteral("tools"), 440}};
constexpr int kSideInset = 21;
constexpr int kTabRowY = 28;

QString shotDir() {
    const QString dir = buildDir() + QStringLiteral("/test-home/app_shape_e2e_test");
    QDir().mkpath(dir);
    return dir;
}

bool isDesktop(QRgb pixel) {
    return std::abs(qRed(pixel) - qRed(kDesktop)) <= 8 && std::abs(qGreen(pixel) - qGreen(kDesktop)) <= 8 &&
           std::abs(qBlue(pixel) - qBlue(kDesktop)) <= 8;
}

bool isBlack(QRgb pixel) {
    return qRed(pixel) <= kBlack && qGreen(pixel) <= kBlack && qBlue(pixel) <= kBlack;
}

// Black beside the body: black reached from the desktop through black, where it is more than a
// rim. The window's cut keeps the body's anti-aliased rim, which reaches a pixel beyond the body
// and shows dark without a compositor: black at least three pixels thick, across and along, is no
// rim. The body's own dark pixels lie inside its lighter surface and outline, so no path of black
// leads to them from the desktop.
struct BlackBeside {
    QPoint at;
    int pixels = 0;
};

std::optional<BlackBeside> blackBesideBody(const QImage& frame) {
    const int w = frame.width();
    const int h = frame.height();
    const auto black = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h &&
               isBlack(reinterpret_cast<const QRgb*>(frame.constScanLine(y))[x]);
    };
    const auto desktop = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h &&
               isDesktop(reinterpret_cast<const QRgb*>(frame.constScanLine(y))[x]);
    };
    std::vector<bool> reached(static_cast<std::size_t>(w) * h, false);
    std::vector<QPoint> queue;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (black(x, y) &&
                (desktop(x - 1, y) || desktop(x + 1, y) || desktop(x, y - 1) || desktop(x, y + 1))) {
                reached[static_cast<std::size_t>(y) * w + x] = true;
                queue.push_back(QPoint(x, y));
            }
    BlackBeside found;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const QPoint p = queue[i];
        bool thick = true;
        for (int dy = -1; dy <= 1 && thick; ++dy)
            for (int dx = -1; dx <= 1 && thick; ++dx)
                thick = black(p.x() + dx, p.y() + dy);
        if (thick && !found.pixels++)
            found.at = p;
        for (const QPoint step : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) {
            const QPoint n = p + step;
            if (!black(n.x(), n.y()) || reached[static_cast<std::size_t>(n.y()) * w + n.x()])
                continue;
            reached[static_cast<std::size_t>(n.y()) * w + n.x()] = true;
            queue.push_back(n);
        }
    }
    if (!found.pixels)
        return std::nullopt;
    return found;
}

// Grabs kArea of the screen frame after frame on a thread and a connection of its own until
// stopped, and checks each frame as it comes.
class FrameWatch {
public:
    struct Failure {
        int frame;
        QString step;
        BlackBeside black;
        QImage image;
    };

    ~FrameWatch() { stop(); }

    bool start(const QString& display) {
        m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection)
            xcb_disconnect(m_connection);
        m_connection = nullptr;
    }

    // What the test does from now on; the first frame of each step is kept.
    void setStep(const QString& step) {
        std::lock_guard lock(m_mutex);
        m_step = step;
        m_stepShot = true;
    }

    int frames() const { return m_frames; }
    int framesWithBody() const { return m_framesWithBody; }
    // The width of what is not desktop on screen row `y` in the latest frame.
    int widthAt(int y) {
        std::lock_guard lock(m_mutex);
        if (m_latest.isNull() || y < kArea.top() || y > kArea.bottom())
            return -1;
        const QRgb* row = reinterpret_cast<const QRgb*>(m_latest.constScanLine(y - kArea.top()));
        int first = -1, last = -1;
        for (int x = 0; x < m_latest.width(); ++x)
            if (!isDesktop(row[x])) {
                if (first < 0)
                    first = x;
                last = x;
            }
        return first < 0 ? 0 : last - first + 1;
    }
    // Waits until a frame grabbed after this call satisfies `holds`.
    template <typename Holds> bool waitForFrame(Holds holds) {
        const int after = m_frames;
        return pollUntil([&] { return m_frames > after + 1 && holds(); });
    }
    std::vector<Failure> failures() {
        std::lock_guard lock(m_mutex);
        return m_failures;
    }
    int failedFrames() const { return m_failed; }
    // Saves the kept frames: the first of each step and the first failing ones.
    void save() {
        std::lock_guard lock(m_mutex);
        for (const auto& [name, image] : m_stepShots)
            image.save(shotDir() + QLatin1Char('/') + name);
        for (const Failure& failure : m_failures)
            failure.image.save(
                shotDir() + QStringLiteral("/failed-frame-%1-%2.png").arg(failure.frame).arg(failure.step));
    }

private:
    void run() {
        while (!m_stop) {
            xcb_generic_error_t* error = nullptr;
            xcb_get_image_reply_t* reply = xcb_get_image_reply(
                m_connection,
                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root,
                              static_cast<std::int16_t>(kArea.x()), static_cast<std::int16_t>(kArea.y()),
                              static_cast<std::uint16_t>(kArea.width()),
                              static_cast<std::uint16_t>(kArea.height()), ~0u),
                &error);
            if (!reply) {
                std::free(error);
                return;
            }
            // A 24-bit screen's ZPixmap is 32 bits per pixel, in the byte order of Qt's RGB32 here.
            QImage frame(reinterpret_cast<const uchar*>(xcb_get_image_data(reply)), kArea.width(),
                         kArea.height(), QImage::Format_RGB32);
            frame = frame.copy();
            std::free(reply);
            check(frame);
        }
    }

    void check(const QImage& frame) {
        const int number = m_frames;
        bool body = false;
        for (int y = 0; y < frame.height() && !body; y += 4) {
            const QRgb* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            for (int x = 0; x < frame.width() && !body; x += 4)
                body = !isDesktop(row[x]);
        }
        const std::optional<BlackBeside> black = blackBesideBody(frame);
        std::lock_guard lock(m_mutex);
        m_latest = frame;
        if (m_stepShot) {
            m_stepShot = false;
            m_stepShots.emplace_back(
                QStringLiteral("%1-%2.png").arg(m_stepShots.size(), 2, 10, QLatin1Char('0')).arg(m_step),
                frame);
        }
        if (black) {
            ++m_failed;
            if (m_failures.size() < 6)
                m_failures.push_back({number, m_step, *black, frame});
        }
        m_framesWithBody += body ? 1 : 0;
        ++m_frames;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_frames{0};
    std::atomic<int> m_framesWithBody{0};
    std::atomic<int> m_failed{0};
    std::mutex m_mutex;
    QString m_step = QStringLiteral("start");
    bool m_stepShot = false;
    QImage m_latest;
    std::vector<std::pair<QString, QImage>> m_stepShots;
    std::vector<Failure> m_failures;
};

class ShapeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "run inside dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        m_env = brevoldEnvironment(m_home.path());
        QDir().mkpath(m_home.filePath(QStringLiteral("config/app.brevold.Brevold")));
        QFile defaults(m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        // A grey body (the dark theme) on a blue desktop: black on screen is never the body's
        // surface. Four pages of three widths; Claude's usage brings the usage page.
        defaults.write(
            QJsonDocument(QJsonObject{
                              {QStringLiteral("bvApplicationLanguage"), QStringLiteral("korean")},
                              {QStringLiteral("shelfTheme"), QStringLiteral("dark")},
                              {QStringLiteral("lastNotchShelfPage"), QStringLiteral("dashboard")},
                              {QStringLiteral("shelfHomeColumns"), 3},
                              {QStringLiteral("shelfToolColumns"), 4},
                              {QStringLiteral("claudeQuotaEnabled"), true},
                              {QStringLiteral("shelfAskAIEnabled"), true},
                              {QStringLiteral("shelfControlTools"),
                               QStringLiteral("quickNote,unitConverter,askAI,checklist,screenCapture")},
                          })
                .toJson());
        defaults.close();
        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
        // The root window in one colour, as xsetroot -solid sets it.
        xcb_connection_t* c = xcb_connect(m_x.display().toLocal8Bit().constData(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const std::uint32_t background = kDesktop;
        xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &background);
        xcb_clear_area(c, 0, root, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // the server has done both
        xcb_disconnect(c);
    }
    void TearDown() override {
        if (m_watch.frames()) {
            m_watch.stop();
            m_watch.save();
            std::printf("%d frames grabbed, %d with the shelf, %d with black beside its body\n",
                        m_watch.frames(), m_watch.framesWithBody(), m_watch.failedFrames());
            EXPECT_GT(m_watch.framesWithBody(), 0) << "no frame showed the shelf";
            for (const FrameWatch::Failure& failure : m_watch.failures())
                ADD_FAILURE() << "frame " << failure.frame << " (" << failure.step.toStdString()
                              << ") shows black beside the body: " << failure.black.pixels
                              << " pixels, the first at " << failure.black.at.x() + kArea.x() << ","
                              << failure.black.at.y() + kArea.y() << " (failed-frame-" << failure.frame << "-"
                              << failure.step.toStdString() << ".png)";
        }
        m_app.reset();
    }

    QProcessEnvironment onDisplay() const { return brevold::test::onDisplay(m_env, m_x.display()); }
    void xdotool(const QStringList& args) { runToEnd(onDisplay(), QStringLiteral("xdotool"), args); }
    void moveTo(QPoint p) { brevold::test::movePointer(onDisplay(), p); }
    void click(QPoint p) {
        moveTo(p);
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }
    std::string trace() { return m_app->drain().join('\n').toStdString(); }

    // The line starting with `prefix` that came after line `from`.
    QString since(qsizetype from, const QString& prefix) { return m_app->waitSince(from, prefix); }

    // Glides the pointer onto the notch until the shelf opens, and waits for its opening motion
    // to rest. The notch takes no hover for a moment after the shelf closed: the pointer comes
    // again until it opens.
    QRect openShelf() {
        const qsizetype opening = m_app->lines.size();
        QString shown;
        pollUntil([&] {
            for (int y : {300, 200, 120, 60, 20, 5, 0}) {
                moveTo(QPoint(kWidth / 2, y));
                QThread::msleep(15);
            }
            shown = m_app->waitSince(opening, QStringLiteral("shelf-shown"), 2000);
            if (shown.isEmpty())
                moveTo(QPoint(200, 500));
            return !shown.isEmpty();
        });
        if (shown.isEmpty() || since(opening, QStringLiteral("shelf-settled")).isEmpty())
            return {};
        const QStringList p = shown.split(QLatin1Char(' '));
        return p.size() >= 5 ? QRect(p[1].toInt(), p[2].toInt(), p[3].toInt(), p[4].toInt()) : QRect();
    }

    // Waits until the screen shows the body of `page` at its full width on the tab row.
    bool bodyRestsAt(const QString& page) {
        const int width = kPageWidth.value(page);
        return m_watch.waitForFrame(
            [&] { return std::abs(m_watch.widthAt(m_frame.top() + kTabRowY) - width) <= 3; });
    }

    // The middle of `page`'s tab while the body of `current` rests.
    QPoint tabOf(const QString& page, const QString& current) const {
        const double width = kPageWidth.value(current);
        const double left = m_frame.left() + m_frame.width() / 2.0 - width / 2 + kSideInset + 3;
        const double each = (width - 2 * kSideInset - 64 - 6) / kPages.size();
        return QPoint(static_cast<int>(left + each * (kPages.indexOf(page) + 0.5)), m_frame.top() + kTabRowY);
    }

    XvfbServer m_x;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    std::unique_ptr<LineProcess> m_app;
    FrameWatch m_watch;
    QRect m_frame;
};

TEST_F(ShapeEndToEnd, NoFrameShowsBlackBesideTheBodyAsTheShelfOpensChangesPagesAndOpensTools) {
    m_app = std::make_unique<LineProcess>(onDisplay(), appExecutable(),
                                          QStringList{QStringLiteral("--autostart")});
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready")).isEmpty()) << trace();
    ASSERT_TRUE(m_watch.start(m_x.display()));

    m_watch.setStep(QStringLiteral("opening"));
    m_frame = openShelf();
    ASSERT_FALSE(m_frame.isEmpty()) << trace();
    ASSERT_TRUE(bodyRestsAt(QStringLiteral("dashboard")))
        << "the screen never showed Home's body: " << m_watch.widthAt(m_frame.top() + kTabRowY);

    // Each page from its tab, and between them back and forth: the body grows and shrinks in
    // width and height.
    QString current = QStringLiteral("dashboard");
    for (const QString& page : {QStringLiteral("tray"), QStringLiteral("codex"), QStringLiteral("dashboard"),
                                QStringLiteral("tray"), QStringLiteral("dashboard"), QStringLiteral("tools"),
                                QStringLiteral("tray"), QStringLiteral("tools"), QStringLiteral("codex"),
                                QStringLiteral("dashboard"), QStringLiteral("tools")}) {
        m_watch.setStep(QStringLiteral("page-") + page);
        const qsizetype clicked = m_app->lines.size();
        click(tabOf(page, current));
        ASSERT_FALSE(since(clicked, QStringLiteral("shelf-page ") + page).isEmpty())
            << "no " << page.toStdString() << " page\n"
            << trace();
        ASSERT_TRUE(bodyRestsAt(page)) << page.toStdString();
        m_watch.setStep(QStringLiteral("on-") + page);
        ASSERT_TRUE(m_watch.waitForFrame([] { return true; }));
        current = page;
    }

    // Tools of different heights open in place of the page and leave again with Escape.
    const QList<std::pair<QString, QString>> tools{
        {QStringLiteral("quickNote"), QStringLiteral("tool-focus tool-quickNote-editor")},
        {QStringLiteral("unitConverter"), QStringLiteral("tool-focus tool-unitConverter-field")},
        {QStringLiteral("askAI"), QStringLiteral("tool-text tool-askAI-problem ")},
        {QStringLiteral("checklist"), QStringLiteral("tool-focus tool-checklist-field")},
    };
    for (const auto& [tool, shown] : tools) {
        m_app->drain();
        QStringList tile;
        for (const QString& line : std::as_const(m_app->lines))
            if (line.startsWith(QStringLiteral("tool tile-") + tool + QLatin1Char(' ')))
                tile = line.split(QLatin1Char(' '));
        ASSERT_EQ(tile.size(), 7) << tool.toStdString() << " has no tile\n" << trace();
        m_watch.setStep(QStringLiteral("opening-") + tool);
        const qsizetype clicked = m_app->lines.size();
        // The pointer goes to the shelf's top centre at once, which stays on the smaller panel.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), tile[2],
                 QString::number(tile[3].toInt() + tile[5].toInt() / 2),
                 QString::number(tile[4].toInt() + tile[6].toInt() / 2), QStringLiteral("click"),
                 QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(kWidth / 2),
                 QString::number(m_frame.top() + 20)});
        ASSERT_FALSE(since(clicked, shown).isEmpty()) << tool.toStdString() << " did not open\n" << trace();
        m_watch.setStep(QStringLiteral("on-") + tool);
        ASSERT_TRUE(m_watch.waitForFrame([] { return true; }));
        m_watch.setStep(QStringLiteral("leaving-") + tool);
        const qsizetype leaving = m_app->lines.size();
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        // The page is back once its motion has ended and the keyboard is on its tab again, and its
        // tiles are painted where they rest in the page's larger window.
        ASSERT_FALSE(since(leaving, QStringLiteral("shelf-focus ")).isEmpty())
            << "Escape did not leave " << tool.toStdString() << "\n"
            << trace();
        ASSERT_FALSE(since(leaving, QStringLiteral("tool tile-") + tool + QLatin1Char(' ')).isEmpty())
            << trace();
        ASSERT_TRUE(bodyRestsAt(QStringLiteral("tools")));
    }

    // The shelf closes once the pointer left it and Escape came, and opens and closes again.
    for (int round = 0; round < 2; ++round) {
        m_watch.setStep(QStringLiteral("closing"));
        const qsizetype closing = m_app->lines.size();
        moveTo(QPoint(200, 500));
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_FALSE(since(closing, QStringLiteral("shelf-hidden")).isEmpty()) << "the shelf stayed\n"
                                                                               << trace();
        ASSERT_TRUE(m_watch.waitForFrame([&] { return m_watch.widthAt(m_frame.top() + kTabRowY) == 0; }));
        if (round == 1)
            break;
        m_watch.setStep(QStringLiteral("opening-again"));
        ASSERT_FALSE(openShelf().isEmpty()) << trace();
        ASSERT_TRUE(bodyRestsAt(QStringLiteral("tools")));
    }
    // The frames are checked as the test ends (also when a step above failed).
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
