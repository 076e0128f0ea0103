#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace brevold {

class Defaults;

// One preference the settings window reads and writes. A read never writes: a missing key, a value
// of another type or an unknown raw value reads as the default (none for the optional kinds).
struct HostSettingsBinding {
    enum class Kind {
        boolean,         // Bool with a default
        enumeration,     // text raw value of `rawValues`, with a default
        columns,         // integer raw value of `columnValues`, with a default
        optionalText,    // text or none
        optionalBoolean, // Bool or none
    };
    QString property;
    QString key;
    Kind kind = Kind::boolean;
    // Bool, text or integer default; invalid for the optional kinds.
    QVariant defaultValue;
    QStringList rawValues;
    QList<qint64> columnValues;
};

namespace HostSettingsBindings {

// The window's preference-bound properties, in declaration order.
const std::vector<HostSettingsBinding>& all();
// Keys that only one pane's own section binds (the shelf-behaviour pane's pickers and haptic
// switches); they are shown like the others and route nothing.
const std::vector<HostSettingsBinding>& sectionBindings();
// The binding of `key` in either list; nullptr when the window binds no such key.
const HostSettingsBinding* forKey(const QString& key);

// The current value: a bool, a QString or a qint64; an invalid QVariant for none.
QVariant read(const Defaults& defaults, const HostSettingsBinding& binding);
QVariant read(const Defaults& defaults, const QString& key);
// Stores `value` as the binding's raw type; none (invalid) removes an optional key. A value the
// binding cannot hold is refused with false and nothing is written.
bool write(Defaults& defaults, const QString& key, const QVariant& value);

} // namespace HostSettingsBindings

} // namespace brevold
