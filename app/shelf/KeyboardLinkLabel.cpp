#include "app/shelf/KeyboardLinkLabel.h"

#include "app/shelf/KeyboardGuide.h"

#include <QFocusEvent>
#include <QPainter>

namespace brevold {

KeyboardLinkLabel::KeyboardLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextInteractionFlags(Qt::TextBrowserInteraction);
}

void KeyboardLinkLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    // The label itself is no stop of its own: the keyboard comes straight to its link.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        QLabel::focusNextPrevChild(event->reason() == Qt::TabFocusReason);
}

void KeyboardLinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    KeyboardGuide::paintRing(painter, this, QRectF(rect()), 3);
}

} // namespace brevold
