#include "app/shelf/ShelfToolPalette.h"

#include "app/shelf/ShelfAppearance.h"

#include <QVariant>
#include <QWidget>

namespace brevold {

namespace {

const char* const kTintProperty = "brevoldShelfTint";

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

void tintShelfText(QWidget* widget, double alpha) {
    widget->setProperty(kTintProperty, alpha);
    setTextColor(widget, withAlpha(widget->palette().color(QPalette::WindowText), alpha));
}

void applyShelfPalette(QWidget* root) {
    const ShelfColors& colors = shelfColors(effectiveShelfAppearance(root));
    QPalette palette = root->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, colors.label);
    palette.setColor(QPalette::PlaceholderText, colors.tertiaryLabel);
    palette.setColor(QPalette::Base, withAlpha(colors.label, 0.0));
    palette.setColor(QPalette::Button, blendedColor(colors.windowBackground, 0.12, colors.label));
    palette.setColor(QPalette::Window, colors.windowBackground);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, colors.disabledControlText);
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
