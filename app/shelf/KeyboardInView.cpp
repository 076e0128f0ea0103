#include "app/shelf/KeyboardInView.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace brevold::KeyboardInView {

namespace {

// Room left round the control, for its ring.
constexpr int kMargin = 8;

void revealNow(QWidget* control) {
    // Innermost first: an outer area then scrolls to where the inner one has put the control.
    for (QWidget* w = control->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget() && area->widget()->isAncestorOf(control))
            area->ensureWidgetVisible(control, kMargin, kMargin);
}

} // namespace

bool revealsFor(const QFocusEvent& event) {
    const Qt::FocusReason reason = event.reason();
    return reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason;
}

void reveal(QWidget* control) {
    if (!control)
        return;
    revealNow(control);
    // Once more when the layouts the change queued have run: a control made or moved with it has
    // its place (and the scrolled page its size) only then. Each layout may queue the next one out.
    QPointer<QWidget> held(control);
    QMetaObject::invokeMethod(control, [held] {
        if (!held || held->window()->focusWidget() != held)
            return;
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (held)
            revealNow(held);
    }, Qt::QueuedConnection);
}

} // namespace brevold::KeyboardInView
