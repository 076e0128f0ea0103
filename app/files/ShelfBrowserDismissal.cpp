#include "app/files/ShelfBrowserDismissal.h"

#include "app/shelf/ShelfToolSession.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace brevold {

ShelfBrowserDismissal::ShelfBrowserDismissal(bool embedded, QWidget* parent)
    : QWidget(parent), m_watchesDetachment(embedded) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    setFixedSize(0, 0);
    if (!m_watchesDetachment)
        qApp->installEventFilter(this);
}

ShelfBrowserDismissal::~ShelfBrowserDismissal() {
    if (!m_watchesDetachment && qApp)
        qApp->removeEventFilter(this);
    m_onClose = nullptr;
}

bool ShelfBrowserDismissal::event(QEvent* event) {
    if (m_watchesDetachment && event->type() == QEvent::Show) {
        m_wasAttached = true;
    } else if (m_watchesDetachment && event->type() == QEvent::Hide && m_wasAttached && m_onClose) {
        m_wasAttached = false;
        // Decided after the current turn: a view moved from one window to another is shown again
        // by then and stays open.
        QTimer::singleShot(0, qApp, [self = QPointer<ShelfBrowserDismissal>(this), onClose = m_onClose] {
            // (A panel put aside while a dialog of its own runs comes back as it was.)
            if (self && (self->isVisible() || isToolViewSetAside(self)))
                return;
            onClose();
        });
    }
    return QWidget::event(event);
}

bool ShelfBrowserDismissal::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
        auto* popover = static_cast<QWidget*>(watched);
        if (popover->isWindow() && popover->windowType() == Qt::Popup && popover->isAncestorOf(this) && m_onClose)
            m_onClose();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace brevold
