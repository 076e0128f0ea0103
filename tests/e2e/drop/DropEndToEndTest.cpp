// File drags between two real X clients under a private Xvfb: a test source window starts a
// QDrag of a text/uri-list, xdotool moves the real pointer towards the notch, and the drop host
// (real drag watch, drag tracking and drop panel) must show the drop panel and hand the dropped
// URL to its drop callback.

#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "RunToEnd.h"
#include "XCompositor.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <memory>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QScopeGuard>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/mount.h>
#include <unistd.h>

using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

QString built(const QString& name) {
    return QString::fromLocal8Bit(qgetenv("BREVOLD_BUILD_DIR")) + QStringLiteral("/tests/") + name;
}

using Child = LineProcess;

class DropEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "Xvfb and xdotool are needed";
        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.path() + QStringLiteral("/report 1.pdf");
        QFile f(m_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
        // A desktop in one colour under everything, so that what the panel leaves uncovered shows.
        m_desktop = std::make_unique<Child>(m_x.display(), built(QStringLiteral("desktop_window")),
                                            QStringList{kDesktop.name()});
        ASSERT_FALSE(m_desktop->waitFor(QStringLiteral("ready")).isEmpty()) << "the desktop window never showed";
    }
    // Whether every pixel of the 4×4 block at `corner` (root pixels) shows the desktop, each colour
    // channel within `tolerance`.
    bool showsDesktop(QPoint corner, int tolerance = 0) {
        const QString path = m_dir.path() + QStringLiteral("/screen.png");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        QProcess import;
        import.setProcessEnvironment(env);
        import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
        if (!import.waitForFinished(kStateWaitMs) || import.exitCode() != 0)
            return false;
        const QImage screen(path);
        for (int dy = 0; dy < 4; ++dy)
            for (int dx = 0; dx < 4; ++dx)
            {
                const QColor c = screen.pixelColor(corner + QPoint(dx, dy));
                if (std::abs(c.red() - kDesktop.red()) > tolerance || std::abs(c.green() - kDesktop.green()) > tolerance ||
                    std::abs(c.blue() - kDesktop.blue()) > tolerance)
                    return false;
            }
        return true;
    }
    void xdotool(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("xdotool"), args);
        ASSERT_TRUE(process.waitForFinished(kStateWaitMs));
    }
    // Moves the pointer in steps, as a hand would (every step is a motion event for the drag).
    void glide(QPoint from, QPoint to, int steps) {
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
            QThread::msleep(15);
        }
    }

    // Releases the button where the pointer rests once the drop target has told the source it
    // takes a copy there: a release before that answer arrives is a drop nobody accepted, which
    // the source cancels. The source asks the window under the pointer only when the pointer
    // moves, so a slow program whose panel came up under a resting pointer is asked again with a
    // one-pixel move, as a hand's tremor would.
    void releaseWhereTaken(Child& source) {
        ASSERT_TRUE(holdUntil(source, QStringLiteral("action 1")))
            << "the panel never accepted the drag: " << source.lines.join('\n').toStdString();
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }
    // Holds the pointer where it is until `child` reports a line starting with `prefix`, trembling
    // a pixel to and fro (through the input device) while the line has not come.
    bool holdUntil(Child& child, const QString& prefix) {
        return !holdFor(child, child.lines.size(), prefix).isEmpty();
    }
    // The line starting with `prefix` from line `from` on, the pointer held meanwhile.
    QString holdFor(Child& child, qsizetype from, const QString& prefix) {
        return child.waitSinceTrembling(from, prefix, [this](int dx) { xdotool(nudgeArguments(dx)); });
    }

    static inline const QColor kDesktop{0x3a, 0x6e, 0xa5};
    XvfbServer m_x;
    std::unique_ptr<Child> m_desktop;
    QTemporaryDir m_dir;
    QString m_file;
};

// The drop panel on a bare X server, and with xcompmgr compositing.
class DropPanelOnDesktops : public DropEndToEnd, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DropEndToEnd::SetUp();
        if (HasFatalFailure() || IsSkipped() || !GetParam())
            return;
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty()) << "xcompmgr is needed";
        const QString failure = m_compositor.start(m_x.display());
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    XCompositor m_compositor;
};

