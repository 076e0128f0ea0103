/*
 * Resolves which colour set a shelf widget draws with, and does the colour arithmetic around it.
 * The choice is a dynamic property on a widget, looked up by walking through its parents, so
 * nothing is copied to children and a reparented widget follows its new surroundings at the next
 * lookup. When no ancestor carries the property, effectiveShelfAppearance() falls back to the
 * desktop palette while explicitShelfAppearance() reports nothing.
 */
#include "app/shelf/ShelfAppearance.h"

#include <QGuiApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace brevold {

namespace {

const char* const kAppearanceProperty = "brevoldShelfAppearance";

QColor rgba(int r, int g, int b, double alpha) {
    QColor color(r, g, b);
    color.setAlphaF(alpha);
    return color;
}

} // namespace

bool isDarkAppearance(ShelfAppearance appearance) {
    return appearance == ShelfAppearance::darkAqua || appearance == ShelfAppearance::highContrastDarkAqua;
}

const ShelfColors& shelfColors(ShelfAppearance appearance) {
    // The tables are positional and must follow the field order of ShelfColors. Being static, they
    // are built on first use and the returned reference stays valid.
    static const ShelfColors aqua{rgba(0, 0, 0, 0.85),       rgba(0, 0, 0, 0.50), rgba(0, 0, 0, 0.26),
                                  rgba(0, 0, 0, 0.25),       rgba(0, 0, 0, 0.10), rgba(236, 236, 236, 1),
                                  rgba(0, 103, 244, 1)};
    static const ShelfColors dark{rgba(255, 255, 255, 0.85), rgba(255, 255, 255, 0.55), rgba(255, 255, 255, 0.25),
                                  rgba(255, 255, 255, 0.25), rgba(255, 255, 255, 0.10), rgba(50, 50, 50, 1),
                                  rgba(26, 169, 255, 1)};
    static const ShelfColors highContrastAqua{rgba(0, 0, 0, 1),       rgba(0, 0, 0, 0.75), rgba(0, 0, 0, 0.55),
                                              rgba(0, 0, 0, 0.45),    rgba(0, 0, 0, 0.55), rgba(255, 255, 255, 1),
                                              rgba(0, 64, 221, 1)};
    static const ShelfColors highContrastDark{rgba(255, 255, 255, 1),    rgba(255, 255, 255, 0.80),
                                              rgba(255, 255, 255, 0.60), rgba(255, 255, 255, 0.50),
                                              rgba(255, 255, 255, 0.60), rgba(0, 0, 0, 1), rgba(64, 156, 255, 1)};
    switch (appearance) {
    case ShelfAppearance::aqua: return aqua;
    case ShelfAppearance::darkAqua: return dark;
    case ShelfAppearance::highContrastAqua: return highContrastAqua;
    case ShelfAppearance::highContrastDarkAqua: return highContrastDark;
    }
    // Reached only by a value outside the enum, which the cast from a stored int could produce.
    return aqua;
}

QColor shelfSystemAccentColor() {
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

QColor withAlpha(const QColor& color, double alpha) {
    QColor result = color;
    result.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return result;
}

QColor blendedColor(const QColor& from, double fraction, const QColor& to) {
    const double f = std::clamp(fraction, 0.0, 1.0);
    // Channels are not weighted by alpha: at 0.25, a red of 0 and a red of 1 give 0.25 even if one
    // colour is transparent.
    auto mix = [f](double a, double b) { return a * (1 - f) + b * f; };
    QColor a = from.toRgb();
    QColor b = to.toRgb();
    return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF())), static_cast<float>(mix(a.greenF(), b.greenF())),
                            static_cast<float>(mix(a.blueF(), b.blueF())), static_cast<float>(mix(a.alphaF(), b.alphaF())));
}

void setShelfAppearance(QWidget* widget, std::optional<ShelfAppearance> appearance) {
    if (!widget) return;
    // An invalid QVariant makes Qt remove the dynamic property, so lookups go on to the parent
    // again.
    widget->setProperty(kAppearanceProperty,
                        appearance ? QVariant(static_cast<int>(*appearance)) : QVariant());
}

ShelfAppearance systemShelfAppearance() {
    const QColor window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
    // A window grey of 50 has a lightness near 0.2 and counts as dark, 236 is near 0.93 and counts
    // as light. The high-contrast appearances are not detected here and have to be set on a
    // widget.
    return window.lightnessF() < 0.5 ? ShelfAppearance::darkAqua : ShelfAppearance::aqua;
}

ShelfAppearance effectiveShelfAppearance(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(kAppearanceProperty);
        // isValid() tells an unset property from aqua, which is stored as 0.
        if (value.isValid()) return static_cast<ShelfAppearance>(value.toInt());
    }
    return systemShelfAppearance();
}

std::optional<ShelfAppearance> explicitShelfAppearance(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(kAppearanceProperty);
        if (value.isValid()) return static_cast<ShelfAppearance>(value.toInt());
    }
    return std::nullopt;
}

} // namespace brevold
