#include "app/shelf/KeyboardRingStyle.h"

#include "app/shelf/KeyboardGuide.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace brevold {

void KeyboardRingStyle::install() {
    if (!qApp || qobject_cast<KeyboardRingStyle*>(QApplication::style()))
        return;
    // The proxy owns a fresh copy of the style in use; the application owns the proxy.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    QApplication::setStyle(new KeyboardRingStyle(base));
}

void KeyboardRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const {
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Only a focus the keyboard moved shows, as the toolkit's own ring does.
    if (!(option->state & State_KeyboardFocusChange))
        return;
    drawRingFor(option, painter, widget, option->rect);
}

void KeyboardRingStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    // A push button's face: the style marks the focus with a tinted outline of its own, which is
    // replaced by the ring round the face.
    const bool ringed = element == CE_PushButtonBevel && (option->state & State_HasFocus) &&
                        (option->state & State_KeyboardFocusChange);
    if (!ringed) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        QStyleOptionButton plain(*button);
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawControl(element, &plain, painter, widget);
    } else {
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    // Just inside the face's outline, on the face itself.
    drawRingFor(option, painter, widget, option->rect.adjusted(1, 1, -1, -1));
}

void KeyboardRingStyle::drawRingFor(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QRect& rect) {
    QColor color;
    if (widget) {
        color = KeyboardGuide::ringColor(widget);
    } else {
        const QPalette& palette = option->palette;
        color = KeyboardGuide::readableRingColor(palette.color(QPalette::Highlight),
                                                 {palette.color(QPalette::Window), palette.color(QPalette::Base),
                                                  palette.color(QPalette::Button)});
    }
    KeyboardGuide::drawRing(*painter, color, QRectF(rect), 3);
}

} // namespace brevold
