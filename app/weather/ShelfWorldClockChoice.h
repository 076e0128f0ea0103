#pragma once

#include "app/core/widgets/NotchShelfWidget.h"
#include "app/core/widgets/ShelfWorldClock.h"

#include <QList>

#include <optional>

namespace brevold::ShelfWorldClockChoice {

// Saves a chosen zone (and city) into a widget list: a new clock appended when nothing is edited,
// else the edited clock replaced in place with its id kept. None when the zone or city is not
// valid, or the edited clock is no longer in the list.
std::optional<QList<NotchShelfWidget>> applyChoice(const QString& zoneIdentifier, const std::optional<QString>& cityIdentifier,
                                                   const std::optional<ShelfWorldClock>& editing,
                                                   const QList<NotchShelfWidget>& widgets);

} // namespace brevold::ShelfWorldClockChoice
