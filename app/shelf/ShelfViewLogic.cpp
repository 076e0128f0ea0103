#include "app/shelf/ShelfViewLogic.h"

#include "app/core/text/Localization.h"
#include "app/shelf/ShelfSizeRule.h"
#include "app/shelf/ShelfSurface.h"

#include <algorithm>
#include <cmath>

namespace brevold {

std::optional<NotchShelfPage> shelfNeighbourPage(const QList<NotchShelfPage>& visible, NotchShelfPage current, int step) {
    const qsizetype index = visible.indexOf(current);
    if (index < 0) return std::nullopt;
    const qsizetype next = index + step;
    if (next < 0 || next >= visible.size()) return std::nullopt;
    return visible.at(next);
}

ShelfScrollTracker::Result ShelfScrollTracker::handle(const Event& event) {
    if (event.momentum || std::abs(event.deltaX) <= std::abs(event.deltaY)) return {};
    if (event.phase == Phase::began || event.phase == Phase::none) {
        m_scrollDelta = 0;
        m_switched = false;
    }
    if (m_switched) return {Outcome::swallowed, std::nullopt};
    m_scrollDelta += event.deltaX;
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
    f.settings = frame(W - S - 28, T, 28, 31);
    f.pin = frame(W - S - 59, T, 28, 31);
    f.navigation = frame(S, T, W - 2 * S - 64, 31);
    const double N = f.navigation.width();
    for (int i = 0; i < visibleTabs; ++i) {
        const double each = (N - 6) / visibleTabs;
        f.tabs << frame(3 + i * each, 3, each, 25);
    }
    f.page = frame(S, T + 39, W - 2 * S, pageHeight - (T + 39));
    f.usagePage = frame(S, T + 39, W - 2 * S, ShelfSizeRule::usageContentHeight(density, shownProviders));
    f.feedback = frame(S + 7, pageHeight - 3, W - 2 * (S + 7), kShelfFeedbackHeight - 5);

    const double F = f.page.width();
    const double R = compact ? 43 : 48;
    const double B = compact ? 49 : 56;
    const double Q = compact ? 26 : 28;
    const double G = compact ? 6 : 8;
    f.openTray = frame(0, 0, F, R);
    f.trayIconPlate = frame(4, (R - 23) / 2, 23, 23);
    f.trayIcon = frame(3, 3, 17, 17);
    f.trayTitle = frame(31, (R - 34) / 2, F - 60, 19);
    f.trayCount = frame(31, (R - 34) / 2 + 19, F - 60, 15);
    f.chooseFiles = frame(0, B, (F - G) / 2, Q);
    f.pasteFiles = frame(G + (F - G) / 2, B, (F - G) / 2, Q);
    return f;
}

} // namespace brevold
