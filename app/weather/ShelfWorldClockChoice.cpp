/*
 * Turns a picked zone and optional city into a copy of the widget list with one validated clock
 * appended or swapped in, leaving the caller's list untouched.
 */
#include "app/weather/ShelfWorldClockChoice.h"

namespace brevold::ShelfWorldClockChoice {

std::optional<QList<NotchShelfWidget>> applyChoice(const QString& zoneIdentifier, const std::optional<QString>& cityIdentifier,
                                                   const std::optional<ShelfWorldClock>& editing,
                                                   const QList<NotchShelfWidget>& widgets) {
    const QUuid id = editing ? editing->id() : QUuid::createUuid();
    const auto clock = ShelfWorldClock::make(id, zoneIdentifier, cityIdentifier);
    if (!clock)
        return std::nullopt;
    QList<NotchShelfWidget> result = widgets;
    if (!editing) {
        result.append(NotchShelfWidget(*clock));
        return result;
    }
    // The clock is found by id rather than position, so a list reordered since editing began still
    // gets the change in the right slot.
    for (qsizetype i = 0; i < result.size(); ++i) {
        const auto payload = result[i].worldClockValue();
        if (payload && payload->id() == editing->id()) {
            result[i] = NotchShelfWidget(*clock);
            return result;
        }
    }
    return std::nullopt;
}

} // namespace brevold::ShelfWorldClockChoice
