#include "app/main/ApplicationBusService.h"

#include "app/main/HostAppDelegate.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QUrl>

namespace brevold {

bool ApplicationBusService::publish(const QString& busName, const QString& objectPath) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots))
        return false;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        busName, QDBusConnectionInterface::ReplaceExistingService, QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

void ApplicationBusService::Activate(const QVariantMap&) {
    if (m_delegate)
        m_delegate->applicationShouldHandleReopen();
}

void ApplicationBusService::Open(const QStringList& uris, const QVariantMap&) {
    if (!m_delegate)
        return;
    QList<QUrl> urls;
    for (const QString& uri : uris)
        urls.push_back(QUrl(uri, QUrl::StrictMode));
    m_delegate->openURLs(urls);
}

} // namespace brevold
