/*
 * Drives the surface's size and the view's opacity from elapsed clock time. A caller stores a
 * state with setExpanded, calls start, then calls step for each frame while needsFrames holds;
 * each change of shape is announced through onShapeChanged. Springs and a dissolve never run
 * together, and both end in finish, which sets the exact target size and runs the pending
 * completion. The free functions hold the arithmetic and keep no state.
 */
#include "app/shelf/ShelfMotion.h"

#include "platform/clock/Clock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brevold {

using namespace shelfmotion;

// Uses the exact solution, not an approximation, so two steps of dt/2 land where one step of dt
// does, and uneven frames do not change the path.
void stepShelfSpring(ShelfSpring& spring, double target, double dt, double rate) {
    const double x = spring.value - target;
    const double k = spring.velocity + rate * x;
    const double e = std::exp(-rate * dt);
    spring.value = target + e * (x + dt * k);
    spring.velocity = e * (spring.velocity - rate * k * dt);
}

// Both tests are needed: a spring crossing its target at speed is close but not at rest.
bool shelfSpringSettled(const ShelfSpring& spring, double target) {
    return std::abs(spring.value - target) < kSettleDistance && std::abs(spring.velocity) < kSettleSpeed;
}

double shelfContentOpacity(double width, double height, const QSizeF& target) {
    if (target.width() <= 0 || target.height() <= 0) return 0;
    const double a = (width / target.width() - 0.87) / 0.12;
    const double b = (height / target.height() - 0.83) / 0.15;
    // The dimension that lags decides. At 93 % of the width a is 0.5; with the height further
    // along, p is 0.5 and so is the opacity.
    const double p = std::clamp(std::min(a, b), 0.0, 1.0);
    return p * p * (3 - 2 * p);
}

QRectF shelfSurfaceRect(const QRectF& bounds, double width, double height) {
    const double w = std::max(0.0, width);
    const double h = std::max(0.0, height);
    // With y up the top edge is y + height: a 200 x 100 surface in bounds of 400 x 300 at the
    // origin gets x 100, y 200.
    return QRectF(bounds.center().x() - w / 2, bounds.y() + bounds.height() - h, w, h);
}

double shelfEaseOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    // Bézier with P0 = (0,0), P1 = (0,0), P2 = (0.58,1), P3 = (1,1): solve x(s) = t, return y(s).
    auto bx = [](double s) { return 3 * (1 - s) * s * s * 0.58 + s * s * s; };
    auto by = [](double s) { return 3 * (1 - s) * s * s + s * s * s; };
    double lo = 0, hi = 1;
    // x(s) rises steadily over [0, 1], so halving the interval 40 times closes in on the one s
    // that gives t.
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (bx(mid) < t ? lo : hi) = mid;
    }
    return by((lo + hi) / 2);
}

ShelfMotion::ShelfMotion(const Clock* mediaClock, std::function<QSizeF()> targetSize)
    : m_clock(mediaClock), m_targetSize(std::move(targetSize)) {}

double ShelfMotion::now() const { return m_clock ? m_clock->now() : 0; }

QSizeF ShelfMotion::springTarget() const {
    return m_expanded ? m_targetSize() : QSizeF(kCollapsedWidth, kCollapsedHeight);
}

std::optional<bool> ShelfMotion::dissolveTarget() const {
    if (!m_dissolve) return std::nullopt;
    return m_dissolve->target;
}

void ShelfMotion::setExpanded(bool expanded, std::function<void()> completion) {
    m_expanded = expanded;
    m_motionFinished = std::move(completion);
}

