/*
 * Keeps the motion and contrast flags up to date from two sources: the desktop portal over D-Bus,
 * and an XSETTINGS value handed in by the caller. watch() subscribes to portal changes and then
 * reads the starting values asynchronously; replies and change signals both pass through unwrap()
 * and apply(). The public getters combine the stored flags, and changed() goes out only when a
 * combined result differs, not whenever a flag is written. xsettingsEnableAnimations() is a
 * separate, stateless parser whose result the caller passes to setXSettingsEnableAnimations().
 */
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
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");

// Read answers a variant that may itself hold a variant (older portals wrap twice).
QVariant unwrap(QVariant value) {
    // A true wrapped twice is bare after two rounds, and the third test then ends the loop. The
    // limit bounds the work on a value nested deeper.
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

DesktopSettingsMonitor::DesktopSettingsMonitor(QDBusConnection sessionBus, QObject* parent)
    : DesktopSettingsMonitor(parent) {
    watch(std::move(sessionBus));
}

DesktopSettingsMonitor::DesktopSettingsMonitor(QObject* parent) : QObject(parent), m_bus(QString()) {}

void DesktopSettingsMonitor::watch(QDBusConnection sessionBus) {
    // A connected m_bus means watching has begun, so a second call changes nothing. A bus that is
    // not connected is not stored, which leaves a later call free to start.
    if (m_bus.isConnected() || !sessionBus.isConnected())
        return;
    m_bus = std::move(sessionBus);
    // QtDBus finds the slot's argument types by name: the variant's must be known before the
    // connection, or connecting fails without a word and no change is ever heard.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the reads below, so that a change made while they are under way is still
    // heard. The signal is not filtered by group, so apply() has to ignore unrelated settings.
    if (!m_bus.connect(kPortal, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                       SLOT(onSettingChanged(QString, QString, QDBusVariant))))
        qWarning("Desktop settings: changes of the portal's settings cannot be followed");
    read(kGnomeInterface, QStringLiteral("enable-animations"));
    read(kGnomeA11y, QStringLiteral("high-contrast"));
    read(kKdeGlobals, QStringLiteral("AnimationDurationFactor"));
    read(kAppearance, QStringLiteral("contrast"));
}

DesktopSettingsMonitor::~DesktopSettingsMonitor() = default;

// Does not block: the flags keep their present values until the reply comes. An error, an empty
// reply or no reply within 3000 ms leaves them as they are.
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

// Returns whether a combined preference changed, not whether a flag did. If GNOME's animations are
// already off and KDE's factor arrives as 0, m_kdeAnimationsOff is set but the result is false.
bool DesktopSettingsMonitor::apply(const QString& group, const QString& key, const QVariant& value) {
    const bool before = reduceMotion();
    const bool contrastBefore = increaseContrast();
    // Once this optional holds a value it is never cleared, so from then on it outranks the
    // XSETTINGS flag, even when it says animations are on. A value of an unexpected type matches
    // no branch and is ignored.
    if (group == kGnomeInterface && key == QLatin1String("enable-animations") && value.typeId() == QMetaType::Bool)
        m_gnomeAnimationsOff = !value.toBool();
    else if (group == kGnomeA11y && key == QLatin1String("high-contrast") && value.typeId() == QMetaType::Bool)
        m_highContrast = value.toBool();
    else if (group == kKdeGlobals && key == QLatin1String("AnimationDurationFactor") && value.canConvert<double>())
        m_kdeAnimationsOff = value.toDouble() == 0.0;
    else if (group == kAppearance && key == QLatin1String("contrast") && value.typeId() == QMetaType::UInt)
        m_appearanceHighContrast = value.toUInt() == 1; // 0 no preference, 1 higher contrast
    return before != reduceMotion() || contrastBefore != increaseContrast();
}

// Only an explicit false counts as off; true and nullopt both clear the flag. While the portal's
// GNOME value is known, the flag is stored but alters nothing, so no signal follows.
void DesktopSettingsMonitor::setXSettingsEnableAnimations(std::optional<bool> enabled) {
    const bool before = reduceMotion();
    m_xsettingsAnimationsOff = enabled.has_value() && !*enabled;
    if (before != reduceMotion())
        emit changed();
}

std::optional<bool> DesktopSettingsMonitor::xsettingsEnableAnimations(const QByteArray& data) {
    // byte order (1), pad (3), serial (4), count (4), then the settings: type (1), pad (1), name
    // length (2), name padded to 4, last-change serial (4), value (integer 4; string length 4 and
    // text padded to 4; colour 8).
    if (data.size() < 12)
        return std::nullopt;
    const bool bigEndian = data[0] == 1;
    if (data[0] != 0 && !bigEndian)
        return std::nullopt;
    // Reads an unsigned number, most significant byte first, or gives nullopt when it would run
    // past the end. Little-endian bytes 01 00 00 00 are taken from index 3 down to 0 and give 1.
    auto number = [&](qsizetype at, int bytes) -> std::optional<quint32> {
        if (at < 0 || bytes > data.size() - at)
            return std::nullopt;
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i) {
            const auto byte = static_cast<quint8>(data[at + (bigEndian ? i : bytes - 1 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    };
    // Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
    auto padded = [](quint32 length) { return (qsizetype(length) + 3) / 4 * 4; };
    const auto count = number(8, 4);
    if (!count)
        return std::nullopt;
    qsizetype at = 12;
    // The count comes from the data itself, so the loop also stops where the bytes end.
    for (quint32 i = 0; i < *count && at < data.size(); ++i) {
        const auto type = number(at, 1);
        const auto nameLength = number(at + 2, 2);
        if (!type || !nameLength)
            return std::nullopt;
        const qsizetype nameAt = at + 4;
        if (qsizetype(*nameLength) > data.size() - nameAt)
            return std::nullopt;
        const QByteArray name = data.mid(nameAt, *nameLength);
        // The extra 4 skips the last-change serial. If Gtk/EnableAnimations (20 bytes) is the
        // first setting, its name starts at 16, its value at 40 and the next setting at 44.
        const qsizetype valueAt = nameAt + padded(*nameLength) + 4;
        if (*type == 0) { // integer
            const auto value = number(valueAt, 4);
            if (!value)
                return std::nullopt;
            if (name == "Gtk/EnableAnimations")
                return *value != 0;
            at = valueAt + 4;
        } else if (*type == 1) { // string
            const auto length = number(valueAt, 4);
            // number() has just read 4 bytes at valueAt, so this subtraction cannot go below zero.
            if (!length || padded(*length) > data.size() - valueAt - 4)
                return std::nullopt;
            at = valueAt + 4 + padded(*length);
        } else if (*type == 2) { // colour
            // Needs no bounds check: nothing is read here, and a position past the end fails the
            // loop's test.
            at = valueAt + 8;
        } else {
            // The size of an unknown type's value is not known, so the next setting cannot be
            // found.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void DesktopSettingsMonitor::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (apply(group, key, unwrap(value.variant())))
        emit changed();
}

} // namespace brevold
