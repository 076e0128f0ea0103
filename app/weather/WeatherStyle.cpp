/*
 * Colours shelf tool views through Qt palettes. markSecondary tags a widget with a dynamic
 * property and colours it at once; applyShelfPalette colours a whole tree and uses that tag to
 * find the widgets whose text must stay secondary. The colours are stored in the palettes, not
 * looked up while painting, so a changed appearance needs another applyShelfPalette call.
 */
#include "app/weather/WeatherStyle.h"

#include "app/shelf/ShelfAppearance.h"

#include <QPalette>
#include <QWidget>

namespace brevold {

namespace {
constexpr const char* kSecondary = "brevoldSecondaryLabel";
}

QWidget* markSecondary(QWidget* widget) {
    widget->setProperty(kSecondary, true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, shelfColors(effectiveShelfAppearance(widget)).secondaryLabel);
    widget->setPalette(palette);
    return widget;
}

void applyShelfPalette(QWidget* root) {
    const ShelfColors& colors = shelfColors(effectiveShelfAppearance(root));
    QPalette palette = root->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Disabled widgets differ in window, field and button text; placeholder and surfaces are
        // the same in the three groups.
        const bool enabled = group != QPalette::Disabled;
        palette.setColor(group, QPalette::WindowText, enabled ? colors.label : colors.disabledControlText);
        palette.setColor(group, QPalette::Text, enabled ? colors.label : colors.disabledControlText);
        palette.setColor(group, QPalette::ButtonText, enabled ? colors.label : colors.disabledControlText);
        palette.setColor(group, QPalette::PlaceholderText, colors.secondaryLabel);
        // Opaque: styles draw buttons and fields from these without blending.
        palette.setColor(group, QPalette::Base, blendedColor(colors.windowBackground, 0.08, colors.label));
        palette.setColor(group, QPalette::Button, blendedColor(colors.windowBackground, 0.16, colors.label));
        palette.setColor(group, QPalette::Window, colors.windowBackground);
        palette.setColor(group, QPalette::Light, blendedColor(colors.windowBackground, 0.25, colors.label));
        palette.setColor(group, QPalette::Mid, blendedColor(colors.windowBackground, 0.2, colors.label));
        palette.setColor(group, QPalette::Dark, blendedColor(colors.windowBackground, 0.1, colors.label));
    }
    root->setPalette(palette);
    // A colour set on a child's own palette overrides what it inherits from root, so marked
    // descendants, at any depth, are recoloured one by one.
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (!child->property(kSecondary).toBool())
            continue;
        QPalette own = child->palette();
        own.setColor(QPalette::WindowText, colors.secondaryLabel);
        child->setPalette(own);
    }
}

} // namespace brevold
