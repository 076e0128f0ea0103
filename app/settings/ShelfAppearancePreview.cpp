#include "app/settings/ShelfAppearancePreview.h"

#include "app/shelf/NotchShelfView.h"

#include <QEvent>
#include <QTimer>

namespace brevold {

ShelfAppearancePreview::ShelfAppearancePreview(const NotchShelfState& state, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appearancePreview"));
    setFocusPolicy(Qt::NoFocus);
    ShelfViewCallbacks inert{[](const NotchShelfAction&) {}, [](NotchShelfPage) {}, [] {}, [] {}};
    m_view = new NotchShelfView(std::move(inert), {}, this);
    // Pointer and wheel events pass over the whole view and everything in it.
    m_view->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_view->setExpanded(true, false);
    setState(state);
}

void ShelfAppearancePreview::setState(const NotchShelfState& state) {
    if (m_shown == state)
        return;
    m_shown = state;
    m_view->update(state, NotchShelfPage::tray, std::nullopt, false);
    const QSize size = NotchShelfView::size(state, NotchShelfPage::tray).toSize();
    setFixedSize(size);
    m_view->setGeometry(QRect(QPoint(), size));
    keepUnfocusable();
}

void ShelfAppearancePreview::keepUnfocusable() {
    const QList<QWidget*> children = m_view->findChildren<QWidget*>();
    for (QWidget* child : children) {
        child->setFocusPolicy(Qt::NoFocus);
        child->installEventFilter(this);
    }
}

bool ShelfAppearancePreview::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::ChildAdded:
        // After the control has handled it.
        QTimer::singleShot(0, this, &ShelfAppearancePreview::keepUnfocusable);
        break;
    case QEvent::FocusIn:
        if (auto* widget = qobject_cast<QWidget*>(watched))
            widget->clearFocus();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace brevold
