#pragma once

// The shelf surface's motion: two critically damped springs (width and height) stepped once per
// frame, and under Reduce Motion a dissolve of the whole view instead. Pure logic: the view feeds
// it frames and reads the springs and the opacity back.

#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

namespace brevold {

class Clock;

struct ShelfSpring {
    double value = 0;    // points
    double velocity = 0; // points per second
    bool operator==(const ShelfSpring&) const = default;
};

namespace shelfmotion {
inline constexpr double kSpringRate = 26;
inline constexpr double kLongestStep = 1.0 / 30;
inline constexpr double kSettleDistance = 0.32;
inline constexpr double kSettleSpeed = 8;
inline constexpr double kDissolveSecondsPerUnit = 0.12;
inline constexpr double kDissolveThreshold = 0.01;
inline constexpr double kCollapsedWidth = 78;
inline constexpr double kCollapsedHeight = 0;
} // namespace shelfmotion

// One closed-form step of a critically damped spring towards `target` over `dt` seconds.
void stepShelfSpring(ShelfSpring& spring, double target, double dt, double rate = shelfmotion::kSpringRate);
// Closer than 0.32 pt to the target and slower than 8 pt/s.
bool shelfSpringSettled(const ShelfSpring& spring, double target);

// Opacity of the content while the surface grows to `target`: invisible until 87 % of the target
// width and 83 % of its height, then a smoothstep to fully visible at 99 % and 98 %.
double shelfContentOpacity(double width, double height, const QSizeF& target);

// The surface rectangle inside `bounds` (y up): `width` x `height`, centred horizontally and
// touching the top edge. Negative sizes count as 0.
QRectF shelfSurfaceRect(const QRectF& bounds, double width, double height);

// Core Animation's ease-out timing curve (cubic Bézier 0, 0, 0.58, 1) at progress t in [0, 1].
double shelfEaseOut(double t);

class ShelfMotion {
public:
    // `mediaClock` gives animation time in seconds; `targetSize` the view's size while expanded.
    ShelfMotion(const Clock* mediaClock, std::function<QSizeF()> targetSize);

    // Called whenever the springs or the shape change (after every step and finish).
    std::function<void()> onShapeChanged;

    bool isExpanded() const { return m_expanded; }
    // Stores the new expanded state and the completion; a completion still pending from an
    // earlier call is dropped without being called.
    void setExpanded(bool expanded, std::function<void()> completion);

    // Starts (or retargets) the motion towards the current target. Without animation, or when
    // the view cannot be seen, the surface takes its final shape at once.
    void start(bool animated, bool canAnimate, bool reduceMotion);
    // One frame of the running motion.
    void step();
    // Ends the motion at its target and runs the pending completion once.
    void finish();

    bool isSpringing() const { return m_springing; }
    bool isDissolving() const { return m_dissolve.has_value(); }
    bool needsFrames() const { return m_springing || m_dissolve.has_value(); }
    // The expanded state the running dissolve aims at.
    std::optional<bool> dissolveTarget() const;

    const ShelfSpring& width() const { return m_width; }
    const ShelfSpring& height() const { return m_height; }
    // The target of the springs: the view's target size while expanded, 78 x 0 otherwise.
    QSizeF springTarget() const;
    // Opacity of the whole view: below 1 only while a dissolve runs.
    double viewOpacity() const;
    // Length of the running dissolve in seconds (0 when none).
    double dissolveDuration() const { return m_dissolve ? m_dissolve->duration : 0; }

private:
    struct Dissolve {
        bool target;
        double from;
        double to;
        double start;
        double duration;
    };

    void startDissolve();
    void stepSprings();
    void stopFrames();
    void shapeChanged();
    double now() const;
    double dissolveOpacityAt(double time) const;

    const Clock* m_clock;
    std::function<QSizeF()> m_targetSize;
    ShelfSpring m_width{shelfmotion::kCollapsedWidth, 0};
    ShelfSpring m_height{shelfmotion::kCollapsedHeight, 0};
    bool m_expanded = false;
    bool m_springing = false;
    std::optional<double> m_previousFrameTime;
    std::optional<Dissolve> m_dissolve;
    std::function<void()> m_motionFinished;
};

} // namespace brevold
