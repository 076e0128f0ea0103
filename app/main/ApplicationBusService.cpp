/*
 * Puts the app's object on the session bus and hands incoming calls to the delegate through the
 * event loop, so `publish` must succeed before a later launch can reach it by name.
 */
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
    // Registered before the name is taken, so whoever finds the name also finds the object.
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots))
        return false;
    // Replacement works only if the current owner permits it; once held here, the name can't be
    // taken over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        busName, QDBusConnectionInterface::ReplaceExistingService, QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

// The answer goes out first and the work follows on the next turn of the event loop, so the
// launch that asked ends at once.
void ApplicationBusService::Activate(const QVariantMap&) {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Null if the delegate was destroyed while the call was queued.
            if (m_delegate)
                m_delegate->applicationShouldHandleReopen();
        },
        Qt::QueuedConnection);
}

void ApplicationBusService::Open(const QStringList& uris, const QVariantMap&) {
    QList<QUrl> urls;
    // A malformed link stays in the list as an invalid QUrl.
    for (const QString& uri : uris)
        urls.push_back(QUrl(uri, QUrl::StrictMode));
    QMetaObject::invokeMethod(
        this,
        [this, urls] {
            if (m_delegate)
                m_delegate->openURLs(urls);
        },
        Qt::QueuedConnection);
}

} // namespace brevold