TEST_P(DropPanelOnDesktops, FileDragTowardsTheNotchShowsThePanelAndDeliversTheURL) {
    Child host(m_x.display(), built(QStringLiteral("drop_test_host")), {});
    ASSERT_FALSE(host.waitFor(QStringLiteral("ready")).isEmpty()) << host.drain().join('\n').toStdString();
    Child source(m_x.display(), built(QStringLiteral("drag_source_window")),
                 {QStringLiteral("100"), QStringLiteral("400"), m_file});
    ASSERT_FALSE(source.waitFor(QStringLiteral("ready")).isEmpty());

    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("460")});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    const qsizetype beforeDrag = host.lines.size();
    glide(QPoint(200, 460), QPoint(260, 440), 6);
    ASSERT_FALSE(source.waitFor(QStringLiteral("started")).isEmpty()) << "the source never began its drag";
    const QString drag = host.waitFor(QStringLiteral("drag "), kStateWaitMs);
    ASSERT_FALSE(drag.isEmpty()) << "the XdndSelection owner change was not seen";

    // Away from the notch the panel shows (the drag carries files) without its guide.
    const QString shown = holdFor(host, beforeDrag, QStringLiteral("drop-shown"));
    ASSERT_FALSE(shown.isEmpty()) << host.drain().join('\n').toStdString();
    const QStringList g = shown.split(' ');
    ASSERT_EQ(g.size(), 5);
    EXPECT_EQ(g[3].toInt(), 312);
    const int height = g[4].toInt();
    EXPECT_GE(height, 98) << "the 90-pt capsule and the band up to the notch";
    EXPECT_EQ(g[1].toInt() + 156, kWidth / 2) << "centred under the notch";
    EXPECT_TRUE(host.lines.filter(QStringLiteral("drag ")).last().endsWith(QStringLiteral(" 1")))
        << "one file counted: " << host.lines.join('\n').toStdString();
    // Until the guide shows, the capsule's place shows the desktop: it takes the drag there under a
    // near-transparent fill, which a compositor blends in and a bare server never shows (black).
    const QPoint capsuleMiddle(kWidth / 2 - 100, g[2].toInt() + height - 45);
    EXPECT_TRUE(pollUntil([&] { return showsDesktop(capsuleMiddle, GetParam() ? 12 : 0); }))
        << "the capsule's place never showed the desktop before the guide";

    // Over the capsule: the guide shows (one haptic), the panel takes the drag and the drop lands.
    const QPoint capsule(kWidth / 2, g[2].toInt() + height - 45);
    glide(QPoint(260, 440), capsule, 12);
    EXPECT_TRUE(holdUntil(host, QStringLiteral("haptic"))) << host.drain().join('\n').toStdString();
    // Without a compositing manager the panel is cut to its capsule and the band up to the notch;
    // with one its transparent corners are composited over the desktop. Either way its corners
    // show the desktop, not black.
    const QPoint topLeft(g[1].toInt() + 1, g[2].toInt() + 1);
    const QPoint bottomLeft(g[1].toInt() + 1, g[2].toInt() + height - 5);
    EXPECT_TRUE(pollUntil([&] { return showsDesktop(topLeft) && showsDesktop(bottomLeft); }))
        << "the drop panel's corners never showed the desktop";
    releaseWhereTaken(source);

    const QString dropped = host.waitFor(QStringLiteral("dropped"), kStateWaitMs);
    ASSERT_FALSE(dropped.isEmpty()) << host.drain().join('\n').toStdString();
    EXPECT_EQ(dropped, QStringLiteral("dropped 0 ") + QUrl::fromLocalFile(m_file).toString());
    EXPECT_TRUE(host.lines.contains(QStringLiteral("drop-hidden"))) << "the panel hides at once on a drop";
    EXPECT_EQ(source.waitFor(QStringLiteral("result"), kStateWaitMs), QStringLiteral("result 1")) << "copied";
    EXPECT_EQ(host.waitFor(QStringLiteral("settled"), kStateWaitMs), QStringLiteral("settled -"))
        << "a successful share leaves no toast";
    EXPECT_TRUE(host.lines.filter(QStringLiteral("shelf-shown")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Desktops, DropPanelOnDesktops, ::testing::Values(false, true),
                         [](const auto& info) { return desktopModeName(info.param); });

// Alt held at the drop hands the files to the tray; the drag source hears whether the tray took
// them, and the shelf opens with the tray's toast once the button is up.
TEST_F(DropEndToEnd, AltHeldAtTheDropPutsTheFilesInTheTray) {
    const struct {
        const char* name;
        QStringList hostArguments;
        const char* finished;
        const char* toast;
    } cases[] = {
        {"taken", {}, "finished 1", "보관함에 담았습니다."},
        {"refused by the tray", {QStringLiteral("--store-error"), QStringLiteral("파일 1개를 추가하지 못했습니다.")},
         "finished 0", "파일 1개를 추가하지 못했습니다."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child host(m_x.display(), built(QStringLiteral("drop_test_host")), c.hostArguments);
        ASSERT_FALSE(host.waitFor(QStringLiteral("ready")).isEmpty());
        Child source(m_x.display(), built(QStringLiteral("drag_source_window")),
                     {QStringLiteral("100"), QStringLiteral("400"), m_file});
        ASSERT_FALSE(source.waitFor(QStringLiteral("ready")).isEmpty());

        xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("460")});
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        const qsizetype beforeDrag = host.lines.size();
        glide(QPoint(200, 460), QPoint(260, 440), 6);
        ASSERT_FALSE(source.waitFor(QStringLiteral("started")).isEmpty());
        const QString shown = holdFor(host, beforeDrag, QStringLiteral("drop-shown"));
        ASSERT_FALSE(shown.isEmpty()) << host.drain().join('\n').toStdString();
        const QStringList g = shown.split(' ');
        const QPoint capsule(kWidth / 2, g[2].toInt() + g[4].toInt() - 45);
        glide(QPoint(260, 440), capsule, 10);
        xdotool({QStringLiteral("keydown"), QStringLiteral("alt")});
        glide(capsule, capsule + QPoint(6, 0), 3);
        releaseWhereTaken(source);
        // Alt stays down until the drop has landed: a loaded app reads the key when it gets there.
        const QString dropped = host.waitFor(QStringLiteral("dropped"), kStateWaitMs);
        xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
        EXPECT_EQ(dropped, QStringLiteral("dropped 1 ") + QUrl::fromLocalFile(m_file).toString())
            << host.drain().join('\n').toStdString();
        EXPECT_EQ(source.waitFor(QStringLiteral("finished"), kStateWaitMs), QString::fromUtf8(c.finished))
            << source.lines.join('\n').toStdString();
        // Once the button is up the shelf opens with the tray's toast.
        EXPECT_EQ(host.waitFor(QStringLiteral("shelf-shown"), kStateWaitMs),
                  QStringLiteral("shelf-shown ") + QString::fromUtf8(c.toast));
        xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("600")});
    }
}

