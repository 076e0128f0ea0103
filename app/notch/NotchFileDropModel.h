#pragma once

#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace brevold {

// The decisions of the drop panel's view, kept apart from the widget. Coordinates are the view's
// own points with the origin at the bottom left and y growing upwards.
class NotchFileDropModel {
public:
    static constexpr double kSurfaceHeight = 90;

    struct Texts {
        QString title;
        QString subtitle;
        QString symbol;         // the target symbol
        QString fallbackSymbol; // drawn when the first one is missing
    };

    // Layout for the view's size.
    void layout(QSizeF viewSize);
    QRectF surfaceFrame() const { return m_surfaceFrame; }
    const QPainterPath& capsuleHitPath() const { return m_capsuleHitPath; }
    QRectF cameraHitRect() const { return m_cameraHitRect; }
    // The two fills that mark the hit areas: the capsule and the notch band, minus occlusions.
    QPainterPath hitBackingPath() const;
    QPainterPath cameraHitBackingPath() const;

    // Stores the notch width; true when it changed (a new layout is due).
    bool setTopGuideWidth(double width);
    double topGuideWidth() const { return m_topGuideWidth; }

    // Sets the target; true when the texts changed.
    bool setShowsStore(bool showsStore);
    bool showsStore() const { return m_showsStore; }
    bool setHighlighted(bool highlighted);
    bool highlighted() const { return m_highlighted; }
    Texts texts() const;

    // Recounts the file items of a board state; true when the shown count changed.
    bool summarize(const QString& boardName, int changeCount, int fileItems);
    void forgetSummary() { m_summarizedBoard.reset(); }
    bool setFileCount(int count);
    int fileCount() const { return m_fileCount; }
    // "doc.fill" for fewer than two files, else "doc.on.doc.fill"; fallback "doc".
    QString fileSymbol() const;

    // Occluding rectangles in view coordinates (those that meet the bounds are kept, in order).
    // Returns true when the list changed; `guideMustHide` tells whether one meets the capsule.
    bool updateOcclusions(const std::vector<QRectF>& viewRects, bool* guideMustHide);
    const std::vector<QRectF>& occlusions() const { return m_occlusions; }
    bool occlusionCoversCapsule() const;

    bool isInsideHitArea(QPointF p) const;
    bool inCameraBand(QPointF p) const { return m_cameraHitRect.contains(p); }
    bool acceptsDrag(QPointF p, bool copyAllowed, bool offersFileURL) const {
        return isInsideHitArea(p) && copyAllowed && offersFileURL;
    }

    // The URLs a drop may take: every one a local file URL (no host, or "localhost" in any case)
    // that is not a folder; nothing (the whole drop refused) otherwise. `isDirectory` is asked for
    // each local path.
    // Without `isDirectory` only the URLs' form is checked (no file is looked at).
    static std::optional<QList<QUrl>> acceptedDropUrls(const QList<QUrl>& urls,
                                                       const std::function<bool(const QString&)>& isDirectory);

    // The guide: the requested visibility, turned into a hide while an occlusion meets the capsule.
    // Returns true when an animation is due (always when not animated).
    bool requestGuide(bool visible, bool animated);
    bool guideVisible() const { return m_guideVisible; }

private:
    QSizeF m_size;
    QRectF m_surfaceFrame;
    QPainterPath m_capsuleHitPath;
    QRectF m_cameraHitRect;
    double m_topGuideWidth = 54;
    bool m_showsStore = false;
    bool m_highlighted = false;
    std::optional<std::pair<QString, int>> m_summarizedBoard;
    int m_fileCount = 0;
    std::vector<QRectF> m_occlusions;
    bool m_guideVisible = false;
};

// How the files of a drop are looked at: `check` stats each one (a hung mount can block it for
// good, so it never runs on the UI thread) and `run` starts a job on a worker thread.
struct DroppedFileInspector {
    std::function<std::optional<QList<QUrl>>(const QList<QUrl>&)> check;
    std::function<void(std::function<void()>)> run;

    // Folders refused through the file system, on the shared thread pool.
    static DroppedFileInspector system();
};

// The drop surface's guide: a sliver at the top centre that springs out to the full capsule.
// `sliver` 0 is the full surface, 1 the sliver (x scaled by 0.28, y by 0.012 about the anchor).
struct NotchGuideState {
    double sliver = 1;
    double opacity = 0;
    bool operator==(const NotchGuideState&) const = default;
};

class NotchGuideAnimation {
public:
    static constexpr double kStiffness = 580;

    // Starts from the current state towards the visibility; instantly when not animated.
    void start(bool visible, bool animated, bool reduceMotion, double now);
    // The state at a media time; `running` tells whether more frames are due.
    NotchGuideState stateAt(double now) const;
    bool isRunning(double now) const;
    NotchGuideState target() const { return m_to; }
    bool hasStarted() const { return m_started; }
    double duration() const { return m_duration; }

    // Critically damped spring progress 0..1 for stiffness 580 and mass 1.
    static double springProgress(double t);
    static double springSettlingDuration();

private:
    NotchGuideState m_from;
    NotchGuideState m_to;
    double m_begin = 0;
    double m_duration = 0;
    bool m_opacityKeyframes = false; // hiding: hold the opacity until 80 % of the time
    bool m_fadeOnly = false;         // reduced motion: an ease-out fade of the opacity only
    bool m_started = false;
};

} // namespace brevold
