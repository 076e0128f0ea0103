/*
 * Maps the theme, accent and accessibility preferences to colours, an appearance and the choice of
 * material. The mappings keep no state, and a value outside its enum falls back to the desktop's
 * accent or to no appearance of its own.
 */
#include "app/shelf/ShelfTheme.h"

namespace brevold {

QColor shelfAccentColor(NotchShelfAccent accent) {
    switch (accent) {
    case NotchShelfAccent::system: return shelfSystemAccentColor();
    case NotchShelfAccent::blue: return QColor(0, 122, 255);
    case NotchShelfAccent::teal: return QColor(48, 176, 199);
    case NotchShelfAccent::purple: return QColor(175, 82, 222);
    case NotchShelfAccent::orange: return QColor(255, 149, 0);
    }
    return shelfSystemAccentColor();
}

std::optional<ShelfAppearance> shelfAppearanceForTheme(NotchShelfTheme theme, bool increaseContrast) {
    switch (theme) {
    case NotchShelfTheme::rivoze:
    case NotchShelfTheme::dark:
        return increaseContrast ? ShelfAppearance::highContrastDarkAqua : ShelfAppearance::darkAqua;
    case NotchShelfTheme::light:
        return increaseContrast ? ShelfAppearance::highContrastAqua : ShelfAppearance::aqua;
    case NotchShelfTheme::system:
        return std::nullopt;
    }
    return std::nullopt;
}

bool shelfMaterialHidden(NotchShelfTheme theme, const ShelfDisplayOptions& options) {
    // `rivoze` and `dark` share one appearance and part here: with no accessibility option on,
    // `rivoze` hides the material and `dark` keeps it.
    return theme == NotchShelfTheme::rivoze || options.reduceTransparency || options.increaseContrast;
}

} // namespace brevold
