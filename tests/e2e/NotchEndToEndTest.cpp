#include "LineProcess.h"
#include "XvfbServer.h"

#include "app/notch/NotchBayGeometry.h"
#include "app/shelf/NotchShelfView.h"
#include "platform/x11/X11Session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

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
        ASSERT_TRUE(process.waitForFinished(kStateWaitMs));
        ASSERT_EQ(process.exitCode(), 0) << args.join(' ').toStdString();
    }

    // The shelf panel of the host as the user meets it, as the X server reports it: mapped, and
    // neither hidden by an empty shape nor passing every click (the panel may stay mapped while
    // the shelf is closed, cut to nothing).
    std::optional<QRect> shelfWindow(qint64 pid) {
        for (const auto& window : m_session->windowList())
            if (window.pid && *window.pid == pid && window.overrideRedirect && !region(window.id, XCB_SHAPE_SK_INPUT).empty() &&
                !region(window.id, XCB_SHAPE_SK_BOUNDING).empty())
                return window.bounds;
        return std::nullopt;
    }

    std::vector<QRect> region(std::uint32_t window, std::uint8_t kind) {
        std::vector<QRect> result;
        xcb_connection_t* c = m_session->connection();
        auto* reply = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, kind), nullptr);
        if (!reply)
            return result;
        const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply);
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
            result.emplace_back(r[i].x, r[i].y, r[i].width, r[i].height);
        std::free(reply);
        return result;
    }

    // The top-level window that takes a click at (x, y) (X pixels), as the server finds it
    // through the windows' shapes without moving the pointer; the root when none does.
    std::uint32_t windowTakingClickAt(int x, int y) {
        xcb_connection_t* c = m_session->connection();
        const std::uint32_t root = m_session->root();
        auto* reply = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, root, root, static_cast<int16_t>(x), static_cast<int16_t>(y)), nullptr);
        const std::uint32_t child = reply && reply->child != XCB_NONE ? reply->child : root;
        std::free(reply);
        return child;
    }

    // No click where the shelf opens reaches a window of the host (its panel may stay mapped while
    // the shelf is closed). The host's last requests may still be on their way to the server when
    // it reports the shelf closed: the server's answer is awaited.
    void expectNoClickTaken(HostProcess& host) {
        std::string fault;
        const bool nothing = pollUntil([&] {
            const std::uint32_t panel = hostPanel(host.pid());
            if (panel == 0)
                return true;
            if (!region(panel, XCB_SHAPE_SK_BOUNDING).empty()) {
                fault = "the closed shelf's window shows";
                return false;
            }
            for (const QPoint& at : {QPoint(kWidth / 2, 5), QPoint(kWidth / 2, 100), expectedFrame().center()}) {
                if (windowTakingClickAt(at.x(), at.y()) == panel) {
                    fault = "the closed shelf takes a click at " + std::to_string(at.x()) + "," + std::to_string(at.y());
                    return false;
                }
            }
            return true;
        });
        EXPECT_TRUE(nothing) << fault;
    }

    // Any mapped override-redirect window of the host (the shelf panel, shown or not).
    std::uint32_t hostPanel(qint64 pid) {
        for (const auto& window : m_session->windowList())
            if (window.pid && *window.pid == pid && window.overrideRedirect)
                return window.id;
        return 0;
    }

    // Moves the pointer to (x, y) (X pixels) and waits until the host has seen it there. A warp
    // alone may go unseen (the hover logic sleeps until a device moves): a device nudge there and
    // back follows it, again while the host has not seen the pointer there.
    void pointTo(HostProcess& host, int x, int y) {
        const qsizetype from = host.lines.size();
        xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
        const QString seen = QStringLiteral("pointer %1 %2").arg(x).arg(kHeight - y);
        ASSERT_TRUE(pollUntil([&] {
            if (!host.waitSince(from, seen, 1000).isEmpty())
                return true;
            xdotool(trembleArguments());
            return false;
        })) << host.lines.join('\n').toStdString();
    }

    // Rests the pointer on the notch until the host's shelf shows, and returns the "shown" line. A
    // warp alone may go unseen (see pointTo): a device nudge there and back follows it, again while
    // the shelf has not shown.
    QString hoverNotchUntilShown(HostProcess& host) {
        const qsizetype from = host.lines.size();
        xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2), QStringLiteral("0")});
        QString shown;
        pollUntil([&] {
            shown = host.waitSince(from, QStringLiteral("shown"), 2000);
            if (!shown.isEmpty())
                return true;
            xdotool(trembleArguments());
            return false;
        });
        return shown;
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
    ASSERT_FALSE(host.waitFor(QStringLiteral("ready")).isEmpty()) << host.lines.join('\n').toStdString();
    EXPECT_TRUE(pollUntil([&] { return !shelfWindow(host.pid()); }));
    // Built ahead of the first hover, the shelf shows nothing and takes no click.
    ASSERT_FALSE(host.waitFor(QStringLiteral("prepared")).isEmpty()) << host.lines.join('\n').toStdString();
    EXPECT_TRUE(pollUntil([&] { return !shelfWindow(host.pid()); })) << "the shelf shows before it opens";
    expectNoClickTaken(host);

    const qsizetype opening = host.lines.size();
    const QString shown = hoverNotchUntilShown(host);
    ASSERT_FALSE(shown.isEmpty()) << host.lines.join('\n').toStdString();
    ASSERT_TRUE(pollUntil([&] { return shelfWindow(host.pid()).has_value(); }));
    EXPECT_EQ(*shelfWindow(host.pid()), expectedFrame());
    EXPECT_TRUE(host.lines.contains(QStringLiteral("haptic 1")));

    // Once the spring has come to rest, a picture of the open shelf (the Files page, in Korean).
    ASSERT_FALSE(host.waitSince(opening, QStringLiteral("settled")).isEmpty()) << host.lines.join('\n').toStdString();
    screenshot(QStringLiteral("notch-shelf-open.png"));

    // Resting over the shelf keeps it; leaving closes it after the two-second delay.
    pointTo(host, kWidth / 2, 100);
    EXPECT_TRUE(shelfWindow(host.pid()).has_value());
    // The watch starts before the pointer leaves, so a slow xdotool can only lengthen it.
    QElapsedTimer away;
    away.start();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("hidden")).isEmpty()) << host.lines.join('\n').toStdString();
    EXPECT_GE(away.elapsed(), 1900) << "closed before the delay, or while the pointer rested on it";
    EXPECT_TRUE(pollUntil([&] { return !shelfWindow(host.pid()); }));
    // Closed, the shelf takes no click where it was.
    expectNoClickTaken(host);
}

