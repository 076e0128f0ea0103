#pragma once

// The colour rules of the shelf's push button, apart from any widget so that they can be checked
// for every style and state.

#include "app/shelf/ShelfAppearance.h"

#include <QColor>

#include <optional>

namespace brevold {

enum class ShelfControlStyle { plain, tab, primary, secondary, hero, link };

// What the look depends on.
struct ShelfControlLookInput {
    ShelfControlStyle style = ShelfControlStyle::plain;
    bool hasTitle = false;   // a non-empty title
    bool enabled = true;
    bool selected = false;
    bool hovered = false;
    bool pressed = false;    // highlighted during mouse tracking
    bool dark = false;       // the owner's dark-palette flag (not the appearance)
    QColor accent;
};

// Colour role of the foreground (symbol tint, titles).
enum class ShelfForegroundRole { label, secondaryLabel, disabledControlText };

ShelfForegroundRole shelfControlForegroundRole(const ShelfControlLookInput& input);

// 0.15 pressed, 0.09 hovered, else 0.
double shelfControlWash(const ShelfControlLookInput& input);

// The layer fill, or none. `label` is the label colour of the control's effective appearance.
std::optional<QColor> shelfControlFill(const ShelfControlLookInput& input, const QColor& label);

QColor shelfForegroundColor(ShelfForegroundRole role, const ShelfColors& colors);

// Corner radius of the fill: 13 for `hero`, 8 otherwise.
double shelfControlCornerRadius(ShelfControlStyle style);

} // namespace brevold
