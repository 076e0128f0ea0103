#include "LineProcess.h"
#include "XvfbServer.h"

#include "app/notch/NotchBayGeometry.h"
#include "app/shelf/NotchShelfView.h"
#include "platform/x11/X11Session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

using namespace brevold;
using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

QString hostPath() {
    return QString::fromLocal8Bit(qgetenv("BREVOLD_BUILD_DIR")) + QStringLiteral("/tests/notch_test_host");
}

// The notch test host on the test's X server.
class HostProcess : public LineProcess {
public:
    HostProcess(const QString& display, const QStringList& args) : LineProcess(display, hostPath(), args) {}
};

class NotchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "Xvfb and xdotool are needed";
        ASSERT_TRUE(QFileInfo::exists(hostPath())) << hostPath().toStdString();
        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
        m_session = X11Session::open(m_x.display().toLocal8Bit().constData());
        ASSERT_TRUE(m_session);
    }

    void xdotool(const QStringList& args) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("xdotool"), args);
        ASSERT_TRUE(process.waitForFinished(5000));
        ASSERT_EQ(process.exitCode(), 0) << args.join(' ').toStdString();
    }

    // The mapped shelf panel of the host, as the X server reports it.
    std::optional<QRect> shelfWindow(qint64 pid) {
        for (const auto& window : m_session->windowList())
            if (window.pid && *window.pid == pid && window.overrideRedirect)
                return window.bounds;
        return std::nullopt;
    }

    bool waitUntil(const std::function<bool()>& condition, int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            if (condition())
                return true;
            QThread::msleep(10);
        }
        return condition();
    }

    // Where the shelf panel goes on the bare Xvfb screen (no top panel: band 0).
    QRect expectedFrame() {
        NotchScreen screen;
        screen.frame = QRectF(0, 0, kWidth, kHeight);
        screen.visibleFrame = screen.frame;
        screen.displayNumber = 1;
        screen.displayBounds = screen.frame;
        NotchScreenSnapshot snapshot;
        snapshot.screens = {screen};
        const auto geometry = NotchBayGeometry::measure(snapshot).value();
        const QRectF frame = geometry.shelfFrame(NotchShelfView::maximumSize(), false);
        return QRect(qRound(frame.x()), qRound(kHeight - maxY(frame)), qRound(frame.width()), qRound(frame.height()));
    }

    void screenshot(const QString& name) {
        const QString path = QString::fromLocal8Bit(qgetenv("BREVOLD_BUILD_DIR")) + QStringLiteral("/tests/") + name;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
        process.waitForFinished(15000);
    }

    XvfbServer m_x;
    std::unique_ptr<X11Session> m_session;
};

} // namespace

TEST_F(NotchEndToEnd, HoverOpensAtTheComputedFrameAndLeavingClosesAfterTheDelay) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    HostProcess host(m_x.display(), {QStringLiteral("--page"), QStringLiteral("tray"), QStringLiteral("--close-delay"),
                                     QStringLiteral("twoSeconds"), QStringLiteral("--language"),
                                     QStringLiteral("korean")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("ready"), 15000).isEmpty()) << host.lines.join('\n').toStdString();
    EXPECT_FALSE(shelfWindow(host.pid()));

    xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2), QStringLiteral("0")});
    const QString shown = host.waitFor(QStringLiteral("shown"), 5000);
    ASSERT_FALSE(shown.isEmpty()) << host.lines.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return shelfWindow(host.pid()).has_value(); }, 2000));
    EXPECT_EQ(*shelfWindow(host.pid()), expectedFrame());
    EXPECT_TRUE(host.lines.contains(QStringLiteral("haptic 1")));

    // Let the spring settle, then keep a picture of the open shelf (the Files page, in Korean).
    QThread::msleep(800);
    screenshot(QStringLiteral("notch-shelf-open.png"));

    // Resting over the shelf keeps it; leaving closes it after the two-second delay.
    xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2), QStringLiteral("100")});
    QThread::msleep(500);
    EXPECT_TRUE(shelfWindow(host.pid()).has_value());
    QElapsedTimer away;
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    away.start();
    ASSERT_FALSE(host.waitFor(QStringLiteral("hidden"), 6000).isEmpty()) << host.lines.join('\n').toStdString();
    EXPECT_GE(away.elapsed(), 1900);
    EXPECT_FALSE(shelfWindow(host.pid()));
}

TEST_F(NotchEndToEnd, ClickOnTheNotchOpensAndClickElsewhereCloses) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    HostProcess host(m_x.display(), {QStringLiteral("--placement"), QStringLiteral("manual"),
                                     QStringLiteral("--physical-notch"), QStringLiteral("200")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("ready"), 15000).isEmpty()) << host.lines.join('\n').toStdString();

    // Resting on the notch does nothing under manual placement.
    xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2), QStringLiteral("10")});
    QThread::msleep(400);
    EXPECT_FALSE(shelfWindow(host.pid()));

    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("shown"), 5000).isEmpty()) << host.lines.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return shelfWindow(host.pid()).has_value(); }, 2000));

    // On the notch the shelf stays (the interaction region covers it).
    QThread::msleep(500);
    EXPECT_TRUE(shelfWindow(host.pid()).has_value());

    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700"), QStringLiteral("click"),
             QStringLiteral("1")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("hidden"), 5000).isEmpty()) << host.lines.join('\n').toStdString();
    EXPECT_FALSE(shelfWindow(host.pid()));
}

TEST_F(NotchEndToEnd, ClicksOutsideTheSurfaceFallThroughThePanel) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    HostProcess host(m_x.display(), {QStringLiteral("--page"), QStringLiteral("tray")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("ready"), 15000).isEmpty());
    xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2), QStringLiteral("0")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("shown"), 5000).isEmpty()) << host.lines.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return shelfWindow(host.pid()).has_value(); }, 2000));
    QThread::msleep(300);
    std::uint32_t id = 0;
    for (const auto& window : m_session->windowList())
        if (window.pid && *window.pid == host.pid() && window.overrideRedirect)
            id = window.id;
    ASSERT_NE(id, 0u);
    // The input region is the Files page's surface (380 wide), not the 480-wide panel.
    QRect united;
    for (const QRect& r : m_session->inputRegion(id))
        united = united.united(r);
    EXPECT_EQ(united.width(), 380);
    EXPECT_EQ(united.x(), 50);
    EXPECT_EQ(united.y(), 0);
}

TEST_F(NotchEndToEnd, AVolumeKeyClosesTheOpenShelfAtOnceAndHoldsHoverBack) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    HostProcess host(m_x.display(), {});
    ASSERT_FALSE(host.waitFor(QStringLiteral("ready"), 15000).isEmpty());
    xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2), QStringLiteral("0")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("shown"), 5000).isEmpty()) << host.lines.join('\n').toStdString();
    QThread::msleep(300);
    QElapsedTimer timer;
    timer.start();
    xdotool({QStringLiteral("key"), QStringLiteral("XF86AudioRaiseVolume")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("hidden"), 3000).isEmpty()) << host.lines.join('\n').toStdString();
    // The pointer stays on the notch, so nothing but the key can close it.
    EXPECT_LT(timer.elapsed(), 2500);
    // The pointer is still on the notch: it must leave and come back before hover opens again.
    QThread::msleep(1600);
    EXPECT_FALSE(shelfWindow(host.pid()));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    QThread::msleep(300);
    xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2), QStringLiteral("0")});
    EXPECT_FALSE(host.waitFor(QStringLiteral("shown"), 5000).isEmpty()) << host.lines.join('\n').toStdString();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
