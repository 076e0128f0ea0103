/*
 * Hosts a real shelf view as a picture that shows a given state but cannot be operated. setState()
 * passes a new state to the view, fits both widgets to its size and then takes focus away from the
 * view's descendants. eventFilter() watches those descendants and repeats that step when one is
 * enabled, disabled or given a child. An accessibility factory, shared by all previews, hides the
 * whole from assistive technology.
 */
#include "app/settings/ShelfAppearancePreview.h"

#include "app/shelf/NotchShelfView.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QTimer>

namespace brevold {

namespace {

// Assistive technology sees the preview as an invisible leaf: the shelf inside it is a picture.
class HiddenPreviewAccessible final : public QAccessibleWidget {
public:
    explicit HiddenPreviewAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessible::State state() const override {
        QAccessible::State hidden = QAccessibleWidget::state();
        hidden.invisible = true;
        return hidden;
    }
};

// Qt offers the class names of other widgets here too, so anything but the preview must get null,
// which lets Qt go on to its other factories.
QAccessibleInterface* hiddenPreviewFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(ShelfAppearancePreview::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new HiddenPreviewAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

ShelfAppearancePreview::ShelfAppearancePreview(const NotchShelfState& state, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appearancePreview"));
    // The initialiser of a static local runs once per process, so a second preview does not
    // install the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(hiddenPreviewFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::NoFocus);
    ShelfViewCallbacks inert{[](const NotchShelfAction&) {}, [](NotchShelfPage) {}, [] {}, [] {}};
    m_view = new NotchShelfView(std::move(inert), {}, this);
    // Pointer and wheel events pass over the whole view and everything in it.
    m_view->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_view->setExpanded(true, false);
    setState(state);
}

void ShelfAppearancePreview::setState(const NotchShelfState& state) {
    // m_shown is empty until the first call, so the constructor's call gets through even for a
    // default state.
    if (m_shown == state)
        return;
    m_shown = state;
    m_view->update(state, NotchShelfPage::tray, std::nullopt, false);
    const QSize size = NotchShelfView::size(state, NotchShelfPage::tray).toSize();
    setFixedSize(size);
    m_view->setGeometry(QRect(QPoint(), size));
    // Comes after update(), which may have added controls or changed their focus policy.
    keepUnfocusable();
}

void ShelfAppearancePreview::keepUnfocusable() {
    const QList<QWidget*> children = m_view->findChildren<QWidget*>();
    for (QWidget* child : children) {
        child->setFocusPolicy(Qt::NoFocus);
        // Repeated runs do not stack up: Qt drops an earlier installation of the same filter
        // object before adding it again.
        child->installEventFilter(this);
    }
}

// Only observes: the base implementation returns false, so the watched control still receives its
// event. That is why the focus policy is reset through a zero timer, which fires back in the event
// loop and is dropped if the preview is destroyed first.
bool ShelfAppearancePreview::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::ChildAdded:
        // After the control has handled it.
        QTimer::singleShot(0, this, &ShelfAppearancePreview::keepUnfocusable);
        break;
    case QEvent::FocusIn:
        // NoFocus stops focus by Tab, click and wheel, but a direct setFocus() still works, so
        // focus that arrives that way is given up here.
        if (auto* widget = qobject_cast<QWidget*>(watched))
            widget->clearFocus();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace brevold
