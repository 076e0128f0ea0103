#pragma once

// Contrast of the toolkit widgets a view shows on the shelf, read from the palettes they paint
// with: text at 4.5:1 at least and disabled text at 3:1 at least against the button they sit on
// and against each surface the shelf draws in that appearance. Header-only; link Qt6::Widgets and
// include app/shelf/ShelfAppearance.h's library.

#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brevold::test {

// `color` over the opaque `below`, as a compositor blends it.
inline QColor compositedOver(const QColor& color, const QColor& below) {
    const double a = color.alphaF();
    auto mix = [a](double top, double bottom) { return top * a + bottom * (1 - a); };
    return QColor::fromRgbF(float(mix(color.redF(), below.redF())), float(mix(color.greenF(), below.greenF())),
                            float(mix(color.blueF(), below.blueF())));
}

inline double relativeLuminance(const QColor& color) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The contrast ratio of `text` drawn on `background` drawn on the opaque `surface`.
inline double contrastRatio(const QColor& text, const QColor& background, const QColor& surface) {
    const QColor under = compositedOver(background, surface);
    const double a = relativeLuminance(compositedOver(text, under));
    const double b = relativeLuminance(under);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The opaque surfaces the shelf draws in an appearance: its window colour, and black for the dark
// ones (the island-black theme).
inline std::vector<QColor> shelfSurfaces(ShelfAppearance appearance) {
    std::vector<QColor> surfaces{compositedOver(shelfColors(appearance).windowBackground, Qt::white)};
    if (isDarkAppearance(appearance))
        surfaces.push_back(Qt::black);
    return surfaces;
}

// Checks every visible toolkit button, pop-up picker and field below `root`; returns how many.
inline int expectToolkitContrast(QWidget* root, ShelfAppearance appearance, const char* where) {
    int checked = 0;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root))
            continue;
        QPalette::ColorRole text = QPalette::ButtonText;
        QPalette::ColorRole fill = QPalette::Button;
        if (qobject_cast<QLineEdit*>(widget)) {
            text = QPalette::Text;
            fill = QPalette::Base;
        } else if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QComboBox*>(widget)) {
            continue;
        }
        ++checked;
        const QPalette palette = widget->palette();
        const QString name = widget->objectName().isEmpty() ? widget->accessibleName() : widget->objectName();
        for (const QColor& surface : shelfSurfaces(appearance)) {
            // A flat button draws no fill of its own: its text sits on the surface as well.
            for (const QColor& below : {palette.color(QPalette::Active, fill), QColor(Qt::transparent)}) {
                const double enabled = contrastRatio(palette.color(QPalette::Active, text), below, surface);
                const double disabled = contrastRatio(palette.color(QPalette::Disabled, text),
                                                      below == QColor(Qt::transparent) ? below
                                                                                       : palette.color(QPalette::Disabled, fill),
                                                      surface);
                EXPECT_GE(enabled, 4.5) << where << ": text of " << widget->metaObject()->className() << " '"
                                        << name.toStdString() << "' on " << surface.name().toStdString();
                EXPECT_GE(disabled, 3.0) << where << ": disabled text of " << widget->metaObject()->className()
                                         << " '" << name.toStdString() << "' on " << surface.name().toStdString();
            }
        }
    }
    return checked;
}

// A keyboard focus ring as it is drawn: the pixels inside `area` that differ between a picture of
// the control with its ring (`with`) and without it (`without`).
struct DrawnRing {
    int pixels = 0;
    // The ring's contrast against what it is drawn over, at the ring's middle pixel by contrast
    // (its antialiased edges are blends and count as half of it at most).
    double contrast = 0;
    // Ring pixels drawn over something other than the plain surface of the area (text, a symbol).
    int overPicture = 0;
};

inline DrawnRing measureRing(const QImage& without, const QImage& with, const QRect& area) {
    const QImage a = without.convertToFormat(QImage::Format_RGB32);
    const QImage b = with.convertToFormat(QImage::Format_RGB32);
    // The plain surface: the most common colour of the area without the ring.
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[a.pixel(x, y)];
    QRgb surface = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            surface = it.key();
        }
    const auto distance = [](QRgb p, QRgb q) {
        return std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    };
    DrawnRing ring;
    std::vector<double> contrasts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb before = a.pixel(x, y);
            const QRgb after = b.pixel(x, y);
            if (before == after)
                continue;
            ++ring.pixels;
            if (distance(before, surface) > 40)
                ++ring.overPicture;
            const double l1 = relativeLuminance(QColor(after));
            const double l2 = relativeLuminance(QColor(before));
            contrasts.push_back((std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05));
        }
    if (!contrasts.empty()) {
        std::nth_element(contrasts.begin(), contrasts.begin() + contrasts.size() / 2, contrasts.end());
        ring.contrast = contrasts[contrasts.size() / 2];
    }
    return ring;
}

// `window` drawn at `scale` device pixels a point (1: as the screen has it).
inline QImage drawnWindow(QWidget& window, int scale) {
    if (scale == 1)
        return window.grab().toImage();
    QImage image(window.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    window.render(&image);
    return image;
}

// The ring `control` shows in `window` when the keyboard moves to it: the window drawn before and
// after (at `scale` device pixels a point), measured within the control's bounds widened by
// `margin`. Leaves the control focused.
inline DrawnRing measureFocusRing(QWidget& window, QWidget& control, int margin, int scale = 1) {
    QApplication::processEvents();
    const QImage without = drawnWindow(window, scale);
    control.setFocus(Qt::TabFocusReason);
    // As a key press in the window does.
    KeyboardGuide::showKeyboardFocus(&window, true);
    QApplication::processEvents();
    EXPECT_TRUE(control.hasFocus());
    const QImage with = drawnWindow(window, scale);
    const QRect area = QRect(control.mapTo(&window, QPoint()) * scale, control.size() * scale)
                           .adjusted(-margin * scale, -margin * scale, margin * scale, margin * scale);
    return measureRing(without, with, area);
}

} // namespace brevold::test
