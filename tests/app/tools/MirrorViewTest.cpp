#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfBusySpinner.h"
#include "app/tools/ShelfMirror.h"
#include "platform/dbus/SessionMonitor.h"
#include "platform/defaults/Defaults.h"
#include "ToolsWidgetTestSupport.h"

#include "tests/support/EventWait.h"
#include "tests/support/ShelfContrast.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

using namespace brevold;

namespace {

const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_37");

// The part of logind the session monitor calls.
class StandInLogin1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public slots:
    // The class info above gives the exported interface the name that callers of logind use. The
    // process id is ignored: every caller gets the same session.
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(kSessionPath); }
};

// A camera that starts when asked and delivers its preview when the test says so.
struct StandInCamera {
    // The counts live outside the source because the view takes ownership of the source, and the
    // test still needs to read them.
    int starts = 0;
    int stops = 0;
    // Kept from the latest start. The test calls it with an object that stands for the capture,
    // and until then the view stays in its starting state.
    std::function<void(QObject*)> completion;
};

class StandInSource : public ShelfMirrorSource {
public:
    explicit StandInSource(StandInCamera& camera) : m_camera(camera) {}
    // Access is already granted, so no permission question stands between showing the view and
    // starting the camera.
    int authorizationStatus() const override { return static_cast<int>(CameraAuthorization::authorized); }
    void requestAccess(std::function<void()> done) override { done(); }
    void start(std::function<void(QObject*)> completion) override {
        ++m_camera.starts;
        m_camera.completion = std::move(completion);
    }
    // Counts the call and nothing more; the saved completion is left in place until the next start
    // replaces it.
    void stop() override { ++m_camera.stops; }

private:
    // A reference, so each test declares its camera before the view and the view is destroyed
    // first.
    StandInCamera& m_camera;
};

// True only for an object that has an accessible interface marked invisible. An object without an
// interface gives false, the same as a visible one.
bool hiddenFromAssistiveTechnology(QObject* object) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible && accessible->state().invisible;
}

} // namespace

// This machine has no camera: the real camera path ends in the unavailable message.
TEST(MirrorView, WithoutACameraTheMirrorSaysSoAndTheSizeButtonSwitchesPanels) {
    Defaults store{QString()};
    QList<QSizeF> sizes;
    EXPECT_EQ(ShelfMirror::panelSize(store), QSizeF(344, 294));
    {
        // With no source passed in, the view uses the real camera. The inner block ends the view's
        // life before the store is read again below.
        ShelfMirror view(store, nullptr, nullptr, [&](QSizeF size) { sizes << size; });
        // Before it is shown the view counts as paused and has not tried the camera yet.
        EXPECT_EQ(view.titleText(), QStringLiteral("카메라가 일시 정지되었습니다."));
        view.resize(ShelfMirror::panelSize(store).toSize());
        view.show();
        ASSERT_TRUE(test::waitUntil([&] { return view.model().state() == ShelfMirrorModel::State::unavailable; }));
        EXPECT_EQ(view.titleText(), QStringLiteral("카메라를 사용할 수 없습니다."));
        EXPECT_FALSE(view.model().hasCapture());
        test::saveShot(view, QStringLiteral("mirror-unavailable"));

        auto* sizeButton = view.findChild<QToolButton*>();
        ASSERT_NE(sizeButton, nullptr);
        EXPECT_EQ(sizeButton->toolTip(), QStringLiteral("거울 크게 보기"));
        sizeButton->click();
        // The large panel is 40 wider and 30 taller than the 344 by 294 it starts from, and one
        // click reports it once.
        EXPECT_EQ(sizes, QList<QSizeF>{QSizeF(384, 324)});
        EXPECT_EQ(store.boolValue(QStringLiteral("largerShelfMirror")), true);
        // The tooltip names what the next click will do, so it changes together with the size.
        EXPECT_EQ(sizeButton->toolTip(), QStringLiteral("거울 작게 보기"));

        view.hide();
        // Hiding leads to paused even from unavailable, so an earlier failure is not kept as the
        // state.
        EXPECT_EQ(view.model().state(), ShelfMirrorModel::State::paused);
    }
    // The view is gone, so this size can only come from the setting the click stored.
    EXPECT_EQ(ShelfMirror::panelSize(store), QSizeF(384, 324));
}

