#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <memory>

namespace brevold {

// The desktop's motion and contrast preferences, read through the desktop portal's Settings
// interface (GNOME's enable-animations and high-contrast, KDE's animation speed) and followed
// while they change. Without a portal both stay off.
class DesktopSettingsMonitor : public QObject {
    Q_OBJECT
public:
    explicit DesktopSettingsMonitor(QDBusConnection sessionBus, QObject* parent = nullptr);
    ~DesktopSettingsMonitor() override;
    static std::unique_ptr<DesktopSettingsMonitor> createDefault();

    bool reduceMotion() const { return m_gnomeAnimationsOff || m_kdeAnimationsOff; }
    bool increaseContrast() const { return m_highContrast; }

signals:
    void changed();

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void read(const QString& group, const QString& key);
    bool apply(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection m_bus;
    bool m_gnomeAnimationsOff = false;
    bool m_kdeAnimationsOff = false;
    bool m_highContrast = false;
};

} // namespace brevold
