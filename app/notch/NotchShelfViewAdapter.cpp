/*
 * Passes the controller's calls to a NotchShelfView that it creates but does not own, and gives
 * that view the controller's callbacks. The panel holding the view may delete it first, so the
 * view is kept in a QPointer and calls that need it check for it. Without a view they do nothing,
 * or answer false, an invalid size or no path.
 */
#include "app/notch/NotchShelfViewAdapter.h"

namespace brevold {

NotchShelfViewAdapter::NotchShelfViewAdapter(NotchShelfViewCallbacks callbacks, ShelfPages pages) {
    ShelfViewCallbacks viewCallbacks;
    viewCallbacks.onAction = std::move(callbacks.onAction);
    viewCallbacks.onPage = std::move(callbacks.onPage);
    viewCallbacks.onDismiss = std::move(callbacks.onDismiss);
    viewCallbacks.onTogglePin = std::move(callbacks.onTogglePin);
    // Made without a parent: the panel it is placed in becomes its owner. With onRequest the
    // controls and pages wait for buildContent().
    m_view = new NotchShelfView(std::move(viewCallbacks), std::move(pages), nullptr,
                                NotchShelfView::ContentTiming::onRequest);
    // These three are members of the view, not constructor arguments, so they are set only once it
    // exists.
    m_view->onShowCatalog = std::move(callbacks.onShowCatalog);
    m_view->onConfigureWorldClock = std::move(callbacks.onConfigureWorldClock);
    m_view->onSurfaceChanged = std::move(callbacks.onSurfaceChanged);
}

void NotchShelfViewAdapter::update(const NotchShelfState& state, NotchShelfPage page,
                                   const std::optional<QString>& message, bool animated) {
    if (m_view)
        m_view->update(state, page, message, animated);
}

void NotchShelfViewAdapter::setPinned(bool pinned) {
    if (m_view)
        m_view->setPinned(pinned);
}

// Without a view the completion runs at once, so a caller waiting for the end of the change still
// gets it. It may be empty, hence the check.
void NotchShelfViewAdapter::setExpanded(bool expanded, bool animated, std::function<void()> completion) {
    if (m_view)
        m_view->setExpanded(expanded, animated, std::move(completion));
    else if (completion)
        completion();
}

// The fallback QSizeF() is -1 by -1, not 0 by 0, so isValid() tells it from a real size.
QSizeF NotchShelfViewAdapter::preferredSize() const {
    return m_view ? m_view->preferredSize() : QSizeF();
}

bool NotchShelfViewAdapter::shapeContains(QPointF point) const {
    return m_view && m_view->shapeContains(point);
}

bool NotchShelfViewAdapter::isTrackingInteraction() const {
    return m_view && m_view->isTrackingInteraction();
}

void NotchShelfViewAdapter::applyAppearance() {
    if (m_view)
        m_view->applyAppearance();
}

// Asks the class, not the instance, so a page can be measured even when the view is gone.
QSizeF NotchShelfViewAdapter::size(const NotchShelfState& state, NotchShelfPage page) const {
    return NotchShelfView::size(state, page);
}

QSizeF NotchShelfViewAdapter::maximumSize() const {
    return NotchShelfView::maximumSize();
}

void NotchShelfViewAdapter::focusDefaultControl() {
    if (m_view)
        m_view->focusDefaultControl();
}

bool NotchShelfViewAdapter::isEditingDashboard() const {
    return m_view && m_view->isEditingDashboard();
}

void NotchShelfViewAdapter::resumeDashboardEditing() {
    if (m_view)
        m_view->resumeDashboardEditing();
}

void NotchShelfViewAdapter::setInlineReturnOpacity(std::optional<double> opacity) {
    if (m_view)
        m_view->setInlineReturnOpacity(opacity);
}

void NotchShelfViewAdapter::setHeightLimit(std::optional<double> limit) {
    if (m_view)
        m_view->setHeightLimit(limit);
}

void NotchShelfViewAdapter::buildContent() {
    if (m_view)
        m_view->buildContent();
}

// isHidden() is about the view's own hiding: one that is invisible only because its panel is not
// shown still gives its outline.
std::optional<QPainterPath> NotchShelfViewAdapter::drawnSurface() const {
    // Hidden under a detail panel, the page draws nothing: its outline must not widen the panel's.
    if (!m_view || m_view->isHidden())
        return std::nullopt;
    return m_view->shapePath();
}

// The factory keeps its own copy of the pages and copies it again for each adapter, so it can be
// called more than once.
NotchShelfViewFactory makeNotchShelfViewFactory(ShelfPages pages) {
    return [pages](NotchShelfViewCallbacks callbacks) -> std::unique_ptr<NotchShelfViewInterface> {
        return std::make_unique<NotchShelfViewAdapter>(std::move(callbacks), pages);
    };
}

} // namespace brevold
