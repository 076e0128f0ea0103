#include "app/shelf/KeyboardLinkLabel.h"

#include "app/shelf/KeyboardGuide.h"

#include <QFocusEvent>
#include <QPainter>

namespace brevold {

KeyboardLinkLabel::KeyboardLinkLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // The text is a link its callers build, any text in it escaped.
    setTextFormat(Qt::RichText);
    setText(text);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Room for the ring round the text, clear of its letters.
    setMargin(4);
}

void KeyboardLinkLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    // The label itself is no stop of its own: the keyboard comes straight to its link, from either
    // side. (Set anew, the text's cursor stands before the link, wherever an earlier visit left it.)
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        const QString shown = text();
        setText(QString());
        setText(shown);
        QLabel::focusNextPrevChild(true);
    }
}

bool KeyboardLinkLabel::focusNextPrevChild(bool next) {
    // One link: the keyboard leaves the label from it, either way.
    return QWidget::focusNextPrevChild(next);
}

void KeyboardLinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    KeyboardGuide::paintRing(painter, this, QRectF(rect()), 3);
}

} // namespace brevold
