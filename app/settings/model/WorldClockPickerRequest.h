#pragma once

#include "app/core/widgets/ShelfWorldClock.h"

#include <QString>

#include <optional>

namespace brevold {

// What the settings window's world-clock sheet edits: a saved clock, or none for a new one. A
// request with another identity replaces the sheet shown for an earlier one.
struct WorldClockPickerRequest {
    std::optional<ShelfWorldClock> clock;

    // The clock's UUID in upper-case canonical text, or "new".
    QString identity() const;
};

} // namespace brevold