// Under a compositing manager, which would show a window whole (its transparent pixels blended,
// maybe a shadow around it), the closed shelf shows nothing either, before its first opening and
// after it closes.
TEST_F(NotchEndToEnd, UnderACompositorTheClosedShelfShowsNothing) {
    if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
        GTEST_SKIP() << "xcompmgr is needed";
    QProcess compositor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_x.display());
    compositor.setProcessEnvironment(env);
    compositor.start(QStringLiteral("xcompmgr"), {QStringLiteral("-c")});
    ASSERT_TRUE(compositor.waitForStarted(kStateWaitMs));
    const auto stop = qScopeGuard([&] {
        compositor.terminate();
        compositor.waitForFinished(kStateWaitMs);
    });
    // The compositor holds the screen's selection before the host starts.
    ASSERT_TRUE(pollUntil([&] {
        xcb_connection_t* c = m_session->connection();
        const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S0");
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.constData()), nullptr);
        if (!atom)
            return false;
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        const bool owned = owner && owner->owner != XCB_NONE;
        std::free(atom);
        std::free(owner);
        return owned;
    }));

    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    HostProcess host(m_x.display(), {QStringLiteral("--page"), QStringLiteral("tray")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("prepared")).isEmpty()) << host.lines.join('\n').toStdString();
    expectNoClickTaken(host);

    ASSERT_FALSE(hoverNotchUntilShown(host).isEmpty()) << host.lines.join('\n').toStdString();
    ASSERT_TRUE(pollUntil([&] { return shelfWindow(host.pid()).has_value(); })) << "the open shelf does not show";
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700"), QStringLiteral("click"),
             QStringLiteral("1")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("hidden")).isEmpty()) << host.lines.join('\n').toStdString();
    expectNoClickTaken(host);
}

