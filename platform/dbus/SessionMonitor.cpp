/*
 * Relays sleep, session and screen-saver events from D-Bus as Qt signals. The constructor
 * subscribes to the signals whose paths are fixed and asks logind, without blocking, for the
 * session of this process; the reply supplies the path watchSession() needs to follow that
 * session's properties. Events are passed on as they arrive, with no starting state read and no
 * repeats filtered out.
 */
#include "platform/dbus/SessionMonitor.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMessage>

#include <unistd.h>

namespace brevold {

namespace {
const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

SessionMonitor::SessionMonitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), m_system(std::move(systemBus)), m_session(std::move(sessionBus)) {
    // Each bus is tested by itself, so a missing one does not silence the other.
    if (m_system.isConnected()) {
        // A service name makes QtDBus accept the signal only from that name's current owner.
        m_system.connect(kLogin1, kLogin1Path, kManager, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
        QDBusMessage call = QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("GetSessionByPID"));
        // The method takes an unsigned 32-bit argument. pid_t is signed and, without the cast,
        // would be sent under a different D-Bus type.
        call << static_cast<quint32>(::getpid());
        auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call, 5000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<QDBusObjectPath> reply = *w;
            // On an error or a timeout sessionPath() stays empty and no session signals come,
            // while sleep signals still do.
            if (reply.isValid())
                watchSession(reply.value().path());
            w->deleteLater();
        });
    }
    if (m_session.isConnected()) {
        m_session.connect(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                          SLOT(onScreenSaverActiveChanged(bool)));
        // Both names feed the same slot, so if both announce a change, receivers hear it twice.
        m_session.connect(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
                          QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                          SLOT(onScreenSaverActiveChanged(bool)));
    }
}

SessionMonitor::~SessionMonitor() = default;

std::unique_ptr<SessionMonitor> SessionMonitor::createDefault() {
    return std::make_unique<SessionMonitor>(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
}

// The first path is kept for the object's lifetime. Connecting a second time would deliver
// property changes more than once.
void SessionMonitor::watchSession(const QString& path) {
    if (path.isEmpty() || !m_sessionPath.isEmpty())
        return;
    m_sessionPath = path;
    m_system.connect(kLogin1, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                     SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void SessionMonitor::onPrepareForSleep(bool sleeping) {
    emit prepareForSleep(sleeping);
}

void SessionMonitor::onScreenSaverActiveChanged(bool active) {
    emit screenSaverActiveChanged(active);
}

void SessionMonitor::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                const QStringList& /*invalidated*/) {
    // PropertiesChanged names the interface it speaks for, and one object can carry several.
    if (interface != kSessionInterface)
        return;
    // The map holds just the properties that changed, so either may be absent. When both are
    // present, Active is reported before LockedHint.
    const auto found = changed.find(QStringLiteral("Active"));
    if (found != changed.end() && found->typeId() == QMetaType::Bool)
        emit sessionActiveChanged(found->toBool());
    const auto locked = changed.find(QStringLiteral("LockedHint"));
    if (locked != changed.end() && locked->typeId() == QMetaType::Bool)
        emit sessionLockedChanged(locked->toBool());
}

} // namespace brevold
