#include "app/tools/ShelfColorSampler.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QUuid>

#include <memory>

namespace brevold {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Receives the portal request's Response signal and finishes the pick once.
class PickRequest : public QObject {
    Q_OBJECT
public:
    PickRequest(QObject* context, std::function<void(std::optional<QColor>)> done)
        : m_context(context), m_done(std::move(done)) {}

    void finish(std::optional<QColor> color) {
        if (m_finished)
            return;
        m_finished = true;
        QDBusConnection::sessionBus().disconnect(kPortal, m_path, QStringLiteral("org.freedesktop.portal.Request"),
                                                 QStringLiteral("Response"), this,
                                                 SLOT(response(uint, QVariantMap)));
        if (m_context && m_done)
            m_done(color);
        deleteLater();
    }

    QString m_path;

public slots:
    void response(uint code, const QVariantMap& results) {
        std::optional<QColor> color;
        if (code == 0 && results.contains(QStringLiteral("color"))) {
            const QDBusArgument argument = results.value(QStringLiteral("color")).value<QDBusArgument>();
            double red = 0, green = 0, blue = 0;
            argument.beginStructure();
            argument >> red >> green >> blue;
            argument.endStructure();
            color = QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue));
        }
        finish(color);
    }

private:
    QPointer<QObject> m_context;
    std::function<void(std::optional<QColor>)> m_done;
    bool m_finished = false;
};

} // namespace

void ShelfColorSampler::pick(QObject* context, std::function<void(std::optional<QColor>)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto* request = new PickRequest(context, std::move(done));
    if (!bus.isConnected()) {
        request->finish(std::nullopt);
        return;
    }
    // The portal answers on a request object named after our bus name and the token; listen
    // there before asking, so the answer cannot be missed.
    const QString token = QStringLiteral("brevold") + QUuid::createUuid().toString(QUuid::Id128);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    request->m_path = kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    bus.connect(kPortal, request->m_path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                request, SLOT(response(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                       QStringLiteral("PickColor"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            request->finish(std::nullopt);
    });
}

} // namespace brevold

#include "ShelfColorSampler.moc"
