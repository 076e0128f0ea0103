/*
 * Decides, without touching a widget, where a drag hits the drop view, what the view says, which
 * URLs it takes and whether its guide shows. The layout comes from the view size and the notch
 * width, and the occlusions are then cut out of it. Setters report whether something changed, so
 * the caller knows when to redraw or animate. The guide animation is a function of the time passed
 * in: start() fixes both ends and the duration, and stateAt() computes any moment between them.
 */
#include "app/notch/NotchFileDropModel.h"

#include "core/text/Localization.h"

#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace brevold {

// The capsule fills the bottom 90 points and the notch band begins 8 above it, at y 98. A 300 by
// 130 view with guide width 54 gets a band at x 123, 32 high; its hit rectangle is 9 wider on each
// side, from x 114 to 186. In a view 98 high or less the band has no height and contains no point.
void NotchFileDropModel::layout(QSizeF viewSize) {
    m_size = viewSize;
    const double w = viewSize.width();
    const double h = viewSize.height();
    m_surfaceFrame = QRectF(0, 0, w, kSurfaceHeight);
    m_capsuleHitPath = QPainterPath();
    m_capsuleHitPath.setFillRule(Qt::WindingFill);
    m_capsuleHitPath.addRoundedRect(m_surfaceFrame, kSurfaceHeight / 2, kSurfaceHeight / 2);
    const double bottom = m_surfaceFrame.y() + m_surfaceFrame.height() + 8;
    const double bandHeight = std::max(h - bottom, 0.0);
    const QRectF band(w / 2 - m_topGuideWidth / 2, bottom, m_topGuideWidth, bandHeight);
    m_cameraHitRect = band.adjusted(-9, 0, 9, 0);
}

QPainterPath NotchFileDropModel::hitBackingPath() const {
    QPainterPath path = m_capsuleHitPath;
    for (const QRectF& r : m_occlusions) {
        QPainterPath cut;
        cut.addRect(r);
        path = path.subtracted(cut);
    }
    return path;
}

QPainterPath NotchFileDropModel::cameraHitBackingPath() const {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // Takes back the 9 points layout() added on each side, so the fill marks the band itself while
    // hits reach a little past it.
    path.addRect(m_cameraHitRect.adjusted(9, 0, -9, 0));
    for (const QRectF& r : m_occlusions) {
        QPainterPath cut;
        cut.addRect(r);
        path = path.subtracted(cut);
    }
    return path;
}

bool NotchFileDropModel::setTopGuideWidth(double width) {
    if (width == m_topGuideWidth)
        return false;
    m_topGuideWidth = width;
    // Before the first layout there is no size to work with; the stored width is picked up when
    // layout() runs.
    if (!m_size.isEmpty())
        layout(m_size);
    return true;
}

bool NotchFileDropModel::setShowsStore(bool showsStore) {
    if (showsStore == m_showsStore)
        return false;
    m_showsStore = showsStore;
    return true;
}

bool NotchFileDropModel::setHighlighted(bool highlighted) {
    if (highlighted == m_highlighted)
        return false;
    m_highlighted = highlighted;
    return true;
}

// Highlighting changes only the title. The subtitle names the other target and how Alt switches to
// it.
NotchFileDropModel::Texts NotchFileDropModel::texts() const {
    if (m_showsStore)
        return {localized(m_highlighted ? QStringLiteral("놓아서 보관함에 담기") : QStringLiteral("보관함에 담기")),
                localized(QStringLiteral("Alt 없이 KDE Connect")), QStringLiteral("tray.and.arrow.down.fill"),
                QStringLiteral("tray")};
    return {m_highlighted ? localized(QStringLiteral("놓아서 KDE Connect 열기")) : QStringLiteral("KDE Connect"),
            localized(QStringLiteral("Alt 보관함에 담기")), QStringLiteral("antenna.radiowaves.left.and.right"),
            QStringLiteral("arrow.up.right.circle")};
}

bool NotchFileDropModel::summarize(const QString& boardName, int changeCount, int fileItems) {
    // The same board state is skipped only once it gave a positive count, because a zero may just
    // mean the items are not known yet. For change count 7, 0 items followed by 3 updates the
    // count to 3; a further call for 7 is ignored.
    if (m_summarizedBoard && m_summarizedBoard->first == boardName && m_summarizedBoard->second == changeCount &&
        m_fileCount > 0)
        return false;
    m_summarizedBoard = std::make_pair(boardName, changeCount);
    return setFileCount(std::max(fileItems, 0));
}

bool NotchFileDropModel::setFileCount(int count) {
    if (count == m_fileCount)
        return false;
    m_fileCount = count;
    return true;
}

QString NotchFileDropModel::fileSymbol() const {
    return m_fileCount < 2 ? QStringLiteral("doc.fill") : QStringLiteral("doc.on.doc.fill");
}

bool NotchFileDropModel::occlusionCoversCapsule() const {
    for (const QRectF& r : m_occlusions) {
        QPainterPath p;
        p.addRect(r);
        if (m_capsuleHitPath.intersects(p))
            return true;
    }
    return false;
}

bool NotchFileDropModel::updateOcclusions(const std::vector<QRectF>& viewRects, bool* guideMustHide) {
    if (guideMustHide)
        *guideMustHide = false;
    const QRectF bounds(QPointF(0, 0), m_size);
    std::vector<QRectF> kept;
    for (const QRectF& r : viewRects)
        if (r.intersects(bounds))
            kept.push_back(r);
    // With an unchanged list `guideMustHide` stays false even if the capsule is still covered; the
    // hide was reported when the list changed.
    if (kept == m_occlusions)
        return false;
    m_occlusions = std::move(kept);
    if (occlusionCoversCapsule()) {
        // Nothing turns the guide back on when the occlusion goes away; that takes a new
        // requestGuide().
        m_guideVisible = false;
        if (guideMustHide)
            *guideMustHide = true;
    }
    return true;
}

