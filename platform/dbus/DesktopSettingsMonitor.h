#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <optional>

namespace brevold {

// The desktop's motion and contrast preferences, read through the desktop portal's Settings
// interface (the portal's own contrast preference, GNOME's enable-animations and high-contrast,
// KDE's animation speed) and followed while they change. Where the portal does not tell whether
// animations are on, the XSETTINGS value Gtk/EnableAnimations (handed in by the X11 side)
// decides. Without either, both stay off.
class DesktopSettingsMonitor : public QObject {
    Q_OBJECT
public:
    explicit DesktopSettingsMonitor(QDBusConnection sessionBus, QObject* parent = nullptr);
    // Watches nothing on the bus until watch() is called (the X server's settings still count).
    explicit DesktopSettingsMonitor(QObject* parent = nullptr);
    ~DesktopSettingsMonitor() override;

    bool reduceMotion() const {
        const bool animationsOff = m_gnomeAnimationsOff ? *m_gnomeAnimationsOff : m_xsettingsAnimationsOff;
        return animationsOff || m_kdeAnimationsOff;
    }
    bool increaseContrast() const { return m_highContrast || m_appearanceHighContrast; }

    // Reads the desktop portal's settings and follows their changes; once.
    void watch(QDBusConnection sessionBus);

    // The XSETTINGS Gtk/EnableAnimations value of the X server (nullopt when not set).
    void setXSettingsEnableAnimations(std::optional<bool> enabled);
    // Gtk/EnableAnimations from the value of an _XSETTINGS_SETTINGS property (the XSETTINGS wire
    // format); nullopt when absent or when the data is malformed.
    static std::optional<bool> xsettingsEnableAnimations(const QByteArray& data);

signals:
    void changed();

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void read(const QString& group, const QString& key);
    bool apply(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection m_bus;
    std::optional<bool> m_gnomeAnimationsOff;
    bool m_xsettingsAnimationsOff = false;
    bool m_kdeAnimationsOff = false;
    bool m_highContrast = false;
    bool m_appearanceHighContrast = false;
};

} // namespace brevold
