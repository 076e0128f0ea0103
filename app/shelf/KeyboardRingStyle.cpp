#include "app/shelf/KeyboardRingStyle.h"

#include "app/shelf/KeyboardGuide.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QRadioButton>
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
    const bool keyboardFocus = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
    const auto* box = qobject_cast<const QAbstractButton*>(widget);
    // A check box or radio button with no text of its own (its label stands beside it) carries the
    // ring on its box, which then reads against the box's edge and face too; the style's own
    // tinted edge is left out.
    const bool textlessBox = box && (qobject_cast<const QCheckBox*>(box) || qobject_cast<const QRadioButton*>(box)) &&
                             box->text().isEmpty();
    if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) {
        if (!keyboardFocus) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        QStyleOption plain(*option);
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton plainButton(*button);
            plainButton.state &= ~State_HasFocus;
            QProxyStyle::drawPrimitive(element, &plainButton, painter, widget);
        } else {
            plain.state &= ~State_HasFocus;
            QProxyStyle::drawPrimitive(element, &plain, painter, widget);
        }
        if (textlessBox) {
            const QPalette& palette = option->palette;
            const QColor ring = KeyboardGuide::readableRingColor(
                KeyboardGuide::ringColor(widget), {palette.color(QPalette::Window), palette.color(QPalette::Base),
                                                   palette.color(QPalette::Window).darker(140), palette.color(QPalette::Mid)});
            KeyboardGuide::drawRing(*painter, ring, QRectF(option->rect), element == PE_IndicatorRadioButton ? option->rect.height() / 2.0 : 3);
        }
        return;
    }
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Only a focus the keyboard moved shows, as the toolkit's own ring does; a text-less box has
    // its ring on the box.
    if (!(option->state & State_KeyboardFocusChange) || textlessBox)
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

void KeyboardRingStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                           const QWidget* widget) const {
    // A picker's face: the style marks the focus with a tinted outline of its own, which reads
    // faintly against the face; the ring round the face takes its place.
    const auto* combo = control == CC_ComboBox ? qstyleoption_cast<const QStyleOptionComboBox*>(option) : nullptr;
    if (!combo || !(option->state & State_HasFocus) || !(option->state & State_KeyboardFocusChange)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    QStyleOptionComboBox plain(*combo);
    plain.state &= ~State_HasFocus;
    QProxyStyle::drawComplexControl(control, &plain, painter, widget);
    // The ring lies on the picker's face, over its outline and lit bevel: it stands out from those
    // as from the ground round the picker.
    const QPalette& palette = option->palette;
    const QColor face = palette.color(QPalette::Button);
    drawRingFor(option, painter, widget, option->rect,
                {face, face.lighter(180), palette.color(QPalette::Window).darker(140)});
}

void KeyboardRingStyle::drawRingFor(const QStyleOption* option, QPainter* painter, const QWidget* widget, const QRect& rect,
                                    const std::vector<QColor>& fills) {
    QColor color;
    if (widget) {
        color = KeyboardGuide::ringColorWithin(widget, fills);
    } else {
        const QPalette& palette = option->palette;
        color = KeyboardGuide::readableRingColor(palette.color(QPalette::Highlight),
                                                 {palette.color(QPalette::Window), palette.color(QPalette::Base),
                                                  palette.color(QPalette::Button)});
    }
    KeyboardGuide::drawRing(*painter, color, QRectF(rect), 3);
}

} // namespace brevold