// The whole program without KDE Connect: a drop on the card without Alt is refused at once, so the
// drag source hears that nothing was taken (a file manager then does not count it as sent), and the
// shelf says why.
TEST_F(DropEndToEnd, ShareRefusedAtOnceIsNotTakenByTheWholeApp) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = onDisplay(brevoldEnvironment(home.path()), m_x.display());
    // KDE Connect's client is kept off the program's PATH, wherever this machine has it.
    QStringList path;
    for (const QString& folder : env.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (!QFileInfo(QDir(folder).filePath(QStringLiteral("kdeconnect-cli"))).isExecutable())
            path << folder;
    env.insert(QStringLiteral("PATH"), path.join(QLatin1Char(':')));
    QDir().mkpath(home.filePath(QStringLiteral("config/app.brevold.Brevold")));
    QFile defaults(home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(R"({"showsMenuBarIcon": false, "bvApplicationLanguage": "korean"})");
    defaults.close();

    Child app(env, appExecutable(), {});
    ASSERT_FALSE(app.waitFor(QStringLiteral("ready")).isEmpty()) << app.drain().join('\n').toStdString();
    // The app watches drags once its launch's first frame is out: a drag begun before is not seen.
    ASSERT_FALSE(app.waitSince(0, QStringLiteral("drag watching")).isEmpty()) << app.drain().join('\n').toStdString();
    Child source(m_x.display(), built(QStringLiteral("drag_source_window")),
                 {QStringLiteral("100"), QStringLiteral("400"), m_file});
    ASSERT_FALSE(source.waitFor(QStringLiteral("ready")).isEmpty());

    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("460")});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    const qsizetype beforeDrag = app.lines.size();
    glide(QPoint(200, 460), QPoint(260, 440), 6);
    ASSERT_FALSE(source.waitFor(QStringLiteral("started")).isEmpty()) << "the source never began its drag";
    const QStringList g = holdFor(app, beforeDrag, QStringLiteral("drop-shown")).split(' ');
    ASSERT_EQ(g.size(), 5) << app.drain().join('\n').toStdString();
    const QPoint capsule(kWidth / 2, g[2].toInt() + g[4].toInt() - 45);
    glide(QPoint(260, 440), capsule, 12);
    const qsizetype dragging = source.lines.size();
    releaseWhereTaken(source);

    // The drop's answer (XdndFinished). Qt's QDrag::exec has returned by then with the target's
    // last answer while the drag moved (it took a copy there), which no drop target can take back.
    EXPECT_EQ(source.waitSince(dragging, QStringLiteral("finished"), kStateWaitMs), QStringLiteral("finished 0"))
        << source.lines.join('\n').toStdString();
    // Once the button is up the shelf opens with the refusal, shown once.
    const QString shown = app.waitFor(QStringLiteral("shelf-shown"), kStateWaitMs);
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" KDE Connect가 설치되어 있지 않아 파일을 보낼 수 없습니다.")))
        << shown.toStdString() << "\n" << app.drain().join('\n').toStdString();
}

