#include "platform/dbus/DesktopSettingsMonitor.h"
#include "platform/dbus/SessionMonitor.h"
#include "platform/translation/PackageKitInstaller.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <future>

using namespace brevold;

namespace {

// The fake's reply and the PropertiesChanged signals must name the same object, so both use this
// constant.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// The part of logind the monitor calls.
class FakeLogin1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public slots:
    // Every process ID gets the same session, so the test does not depend on its own ID. It has to
    // be a slot, because the object is registered with ExportAllSlots.
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(kSessionPath); }
};

// The part of the desktop portal's Settings interface the monitor calls.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Keys have the form group/key, as Read joins them. Changing an entry sends no signal; a test
    // sends SettingChanged itself.
    QVariantMap values;
public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        // Older portals wrap the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(values.value(group + QLatin1Char('/') + key))));
    }
};

// Each test has a daemon of its own, so a service name registered in one test is unknown in the
// next.
class SessionMonitorTest : public ::testing::Test {
protected:
    // Skipping or failing here keeps the test body from running, but TearDown still runs; with no
    // names and no started process it has nothing to do.
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is needed";
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(m_daemon.waitForReadyRead(10000));
        // The address comes as a line, and its newline must not become part of it.
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        ASSERT_FALSE(m_address.isEmpty());
    }
    void TearDown() override {
        // Qt keeps a connection under its name until it is disconnected. Names such as "portal"
        // and "reader" are used by several tests, and without this the next one would be given the
        // old connection to a dead daemon.
        for (const auto& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }

    // Names must differ within a test, since connectToBus returns the existing connection for a
    // name it knows. EXPECT is used because ASSERT cannot leave a function that returns a value.
    QDBusConnection connect(const QString& name) {
        m_names << name;
        auto connection = QDBusConnection::connectToBus(m_address, name);
        EXPECT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
        return connection;
    }

    // Returns false when the time runs out. With a condition that is never true, as in pump([] {
    // return false; }, 200), it is a plain wait during which messages are still delivered.
    bool pump(const std::function<bool()>& condition, int ms = 3000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (condition())
                return true;
        }
        return condition();
    }

    QProcess m_daemon;
    QString m_address;
    // Holds every connection name TearDown has to release, including those the installer test adds
    // by hand.
    QStringList m_names;
};

} // namespace

TEST_F(SessionMonitorTest, SignalsFromTheNameOwnersOnly) {
    auto logind = connect(QStringLiteral("logind"));
    FakeLogin1 login1;
    // The object comes before the name, so nobody who sees the name can call an object that is not
    // there yet.
    ASSERT_TRUE(logind.registerObject(QStringLiteral("/org/freedesktop/login1"), &login1, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    auto saver = connect(QStringLiteral("saver"));
    ASSERT_TRUE(saver.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    auto impostor = connect(QStringLiteral("impostor"));

    // On a real desktop logind is on the system bus and the screen saver on the session bus, hence
    // two connections; here both lead to the same daemon.
    SessionMonitor monitor(connect(QStringLiteral("monitor-system")), connect(QStringLiteral("monitor-session")));
    std::vector<bool> sleeps, actives, savers;
    QObject::connect(&monitor, &SessionMonitor::prepareForSleep, [&](bool v) { sleeps.push_back(v); });
    QObject::connect(&monitor, &SessionMonitor::sessionActiveChanged, [&](bool v) { actives.push_back(v); });
    QObject::connect(&monitor, &SessionMonitor::screenSaverActiveChanged, [&](bool v) { savers.push_back(v); });
    // The path is learned from logind's reply, and the session's property signals sent later come
    // from that path.
    ASSERT_TRUE(pump([&] { return monitor.sessionPath() == kSessionPath; }));

    auto sleepSignal = [](bool sleeping) {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("PrepareForSleep"));
        m << sleeping;
        return m;
    };
    // A signal from a peer that does not own logind's name is ignored.
    impostor.send(sleepSignal(true));
    logind.send(sleepSignal(true));
    ASSERT_TRUE(pump([&] { return !sleeps.empty(); }));
    // The impostor sent the same signal first. Waiting a little longer lets a second entry turn up
    // before the list is compared as a whole.
    pump([] { return false; }, 200);
    EXPECT_EQ(sleeps, std::vector<bool>{true});

    auto properties = [](const QString& interface, bool active) {
        QDBusMessage m = QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("PropertiesChanged"));
        // The arguments are the interface, its changed properties and the names of invalidated
        // ones, of which there are none here.
        m << interface << QVariantMap{{QStringLiteral("Active"), active}} << QStringList();
        return m;
    };
    logind.send(properties(QStringLiteral("org.freedesktop.login1.User"), false)); // another interface
    // Both signals come from logind's connection and from the session's path, so only the
    // interface name in the first argument tells them apart.
    logind.send(properties(QStringLiteral("org.freedesktop.login1.Session"), false));
    ASSERT_TRUE(pump([&] { return !actives.empty(); }));
    EXPECT_EQ(actives, std::vector<bool>{false});

    QDBusMessage saverSignal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                          QStringLiteral("org.freedesktop.ScreenSaver"),
                                                          QStringLiteral("ActiveChanged"));
    saverSignal << true;
    // Both peers send the same message; the sender, which the bus fills in, is the only difference
    // the monitor can go by.
    impostor.send(saverSignal);
    saver.send(saverSignal);
    ASSERT_TRUE(pump([&] { return !savers.empty(); }));
    pump([] { return false; }, 200);
    EXPECT_EQ(savers, std::vector<bool>{true});
}

