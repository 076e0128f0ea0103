/*
 * Turns a control's style and state into colours and a corner radius, with plain functions that
 * hold no state. The foreground takes two steps: the input picks a role, then the role picks a
 * colour from the palette the caller passes in. The fill takes one, adding the pointer's wash to
 * an opacity that depends on style and darkness.
 */
#include "app/shelf/ShelfControlLook.h"

namespace brevold {

ShelfForegroundRole shelfControlForegroundRole(const ShelfControlLookInput& input) {
    if (!input.enabled) return ShelfForegroundRole::disabledControlText;
    switch (input.style) {
    case ShelfControlStyle::plain:
        return input.hasTitle ? ShelfForegroundRole::label : ShelfForegroundRole::secondaryLabel;
    case ShelfControlStyle::tab:
        return input.selected ? ShelfForegroundRole::label : ShelfForegroundRole::secondaryLabel;
    case ShelfControlStyle::primary:
    case ShelfControlStyle::secondary:
    case ShelfControlStyle::hero:
        return ShelfForegroundRole::label;
    case ShelfControlStyle::link:
        return (input.hovered || input.pressed) ? ShelfForegroundRole::label : ShelfForegroundRole::secondaryLabel;
    }
    return ShelfForegroundRole::label;
}

double shelfControlWash(const ShelfControlLookInput& input) {
    // Pressed wins over hovered and the two do not add up: a pressed control under the pointer
    // gets 0.15, not 0.24.
    if (input.pressed) return 0.15;
    if (input.hovered) return 0.09;
    return 0;
}

std::optional<QColor> shelfControlFill(const ShelfControlLookInput& input, const QColor& label) {
    if (!input.enabled) return std::nullopt;
    const double wash = shelfControlWash(input);
    switch (input.style) {
    case ShelfControlStyle::secondary:
    case ShelfControlStyle::hero:
        // These styles keep a faint fill at rest: in dark mode 0.068, and 0.068 + 0.09 = 0.158
        // when hovered.
        return withAlpha(label, wash + (input.dark ? 0.068 : 0.045));
    case ShelfControlStyle::primary:
        return withAlpha(input.accent, wash + (input.dark ? 0.32 : 0.21));
    case ShelfControlStyle::tab:
        if (input.selected) {
            const QColor base = withAlpha(label, input.dark ? 0.22 : 0.14);
            // The wash strengthens only the accent layer. Hovering a selected dark tab lifts the
            // tint from 0.30 to 0.39 while the base stays at 0.22.
            const QColor tint = withAlpha(input.accent, wash + (input.dark ? 0.30 : 0.19));
            // An invalid colour cannot be blended, so the base is then returned as it is.
            if (!base.isValid() || !tint.isValid()) return base;
            return blendedColor(base, 0.36, tint);
        }
        // An unselected tab is filled like a plain control, by the wash alone.
        [[fallthrough]];
    case ShelfControlStyle::plain:
    case ShelfControlStyle::link:
        // The exact comparison works because the wash is one of three literals, never a computed
        // value.
        if (wash == 0) return std::nullopt;
        return withAlpha(label, wash);
    }
    return std::nullopt;
}

QColor shelfForegroundColor(ShelfForegroundRole role, const ShelfColors& colors) {
    switch (role) {
    case ShelfForegroundRole::label: return colors.label;
    case ShelfForegroundRole::secondaryLabel: return colors.secondaryLabel;
    case ShelfForegroundRole::disabledControlText: return colors.disabledControlText;
    }
    return colors.label;
}

double shelfControlCornerRadius(ShelfControlStyle style) {
    return style == ShelfControlStyle::hero ? 13 : 8;
}

} // namespace brevold
