#pragma once

#include "app/weather/model/ShelfMapGeometry.h"

#include <QPointer>
#include <QTimer>

#include <memory>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;
class QToolButton;

namespace brevold {

class ShelfMapTiles;
class TimeoutScheduler;
class TimerHandle;

// An interactive tile map: drag to pan, wheel and buttons to zoom, one marker, no rotation, the
// data's attribution always shown. The camera moves only when the owner passes a new camera
// revision, so redrawing the owner never moves a map the user has panned. Main thread only.
class ShelfMapView : public QWidget {
    Q_OBJECT
public:
    struct Marker {
        ShelfMapCoordinate coordinate;
        std::optional<QString> title;
    };

    ShelfMapView(ShelfMapTiles& tiles, QString attribution, QWidget* parent = nullptr);
    ~ShelfMapView() override;

    // Applies the owner's state: a new revision moves the camera to the place (1,200 m around it)
    // with its marker, or back to the starting region without one.
    void update(const ShelfMapRegion& startingRegion, int cameraRevision, const std::optional<Marker>& place);

    std::function<void(const ShelfMapRegion&)> onRegionChange;
    // True 0.8 s after a render that could not load every visible tile; false after a full one.
    std::function<void(bool)> onLoadFailure;
    // The desktop's reduce-motion setting: camera moves jump instead of gliding. Unset, the
    // shelf's own display options (the desktop's settings) decide.
    std::function<bool()> reducesMotion;
    // The wait on the continuous clock before a partial render counts as a failure (0.8 s).
    void setFailureDelay(double seconds) { m_failureDelay = seconds; }
    void setScheduler(TimeoutScheduler& scheduler) { m_scheduler = &scheduler; }

    ShelfMapRegion region() const;
    ShelfMapCoordinate center() const { return m_center; }
    double zoom() const { return m_zoom; }
    const std::optional<Marker>& marker() const { return m_marker; }
    void setCamera(const ShelfMapCoordinate& center, double zoom);
    void panBy(QPointF pixels);
    void zoomBy(double steps, std::optional<QPointF> around = std::nullopt);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void cameraChanged();
    void moveCamera(const ShelfMapCoordinate& center, double zoom, bool animated);
    void renderFinished(bool fully);
    void placeControls();

    ShelfMapTiles& m_tiles;
    ShelfMapCoordinate m_center;
    double m_zoom = 11;
    std::optional<int> m_cameraRevision;
    // The region the owner's last camera fits: fitted again whenever the view is resized (the
    // first camera comes before the panel is laid out) until the user pans or zooms.
    std::optional<ShelfMapRegion> m_fitted;
    std::optional<Marker> m_marker;
    std::optional<QPointF> m_dragFrom;
    TimeoutScheduler* m_scheduler;
    double m_failureDelay = 0.8;
    std::shared_ptr<TimerHandle> m_pendingFailure;
    QPointer<QVariantAnimation> m_glide;
    bool m_gliding = false;
    QToolButton* m_zoomIn;
    QToolButton* m_zoomOut;
    QLabel* m_attribution;
};

} // namespace brevold
