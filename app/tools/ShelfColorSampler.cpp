#include "app/tools/ShelfColorSampler.h"

#include "platform/x11/X11ColorPick.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace brevold {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Our own pick on the X server the app runs on; `unavailable` where there is none or the screen
// cannot be taken.
void pickOnX11(QPointer<QObject> context, std::function<void(ShelfColorSampler::Outcome, std::optional<QColor>)> done,
               std::function<void()> shown) {
    using Outcome = ShelfColorSampler::Outcome;
    std::unique_ptr<X11ColorPick> made;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        made = X11ColorPick::open();
    if (!made) {
        QTimer::singleShot(0, qApp, [context, done] {
            if (context)
                done(Outcome::unavailable, std::nullopt);
        });
        return;
    }
    X11ColorPick* pick = made.release();
    if (shown)
        QObject::connect(pick, &X11ColorPick::grabbed, pick, [context, shown] {
            if (context)
                shown();
        });
    pick->start([pick, context, done](X11ColorPick::Outcome outcome, std::optional<X11ColorPick::Rgb> rgb) {
        pick->deleteLater();
        if (!context)
            return;
        switch (outcome) {
        case X11ColorPick::Outcome::picked:
            done(Outcome::picked, rgb ? std::optional<QColor>(QColor(rgb->red, rgb->green, rgb->blue)) : std::nullopt);
            return;
        case X11ColorPick::Outcome::cancelled:
            done(Outcome::cancelled, std::nullopt);
            return;
        case X11ColorPick::Outcome::unavailable:
            done(Outcome::unavailable, std::nullopt);
            return;
        }
    });
}

// Receives the portal request's Response signal and finishes the pick once. A portal that cannot
// pick (no portal, no colour picker behind it, an error) hands over to our own pick: only the
// user cancels.
class PickRequest : public QObject {
    Q_OBJECT
public:
    PickRequest(QObject* context, std::function<void(ShelfColorSampler::Outcome, std::optional<QColor>)> done,
                std::function<void()> shown)
        : m_context(context), m_done(std::move(done)), m_shown(std::move(shown)) {}

    void finish(ShelfColorSampler::Outcome outcome, std::optional<QColor> color) {
        if (!stop())
            return;
        if (m_context && m_done)
            m_done(outcome, color);
    }

    void pickOurselves() {
        if (!stop())
            return;
        if (m_context && m_done)
            pickOnX11(m_context, std::move(m_done), std::move(m_shown));
    }

    QString m_path;

public slots:
    void response(uint code, const QVariantMap& results) {
        // 0: done, 1: cancelled by the user, 2: the portal could not do it.
        if (code == 1) {
            finish(ShelfColorSampler::Outcome::cancelled, std::nullopt);
            return;
        }
        if (code != 0 || !results.contains(QStringLiteral("color"))) {
            pickOurselves();
            return;
        }
        const QDBusArgument argument = results.value(QStringLiteral("color")).value<QDBusArgument>();
        double red = 0, green = 0, blue = 0;
        argument.beginStructure();
        argument >> red >> green >> blue;
        argument.endStructure();
        finish(ShelfColorSampler::Outcome::picked,
               QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue)));
    }

private:
    // Stops listening; false when the request had already ended.
    bool stop() {
        if (m_finished)
            return false;
        m_finished = true;
        QDBusConnection::sessionBus().disconnect(kPortal, m_path, QStringLiteral("org.freedesktop.portal.Request"),
                                                 QStringLiteral("Response"), this,
                                                 SLOT(response(uint, QVariantMap)));
        deleteLater();
        return true;
    }

    QPointer<QObject> m_context;
    std::function<void(ShelfColorSampler::Outcome, std::optional<QColor>)> m_done;
    std::function<void()> m_shown;
    bool m_finished = false;
};

} // namespace

void ShelfColorSampler::pick(QObject* context, std::function<void(Outcome, std::optional<QColor>)> done,
                             std::function<void()> ownPickShown) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto* request = new PickRequest(context, std::move(done), std::move(ownPickShown));
    if (!bus.isConnected()) {
        request->pickOurselves();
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
        // No portal, or none with a colour picker: not the user's cancel.
        if (w->isError())
            request->pickOurselves();
    });
}

} // namespace brevold

#include "ShelfColorSampler.moc"