// Nobody owns logind's name here, so the lookup must fail quietly and leave the path empty.
TEST_F(SessionMonitorTest, NoLogindMeansSilence) {
    SessionMonitor monitor(connect(QStringLiteral("a")), connect(QStringLiteral("b")));
    pump([] { return false; }, 300);
    EXPECT_TRUE(monitor.sessionPath().isEmpty());
}

TEST_F(SessionMonitorTest, DesktopMotionAndContrastSettingsAreReadAndFollowed) {
    auto portal = connect(QStringLiteral("portal"));
    FakePortalSettings settings;
    // GNOME says animations are off while the KDE factor of 1.0 leaves them on. Either source is
    // enough to reduce motion, so the flag is expected to be true.
    settings.values[QStringLiteral("org.gnome.desktop.interface/enable-animations")] = false;
    settings.values[QStringLiteral("org.gnome.desktop.a11y.interface/high-contrast")] = true;
    settings.values[QStringLiteral("org.kde.kdeglobals.KDE/AnimationDurationFactor")] = 1.0;
    ASSERT_TRUE(portal.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    DesktopSettingsMonitor monitor(connect(QStringLiteral("reader")));
    int changes = 0;
    QObject::connect(&monitor, &DesktopSettingsMonitor::changed, [&] { ++changes; });
    ASSERT_TRUE(pump([&] { return monitor.reduceMotion() && monitor.increaseContrast(); }));

    // The signal carries its value in a single variant, while the fake's Read wraps it twice, so
    // the monitor has to cope with both forms.
    auto settingChanged = [](const QString& group, const QString& key, const QVariant& value) {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                    QStringLiteral("org.freedesktop.portal.Settings"),
                                                    QStringLiteral("SettingChanged"));
        m << group << key << QVariant::fromValue(QDBusVariant(value));
        return m;
    };
    // The first reads may already have raised changes, so the later counts start from here.
    const int before = changes;
    portal.send(settingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true));
    ASSERT_TRUE(pump([&] { return !monitor.reduceMotion(); }));
    EXPECT_EQ(changes, before + 1);
    // A value of the wrong type and an unrelated key change nothing.
    portal.send(settingChanged(QStringLiteral("org.gnome.desktop.a11y.interface"), QStringLiteral("high-contrast"),
                               QStringLiteral("no")));
    portal.send(settingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("font-name"),
                               QStringLiteral("Sans 11")));
    // The string "no" must not be taken for false: contrast has to stay on.
    pump([] { return false; }, 200);
    EXPECT_TRUE(monitor.increaseContrast());
    EXPECT_EQ(changes, before + 1);
    // GNOME's animations are on by now, so a factor of 0.0 alone has to bring reduced motion back.
    portal.send(settingChanged(QStringLiteral("org.kde.kdeglobals.KDE"), QStringLiteral("AnimationDurationFactor"), 0.0));
    ASSERT_TRUE(pump([&] { return monitor.reduceMotion(); }));
}

