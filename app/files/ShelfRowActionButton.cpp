#include "app/files/ShelfRowActionButton.h"

#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfKeyboardSurface.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace brevold {

ShelfRowActionButton::ShelfRowActionButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
}

QRectF ShelfRowActionButton::ringRect() const {
    // A 2-pixel pen centred on this line covers whole pixels.
    return QRectF(rect()).adjusted(2, 2, -2, -2);
}

bool ShelfRowActionButton::showsFocusRing() const {
    if (!hasFocus())
        return false;
    // In the shelf's panels the ring follows the panel's keyboard mode; elsewhere it shows with
    // the focus, as the toolkit's own ring would.
    const auto* surface = dynamic_cast<const ShelfKeyboardSurface*>(window());
    if (surface && surface->acceptsKeyboard())
        return surface->keyboardFocusVisible();
    return true;
}

void ShelfRowActionButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The style's focus fill is replaced by the ring below.
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange);
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    if (!showsFocusRing())
        return;
    // Whole pixels in the full colour: a blended edge would read at less than the colour's contrast.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(KeyboardGuide::shelfRingColor(effectiveShelfAppearance(this)), 2, Qt::SolidLine, Qt::SquareCap,
                        Qt::MiterJoin));
    painter.drawRoundedRect(ringRect(), 4, 4);
}

} // namespace brevold
