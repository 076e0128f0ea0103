/*
 * Draws a map from tiles and turns dragging, the wheel, the zoom buttons and the owner's revisions
 * into camera changes. The camera is stored in setCamera alone, which bounds it, asks for a
 * repaint and queues a region report. Painting then drives the loading: paintEvent draws the tiles
 * at hand, requests the others and, once none is loading, passes the outcome to renderFinished. A
 * changed tile repaints the view, so the cycle runs again. While a glide runs, paintEvent neither
 * fetches nor reports.
 */
#include "app/weather/ShelfMapView.h"

#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/NotchShelfView.h"
#include "core/text/Localization.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/weather/model/ShelfMapTiles.h"
#include "platform/clock/TimeoutScheduler.h"
#include "app/shelf/ShelfLabel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>
#include <set>

namespace brevold {

using namespace ShelfMapGeometry;

namespace {

// What shows where no tile is drawn yet.
QColor mapGround() { return QColor(0xe8, 0xe6, 0xe1); }

} // namespace

ShelfMapView::ShelfMapView(ShelfMapTiles& tiles, QString attribution, QWidget* parent)
    : QWidget(parent), m_tiles(tiles), m_zoomIn(new QToolButton(this)), m_zoomOut(new QToolButton(this)),
      m_attribution(plainLabel(attribution, this)) {
    setAccessibleName(localized(QStringLiteral("대화형 지도")));
    setMouseTracking(false);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(120, 90);
    // One scheduler serves all map views. The view keeps a bare pointer, so a scheduler given to
    // setScheduler must outlive its use here.
    static ContinuousTimeoutScheduler continuous;
    m_scheduler = &continuous;
    // The zoom controls' ring stands out from their white face, from the edge it takes the place
    // of, and from the map around them: its ground, its water and its parks.
    const QColor edge(0, 0, 0, 60);
    const QColor ring = KeyboardGuide::readableRingColor(
        palette().color(QPalette::Highlight),
        {QColor(Qt::white), blendedColor(QColor(Qt::white), edge.alphaF(), QColor(Qt::black)),
         blendedColor(mapGround(), edge.alphaF(), QColor(Qt::black)), mapGround(), QColor(0xaa, 0xd3, 0xdf),
         QColor(0xc8, 0xfa, 0xcc)});
    for (auto [button, text, symbol, steps] : {std::tuple{m_zoomIn, QStringLiteral("확대"), QStringLiteral("plus"), 1.0},
                                               std::tuple{m_zoomOut, QStringLiteral("축소"), QStringLiteral("minus"), -1.0}}) {
        button->setText(steps > 0 ? QStringLiteral("+") : QStringLiteral("−"));
        button->setToolTip(localized(text));
        button->setAccessibleName(localized(text));
        button->setFixedSize(26, 26);
        button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(255,255,255,225); color: #222; border: 1px solid rgba(0,0,0,60);"
                                             " border-radius: 6px; font-size: 15px; font-weight: 600; }"
                                             // Only the keyboard gives them the focus.
                                             "QToolButton:focus { border: 2px solid %1; }").arg(ring.name()));
        // A plain copy, because a structured binding cannot be captured by a lambda before C++20.
        const double step = steps;
        connect(button, &QToolButton::clicked, this, [this, step] { zoomBy(step); });
    }
    m_attribution->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,200); color: #333; padding: 1px 4px; font-size: 10px; }"));
    // Presses and wheel turns over the label reach the map beneath, so a drag can start there too.
    m_attribution->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The class's own three-argument update hides the repaint slot of the same name, so repaints
    // have to name QWidget.
    connect(&m_tiles, &ShelfMapTiles::tileChanged, this, [this] { QWidget::update(); });
}

ShelfMapView::~ShelfMapView() {
    // No failure is reported once the map is gone.
    if (m_pendingFailure)
        m_pendingFailure->cancel();
    // A QPointer to this object is cleared only in the base class destructors, so the callback is
    // emptied here, before they run.
    onLoadFailure = nullptr;
}

