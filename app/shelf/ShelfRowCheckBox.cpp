#include "app/shelf/ShelfRowCheckBox.h"

#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfSymbols.h"

#include <QPainter>
#include <QPainterPath>

namespace brevold {

namespace {

constexpr int kBox = 14;

} // namespace

ShelfRowCheckBox::ShelfRowCheckBox(QWidget* parent) : QCheckBox(parent) {
    setAttribute(Qt::WA_Hover);
}

QSize ShelfRowCheckBox::sizeHint() const {
    if (!text().isEmpty())
        return QCheckBox::sizeHint();
    return QSize(kBox + 4, kBox + 4);
}

bool ShelfRowCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void ShelfRowCheckBox::paintEvent(QPaintEvent*) {
    const ShelfAppearance appearance = effectiveShelfAppearance(this);
    const ShelfColors& colors = shelfColors(appearance);
    const bool dark = isDarkAppearance(appearance);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(2.5, (height() - kBox) / 2.0 + 0.5, kBox - 1, kBox - 1);
    const bool on = checkState() != Qt::Unchecked;
    const double dim = isEnabled() ? 1.0 : 0.45;
    const bool ringShows = hasFocus() && focusPolicy() != Qt::NoFocus;
    QColor accent = shelfSystemAccentColor();
    accent.setAlphaF(static_cast<float>(dim * (isDown() ? 0.8 : 1.0)));
    const double wash = isDown() ? 0.22 : underMouse() ? 0.16 : (dark ? 0.1 : 0.04);
    const QColor washColor = withAlpha(colors.label, wash * dim);
    if (on) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), 3.5, 3.5);
        const QString mark = checkState() == Qt::PartiallyChecked ? QStringLiteral("minus") : QStringLiteral("checkmark");
        QColor white(Qt::white);
        white.setAlphaF(static_cast<float>(dim));
        if (checkState() == Qt::PartiallyChecked) {
            painter.setPen(QPen(white, 2, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(box.left() + 3.5, box.center().y()), QPointF(box.right() - 3.5, box.center().y()));
        } else {
            paintShelfSymbol(painter, mark, box.adjusted(2, 2, -2, -2), white, ShelfSymbolWeight::semibold);
        }
    } else {
        painter.setBrush(washColor);
        // While the ring shows it is the box's outline: a grey outline just inside it would be the
        // colour it has to stand out from, and no ring reads against both grey and a dark ground.
        if (ringShows)
            painter.setPen(Qt::NoPen);
        else
            painter.setPen(QPen(withAlpha(colors.secondaryLabel, colors.secondaryLabel.alphaF() * dim), 1.2));
        painter.drawRoundedRect(box, 3.5, 3.5);
    }
    if (ringShows) {
        // Two points on whole points round the box, unblended: a ring this small is mostly
        // corner, and blended corners would read at a fraction of its colour. It stands out from
        // what it closes in (the accent of a ticked box, the wash of an empty one) as well as
        // from the ground round it.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(KeyboardGuide::ringColorWithin(this, {on ? accent : washColor}), 2));
        painter.drawRoundedRect(box.adjusted(-1.5, -1.5, 1.5, 1.5), 4.5, 4.5);
        painter.restore();
    }
    if (!text().isEmpty()) {
        painter.setPen(isEnabled() ? colors.label : colors.disabledControlText);
        painter.drawText(QRectF(box.right() + 6, 0, width() - box.right() - 6, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

} // namespace brevold