bool NotchFileDropModel::isInsideHitArea(QPointF p) const {
    if (!m_capsuleHitPath.contains(p) && !m_cameraHitRect.contains(p))
        return false;
    for (const QRectF& r : m_occlusions)
        if (r.contains(p))
            return false;
    return true;
}

std::optional<QList<QUrl>> NotchFileDropModel::acceptedDropUrls(
    const QList<QUrl>& urls, const std::function<bool(const QString&)>& isDirectory) {
    if (urls.isEmpty())
        return std::nullopt;
    for (const QUrl& url : urls) {
        if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        const QString path = url.path();
        if (path.isEmpty() || path.endsWith(QLatin1Char('/')) || (isDirectory && isDirectory(path)))
            return std::nullopt;
    }
    return urls;
}

DroppedFileInspector DroppedFileInspector::system() {
    DroppedFileInspector fileInspector;
    fileInspector.check = [](const QList<QUrl>& urls) {
        // isDir() follows links, so a link to a folder is refused too. It may block, so callers
        // should start `check` through `run`.
        return NotchFileDropModel::acceptedDropUrls(urls, [](const QString& path) { return QFileInfo(path).isDir(); });
    };
    fileInspector.run = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
    return fileInspector;
}

bool NotchFileDropModel::requestGuide(bool visible, bool animated) {
    const bool result = visible && !occlusionCoversCapsule();
    // An unanimated request always goes through, so the caller can force the state even when it is
    // already the wanted one.
    if (animated && result == m_guideVisible)
        return false;
    m_guideVisible = result;
    return true;
}

// Guide animation.

double NotchGuideAnimation::springProgress(double t) {
    if (t <= 0)
        return 0;
    // At 0.1 s omega * t is about 2.41, which gives a progress of about 0.69. The curve starts at
    // rest and approaches 1 without overshooting.
    const double omega = std::sqrt(kStiffness);
    return 1 - (1 + omega * t) * std::exp(-omega * t);
}

double NotchGuideAnimation::springSettlingDuration() {
    // The time after which the remaining displacement stays under 0.1 %.
    const double omega = std::sqrt(kStiffness);
    // Steps by a millisecond, as the equation has no simple closed solution; for stiffness 580 it
    // ends at about 0.384 s.
    double t = 0;
    while ((1 + omega * t) * std::exp(-omega * t) > 0.001)
        t += 0.001;
    return t;
}

void NotchGuideAnimation::start(bool visible, bool animated, bool reduceMotion, double now) {
    // Read before m_begin and the target are overwritten, so a guide reversed midway carries on
    // from where it is instead of jumping.
    const NotchGuideState current = m_started ? stateAt(now) : NotchGuideState{1, 0};
    m_from = current;
    if (visible)
        m_to = {0, 1};
    else if (reduceMotion)
        m_to = {0, 0};
    else
        m_to = {1, 0};
    m_begin = now;
    m_started = true;
    m_opacityKeyframes = false;
    m_fadeOnly = false;
    if (!animated) {
        m_duration = 0;
        return;
    }
    if (reduceMotion) {
        m_fadeOnly = true;
        // The shape takes its final size at once and only the opacity moves. The time scales with
        // the distance: a full fade takes 0.12 s, one from 0.5 to 0 takes 0.06 s.
        m_from.sliver = m_to.sliver;
        m_duration = std::abs(m_from.opacity - m_to.opacity) * 0.12;
    } else {
        m_duration = springSettlingDuration();
        m_opacityKeyframes = !visible;
        if (visible)
            m_from.opacity = m_to.opacity; // showing does not animate the opacity
    }
}

NotchGuideState NotchGuideAnimation::stateAt(double now) const {
    if (!m_started)
        return {1, 0};
    const double t = now - m_begin;
    // Also keeps the divisions below from a zero duration, and lands exactly on the target, which
    // the spring alone would miss by up to 0.1 %.
    if (m_duration <= 0 || t >= m_duration)
        return m_to;
    if (m_fadeOnly) {
        const double u = std::clamp(t / m_duration, 0.0, 1.0);
        // Fast at first, then slowing: halfway through the time, 75 % of the fade is done.
        const double eased = 1 - (1 - u) * (1 - u);
        return {m_to.sliver, m_from.opacity + (m_to.opacity - m_from.opacity) * eased};
    }
    const double p = springProgress(t);
    NotchGuideState s;
    s.sliver = m_from.sliver + (m_to.sliver - m_from.sliver) * p;
    if (m_opacityKeyframes) {
        const double u = t / m_duration;
        // After 80 % of the time the opacity falls linearly, reaching half at 90 %. By then the
        // spring is within about 1 % of the sliver, so the shrinking is seen before the fade.
        s.opacity = u <= 0.8 ? m_from.opacity : m_from.opacity * (1 - (u - 0.8) / 0.2);
    } else {
        s.opacity = m_to.opacity;
    }
    return s;
}

// False exactly when stateAt() has settled on a fixed state, so a frame loop can stop on it after
// drawing that last state.
bool NotchGuideAnimation::isRunning(double now) const {
    return m_started && m_duration > 0 && now - m_begin < m_duration;
}

} // namespace brevold
