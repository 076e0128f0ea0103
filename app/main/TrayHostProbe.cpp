/*
 * Looks for an XEmbed tray first and asks the session bus only when there is none. Either way the
 * answer comes from the event loop, so done never runs before probeTrayHost has returned.
 */
#include "app/main/TrayHostProbe.h"

#include "platform/x11/X11Connection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

namespace brevold {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
// A watcher that does not answer within this is as good as none.
constexpr int kWatcherTimeoutMs = 2000;

} // namespace

void probeTrayHost(QObject* context, std::function<void(bool)> done) {
    QPointer<QObject> guard(context);
    // The X screen is asked only when the toolkit itself runs on xcb.
    const bool xembed = QGuiApplication::platformName() == QLatin1String("xcb") && x11HasSystemTray();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (xembed || !bus.isConnected()) {
        // Answers true for an XEmbed tray and false when there is no session bus to ask.
        QTimer::singleShot(0, qApp, [guard, done, xembed] {
            if (guard)
                done(xembed);
        });
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, kWatcherTimeoutMs), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [guard, done](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Stays false on an error, a timeout or an empty reply.
        bool host = false;
        if (!w->isError()) {
            const QList<QVariant> values = w->reply().arguments();
            // Properties.Get wraps its value in a D-Bus variant, which has to be unwrapped before
            // the bool can be read.
            if (!values.isEmpty())
                host = values.front().value<QDBusVariant>().variant().toBool();
        }
        if (guard)
            done(host);
    });
}

} // namespace brevold
