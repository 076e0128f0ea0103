/*
 * Draws a turning three-quarter ring whose timer runs only between show and hide events, so a
 * hidden spinner costs no repaints.
 */
#include "app/shelf/ShelfBusySpinner.h"

#include <QPainter>
#include <QPen>

namespace brevold {

ShelfBusySpinner::ShelfBusySpinner(int side, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 30 degrees every 50 ms makes a full turn in 0.6 s.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void ShelfBusySpinner::showEvent(QShowEvent*) { m_timer.start(); }

void ShelfBusySpinner::hideEvent(QHideEvent*) { m_timer.stop(); }

void ShelfBusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(QPalette::WindowText);
    color.setAlphaF(color.alphaF() * 0.55);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree, counter-clockwise, so the minus turns the ring
    // clockwise. The inset leaves room for the 2-pixel pen.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

} // namespace brevold
