#pragma once

#include "app/core/widgets/ShelfPhotoWidget.h"
#include "app/core/widgets/ShelfWorldClock.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace brevold {

// One Home widget: nine plain widgets, a world clock or a photo. Two widgets are equal when their
// saved items are equal; `id` is the identity a list holds once.
class NotchShelfWidget {
public:
    enum class Kind { worldClock, photo, agenda, tray, quickNote, reminders, aiUsage, packingList, weather, date, clock };
    using enum Kind;

    // A plain widget. Throws std::invalid_argument for `worldClock` and `photo`, which need their
    // payload (use the constructors below).
    NotchShelfWidget(Kind plainKind);
    explicit NotchShelfWidget(const ShelfWorldClock& clock);
    explicit NotchShelfWidget(const ShelfPhotoWidget& photo);

    // Reads one saved item; none for any text that breaks its grammar (the empty text included).
    static std::optional<NotchShelfWidget> fromRawValue(const QString& rawValue);

    // The nine plain widgets in catalogue order.
    static const QList<NotchShelfWidget>& allCases();
    // agenda, tray, quickNote, reminders: the list when none is stored.
    static const QList<NotchShelfWidget>& defaultWidgets();

    Kind kind() const { return m_kind; }
    // The saved item: the case name, "worldClock|<ID>|<zone>[|<city>]" or the photo's saved string.
    QString rawValue() const;
    // "worldClock|<ID>", "photo|<ID>" (upper-case UUIDs) or the case name.
    QString id() const;
    std::optional<ShelfWorldClock> worldClockValue() const;
    std::optional<ShelfPhotoWidget> photoValue() const;
    // True for date, clock and every world clock.
    bool needsMinuteTick() const;
    // Looked up for plain widgets; the clock's title or the photo's name otherwise.
    QString title() const;
    QString symbolName() const;
    QString accessibilityLabel() const;

    bool operator==(const NotchShelfWidget& other) const { return rawValue() == other.rawValue(); }

private:
    Kind m_kind;
    std::variant<std::monostate, ShelfWorldClock, ShelfPhotoWidget> m_payload;
};

inline size_t qHash(const NotchShelfWidget& widget, size_t seed = 0) { return qHash(widget.rawValue(), seed); }

} // namespace brevold

template <>
struct std::hash<brevold::NotchShelfWidget> {
    std::size_t operator()(const brevold::NotchShelfWidget& widget) const noexcept { return qHash(widget.rawValue()); }
};
