#pragma once

#include <QProxyStyle>

#include <vector>

namespace brevold {

// The application's style with one change: the toolkit's own controls (check boxes, tool and push
// buttons, pickers) show the keyboard's focus as the app's ring, a solid line that stands out from
// the surface it is drawn on, instead of the style's faint tinted frame.
class KeyboardRingStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    // Makes the running application's style draw the app's ring (a second call does nothing).
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

private:
    // The ring round `rect`; `fills`, the control's own colours it is drawn over besides the ground.
    static void drawRingFor(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QRect& rect,
                            const std::vector<QColor>& fills = {});
};

} // namespace brevold