// The mirror holds the keyboard when it opens: it is named as its tile, and shows a ring round its
// picture that stands out from the shelf and from the picture's frame, in either appearance.
TEST(MirrorView, TheMirrorHoldingTheKeyboardIsNamedAndRinged) {
    KeyboardGuide::install();
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua}) {
        SCOPED_TRACE(int(appearance));
        Defaults store{QString()};
        StandInCamera camera;
        QWidget shelf;
        setShelfAppearance(&shelf, appearance);
        shelf.setAutoFillBackground(true);
        QPalette surface = shelf.palette();
        // The shelf is painted in a real surface colour of this appearance, so the contrast below
        // is measured against what a user would see.
        surface.setColor(QPalette::Window, test::shelfSurfaces(appearance).front());
        shelf.setPalette(surface);
        // Gives the keyboard somewhere else to be. It is declared after the shelf, so it is
        // destroyed first and takes itself out of the shelf's children; the shelf would otherwise
        // try to delete an object on the stack.
        QPushButton before(QStringLiteral("before"), &shelf);
        auto* view = new ShelfMirror(store, std::make_unique<StandInSource>(camera), nullptr, nullptr, &shelf);
        // The mirror ends at 30 + 294 = 324, which leaves 6 pixels of shelf below it and 30 above.
        view->setGeometry(0, 30, 344, 294);
        shelf.resize(344, 330);
        shelf.show();
        shelf.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(view)->text(QAccessible::Name), QStringLiteral("거울"));
        // The other button takes the focus first, so the mirror does not hold it when the
        // measuring begins.
        before.setFocus(Qt::OtherFocusReason);
        KeyboardGuide::showKeyboardFocus(&shelf, false);
        const test::DrawnRing ring = test::measureFocusRing(shelf, *view, 0);
        // A stray mark is not enough: at least 294 pixels, one full side of the mirror, have to
        // belong to the ring.
        EXPECT_GE(ring.pixels, view->height()) << "no ring round the mirror";
        // 3 to 1 is the least contrast that WCAG accepts for parts of an interface that are not
        // text.
        EXPECT_GE(ring.contrast, 3.0);
    }
}

// While the camera asks for access or starts, the mirror shows the shelf's turning ring, as every
// other busy state on the shelf does, not the toolkit's progress bar; on the dark shelf it reads.
TEST(MirrorView, WhileTheCameraStartsTheBusyIndicatorIsTheShelfSpinner) {
    Defaults store{QString()};
    StandInCamera camera;
    QWidget shelf;
    setShelfAppearance(&shelf, ShelfAppearance::darkAqua);
    // Without this a plain child widget would not paint its palette's window colour, and the same
    // goes for the black set below.
    shelf.setAutoFillBackground(true);
    QPalette black = shelf.palette();
    black.setColor(QPalette::Window, Qt::black);
    shelf.setPalette(black);
    auto* view = new ShelfMirror(store, std::make_unique<StandInSource>(camera), nullptr, nullptr, &shelf);
    view->resize(344, 294);
    shelf.resize(344, 294);
    shelf.show();
    ASSERT_TRUE(test::waitUntil([&] { return camera.starts == 1; }));
    // The completion is never called in this test, so the view stays in this state for all the
    // checks below.
    ASSERT_EQ(view->model().state(), ShelfMirrorModel::State::starting);
    // A progress bar may exist among the children as long as it is not shown.
    for (QProgressBar* bar : view->findChildren<QProgressBar*>())
        EXPECT_FALSE(bar->isVisible()) << "a progress bar shows while the camera starts";
    auto* spinner = view->findChild<ShelfBusySpinner*>(QStringLiteral("tool-mirror-busy"));
    ASSERT_NE(spinner, nullptr);
    ASSERT_TRUE(spinner->isVisible());
    EXPECT_EQ(spinner->width(), spinner->height());
    // The picture is taken from the shelf and not from the spinner alone, so it includes the dark
    // background behind the ring.
    const QImage ring = shelf.grab(QRect(spinner->mapTo(&shelf, QPoint(0, 0)), spinner->size())).toImage();
    // Counts the pixels that stand out from black, which has lightness 0. There must be more of
    // them than the picture is wide: at 20 pixels across, at least 21, so a few faint dots do not
    // pass.
    int light = 0;
    for (int y = 0; y < ring.height(); ++y)
        for (int x = 0; x < ring.width(); ++x)
            light += QColor(ring.pixel(x, y)).lightnessF() > 0.35 ? 1 : 0;
    EXPECT_GT(light, ring.width()) << "the ring cannot be seen on the dark shelf";
    test::saveShot(shelf, QStringLiteral("mirror-starting-dark"));
}

