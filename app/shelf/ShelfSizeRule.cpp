/*
 * Works out how large the shelf must be for a state and a page. The height is the density's top
 * and bottom insets around the page's content height, which is a fixed value, a row count or the
 * page's own layout rule; the width depends on page, density and column count. targetSize adds the
 * feedback line to that.
 */
#include "app/shelf/ShelfSizeRule.h"

#include "app/core/widgets/DashboardMetrics.h"
#include "app/shelf/NotchShelfToolsLayout.h"
#include "app/shelf/ShelfSurface.h"

#include <algorithm>

namespace brevold {

const ShelfDensityMetrics& shelfDensityMetrics(NotchShelfDensity density) {
    static const ShelfDensityMetrics comfortable{380, 52, 16, 21, 13, 84, 45};
    static const ShelfDensityMetrics compact{350, 49, 12, 17, 10, 75, 38};
    return density == NotchShelfDensity::compact ? compact : comfortable;
}

double ShelfSizeRule::usageContentHeight(NotchShelfDensity density, int count) {
    if (count <= 0) return 38;
    // Two comfortable rows give 2 x 45 + 25 = 115, two compact ones 2 x 38 + 25 = 101.
    return count * shelfDensityMetrics(density).usageRowHeight + 25;
}

double ShelfSizeRule::dashboardContentHeight(const NotchShelfState& state) {
    return dashboardmetrics::preferredHeight(static_cast<int>(state.visibleWidgets().size()),
                                             state.homeColumns.rawValue(),
                                             state.density == NotchShelfDensity::compact);
}

// The Tools page's own rule, so that the shelf and the page never disagree.
double ShelfSizeRule::toolsContentHeight(const NotchShelfState& state) {
    return NotchShelfToolsLayout::preferredHeight(state);
}

double ShelfSizeRule::toolsMaximumHeight() { return NotchShelfToolsLayout::maximumHeight(); }

// Expects a page already resolved by effectivePage, as size passes it. Only three columns on Home
// or four on Tools widen the shelf; other cases take the base width.
double ShelfSizeRule::contentWidth(const NotchShelfState& state, NotchShelfPage page) {
    const bool compact = state.density == NotchShelfDensity::compact;
    switch (page) {
    case NotchShelfPage::dashboard:
        if (state.homeColumns == NotchShelfHomeColumns::three) return compact ? 440 : 480;
        break;
    case NotchShelfPage::tools:
        if (state.toolColumns == NotchShelfToolColumns::four) return compact ? 410 : 440;
        break;
    case NotchShelfPage::tray:
    case NotchShelfPage::codex:
        break;
    }
    return shelfDensityMetrics(state.density).baseWidth;
}

QSizeF ShelfSizeRule::size(const NotchShelfState& state, NotchShelfPage requested) {
    const NotchShelfPage page = state.effectivePage(requested);
    const ShelfDensityMetrics& metrics = shelfDensityMetrics(state.density);
    double content = 0;
    switch (page) {
    case NotchShelfPage::dashboard: content = dashboardContentHeight(state); break;
    case NotchShelfPage::tray: content = metrics.filesHeight; break;
    case NotchShelfPage::codex:
        content = usageContentHeight(state.density, static_cast<int>(state.shownProviders().size()));
        break;
    case NotchShelfPage::tools: content = toolsContentHeight(state); break;
    }
    // A comfortable Files page is 52 + 84 + 16 = 152 tall and 380 wide.
    return QSizeF(contentWidth(state, page), metrics.topInset + content + metrics.bottomInset);
}

QSizeF ShelfSizeRule::targetSize(const NotchShelfState& state, NotchShelfPage page, bool hasMessage) {
    QSizeF result = size(state, page);
    // The page is resolved again because the request may differ from the page shown. Tools gets no
    // extra height, as its footer carries the message.
    if (hasMessage && state.effectivePage(page) != NotchShelfPage::tools) result.rheight() += kShelfFeedbackHeight;
    return result;
}

QSizeF ShelfSizeRule::maximumSize() {
    // Computed once, on the first call. A width above 480 in contentWidth needs the literal below
    // raised too.
    static const QSizeF maximum = [] {
        const ShelfDensityMetrics& comfortable = shelfDensityMetrics(NotchShelfDensity::comfortable);
        const double insets = comfortable.topInset + comfortable.bottomInset; // 68 whatever the density
        const double tallest = std::max({324.0, toolsMaximumHeight() + insets,
                                         dashboardmetrics::kMaximumHeights.comfortable + insets});
        return QSizeF(480, tallest + kShelfFeedbackHeight);
    }();
    return maximum;
}

} // namespace brevold