void ShelfMotion::start(bool animated, bool canAnimate, bool reduceMotion) {
    if (!animated || !canAnimate) {
        finish();
        return;
    }
    // A dissolve already under way is continued or reversed as a dissolve, even if reduceMotion is
    // now false.
    if (reduceMotion || m_dissolve) {
        startDissolve();
        return;
    }
    const QSizeF target = springTarget();
    if (shelfSpringSettled(m_width, target.width()) && shelfSpringSettled(m_height, target.height())) {
        // Already at rest on the target: finishing here still runs the completion.
        finish();
        return;
    }
    if (m_springing) return; // the running frames steer towards the new target with their speed
    m_springing = true;
    m_previousFrameTime = now();
}

void ShelfMotion::step() {
    if (m_dissolve) {
        // Frames of a dissolve change no state until its time is up; viewOpacity works out the
        // fade from the clock.
        if (now() >= m_dissolve->start + m_dissolve->duration) finish();
        return;
    }
    if (m_springing) stepSprings();
}

void ShelfMotion::stepSprings() {
    // Asked for anew at each frame, so a target that changes mid-motion is followed.
    const QSizeF target = springTarget();
    const double time = now();
    double dt = m_previousFrameTime ? time - *m_previousFrameTime : 0;
    // After a stall of 0.5 s the springs advance by 1/30 s only, so the surface does not jump.
    dt = std::clamp(dt, 0.0, kLongestStep);
    m_previousFrameTime = time;
    stepShelfSpring(m_width, target.width(), dt);
    stepShelfSpring(m_height, target.height(), dt);
    if (shelfSpringSettled(m_width, target.width()) && shelfSpringSettled(m_height, target.height())) {
        finish();
        return;
    }
    shapeChanged();
}

void ShelfMotion::stopFrames() {
    m_springing = false;
    m_previousFrameTime.reset();
}

double ShelfMotion::dissolveOpacityAt(double time) const {
    if (!m_dissolve) return 1;
    const double progress = m_dissolve->duration > 0 ? (time - m_dissolve->start) / m_dissolve->duration : 1;
    return m_dissolve->from + (m_dissolve->to - m_dissolve->from) * shelfEaseOut(progress);
}

double ShelfMotion::viewOpacity() const { return m_dissolve ? dissolveOpacityAt(now()) : 1; }

void ShelfMotion::startDissolve() {
    const QSizeF target = m_targetSize();
    // Same direction again: the fade keeps its start and opacity, and only the size is refreshed.
    if (m_dissolve && m_dissolve->target == m_expanded) {
        m_width = {target.width(), 0};
        m_height = {target.height(), 0};
        shapeChanged();
        return;
    }
    double current = 0;
    if (m_dissolve) {
        current = dissolveOpacityAt(now());
    } else if (target.height() > 0) {
        // Without a running dissolve the height reached stands in for opacity: closing at 150 of
        // 300 fades from 0.5 to 0 in 0.06 s.
        current = std::clamp(m_height.value / target.height(), 0.0, 1.0);
    } else {
        current = m_height.value > 0 ? 1 : 0;
    }
    stopFrames();
    m_dissolve.reset();
    const double goal = m_expanded ? 1 : 0;
    const double distance = std::abs(goal - current);
    if (distance <= kDissolveThreshold) {
        finish();
        return;
    }
    // The surface keeps its open shape also while it fades out.
    m_width = {target.width(), 0};
    m_height = {target.height(), 0};
    m_dissolve = Dissolve{m_expanded, current, goal, now(), distance * kDissolveSecondsPerUnit};
    shapeChanged();
}

void ShelfMotion::finish() {
    stopFrames();
    // Cleared before the shape is announced, so a listener reads full opacity together with the
    // final size.
    m_dissolve.reset();
    const QSizeF target = springTarget();
    m_width = {target.width(), 0};
    m_height = {target.height(), 0};
    shapeChanged();
    // Taken out of the member before the call, so the completion runs once and may itself store a
    // new one through setExpanded.
    if (auto completion = std::exchange(m_motionFinished, nullptr)) completion();
}

void ShelfMotion::shapeChanged() {
    if (onShapeChanged) onShapeChanged();
}

} // namespace brevold