// The whole program with a full disk under the tray's folder (a small tmpfs as the data folder;
// mounting needs root, so the test is skipped elsewhere): a drop with Alt held is refused, the
// drag source hears that nothing was taken, and the shelf says the disk is full.
TEST_F(DropEndToEnd, AltDropOnAFullDiskIsRefusedAndSaysSo) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = onDisplay(brevoldEnvironment(home.path()), m_x.display());
    const QByteArray data = QFile::encodeName(home.filePath(QStringLiteral("data")));
    if (::geteuid() != 0 || ::mount("tmpfs", data.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const auto unmount = qScopeGuard([&] { ::umount2(data.constData(), MNT_DETACH); });
    QDir().mkpath(home.filePath(QStringLiteral("config/app.brevold.Brevold")));
    QFile defaults(home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(R"({"showsMenuBarIcon": false, "bvApplicationLanguage": "korean"})");
    defaults.close();

    Child app(env, appExecutable(), {});
    ASSERT_FALSE(app.waitFor(QStringLiteral("ready")).isEmpty()) << app.drain().join('\n').toStdString();
    ASSERT_FALSE(app.waitSince(0, QStringLiteral("drag watching")).isEmpty()) << app.drain().join('\n').toStdString();
    const QString stateFile = QFile::decodeName(data) + QStringLiteral("/Brevold/session.json");
    ASSERT_TRUE(pollUntil([&] { return QFileInfo(stateFile).size() > 0; }, kStateWaitMs));
    {
        QFile filler(QFile::decodeName(data) + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    Child source(m_x.display(), built(QStringLiteral("drag_source_window")),
                 {QStringLiteral("100"), QStringLiteral("400"), m_file});
    ASSERT_FALSE(source.waitFor(QStringLiteral("ready")).isEmpty());

    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("460")});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    const qsizetype beforeDrag = app.lines.size();
    glide(QPoint(200, 460), QPoint(260, 440), 6);
    ASSERT_FALSE(source.waitFor(QStringLiteral("started")).isEmpty()) << "the source never began its drag";
    const QStringList g = holdFor(app, beforeDrag, QStringLiteral("drop-shown")).split(' ');
    ASSERT_EQ(g.size(), 5) << app.drain().join('\n').toStdString();
    const QPoint capsule(kWidth / 2, g[2].toInt() + g[4].toInt() - 45);
    glide(QPoint(260, 440), capsule, 10);
    xdotool({QStringLiteral("keydown"), QStringLiteral("alt")});
    glide(capsule, capsule + QPoint(6, 0), 3);
    const qsizetype dragging = source.lines.size();
    releaseWhereTaken(source);
    const QString finished = source.waitSince(dragging, QStringLiteral("finished"), kStateWaitMs);
    xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
    EXPECT_EQ(finished, QStringLiteral("finished 0")) << source.lines.join('\n').toStdString();
    const QString shown = app.waitFor(QStringLiteral("shelf-shown"), kStateWaitMs);
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" 디스크가 가득 차서 파일을 보관함에 담지 못했습니다. 공간을 비운 뒤 다시 시도하세요.")))
        << shown.toStdString() << "\n" << app.drain().join('\n').toStdString();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("600")});
}