// The portal's own contrast preference, and the X server's Gtk/EnableAnimations where the portal
// does not tell whether animations are on (the portal wins once it does).
TEST_F(SessionMonitorTest, PortalContrastAndTheXSettingsFallback) {
    auto portal = connect(QStringLiteral("portal"));
    FakePortalSettings settings;
    // The setting is an unsigned integer on the bus; a plain 1 would be sent as a signed one.
    settings.values[QStringLiteral("org.freedesktop.appearance/contrast")] = QVariant::fromValue(uint(1));
    // A string where a bool belongs leaves the animation setting unknown although the read
    // succeeds, and that gives the X setting its say.
    settings.values[QStringLiteral("org.gnome.desktop.interface/enable-animations")] = QStringLiteral("unset");
    ASSERT_TRUE(portal.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    DesktopSettingsMonitor monitor(connect(QStringLiteral("reader")));
    int changes = 0;
    QObject::connect(&monitor, &DesktopSettingsMonitor::changed, [&] { ++changes; });
    ASSERT_TRUE(pump([&] { return monitor.increaseContrast(); }));
    EXPECT_FALSE(monitor.reduceMotion());
    // This takes effect before it returns, so the next check needs no pumping.
    monitor.setXSettingsEnableAnimations(false);
    EXPECT_TRUE(monitor.reduceMotion());
    // One change for contrast and one for the fallback.
    EXPECT_EQ(changes, 2);

    QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                QStringLiteral("org.freedesktop.portal.Settings"),
                                                QStringLiteral("SettingChanged"));
    // The X setting still says off, so motion can only come back if the portal's value outranks
    // it.
    m << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations")
      << QVariant::fromValue(QDBusVariant(true));
    portal.send(m);
    ASSERT_TRUE(pump([&] { return !monitor.reduceMotion(); }));
    QDBusMessage contrast = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Settings"),
                                                       QStringLiteral("SettingChanged"));
    contrast << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("contrast")
             << QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(0))));
    portal.send(contrast);
    ASSERT_TRUE(pump([&] { return !monitor.increaseContrast(); }));
}

