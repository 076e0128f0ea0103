/*
 * Builds the window that catches files dragged to the notch, but only on demand, and exposes the
 * current X11 drag as a board of counts. Settings that arrive early are kept in members, and
 * panel() replays them when it creates the view and its window together. Changes of frame, guide
 * width, occlusions or painted guide lead to applyShape(), which recuts the window's input and
 * visible regions. The board answers from its drag watch, or with zero and false when it has none.
 */
#include "app/notch/NotchFileDropPanel.h"

#include "platform/x11/X11DragWatch.h"

#include <QGuiApplication>

namespace brevold {

NotchFileDropPanel::NotchFileDropPanel(NotchFileDropView::DropHandler onDrop, std::function<void()> onDragFinished,
                               NotchFileDropView::CommitCheck canCommitAt, std::function<double()> primaryHeight)
    : m_onDrop(std::move(onDrop)), m_onDragFinished(std::move(onDragFinished)), m_canCommitAt(std::move(canCommitAt)),
      m_primaryHeight(std::move(primaryHeight)) {}

// Called for its side effect: m_view is set only while panel() builds the window.
NotchFileDropView* NotchFileDropPanel::view() {
    panel();
    return m_view;
}

NotchPanel* NotchFileDropPanel::panel() {
    if (!m_panel) {
        m_view = new NotchFileDropView(m_onDrop, m_onDragFinished, m_canCommitAt);
        m_view->setModifierSource(m_optionHeld, m_leftButtonDown);
        // Must precede applyTheme(), which reads the contrast and motion options through this
        // source.
        m_view->setDisplayOptionsSource(m_displayOptions);
        m_view->applyTheme(m_prefersDark, m_rivozeBlack);
        // Left alone when none was set, so the view keeps its own default inspector.
        if (m_fileInspector)
            m_view->setDroppedFileInspector(*m_fileInspector);
        // The view calls this from its paint event when the guide's path has changed, so the
        // window's cut follows the animation frame by frame.
        m_view->setGuidePathObserver([this] { applyShape(); });
        m_panel = new NotchPanel(m_view, 101, false, {}, {});
        m_panel->setWindowTitle(QStringLiteral("Brevold Drop"));
        m_panel->setIgnoresMouseEvents(m_ignoresMouse);
    }
    return m_panel;
}

void NotchFileDropPanel::setModifierSource(std::function<bool()> optionHeld, std::function<bool()> leftButtonDown) {
    m_optionHeld = std::move(optionHeld);
    m_leftButtonDown = std::move(leftButtonDown);
    if (m_view)
        m_view->setModifierSource(m_optionHeld, m_leftButtonDown);
}

void NotchFileDropPanel::setDisplayOptionsSource(std::function<ShelfDisplayOptions()> source) {
    m_displayOptions = std::move(source);
    if (m_view)
        m_view->setDisplayOptionsSource(m_displayOptions);
}

// An empty `prefersDark` makes the view set no fixed light or dark appearance.
void NotchFileDropPanel::applyTheme(std::optional<bool> prefersDark, bool rivozeBlack) {
    m_prefersDark = prefersDark;
    m_rivozeBlack = rivozeBlack;
    if (m_view)
        m_view->applyTheme(prefersDark, rivozeBlack);
}

void NotchFileDropPanel::setDroppedFileInspector(DroppedFileInspector fileInspector) {
    m_fileInspector = std::move(fileInspector);
    if (m_view)
        m_view->setDroppedFileInspector(*m_fileInspector);
}

void NotchFileDropPanel::applyAppearance() {
    if (m_view)
        m_view->applyAppearance();
}

void NotchFileDropPanel::applyShape() {
    // Also before the first showing, once the native window exists: it is never mapped uncut.
    if (m_setShape && m_panel && m_panel->windowHandle()) {
        // Without a compositor the capsule's near-transparent fill would show black while the guide
        // is hidden: what shows is the guide and, over a camera housing, the band over the notch,
        // which is black like the housing. Where no housing is, the band would be a black strip
        // (a bare line when the band is thin) above the capsule: it takes drops but never shows.
        // The guide shows whenever the pointer comes near, so the capsule takes drops then.
        const QPainterPath guide = m_view->guidePath();
        // Both paths are in the view's coordinates. They fit the window as they are because
        // setFrame() makes the view fill the panel.
        m_setShape(m_panel, m_view->hitAreaPath().united(guide),
                   m_overCameraHousing ? guide.united(m_view->notchBandPath()) : guide);
    }
}

void NotchFileDropPanel::setOverCameraHousing(bool housing) {
    if (housing == m_overCameraHousing)
        return;
    m_overCameraHousing = housing;
    applyShape();
}

void NotchFileDropPanel::setTopGuideWidth(double width) {
    view()->setTopGuideWidth(width);
    applyShape();
}

void NotchFileDropPanel::setShowsStore(bool showsStore) {
    view()->setShowsStore(showsStore);
}

// Switching off needs no view, since a new one starts with its hit areas inactive; only switching
// on builds the widgets.
void NotchFileDropPanel::setHitAreasActive(bool active) {
    if (m_view || active)
        view()->setHitAreasActive(active);
}

// No recut is needed here: the view repaints and its path observer calls applyShape().
void NotchFileDropPanel::setGuideVisible(bool visible, bool animated) {
    if (m_view || visible)
        view()->setGuideVisible(visible, animated);
}

void NotchFileDropPanel::clearHighlight() {
    if (m_view)
        m_view->clearHighlight();
}

NotchFileDropPanel::~NotchFileDropPanel() {
    // The guarded pointer is null if the panel was already destroyed elsewhere, and deleting null
    // does nothing.
    delete m_panel.data();
}

bool NotchFileDropPanel::isVisible() const {
    return m_panel && m_panel->isVisible();
}

QRectF NotchFileDropPanel::frame() const {
    return m_panel ? m_panel->frame() : QRectF();
}

void NotchFileDropPanel::setFrame(const QRectF& frame) {
    panel()->setFrame(frame, m_primaryHeight ? m_primaryHeight() : 0);
    m_view->setGeometry(m_panel->rect());
    m_view->update();
    applyShape();
}

void NotchFileDropPanel::orderFront() {
    // Asking for the id forces the native window into being; without it windowHandle() could still
    // be null and applyShape() would silently do nothing.
    panel()->winId(); // the native window, cut before it is mapped
    applyShape();
    m_panel->orderFront();
}

void NotchFileDropPanel::orderOut() {
    if (m_panel)
        m_panel->orderOut();
}

void NotchFileDropPanel::setIgnoresMouseEvents(bool ignores) {
    if (ignores == m_ignoresMouse)
        return;
    m_ignoresMouse = ignores;
    if (!m_panel)
        return;
    m_panel->setIgnoresMouseEvents(ignores);
    m_view->setAcceptDrops(!ignores);
}

void NotchFileDropPanel::updateOcclusions(const std::vector<QRectF>& screenRects) {
    // An empty list still goes to an existing view, because it replaces the rectangles of an
    // earlier call.
    if (!m_view && screenRects.empty())
        return;
    // The height flips y-up rectangles: with a height of 1080, one at y 1000 that is 80 tall gets
    // its top at 1080 - (1000 + 80) = 0. The view converts against its position at this moment,
    // and setFrame() does not repeat that, so send the rectangles again after a move.
    view()->updateOcclusions(screenRects, m_primaryHeight ? m_primaryHeight() : 0);
    applyShape();
}

X11NotchDragBoard::X11NotchDragBoard(std::unique_ptr<X11DragWatch> watch) : m_watch(std::move(watch)) {}

// Defined here because the header only forward-declares X11DragWatch, and destroying the
// unique_ptr needs the complete type.
X11NotchDragBoard::~X11NotchDragBoard() = default;

std::unique_ptr<X11NotchDragBoard> X11NotchDragBoard::openDefault() {
    // "xcb" is Qt's X11 platform; on others the board gets no watch and reports no drag.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::make_unique<X11NotchDragBoard>(nullptr);
    return std::make_unique<X11NotchDragBoard>(X11DragWatch::open());
}

int X11NotchDragBoard::changeCount() const {
    return m_watch ? m_watch->changeCount() : 0;
}

// Falls back to the same 0 as changeCount(), so without a watch comparing the two shows no new
// drag.
int X11NotchDragBoard::changeCountBefore(std::uint32_t serverTime) const {
    return m_watch ? m_watch->changeCountBefore(serverTime) : 0;
}

bool X11NotchDragBoard::offersFileURLs() const {
    return m_watch && m_watch->offersFileURLs();
}

int X11NotchDragBoard::fileItemCount() const {
    return m_watch ? static_cast<int>(m_watch->contents().fileUris.size()) : 0;
}

} // namespace brevold
