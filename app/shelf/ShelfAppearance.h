#pragma once

// Colours of the shelf surfaces. The shelf draws in one of four appearances (light, dark and
// their high-contrast variants); every colour a shelf control uses is resolved for the
// appearance in effect on that widget, which a view sets on itself and its children inherit.

#include <QColor>

#include <optional>

class QWidget;

namespace brevold {

enum class ShelfAppearance { aqua, darkAqua, highContrastAqua, highContrastDarkAqua };

// True for the two dark appearances (the best match among light and dark is dark).
bool isDarkAppearance(ShelfAppearance appearance);

// The named colours of one appearance.
struct ShelfColors {
    QColor label;
    QColor secondaryLabel;
    QColor tertiaryLabel;
    QColor disabledControlText;
    QColor separator;
    QColor windowBackground;
    QColor keyboardFocusIndicator;
};

const ShelfColors& shelfColors(ShelfAppearance appearance);

// The system's control accent colour (the desktop palette's highlight colour).
QColor shelfSystemAccentColor();

// `color` with its alpha replaced.
QColor withAlpha(const QColor& color, double alpha);

// Component-wise mix of two colours, alpha included: `fraction` 0 gives `from`, 1 gives `to`.
QColor blendedColor(const QColor& from, double fraction, const QColor& to);

// Sets (or clears, with nullopt) the appearance of a widget; its descendants inherit it.
void setShelfAppearance(QWidget* widget, std::optional<ShelfAppearance> appearance);
// The appearance set on the widget or its nearest ancestor; otherwise the system's (dark when the
// desktop palette's window colour is dark).
ShelfAppearance effectiveShelfAppearance(const QWidget* widget);
// The appearance set on the widget or its nearest ancestor, or nullopt for a widget outside every
// shelf surface (the settings window, the desktop's own dialogs).
std::optional<ShelfAppearance> explicitShelfAppearance(const QWidget* widget);
ShelfAppearance systemShelfAppearance();

} // namespace brevold
