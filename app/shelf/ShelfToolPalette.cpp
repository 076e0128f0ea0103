/*
 * Colours tool views and the toolkit widgets in them for the shelf appearance in effect. A full
 * palette is built from a base and set on the root, then adjusted for text fields and links.
 * Widgets marked earlier with a text fraction get their text colour worked out again from the new
 * label colour, so marking may come at any time before the palette is applied.
 */
#include "app/shelf/ShelfToolPalette.h"

#include "app/shelf/ShelfAppearance.h"

#include <QVariant>
#include <QWidget>

namespace brevold {

namespace {

// Holds the text fraction on the widget itself, so no list of tinted widgets has to be kept; a
// widget without the property is left as it is.
const char* const kTintProperty = "brevoldShelfTint";

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

// The colour set here starts from the text colour the widget has now. `applyShelfPalette` later
// starts from the label colour and the stored fraction, so repeated passes do not fade the text
// further.
void tintShelfText(QWidget* widget, double alpha) {
    widget->setProperty(kTintProperty, alpha);
    setTextColor(widget, withAlpha(widget->palette().color(QPalette::WindowText), alpha));
}

QColor shelfToolkitButtonColor(ShelfAppearance appearance) {
    switch (appearance) {
    case ShelfAppearance::aqua: return QColor(0xf4, 0xf4, 0xf6);
    case ShelfAppearance::darkAqua: return QColor(0x3a, 0x3a, 0x3c);
    case ShelfAppearance::highContrastAqua: return QColor(0xff, 0xff, 0xff);
    case ShelfAppearance::highContrastDarkAqua: return QColor(0x2c, 0x2c, 0x2e);
    }
    return QColor(0xf4, 0xf4, 0xf6);
}

// The translucent disabled label colour of the shelf's own controls fades to about 1.6:1 on a
// toolkit button; these greys keep 3:1 against the button and every surface of the appearance.
QColor shelfToolkitDisabledTextColor(ShelfAppearance appearance) {
    switch (appearance) {
    case ShelfAppearance::aqua: return QColor(0x74, 0x74, 0x74);
    case ShelfAppearance::darkAqua: return QColor(0x96, 0x96, 0x96);
    case ShelfAppearance::highContrastAqua: return QColor(0x5e, 0x5e, 0x5e);
    case ShelfAppearance::highContrastDarkAqua: return QColor(0xa8, 0xa8, 0xa8);
    }
    return QColor(0x74, 0x74, 0x74);
}

QPalette shelfToolkitPalette(ShelfAppearance appearance, const QPalette& base) {
    const ShelfColors& colors = shelfColors(appearance);
    const bool dark = isDarkAppearance(appearance);
    const QColor button = shelfToolkitButtonColor(appearance);
    const QColor disabled = shelfToolkitDisabledTextColor(appearance);
    QPalette palette = base;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor text = group == QPalette::Disabled ? disabled : colors.label;
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, text);
        palette.setColor(group, QPalette::PlaceholderText, group == QPalette::Disabled ? disabled : colors.secondaryLabel);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::Light, button.lighter(125));
        palette.setColor(group, QPalette::Midlight, button.lighter(110));
        // The mid tone moves away from the button in either direction: the brightest channel goes
        // from 60 up to 84 in `darkAqua`, and from 246 down to 205 in `aqua`.
        palette.setColor(group, QPalette::Mid, dark ? button.lighter(140) : button.darker(120));
        palette.setColor(group, QPalette::Dark, button.darker(150));
        palette.setColor(group, QPalette::Shadow, dark ? QColor(0, 0, 0) : QColor(0x80, 0x80, 0x80));
        palette.setColor(group, QPalette::Base, dark ? QColor(0x2a, 0x2a, 0x2c) : QColor(Qt::white));
        palette.setColor(group, QPalette::AlternateBase, button);
        palette.setColor(group, QPalette::Window, colors.windowBackground);
        palette.setColor(group, QPalette::Highlight, shelfSystemAccentColor());
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::BrightText, dark ? QColor(Qt::white) : QColor(Qt::black));
    }
    return palette;
}

// The root's palette is set first and passes down to its children, but a tinted child has a text
// colour of its own that inheritance does not replace. That is why the marked widgets are visited
// afterwards.
void applyShelfPalette(QWidget* root) {
    const ShelfColors& colors = shelfColors(effectiveShelfAppearance(root));
    QPalette palette = shelfToolkitPalette(effectiveShelfAppearance(root), root->palette());
    for (auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::PlaceholderText, colors.tertiaryLabel);
    // Replaces the opaque field background from `shelfToolkitPalette` with a fully transparent one
    // in every colour group, so that the surface behind a field shows through.
    palette.setColor(QPalette::Base, withAlpha(colors.label, 0.0));
    // Links (data attributions) in the link blue of the appearance: the desktop's own link colour
    // is a dark blue that cannot be read on the dark shelf.
    const QColor link =
        isDarkAppearance(effectiveShelfAppearance(root)) ? QColor(0x41, 0x9c, 0xff) : QColor(0x00, 0x58, 0xc0);
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link);
    root->setPalette(palette);
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        const QVariant tint = widget->property(kTintProperty);
        if (tint.isValid()) setTextColor(widget, withAlpha(colors.label, tint.toDouble()));
    }
}

} // namespace brevold
