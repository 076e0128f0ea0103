/*
 * Remembers which control held a window's keyboard focus and, once the rows round it are rebuilt,
 * finds the control that stands in its place. of() is called before the rebuild and records the
 * control, its name and its nearest named ancestor below the container; restore() is called after
 * it and searches the container by those two names. A row or control is found again only if the
 * rebuild gives it the same object name.
 */
#include "app/shelf/KeyboardPlace.h"

#include <QWidget>

namespace brevold {

namespace {

// Shown as far as `container` goes: the container itself may be on a pane not on screen.
bool shownIn(const QWidget* widget, const QWidget* container) {
    // isHidden() tells only of a widget's own hiding, so each parent below the container is asked
    // too.
    for (const QWidget* w = widget; w && w != container; w = w->parentWidget())
        if (w->isHidden())
            return false;
    return true;
}

bool takesTab(const QWidget* widget, const QWidget* container) {
    return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && !widget->focusProxy() &&
           shownIn(widget, container);
}

// Among the live, shown descendants of `container`, the one named `name`.
QWidget* shownChild(QWidget* container, const QString& name, const QWidget* within) {
    // A hidden row may bear the same name as the new one, so hidden matches are passed over.
    for (QWidget* w : container->findChildren<QWidget*>(name))
        if (shownIn(w, within))
            return w;
    return nullptr;
}

} // namespace

KeyboardPlace KeyboardPlace::of(QWidget* container) {
    KeyboardPlace place;
    QWidget* focused = container ? container->window()->focusWidget() : nullptr;
    if (!focused || !container->isAncestorOf(focused))
        return place;
    place.m_held = true;
    place.m_control = focused;
    place.m_name = focused->objectName();
    for (QWidget* w = focused->parentWidget(); w && w != container; w = w->parentWidget())
        if (!w->objectName().isEmpty()) {
            place.m_row = w->objectName();
            break;
        }
    return place;
}

bool KeyboardPlace::restore(QWidget* container, QWidget* fallback) const {
    if (!m_held || !container)
        return false;
    // The pointer is null once the control is deleted; one that lives on but is hidden, disabled
    // or outside the container counts as lost too.
    if (m_control && container->isAncestorOf(m_control) && shownIn(m_control, container) && m_control->isEnabled())
        return false;
    QWidget* target = nullptr;
    if (QWidget* row = m_row.isEmpty() ? nullptr : shownChild(container, m_row, container)) {
        if (!m_name.isEmpty())
            if (QWidget* same = shownChild(row, m_name, container); same && takesTab(same, container))
                target = same;
        if (!target)
            for (QWidget* w : row->findChildren<QWidget*>())
                if (takesTab(w, container)) {
                    target = w;
                    break;
                }
    }
    if (!target)
        target = fallback;
    if (!target)
        return false;
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

} // namespace brevold