// The app reads the X server's setting at once and watches the portal later (after its first
// frame): the fallback holds until then, and the portal's answer wins once it comes.
TEST_F(SessionMonitorTest, XSettingsHoldUntilThePortalIsWatched) {
    auto portal = connect(QStringLiteral("portal"));
    FakePortalSettings settings;
    // The opposite of the X setting used below, so the flag shows which source is in force.
    settings.values[QStringLiteral("org.gnome.desktop.interface/enable-animations")] = true;
    ASSERT_TRUE(portal.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    // Built without a connection, so it knows nothing of the portal until watch() is called.
    DesktopSettingsMonitor monitor;
    int changes = 0;
    QObject::connect(&monitor, &DesktopSettingsMonitor::changed, [&] { ++changes; });
    monitor.setXSettingsEnableAnimations(false);
    EXPECT_TRUE(monitor.reduceMotion());
    pump([] { return false; }, 200);
    EXPECT_TRUE(monitor.reduceMotion()) << "nothing is asked on the bus before watch()";
    monitor.watch(connect(QStringLiteral("reader")));
    ASSERT_TRUE(pump([&] { return !monitor.reduceMotion(); }));
    // The fallback turned reduced motion on and the portal's answer turned it off again.
    EXPECT_EQ(changes, 2);
}

namespace {

// An _XSETTINGS_SETTINGS value in the XSETTINGS wire format.
struct XSettingsWriter {
    // Entries are collected in body while count keeps the tally, because the count is written in
    // front of them by data(). The entry methods return the writer so that calls can be chained.
    explicit XSettingsWriter(bool bigEndianOrder = false) : bigEndian(bigEndianOrder) {}
    bool bigEndian;
    QByteArray body;
    int count = 0;
    // Writes the low bytes of value in the chosen order. For 0x0102 in two bytes the shifts are 8
    // and 0 in big-endian order, giving 01 02, and 0 and 8 in little-endian order, giving 02 01.
    void number(quint32 value, int bytes, QByteArray& out) const {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
            out += char((value >> shift) & 0xff);
        }
    }
    // Fills the whole buffer up to a multiple of four, which pads the last name or string
    // correctly because each entry starts on such a boundary. After "Net/ThemeName" an entry has 4
    // + 13 = 17 bytes and gets three more.
    void pad(QByteArray& out) const {
        while (out.size() % 4) out += '\0';
    }
    // The part that all entry types share. The length written is that of the name without its
    // padding, so a reader has to round it up to find the serial.
    void header(int type, const QByteArray& name) {
        body += char(type);
        body += '\0';
        number(quint32(name.size()), 2, body);
        body += name;
        pad(body);
        number(7, 4, body); // last-change serial
        ++count;
    }
    XSettingsWriter& integer(const QByteArray& name, quint32 value) {
        header(0, name);
        number(value, 4, body);
        return *this;
    }
    // The length again leaves out the padding: "Adwaita" is written as 7 and followed by one zero
    // byte.
    XSettingsWriter& string(const QByteArray& name, const QByteArray& value) {
        header(1, name);
        number(quint32(value.size()), 4, body);
        body += value;
        pad(body);
        return *this;
    }
    // A colour is four 16-bit channels, eight bytes in all, so it needs no padding.
    XSettingsWriter& colour(const QByteArray& name) {
        header(2, name);
        body += QByteArray(8, '\x10');
        return *this;
    }
    // The byte order, three unused bytes, the serial and the count make 12 bytes, and the entries
    // follow. The order byte is 0 for little-endian and 1 for big-endian.
    QByteArray data() const {
        QByteArray out;
        out += char(bigEndian ? 1 : 0);
        out += QByteArray(3, '\0');
        number(3, 4, out); // serial
        number(quint32(count), 4, out);
        return out + body;
    }
};

} // namespace

TEST(XSettingsTest, EnableAnimationsIsFoundInEitherByteOrderAndMalformedDataIsIgnored) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        XSettingsWriter off(bigEndian);
        // The wanted entry is last, so the parser finds it only if it steps over a string and a
        // colour by their right sizes.
        off.string("Net/ThemeName", "Adwaita").colour("Gtk/Color").integer("Gtk/EnableAnimations", 0);
        EXPECT_EQ(DesktopSettingsMonitor::xsettingsEnableAnimations(off.data()), false);
        XSettingsWriter on(bigEndian);
        // Taking the first integer instead of comparing names would give false here.
        on.integer("Gtk/CursorBlink", 0).integer("Gtk/EnableAnimations", 1);
        EXPECT_EQ(DesktopSettingsMonitor::xsettingsEnableAnimations(on.data()), true);
        // An absent setting is nullopt and not false, because false means that animations are off.
        XSettingsWriter absent(bigEndian);
        absent.string("Net/ThemeName", "Adwaita");
        EXPECT_EQ(DesktopSettingsMonitor::xsettingsEnableAnimations(absent.data()), std::nullopt);
        // Cut anywhere, the data gives no answer and is never read past its end.
        const QByteArray whole = off.data();
        // The data ends with the four bytes of the wanted value, so every shorter prefix lacks
        // part of the answer.
        for (qsizetype size = 0; size < whole.size(); ++size)
            EXPECT_EQ(DesktopSettingsMonitor::xsettingsEnableAnimations(whole.left(size)), std::nullopt) << size;
    }
    XSettingsWriter hugeString;
    // Integer and string entries are laid out alike up to the serial, so once the type is changed
    // this value is read as the string's length. The data is 44 bytes long, and 0x7FFFFFF0 + 44 no
    // longer fits a signed 32-bit integer, so a bounds check done by such a sum would overflow.
    hugeString.integer("Gtk/EnableAnimations", 0x7FFFFFF0);
    QByteArray data = hugeString.data();
    // Index 12 is the first byte after the header, which is the type of the first entry.
    data[12] = 1; // the integer now claims to be a string of an impossible length
    EXPECT_EQ(DesktopSettingsMonitor::xsettingsEnableAnimations(data), std::nullopt);
    // The first byte is 5, which is neither of the two byte orders.
    EXPECT_EQ(DesktopSettingsMonitor::xsettingsEnableAnimations(QByteArray("\x05garbage-garbage")), std::nullopt);
}

