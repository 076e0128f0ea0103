/*
 * Builds the drop panel and its view together on first need and passes the tracker's calls on to
 * them. Settings that arrive earlier stay in members and are handed over when the panel is built;
 * later ones go to the live view too. Calls that could only hide or clear something leave an
 * unbuilt panel unbuilt. Geometry changes end by refreshing the window's input shape. The X11
 * board answers from a drag watch, or as an empty clipboard without one.
 */
#include "app/notch/NotchDropPanel.h"

#include "platform/x11/X11DragWatch.h"

#include <QGuiApplication>

namespace brevold {

NotchDropPanel::NotchDropPanel(NotchFileDropView::DropHandler onDrop, std::function<void()> onDragFinished,
                               NotchFileDropView::CommitCheck canCommitAt, std::function<double()> primaryHeight)
    : m_onDrop(std::move(onDrop)), m_onDragFinished(std::move(onDragFinished)), m_canCommitAt(std::move(canCommitAt)),
      m_primaryHeight(std::move(primaryHeight)) {}

NotchFileDropView* NotchDropPanel::view() {
    // Called for its side effect: m_view is set together with the panel, so it can be used after
    // any call to panel().
    panel();
    return m_view;
}

NotchPanel* NotchDropPanel::panel() {
    if (!m_panel) {
        m_view = new NotchFileDropView(m_onDrop, m_onDragFinished, m_canCommitAt);
        // The stored settings must be replayed here, since a setter called before this point found
        // no view to pass them to.
        m_view->setModifierSource(m_optionHeld, m_leftButtonDown);
        m_view->setDisplayOptionsSource(m_displayOptions);
        m_view->applyTheme(m_prefersDark, m_rivozeBlack);
        m_panel = new NotchPanel(m_view, 101, false, {}, {});
        m_panel->setWindowTitle(QStringLiteral("Brevold Drop"));
        m_panel->setIgnoresMouseEvents(m_ignoresMouse);
    }
    return m_panel;
}

void NotchDropPanel::setModifierSource(std::function<bool()> optionHeld, std::function<bool()> leftButtonDown) {
    m_optionHeld = std::move(optionHeld);
    m_leftButtonDown = std::move(leftButtonDown);
    if (m_view)
        m_view->setModifierSource(m_optionHeld, m_leftButtonDown);
}

void NotchDropPanel::setDisplayOptionsSource(std::function<ShelfDisplayOptions()> source) {
    m_displayOptions = std::move(source);
    if (m_view)
        m_view->setDisplayOptionsSource(m_displayOptions);
}

void NotchDropPanel::applyTheme(std::optional<bool> prefersDark, bool rivozeBlack) {
    m_prefersDark = prefersDark;
    m_rivozeBlack = rivozeBlack;
    if (m_view)
        m_view->applyTheme(prefersDark, rivozeBlack);
}

void NotchDropPanel::applyAppearance() {
    if (m_view)
        m_view->applyAppearance();
}

// A hidden panel is skipped, which is why orderFront() calls this again after showing it.
void NotchDropPanel::applyInputShape() {
    if (m_setInputShape && m_panel && m_panel->isVisible())
        m_setInputShape(m_panel, m_view->hitAreaPath());
}

void NotchDropPanel::setTopGuideWidth(double width) {
    view()->setTopGuideWidth(width);
    applyInputShape();
}

void NotchDropPanel::setShowsStore(bool showsStore) {
    view()->setShowsStore(showsStore);
}

// Switching off hit areas that were never built is a no-op, so only activation may create the
// panel.
void NotchDropPanel::setHitAreasActive(bool active) {
    if (m_view || active)
        view()->setHitAreasActive(active);
}

void NotchDropPanel::setGuideVisible(bool visible, bool animated) {
    if (m_view || visible)
        view()->setGuideVisible(visible, animated);
}

void NotchDropPanel::clearHighlight() {
    if (m_view)
        m_view->clearHighlight();
}

NotchDropPanel::~NotchDropPanel() {
    delete m_panel.data();
}

bool NotchDropPanel::isVisible() const {
    return m_panel && m_panel->isVisible();
}

QRectF NotchDropPanel::frame() const {
    return m_panel ? m_panel->frame() : QRectF();
}

// The panel is resized first because the view then fills the panel's own rectangle. Without a
// height source, 0 is passed.
void NotchDropPanel::setFrame(const QRectF& frame) {
    panel()->setFrame(frame, m_primaryHeight ? m_primaryHeight() : 0);
    m_view->setGeometry(m_panel->rect());
    m_view->update();
    applyInputShape();
}

void NotchDropPanel::orderFront() {
    panel()->orderFront();
    applyInputShape(); // the native window exists from here on
}

void NotchDropPanel::orderOut() {
    if (m_panel)
        m_panel->orderOut();
}

void NotchDropPanel::setIgnoresMouseEvents(bool ignores) {
    if (ignores == m_ignoresMouse)
        return;
    // Stored before the panel check, so a panel built later still starts with this value.
    m_ignoresMouse = ignores;
    if (!m_panel)
        return;
    m_panel->setIgnoresMouseEvents(ignores);
    // The view takes drops exactly when the panel takes the mouse, so a click-through panel cannot
    // catch a drag.
    m_view->setAcceptDrops(!ignores);
}

// An empty list matters once a view exists, because it clears the earlier occlusions; before that
// there is nothing to clear.
void NotchDropPanel::updateOcclusions(const std::vector<QRectF>& screenRects) {
    if (!m_view && screenRects.empty())
        return;
    view()->updateOcclusions(screenRects, m_primaryHeight ? m_primaryHeight() : 0);
    applyInputShape();
}

X11NotchDragBoard::X11NotchDragBoard(std::unique_ptr<X11DragWatch> watch) : m_watch(std::move(watch)) {}

X11NotchDragBoard::~X11NotchDragBoard() = default;

// On platforms other than xcb the board holds no watch and reports change count 0, no file URLs
// and 0 items, so tracking never sees a new drag there.
std::unique_ptr<X11NotchDragBoard> X11NotchDragBoard::openDefault() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::make_unique<X11NotchDragBoard>(nullptr);
    return std::make_unique<X11NotchDragBoard>(X11DragWatch::open());
}

int X11NotchDragBoard::changeCount() const {
    return m_watch ? m_watch->changeCount() : 0;
}

bool X11NotchDragBoard::offersFileURLs() const {
    return m_watch && m_watch->offersFileURLs();
}

int X11NotchDragBoard::fileItemCount() const {
    return m_watch ? static_cast<int>(m_watch->contents().fileUris.size()) : 0;
}

} // namespace brevold
