#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace brevold {

class HostAppDelegate;

// The running app's org.freedesktop.Application face on the session bus: a later launch asks it
// to reopen (Activate) or to open "brevold:" links (Open).
class ApplicationBusService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationBusService(HostAppDelegate* delegate, QObject* parent = nullptr)
        : QObject(parent), m_delegate(delegate) {}

    // Takes the bus name over from the launch's claim and publishes this object under the
    // name's path; false when the session bus refused either.
    bool publish(const QString& busName, const QString& objectPath);

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);

private:
    QPointer<HostAppDelegate> m_delegate;
};

} // namespace brevold