// Nobody owns the portal's name on this bus, so both settings must stay off.
TEST_F(SessionMonitorTest, NoPortalMeansDefaults) {
    DesktopSettingsMonitor monitor(connect(QStringLiteral("lonely")));
    pump([] { return false; }, 300);
    EXPECT_FALSE(monitor.reduceMotion());
    EXPECT_FALSE(monitor.increaseContrast());
}

namespace {

// A stand-in for PackageKit: Resolve answers the scripted packages, InstallPackages finishes with
// the scripted exit code. Each transaction is a fresh object path.
class StandInPackageKit : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit")
public:
    // A QDBusConnection is a handle, so the copy refers to the connection the service was
    // registered on.
    explicit StandInPackageKit(QDBusConnection bus) : m_bus(std::move(bus)) {}
    struct Package {
        // PackageKit's state of the package: 1 is installed, 2 is available.
        uint info;
        // Name, version, architecture and origin, joined by semicolons.
        QString id;
    };
    std::vector<Package> packages;
    // The exit code sent with Finished: 1 is success, and with any other value nothing is added to
    // installed.
    uint installExit = 1;
    QStringList installed;
    // Gets one entry for each InstallPackages call, even if the install then fails.
    std::vector<qulonglong> installFlags;

public slots:
    // Defined further down, because it creates a StandInTransaction and that class is not complete
    // yet.
    QDBusObjectPath CreateTransaction();

private:
    // The transaction sends its signals over the private m_bus.
    friend class StandInTransaction;
    QDBusConnection m_bus;
    int m_next = 0;
};

class StandInTransaction : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Transaction")
public:
    // The kit is the Qt parent, so a transaction lives as long as the kit does. The path must be
    // the one it is registered under, since its signals name it as their origin.
    StandInTransaction(StandInPackageKit& kit, QString path) : QObject(&kit), m_kit(kit), m_path(std::move(path)) {}

public slots:
    // The filter is ignored. Only the part of an ID before the first semicolon is compared, and it
    // has to match a requested name in full.
    void Resolve(qulonglong, const QStringList& names) {
        QList<std::pair<uint, QString>> found;
        for (const auto& package : m_kit.packages)
            if (names.contains(package.id.section(QLatin1Char(';'), 0, 0))) found.append({package.info, package.id});
        // The zero timer sends the signals from the event loop, after this method has returned.
        // The list is captured by value because the local one is gone by then.
        QTimer::singleShot(0, this, [this, found] {
            for (const auto& [info, id] : found) emitSignal(QStringLiteral("Package"), {info, id, QStringLiteral("")});
            // The first number is the exit code for success, the second a run time.
            emitSignal(QStringLiteral("Finished"), {1u, 5u});
        });
    }
    // The flags are noted at once, while the IDs count as installed only when the scripted exit
    // code is 1.
    void InstallPackages(qulonglong flags, const QStringList& ids) {
        m_kit.installFlags.push_back(flags);
        QTimer::singleShot(0, this, [this, ids] {
            if (m_kit.installExit == 1) m_kit.installed << ids;
            emitSignal(QStringLiteral("Finished"), {m_kit.installExit, 5u});
        });
    }

