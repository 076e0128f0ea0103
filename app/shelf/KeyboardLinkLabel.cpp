#include "app/shelf/KeyboardLinkLabel.h"

#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"

#include <QDesktopServices>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>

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

QString KeyboardLinkLabel::linkTarget() const {
    // The app writes these labels itself, one <a href="..."> with the address percent-encoded.
    static const QRegularExpression href(QStringLiteral("href\\s*=\\s*\"([^\"]*)\""));
    const QRegularExpressionMatch match = href.match(text());
    return match.hasMatch() ? match.captured(1) : QString();
}

void KeyboardLinkLabel::activateLink() {
    const QString target = linkTarget();
    if (target.isEmpty())
        return;
    if (openExternalLinks())
        QDesktopServices::openUrl(QUrl(target));
    else
        emit linkActivated(target);
}

void KeyboardLinkLabel::keyPressEvent(QKeyEvent* event) {
    // The toolkit opens a focused link on Return only once its text cursor selected the link, which
    // a label given the keyboard by anything but Tab never does, and never on Space: the label
    // opens its one link itself, once per press.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && modifiers == Qt::NoModifier) {
        event->accept();
        if (!event->isAutoRepeat()) {
            activateLink();
            DestructiveActionGuard::handedAway(this);
        }
        return;
    }
    QLabel::keyPressEvent(event);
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
