/*
 * Works out page steps, swipe recognition, tray texts and the shelf's geometry; only
 * ShelfScrollTracker keeps state between calls. Its handleWheel turns a Qt wheel event into an
 * Event for handle, which adds up horizontal travel and reports a step of 1 or -1, the kind of
 * step shelfNeighbourPage resolves to a page. The tracker needs events in time order, vertical
 * ones included, because gestures without phases are told apart by the quiet between them. The
 * frames derive from the target size and the density's metrics.
 */
#include "app/shelf/ShelfViewLogic.h"

#include "core/text/Localization.h"
#include "app/shelf/ShelfSizeRule.h"
#include "app/shelf/ShelfSurface.h"

#include <algorithm>
#include <cmath>

namespace brevold {

std::optional<NotchShelfPage> shelfNeighbourPage(const QList<NotchShelfPage>& visible, NotchShelfPage current, int step) {
    const qsizetype index = visible.indexOf(current);
    if (index < 0) return std::nullopt;
    // The index is signed, so a step back from the first page gives -1 and is caught below.
    const qsizetype next = index + step;
    if (next < 0 || next >= visible.size()) return std::nullopt;
    return visible.at(next);
}

ShelfScrollTracker::Result ShelfScrollTracker::handleWheel(Qt::ScrollPhase phase, QPoint pixelDelta, QPoint angleDelta,
                                                           quint64 timestampMs, int wheelScrollLines) {
    Event event;
    event.timestampMs = timestampMs;
    switch (phase) {
    case Qt::NoScrollPhase: event.phase = Phase::none; break;
    case Qt::ScrollBegin: event.phase = Phase::began; break;
    case Qt::ScrollUpdate: event.phase = Phase::changed; break;
    case Qt::ScrollEnd: event.phase = Phase::ended; break;
    // The phase stays none here, so handle has to test momentum as well before it takes an event
    // for phase-less touchpad input.
    case Qt::ScrollMomentum: event.momentum = true; break;
    }
    // A touchpad's angle delta is a whole notch now and then by chance: inside its gesture that
    // event is still the touchpad's.
    const bool wholeNotches = angleDelta.x() % 120 == 0 && angleDelta.y() % 120 == 0;
    if (!pixelDelta.isNull()) {
        event.precise = true;
        event.deltaX = pixelDelta.x();
        event.deltaY = pixelDelta.y();
    } else if (!wholeNotches || (event.phase == Phase::none && insidePhaselessGesture(timestampMs))) {
        event.precise = true;
        event.deltaX = angleDelta.x() / 8.0;
        event.deltaY = angleDelta.y() / 8.0;
    } else {
        // One notch at 3 lines gives 3, which passes the wheel threshold of 2 in handle.
        event.deltaX = angleDelta.x() / 120.0 * wheelScrollLines;
        event.deltaY = angleDelta.y() / 120.0 * wheelScrollLines;
    }
    return handle(event);
}

bool ShelfScrollTracker::insidePhaselessGesture(quint64 timestampMs) const {
    // The order test comes first because the subtraction is unsigned and would wrap for an older
    // timestamp. A gap of exactly 150 ms still continues the gesture, 151 ms does not.
    return m_lastPhaselessPrecise && timestampMs >= *m_lastPhaselessPrecise &&
           timestampMs - *m_lastPhaselessPrecise <= kGestureQuietMs;
}

void ShelfScrollTracker::beginGesture() {
    m_scrollDelta = 0;
    m_switched = false;
}

ShelfScrollTracker::Result ShelfScrollTracker::handle(const Event& event) {
    if (event.phase == Phase::none && event.precise && !event.momentum) {
        // Every event of the touch counts for its timing, also the vertical ones.
        const bool continues = insidePhaselessGesture(event.timestampMs);
        // Stored after the check above; the other way round, each event would be compared with
        // itself and no gesture would ever end.
        m_lastPhaselessPrecise = event.timestampMs;
        if (!continues) beginGesture();
    } else {
        // Any other kind of event ends the phase-less run, so the next precise event without a
        // phase starts afresh.
        m_lastPhaselessPrecise.reset();
    }
    // Mainly vertical or evenly diagonal movement is left unhandled and adds nothing to the
    // horizontal sum.
    if (event.momentum || std::abs(event.deltaX) <= std::abs(event.deltaY)) return {};
    if (event.phase == Phase::began || (event.phase == Phase::none && !event.precise)) beginGesture();
    // After a page change the rest of the gesture is still swallowed, but yields no further step.
    if (m_switched) return {Outcome::swallowed, std::nullopt};
    m_scrollDelta += event.deltaX;
    // Points for a touchpad, lines for a wheel. Touchpad deltas of -10, -9 and -6 reach -25 on the
    // third event, which returns step 1.
    const double threshold = event.precise ? 24 : 2;
    if (std::abs(m_scrollDelta) >= threshold) {
        m_switched = true;
        return {Outcome::swallowed, m_scrollDelta < 0 ? 1 : -1};
    }
    return {Outcome::swallowed, std::nullopt};
}

QString shelfTrayCountText(std::int64_t count) {
    if (count < 1) return localized(QStringLiteral("비어 있음"));
    return shelfFileCountText(count);
}

// Zero gets a number here, whereas shelfTrayCountText words it as empty.
QString shelfTrayAccessibilityValue(std::int64_t count) {
    if (count == 1) return localized(QStringLiteral("보관 중인 파일 1개"));
    return localizedFormat(QStringLiteral("보관 중인 파일 %@개"), {shelfFormattedInteger(std::max<std::int64_t>(0, count))});
}

ShelfViewFrames shelfViewFrames(double boundsWidth, const QSizeF& target, double pageHeight,
                                NotchShelfDensity density, int visibleTabs, int shownProviders) {
    const bool compact = density == NotchShelfDensity::compact;
    const ShelfDensityMetrics& metrics = shelfDensityMetrics(density);
    const double W = target.width();
    const double H = target.height();
    const double S = metrics.sideInset;
    const double T = metrics.tabRowTop;
    auto frame = [](double x, double top, double w, double h) {
        return QRectF(x, top, std::max(0.0, w), std::max(0.0, h));
    };

    ShelfViewFrames f;
    f.content = frame(boundsWidth / 2 - W / 2, 0, W, H);
    // Laid out from the right: settings ends at W - S, pin 3 before it, and navigation 5 before
    // pin.
    f.settings = frame(W - S - 28, T, 28, 31);
    f.pin = frame(W - S - 59, T, 28, 31);
    f.navigation = frame(S, T, W - 2 * S - 64, 31);
    const double N = f.navigation.width();
    for (int i = 0; i < visibleTabs; ++i) {
        // Divided inside the loop, so zero tabs never divide by zero. With N = 306 and three tabs,
        // each is 100 wide, at 3, 103 and 203.
        const double each = (N - 6) / visibleTabs;
        f.tabs << frame(3 + i * each, 3, each, 25);
    }
    // The 39 is the 31-high tab row plus a gap of 8. The page's bottom edge falls on pageHeight,
    // while usagePage starts at the same point but takes its height from the provider count.
    f.page = frame(S, T + 39, W - 2 * S, pageHeight - (T + 39));
    f.usagePage = frame(S, T + 39, W - 2 * S, ShelfSizeRule::usageContentHeight(density, shownProviders));
    f.feedback = frame(S + 7, pageHeight - 3, W - 2 * (S + 7), kShelfFeedbackHeight - 5);

    const double F = f.page.width();
    const double R = compact ? 43 : 48;
    // B equals R + G in both densities (43 + 6, 48 + 8), so a change to one of them needs the
    // others adjusted.
    const double B = compact ? 49 : 56;
    const double Q = compact ? 26 : 28;
    const double G = compact ? 6 : 8;
    f.openTray = frame(0, 0, F, R);
    f.trayIconPlate = frame(4, (R - 23) / 2, 23, 23);
    f.trayIcon = frame(3, 3, 17, 17);
    // Title and count are centred as one block of 19 + 15 = 34; at R = 48 they start at 7 and 26.
    f.trayTitle = frame(31, (R - 34) / 2, F - 60, 19);
    f.trayCount = frame(31, (R - 34) / 2 + 19, F - 60, 15);
    // The two buttons share F equally around the gap: F = 300 and G = 8 give 146 each, the second
    // starting at 154.
    f.chooseFiles = frame(0, B, (F - G) / 2, Q);
    f.pasteFiles = frame(G + (F - G) / 2, B, (F - G) / 2, Q);
    f.trayIssue = frame(7, B - 2, F - 14, Q + 4);
    return f;
}

} // namespace brevold