private:
    // The types in the list decide the signature on the bus, which is why the callers write 1u and
    // not 1.
    void emitSignal(const QString& name, const QVariantList& arguments) {
        QDBusMessage m = QDBusMessage::createSignal(m_path, QStringLiteral("org.freedesktop.PackageKit.Transaction"), name);
        m.setArguments(arguments);
        m_kit.m_bus.send(m);
    }
    StandInPackageKit& m_kit;
    QString m_path;
};

// Paths count up as /1, /2 and so on, so signals of an earlier transaction cannot be mistaken for
// those of the current one. The object is registered before its path is handed out, as the client
// may call it at once.
QDBusObjectPath StandInPackageKit::CreateTransaction() {
    const QString path = QStringLiteral("/%1").arg(++m_next);
    auto* transaction = new StandInTransaction(*this, path);
    m_bus.registerObject(path, transaction, QDBusConnection::ExportAllSlots);
    return QDBusObjectPath(path);
}

} // namespace

TEST_F(SessionMonitorTest, PackageKitInstallsTheResolvedPackageOnlyTrusted) {
    auto service = connect(QStringLiteral("packagekit"));
    StandInPackageKit kit(service);
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/PackageKit"), &kit, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.PackageKit")));
    int clients = 0;
    // The installer waits for replies that only this thread's event loop can send, so calling it
    // here directly would leave it without an answer. It runs on a worker while this thread pumps.
    auto install = [&](const QString& package) {
        const QString name = QStringLiteral("installer-%1").arg(++clients);
        // The worker opens this connection itself, without the fixture's connect(), so its name
        // has to be added here for TearDown.
        m_names << name;
        // Copied so that the worker does not touch the fixture.
        const QString address = m_address;
        auto result = std::async(std::launch::async, [address, name, package] {
            PackageKitInstaller installer([&] { return QDBusConnection::connectToBus(address, name); });
            return installer.install(package);
        });
        // A wait of zero seconds only polls, so the loop keeps serving the installer in between.
        EXPECT_TRUE(pump([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
        return result.get();
    };
    using Result = PackageKitInstaller::Result;
    const QString engCat = QStringLiteral("apertium-eng-cat;1.0-1;all;debian");
    // The first package merely begins with the requested name, so it must not be installed.
    kit.packages = {{2, QStringLiteral("apertium-eng-cat-extra;1;all;debian")}, {2, engCat}};
    EXPECT_EQ(install(QStringLiteral("apertium-eng-cat")), Result::installed);
    EXPECT_EQ(kit.installed, QStringList{engCat});
    // 2 is PackageKit's only-trusted flag, 1 << 1, and it was passed in a single install call.
    EXPECT_EQ(kit.installFlags, std::vector<qulonglong>{2});

    kit.installExit = 2; // the user refused in the polkit prompt
    // The flags are left alone on purpose of the final count, which covers all the installs in
    // this test.
    kit.installed.clear();
    EXPECT_EQ(install(QStringLiteral("apertium-eng-cat")), Result::failed);
    EXPECT_TRUE(kit.installed.isEmpty());
    EXPECT_EQ(install(QStringLiteral("apertium-en-gl")), Result::failed); // in no repository
    // The same package now counts as installed, which must be reported as success without another
    // InstallPackages call.
    kit.packages = {{1, engCat}};
    EXPECT_EQ(install(QStringLiteral("apertium-eng-cat")), Result::installed); // already installed
    // One call from the first install and one from the refused one. The unknown package and the
    // installed one never got that far.
    EXPECT_EQ(kit.installFlags.size(), 2u);

    // The connection and the object stay and only the name goes, so a missing service has to be
    // told apart from a failed install.
    service.unregisterService(QStringLiteral("org.freedesktop.PackageKit"));
    EXPECT_EQ(install(QStringLiteral("apertium-eng-cat")), Result::unavailable);
}

int main(int argc, char** argv) {
    // Has to exist before the tests, since the processes, timers and bus connections all depend on
    // its event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "SessionMonitorTest.moc"
