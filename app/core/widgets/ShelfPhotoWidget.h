#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace brevold {

class NotchShelfWidget;

// The record a photo widget carries: its identity on the board (kept when the picture is
// replaced), the identity of its stored image, and its display name.
class ShelfPhotoWidget {
public:
    // Applies the name rule to `name`; none when nothing is left of it.
    static std::optional<ShelfPhotoWidget> make(const QUuid& id, const QUuid& assetID, const QString& name);
    // Reads the "|"-separated parts of a saved photo item, "photo" first: exactly four parts, two
    // UUID texts, then padded standard base64 of a UTF-8 name that survives the name rule.
    static std::optional<ShelfPhotoWidget> fromSavedParts(const QStringList& parts);

    QUuid id() const { return m_id; }
    QUuid assetID() const { return m_assetID; }
    QString name() const { return m_name; }

    // "photo|<ID>|<ASSET>|<base64 of the UTF-8 name>", upper-case UUIDs. It never holds a "," (the
    // name is base64), so it can sit in the comma-joined widget list whatever the name holds.
    QString savedString() const;

    // The list with the photo widget of `newWidget` in place of the first widget equal to the
    // photo widget of `replacing` (none when the list has no such widget); without `replacing`,
    // the list with the new photo widget appended.
    static std::optional<QList<NotchShelfWidget>> placing(const ShelfPhotoWidget& newWidget,
                                                          const std::optional<ShelfPhotoWidget>& replacing,
                                                          const QList<NotchShelfWidget>& list);

    bool operator==(const ShelfPhotoWidget&) const = default;

private:
    ShelfPhotoWidget(const QUuid& id, const QUuid& assetID, const QString& name)
        : m_id(id), m_assetID(assetID), m_name(name) {}

    QUuid m_id;
    QUuid m_assetID;
    QString m_name;
};

// The name rule of photo widgets: line breaks become single spaces, characters holding a control
// or format scalar go, Zs spaces and tabs are trimmed from both ends, and the first 255
// characters (grapheme clusters) stay. An empty result means no valid name.
QString photoWidgetName(const QString& name);

} // namespace brevold
