#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace brevold {

class Defaults;

// Tells the app about the settings window's preference changes. It keeps the last value of every
// bound key and acts only when a key's value really changed (a write of the same value, or of a
// value of another type over a missing key, does nothing). Changes arrive queued on the router's
// thread, whichever thread wrote them.
class HostSettingsChangeRouter : public QObject {
    Q_OBJECT
public:
    struct Actions {
        // Re-apply the preferences to the notch controller and the open shelf.
        std::function<void()> refreshDrop;
        // Post an app-wide notification by name.
        std::function<void(const QString&)> post;
        // The tray model re-reads "nativeActivityEnabled".
        std::function<void()> reloadNativeActivityPreference;
        // The packing-list sheet closes (it is shown only while the packing list is on).
        std::function<void()> closePackingListSheet;
    };

    HostSettingsChangeRouter(Defaults& defaults, Actions actions, QObject* parent = nullptr);

    // Handles a change of `key` now (what the queued notice of Defaults::changed calls).
    void keyChanged(const QString& key);

signals:
    // A bound key's value changed (whoever wrote it): its controls show the new value.
    void valueChanged(const QString& key);

private:
    void route(const QString& key, const QVariant& value);

    Defaults& m_defaults;
    Actions m_actions;
    QHash<QString, QVariant> m_values;
};

} // namespace brevold