void ShelfMapView::update(const ShelfMapRegion& startingRegion, int cameraRevision, const std::optional<Marker>& place) {
    // The revision alone decides: a new marker or region passed under the old number is ignored.
    // The first call always gets through because no revision is stored yet.
    if (m_cameraRevision && *m_cameraRevision == cameraRevision)
        return;
    m_cameraRevision = cameraRevision;
    m_marker = place;
    const ShelfMapRegion target =
        place ? regionFromDistances(place->coordinate, 1200, 1200) : startingRegion;
    // The first camera of a fresh map jumps; later ones glide unless motion is reduced.
    const bool reduced = reducesMotion ? reducesMotion() : NotchShelfView::defaultDisplayOptions().reduceMotion;
    // Revision 0 without a place counts as the first camera. Even when this is true, moveCamera
    // jumps if the view is not visible.
    const bool animated = (place || cameraRevision >= 1) && !reduced;
    m_fitted = target;
    // The lower bounds match the minimum size set in the constructor, so a view that is not laid
    // out yet still gets a sensible zoom.
    moveCamera(target.center, zoomToFit(target, QSizeF(std::max(width(), 120), std::max(height(), 90))), animated);
}

void ShelfMapView::moveCamera(const ShelfMapCoordinate& center, double zoom, bool animated) {
    if (m_glide)
        m_glide->stop();
    if (!animated || !isVisible()) {
        setCamera(center, zoom);
        return;
    }
    // Copied because each step of the glide overwrites m_center and m_zoom through setCamera.
    const ShelfMapCoordinate from = m_center;
    const double fromZoom = m_zoom;
    // The short way round the world.
    double toLongitude = center.longitude;
    while (toLongitude - from.longitude > 180) toLongitude -= 360;
    while (toLongitude - from.longitude < -180) toLongitude += 360;
    // From 170 to -170 the difference is -340, so the target becomes 190 and the glide covers 20
    // degrees eastwards instead of 340 back. setCamera folds the 190 into -170 again.
    auto* glide = new QVariantAnimation(this);
    glide->setDuration(350);
    glide->setStartValue(0.0);
    glide->setEndValue(1.0);
    glide->setEasingCurve(QEasingCurve::OutCubic);
    connect(glide, &QVariantAnimation::valueChanged, this, [this, from, fromZoom, center, toLongitude, zoom](const QVariant& value) {
        const double t = value.toDouble();
        setCamera({from.latitude + (center.latitude - from.latitude) * t, from.longitude + (toLongitude - from.longitude) * t},
                  fromZoom + (zoom - fromZoom) * t);
    });
    // Tiles are fetched for the view the glide comes to rest on, not for each view on the way.
    connect(glide, &QAbstractAnimation::finished, this, [this] {
        // Cleared before the repaint, since paintEvent requests missing tiles only when this is
        // false.
        m_gliding = false;
        QWidget::update();
    });
    m_glide = glide;
    m_gliding = true;
    // The animation deletes itself after stopping. m_glide is a QPointer and turns null then,
    // which is why it is tested before use.
    glide->start(QAbstractAnimation::DeleteWhenStopped);
}

ShelfMapRegion ShelfMapView::region() const { return ShelfMapGeometry::visibleRegion(m_center, m_zoom, QSizeF(size())); }

void ShelfMapView::setCamera(const ShelfMapCoordinate& center, double zoom) {
    m_zoom = std::clamp(zoom, double(minimumZoom), double(maximumZoom));
    // Longitudes stay within ±180 however far the map is dragged round the world.
    double longitude = std::fmod(center.longitude + 180.0, 360.0);
    // fmod keeps the sign of its first operand: -190 gives -10, which is raised to 350 and stored
    // as 170. For 190 the remainder is 10, stored as -170, and 180 itself becomes -180.
    if (longitude < 0)
        longitude += 360.0;
    m_center = {std::clamp(center.latitude, -maximumLatitude, maximumLatitude), longitude - 180.0};
    cameraChanged();
}

