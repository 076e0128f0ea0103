#include "app/notch/NotchDropPanel.h"

#include "platform/x11/X11DragWatch.h"

#include <QGuiApplication>

namespace brevold {

NotchDropPanel::NotchDropPanel(NotchFileDropView::DropHandler onDrop, std::function<void()> onDragFinished,
                               NotchFileDropView::CommitCheck canCommitAt, std::function<double()> primaryHeight)
    : m_primaryHeight(std::move(primaryHeight)) {
    m_view = new NotchFileDropView(std::move(onDrop), std::move(onDragFinished), std::move(canCommitAt));
    m_panel = new NotchPanel(m_view, 101, false, {}, {});
    m_panel->setWindowTitle(QStringLiteral("Brevold Drop"));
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

void NotchDropPanel::setFrame(const QRectF& frame) {
    m_panel->setFrame(frame, m_primaryHeight ? m_primaryHeight() : 0);
    m_view->setGeometry(m_panel->rect());
    m_view->update();
}

void NotchDropPanel::orderFront() {
    m_panel->orderFront();
}

void NotchDropPanel::orderOut() {
    m_panel->orderOut();
}

void NotchDropPanel::setIgnoresMouseEvents(bool ignores) {
    if (ignores == m_ignoresMouse)
        return;
    m_ignoresMouse = ignores;
    m_panel->setIgnoresMouseEvents(ignores);
    m_view->setAcceptDrops(!ignores);
}

void NotchDropPanel::updateOcclusions(const std::vector<QRectF>& screenRects) {
    m_view->updateOcclusions(screenRects, m_primaryHeight ? m_primaryHeight() : 0);
}

X11NotchDragBoard::X11NotchDragBoard(std::unique_ptr<X11DragWatch> watch) : m_watch(std::move(watch)) {}

X11NotchDragBoard::~X11NotchDragBoard() = default;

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
