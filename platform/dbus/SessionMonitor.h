#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace brevold {

// Session, sleep and screen-saver signals of the desktop: logind's PrepareForSleep and the Active
// and LockedHint properties of our session on the system bus, and the screen saver's ActiveChanged on the session
// bus. Signals are taken only from the current owner of each well-known name.
class SessionMonitor : public QObject {
    Q_OBJECT
public:
    SessionMonitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent = nullptr);
    ~SessionMonitor() override;

    // On the real buses; watchers that cannot connect stay silent.
    static std::unique_ptr<SessionMonitor> createDefault();

    // The logind session object being watched, "" until it is known.
    QString sessionPath() const { return m_sessionPath; }

signals:
    void prepareForSleep(bool sleeping);
    void sessionActiveChanged(bool active);
    void sessionLockedChanged(bool locked);
    void screenSaverActiveChanged(bool active);

private slots:
    void onPrepareForSleep(bool sleeping);
    void onScreenSaverActiveChanged(bool active);
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void watchSession(const QString& path);

    QDBusConnection m_system;
    QDBusConnection m_session;
    QString m_sessionPath;
};

} // namespace brevold
