#pragma once

// How the shelf's theme and accent preferences become colours and an appearance.

#include "app/core/ShelfVocabulary.h"
#include "app/shelf/ShelfAppearance.h"

#include <QColor>

#include <optional>

namespace brevold {

// The accessibility display options of the desktop that change the shelf's look and motion.
struct ShelfDisplayOptions {
    bool reduceMotion = false;
    bool increaseContrast = false;
    bool reduceTransparency = false;
    bool operator==(const ShelfDisplayOptions&) const = default;
};

// The colour of an accent: `system` is the desktop's accent colour, the others fixed hues.
QColor shelfAccentColor(NotchShelfAccent accent);

// The appearance a theme sets on the shelf: `rivoze` and `dark` the dark one, `light` the light
// one (their high-contrast variants with Increase Contrast); `system` sets none, so the shelf
// follows the desktop.
std::optional<ShelfAppearance> shelfAppearanceForTheme(NotchShelfTheme theme, bool increaseContrast);

// The translucent material behind the content is left out for the `rivoze` theme and whenever
// Reduce Transparency or Increase Contrast is on.
bool shelfMaterialHidden(NotchShelfTheme theme, const ShelfDisplayOptions& options);

} // namespace brevold