TEST_F(DropEndToEnd, TextDragNeverShowsThePanel) {
    Child host(m_x.display(), built(QStringLiteral("drop_test_host")), {});
    ASSERT_FALSE(host.waitFor(QStringLiteral("ready")).isEmpty());
    Child source(m_x.display(), built(QStringLiteral("drag_source_window")),
                 {QStringLiteral("--text"), QStringLiteral("100"), QStringLiteral("400")});
    ASSERT_FALSE(source.waitFor(QStringLiteral("ready")).isEmpty());

    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("460")});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    glide(QPoint(200, 460), QPoint(260, 440), 6);
    ASSERT_FALSE(source.waitFor(QStringLiteral("started")).isEmpty());
    ASSERT_FALSE(host.waitFor(QStringLiteral("drag "), kStateWaitMs).isEmpty());
    glide(QPoint(260, 440), QPoint(kWidth / 2, 60), 10);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_FALSE(source.waitFor(QStringLiteral("result"), kStateWaitMs).isEmpty());
    // The host saw the text drag (and its lack of files) before the release; the drag tracking
    // the release ended shows nothing.
    EXPECT_TRUE(host.lines.filter(QStringLiteral("drag ")).last().endsWith(QStringLiteral(" 0")))
        << host.lines.join('\n').toStdString();
    EXPECT_TRUE(host.drain().filter(QStringLiteral("drop-shown")).isEmpty());
    EXPECT_TRUE(host.lines.filter(QStringLiteral("dropped")).isEmpty());
}

// `--add-files` of a second launch reaches the first instance's file hand-over handler over the
// session bus (the test runs inside its own dbus-run-session).
TEST(AddFilesEndToEnd, SecondLaunchHandsTheFilesToTheRunningInstance) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a private session bus (dbus-run-session)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + QStringLiteral("/notes 2.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    {
        // Nobody runs yet: the second launch finds no instance.
        Child lonely(QString(), built(QStringLiteral("drop_test_host")), {QStringLiteral("--add-files"), file});
        EXPECT_EQ(lonely.waitFor(QStringLiteral("forwarded")), QStringLiteral("forwarded none"));
    }

    Child first(QString(), built(QStringLiteral("drop_test_host")), {QStringLiteral("--services")});
    ASSERT_FALSE(first.waitFor(QStringLiteral("ready")).isEmpty()) << first.drain().join('\n').toStdString();
    Child second(QString(), built(QStringLiteral("drop_test_host")),
                 {QStringLiteral("--add-files"), file, QStringLiteral("file://server/share/x")});
    EXPECT_EQ(second.waitFor(QStringLiteral("forwarded")),
              QStringLiteral("forwarded 파일 관리자에서 로컬 파일을 선택한 뒤 다시 시도하세요."))
        << "a remote URL refuses the whole hand-over";
    Child third(QString(), built(QStringLiteral("drop_test_host")), {QStringLiteral("--add-files"), file});
    EXPECT_EQ(third.waitFor(QStringLiteral("forwarded")), QStringLiteral("forwarded ok"));
    EXPECT_EQ(first.waitFor(QStringLiteral("services")),
              QStringLiteral("services ") + QUrl::fromLocalFile(file).toString());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
