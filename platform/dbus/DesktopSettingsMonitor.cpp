#include "platform/dbus/DesktopSettingsMonitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace brevold {

namespace {
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeA11y = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString kKdeGlobals = QStringLiteral("org.kde.kdeglobals.KDE");

// Read answers a variant that may itself hold a variant (older portals wrap twice).
QVariant unwrap(QVariant value) {
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

DesktopSettingsMonitor::DesktopSettingsMonitor(QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), m_bus(std::move(sessionBus)) {
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kPortal, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read(kGnomeInterface, QStringLiteral("enable-animations"));
    read(kGnomeA11y, QStringLiteral("high-contrast"));
    read(kKdeGlobals, QStringLiteral("AnimationDurationFactor"));
}

DesktopSettingsMonitor::~DesktopSettingsMonitor() = default;

std::unique_ptr<DesktopSettingsMonitor> DesktopSettingsMonitor::createDefault() {
    return std::make_unique<DesktopSettingsMonitor>(QDBusConnection::sessionBus());
}

void DesktopSettingsMonitor::read(const QString& group, const QString& key) {
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettings, QStringLiteral("Read"));
    call << group << key;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher* w) {
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            apply(group, key, unwrap(reply.arguments().first())))
            emit changed();
        w->deleteLater();
    });
}

bool DesktopSettingsMonitor::apply(const QString& group, const QString& key, const QVariant& value) {
    const bool before = reduceMotion();
    const bool contrastBefore = m_highContrast;
    if (group == kGnomeInterface && key == QLatin1String("enable-animations") && value.typeId() == QMetaType::Bool)
        m_gnomeAnimationsOff = !value.toBool();
    else if (group == kGnomeA11y && key == QLatin1String("high-contrast") && value.typeId() == QMetaType::Bool)
        m_highContrast = value.toBool();
    else if (group == kKdeGlobals && key == QLatin1String("AnimationDurationFactor") && value.canConvert<double>())
        m_kdeAnimationsOff = value.toDouble() == 0.0;
    return before != reduceMotion() || contrastBefore != m_highContrast;
}

void DesktopSettingsMonitor::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (apply(group, key, unwrap(value.variant())))
        emit changed();
}

} // namespace brevold