TEST_F(NotchEndToEnd, ClickOnTheNotchOpensAndClickElsewhereCloses) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    HostProcess host(m_x.display(), {QStringLiteral("--placement"), QStringLiteral("manual"),
                                     QStringLiteral("--physical-notch"), QStringLiteral("200")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("ready")).isEmpty()) << host.lines.join('\n').toStdString();

    // Resting on the notch does nothing under manual placement: the app sees the pointer there and
    // only the click opens the shelf.
    pointTo(host, kWidth / 2, 10);
    EXPECT_TRUE(pollUntil([&] { return !shelfWindow(host.pid()); }));
    const qsizetype beforeClick = host.lines.size();
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("shown")).isEmpty()) << host.lines.join('\n').toStdString();
    EXPECT_TRUE(host.lines.mid(0, beforeClick).filter(QStringLiteral("shown")).isEmpty()) << "opened by resting";
    ASSERT_TRUE(pollUntil([&] { return shelfWindow(host.pid()).has_value(); }));

    // On the notch the shelf stays (the interaction region covers it).
    pointTo(host, kWidth / 2, 12);
    EXPECT_TRUE(shelfWindow(host.pid()).has_value());

    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700"), QStringLiteral("click"),
             QStringLiteral("1")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("hidden")).isEmpty()) << host.lines.join('\n').toStdString();
    EXPECT_TRUE(pollUntil([&] { return !shelfWindow(host.pid()); }));
}

TEST_F(NotchEndToEnd, ClicksOutsideTheSurfaceFallThroughThePanel) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    HostProcess host(m_x.display(), {QStringLiteral("--page"), QStringLiteral("tray")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("ready")).isEmpty());
    const qsizetype opening = host.lines.size();
    ASSERT_FALSE(hoverNotchUntilShown(host).isEmpty()) << host.lines.join('\n').toStdString();
    ASSERT_TRUE(pollUntil([&] { return shelfWindow(host.pid()).has_value(); }));
    // The surface has its final size once the opening motion is over.
    ASSERT_FALSE(host.waitSince(opening, QStringLiteral("settled")).isEmpty()) << host.lines.join('\n').toStdString();
    std::uint32_t id = 0;
    for (const auto& window : m_session->windowList())
        if (window.pid && *window.pid == host.pid() && window.overrideRedirect)
            id = window.id;
    ASSERT_NE(id, 0u);
    // The input region is the Files page's surface (380 wide), not the 480-wide panel.
    QRect united;
    EXPECT_TRUE(pollUntil([&] {
        united = QRect();
        for (const QRect& r : m_session->inputRegion(id))
            united = united.united(r);
        return united.width() == 380;
    })) << united.width();
    EXPECT_EQ(united.x(), 50);
    EXPECT_EQ(united.y(), 0);
}

TEST_F(NotchEndToEnd, AVolumeKeyClosesTheOpenShelfAtOnceAndHoldsHoverBack) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    HostProcess host(m_x.display(), {});
    ASSERT_FALSE(host.waitFor(QStringLiteral("ready")).isEmpty());
    // Keys are watched while the shelf is on screen, from before its first paint.
    ASSERT_FALSE(hoverNotchUntilShown(host).isEmpty()) << host.lines.join('\n').toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("XF86AudioRaiseVolume")});
    // The pointer stays on the notch, so nothing but the key can close it.
    ASSERT_FALSE(host.waitFor(QStringLiteral("hidden")).isEmpty()) << host.lines.join('\n').toStdString();
    // Once the volume indicator is gone, the pointer still on the notch must leave and come back
    // before hover opens again.
    ASSERT_FALSE(host.waitFor(QStringLiteral("hover blocked=0 fresh=1")).isEmpty()) << host.lines.join('\n').toStdString();
    EXPECT_TRUE(pollUntil([&] { return !shelfWindow(host.pid()); }));
    EXPECT_EQ(host.lines.filter(QStringLiteral("shown")).size(), 1) << host.lines.join('\n').toStdString();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("hover blocked=0 fresh=0")).isEmpty()) << host.lines.join('\n').toStdString();
    EXPECT_FALSE(hoverNotchUntilShown(host).isEmpty()) << host.lines.join('\n').toStdString();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