void ShelfMapView::panBy(QPointF pixels) {
    // With the fit dropped, a later resize keeps the user's camera instead of returning to the
    // owner's region.
    m_fitted.reset();
    // Dragging right by 10 pixels moves the centre 10 pixels left in the world, so the map follows
    // the pointer. The sum is done in projected pixels because latitude is not linear in them.
    const QPointF middle = project(m_center, m_zoom) - pixels;
    setCamera(unproject(middle, m_zoom), m_zoom);
}

void ShelfMapView::zoomBy(double steps, std::optional<QPointF> around) {
    m_fitted.reset();
    // Bounded before the anchor is worked out. Were it left to setCamera, a wheel turn at the zoom
    // limit would still shift the centre.
    const double zoom = std::clamp(m_zoom + steps, double(minimumZoom), double(maximumZoom));
    if (!around) {
        setCamera(m_center, zoom);
        return;
    }
    // Keep the coordinate under the pointer where it is.
    const QPointF offset = *around - QPointF(width() / 2.0, height() / 2.0);
    // With the centre at world x 1000 and the pointer 100 to its right, the anchor is at 1100. One
    // level deeper it is at 2200, so the new middle is 2100 and the anchor stays under the
    // pointer.
    const ShelfMapCoordinate anchor = unproject(project(m_center, m_zoom) + offset, m_zoom);
    const QPointF middle = project(anchor, zoom) - offset;
    setCamera(unproject(middle, zoom), zoom);
}

void ShelfMapView::cameraChanged() {
    QWidget::update();
    QPointer<ShelfMapView> weak(this);
    // The owner is called from the event loop, not from inside a resize or mouse handler. The
    // region is read at that moment, so queued calls report the latest camera.
    QTimer::singleShot(0, this, [weak] {
        if (weak && weak->onRegionChange)
            weak->onRegionChange(weak->region());
    });
}

void ShelfMapView::renderFinished(bool fully) {
    // Each finished render replaces the previous verdict, so the failure wait counts from the last
    // incomplete one.
    if (m_pendingFailure) {
        m_pendingFailure->cancel();
        m_pendingFailure.reset();
    }
    QPointer<ShelfMapView> weak(this);
    if (fully) {
        // Deferred because this runs inside paintEvent, where an owner that shows or hides widgets
        // in response would disturb the painting.
        QTimer::singleShot(0, this, [weak] {
            if (weak && weak->onLoadFailure)
                weak->onLoadFailure(false);
        });
        return;
    }
    m_pendingFailure = m_scheduler->schedule(m_failureDelay, [weak] {
        if (weak && weak->onLoadFailure)
            weak->onLoadFailure(true);
    });
}

void ShelfMapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), mapGround());
    // Tiles exist for whole levels only, so zoom 11.5 draws level 11 enlarged by about 1.41. The
    // small addend keeps a zoom just under a whole number through rounding from falling to the
    // level below.
    const int tileZoom = std::clamp(static_cast<int>(std::floor(m_zoom + 1e-9)), minimumZoom, maximumZoom);
    const double scale = std::exp2(m_zoom - tileZoom);
    const double side = tileSize * scale;
    const QPointF middle = project(m_center, tileZoom) * scale;
    const QPointF origin = middle - QPointF(width() / 2.0, height() / 2.0); // world pixel at the top left
    const std::int64_t count = std::int64_t(1) << tileZoom;
    const auto firstX = static_cast<std::int64_t>(std::floor(origin.x() / side));
    const auto lastX = static_cast<std::int64_t>(std::floor((origin.x() + width()) / side));
    // Rows end at the top and bottom of the world and are cut off there. Columns are not, as the
    // map repeats sideways: firstX may be negative and lastX may pass the last column.
    const auto firstY = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(origin.y() / side)));
    const auto lastY = std::min<std::int64_t>(count - 1, static_cast<std::int64_t>(std::floor((origin.y() + height()) / side)));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale != 1.0);
    bool loading = false;
    bool complete = true;
    std::set<ShelfMapTileKey> visible;
    for (std::int64_t y = firstY; y <= lastY; ++y) {
        for (std::int64_t x = firstX; x <= lastX; ++x) {
            // The key uses the wrapped column but the target rectangle the unwrapped one, so a
            // tile can be drawn several times when the world is narrower than the view.
            const ShelfMapTileKey key{tileZoom, wrappedColumn(x, tileZoom), y};
            const QRectF target(x * side - origin.x(), y * side - origin.y(), side, side);
            visible.insert(key);
            if (const QImage* image = m_tiles.image(key)) {
                painter.drawImage(target, *image);
                continue;
            }
            complete = false;
            if (m_gliding)
                continue; // cached tiles only while the camera moves
            m_tiles.request(key);
            // Read after the request: a tile that is not loading even now leaves the render
            // incomplete without holding up the report.
            if (m_tiles.state(key) == ShelfMapTiles::State::loading)
                loading = true;
        }
    }
    if (m_marker) {
        const QPointF at = project(m_marker->coordinate, tileZoom) * scale - origin;
        // The marker's point stays on the place after wrapping round the world.
        const double world = worldSize(tileZoom) * scale;
        // With a world 1000 pixels wide, a marker at -700 moves to 300, the copy nearer the view.
        QPointF point = at;
        while (point.x() < -world / 2) point.rx() += world;
        while (point.x() > width() + world / 2) point.rx() -= world;
        // The balloon stands above the point, so its tip marks the place and not its middle.
        const QRectF pin(point.x() - 14, point.y() - 34, 28, 34);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath balloon;
        balloon.moveTo(point);
        balloon.cubicTo(pin.left() - 2, pin.top() + 20, pin.left(), pin.top(), pin.center().x(), pin.top());
        balloon.cubicTo(pin.right(), pin.top(), pin.right() + 2, pin.top() + 20, point.x(), point.y());
        painter.setPen(QPen(QColor(255, 255, 255), 1.5));
        painter.setBrush(QColor(0xe5, 0x3e, 0x3e));
        painter.drawPath(balloon);
        painter.setBrush(Qt::white);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(pin.center().x(), pin.top() + 11), 4.5, 4.5);
    }
    if (m_gliding)
        return; // neither fetched nor reported until the view settles
    // Fetches for tiles a newer view no longer shows are dropped.
    m_tiles.cancelExcept(visible);
    // While a tile is loading there is no verdict yet; its change brings another paint that
    // decides.
    if (!loading)
        renderFinished(complete);
}

void ShelfMapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
    if (m_fitted) {
        if (m_glide)
            m_glide->stop();
        setCamera(m_fitted->center, zoomToFit(*m_fitted, QSizeF(std::max(width(), 120), std::max(height(), 90))));
        return;
    }
    // The visible region depends on the widget's size, so it changes here even though the camera
    // does not.
    cameraChanged();
}

void ShelfMapView::placeControls() {
    // The buttons are 26 pixels wide and high: this leaves 8 pixels to the right edge and 4
    // between the two.
    m_zoomIn->move(width() - 34, 8);
    m_zoomOut->move(width() - 34, 38);
    m_attribution->adjustSize();
    m_attribution->move(width() - m_attribution->width(), height() - m_attribution->height());
    m_attribution->raise();
}

void ShelfMapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_dragFrom = event->position();
}

void ShelfMapView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragFrom)
        return;
    panBy(event->position() - *m_dragFrom);
    // Moved along with the pointer, so each event pans by the step since the last one and not by
    // the whole drag.
    m_dragFrom = event->position();
}

void ShelfMapView::mouseReleaseEvent(QMouseEvent*) { m_dragFrom.reset(); }

void ShelfMapView::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 240.0; // half a zoom level per notch
    if (steps != 0)
        zoomBy(steps, event->position());
    // Accepted even when a sideways scroll changes nothing, so an enclosing scroll area does not
    // move instead.
    event->accept();
}

} // namespace brevold