// Sleep, the screen saver, a locked screen and a switch to another session each stop the camera
// (the signals come from stand-ins for logind and the screen saver on a private bus); when they
// end, the camera starts again.
TEST(MirrorView, TheCameraStopsWhileTheSystemSleepsLocksOrSwitchesSessions) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is needed";
    QProcess daemon;
    // Without forking, the daemon stays this test's own child process, so kill() at the end
    // reaches it. Its first line of output is the address to connect to.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address")});
    ASSERT_TRUE(daemon.waitForReadyRead(30000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    QStringList names;
    // Opens a separate named connection to the private bus and remembers the name, so that all of
    // them can be closed at the end.
    auto connect = [&](const QString& name) {
        names << name;
        return QDBusConnection::connectToBus(address, name);
    };
    {
        auto logind = connect(QStringLiteral("logind"));
        StandInLogin1 login1;
        // The object is exported before the service name is claimed, so whoever sees the name can
        // already call it.
        ASSERT_TRUE(logind.registerObject(QStringLiteral("/org/freedesktop/login1"), &login1,
                                          QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
        auto saver = connect(QStringLiteral("saver"));
        ASSERT_TRUE(saver.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

        Defaults store{QString()};
        StandInCamera camera;
        QObject frames;
        ShelfMirror view(store, std::make_unique<StandInSource>(camera), nullptr, nullptr);
        // The monitor expects a system bus and a session bus; both connections lead to the one
        // private daemon.
        auto monitor = std::make_unique<SessionMonitor>(connect(QStringLiteral("system")), connect(QStringLiteral("session")));
        // Taken before ownership moves into the view, because the unique_ptr is empty afterwards.
        SessionMonitor* watched = monitor.get();
        view.watchSession(std::move(monitor));
        auto* surface = view.findChild<ShelfMirrorSurface*>();
        ASSERT_NE(surface, nullptr);
        auto* symbol = view.findChild<QLabel*>(QStringLiteral("tool-mirror-symbol"));
        ASSERT_NE(symbol, nullptr);
        EXPECT_TRUE(hiddenFromAssistiveTechnology(symbol));
        EXPECT_EQ(symbol->property("symbolName").toString(), QStringLiteral("pause.circle"));
        view.resize(344, 294);
        view.show();
        // The session path arrives as a D-Bus reply, some time after the request. Session signals
        // sent before it is known could not be matched to this session, so the test waits for it
        // as well as for the camera.
        ASSERT_TRUE(test::waitUntil([&] { return camera.starts == 1 && watched->sessionPath() == kSessionPath; }));
        EXPECT_TRUE(hiddenFromAssistiveTechnology(surface));
        // A bare QObject is enough of a capture to bring the view from starting to preview.
        camera.completion(&frames);
        ASSERT_EQ(view.model().state(), ShelfMirrorModel::State::preview);
        EXPECT_FALSE(hiddenFromAssistiveTechnology(surface));

        auto sleep = [](bool sleeping) {
            QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                        QStringLiteral("org.freedesktop.login1.Manager"),
                                                        QStringLiteral("PrepareForSleep"));
            // logind sends true just before sleep and false after waking.
            m << sleeping;
            return m;
        };
        auto screenSaver = [](bool active) {
            QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                        QStringLiteral("org.freedesktop.ScreenSaver"),
                                                        QStringLiteral("ActiveChanged"));
            m << active;
            return m;
        };
        auto session = [](const QString& property, bool value) {
            QDBusMessage m = QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("PropertiesChanged"));
            // The standard layout of this signal: the interface whose properties changed, the new
            // values by name, and the names of properties that changed without a value.
            m << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap{{property, value}} << QStringList();
            return m;
        };
        // One interruption, with the message that begins it and the one that ends it. The sender
        // matters, since a signal carries the identity of the connection it was sent from.
        struct Case {
            const char* what;
            QDBusConnection* sender;
            QDBusMessage away;
            QDBusMessage back;
        };
        // Active runs the other way from the rest: false means the user has gone, while for the
        // others true does.
        const Case cases[] = {
            {"system sleep", &logind, sleep(true), sleep(false)},
            {"screen saver", &saver, screenSaver(true), screenSaver(false)},
            {"screen locked", &logind, session(QStringLiteral("LockedHint"), true),
             session(QStringLiteral("LockedHint"), false)},
            {"session switched away", &logind, session(QStringLiteral("Active"), false),
             session(QStringLiteral("Active"), true)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The counts are taken afresh for each case because they add up: the first case begins
            // with one start and the second with two.
            const int starts = camera.starts;
            const int stops = camera.stops;
            ASSERT_TRUE(c.sender->send(c.away));
            ASSERT_TRUE(test::waitUntil([&] { return view.model().state() == ShelfMirrorModel::State::paused; }));
            // Exactly one more stop: each interruption may release the camera once and no more.
            EXPECT_EQ(camera.stops, stops + 1);
            EXPECT_FALSE(view.model().hasCapture());
            EXPECT_TRUE(hiddenFromAssistiveTechnology(surface));
            EXPECT_EQ(view.titleText(), QStringLiteral("카메라가 일시 정지되었습니다."));
            EXPECT_TRUE(symbol->isVisibleTo(&view));
            // The camera must stay off for as long as the interruption lasts.
            EXPECT_EQ(camera.starts, starts);

            ASSERT_TRUE(c.sender->send(c.back));
            // The end of the interruption starts the camera by itself; the view was never hidden
            // or shown again.
            ASSERT_TRUE(test::waitUntil([&] { return camera.starts == starts + 1; }));
            camera.completion(&frames);
            EXPECT_EQ(view.model().state(), ShelfMirrorModel::State::preview);
            EXPECT_FALSE(symbol->isVisibleTo(&view));
        }
    }
    // Qt closes a named connection once nothing refers to it any more. The block above has ended,
    // so the connection objects, the view and its monitor are already gone.
    for (const QString& name : names)
        QDBusConnection::disconnectFromBus(name);
    daemon.kill();
    // Waits up to 3 seconds for the daemon to exit, so that the QProcess is not destroyed while
    // its process is still running.
    daemon.waitForFinished(3000);
}

#include "MirrorViewTest.moc"
