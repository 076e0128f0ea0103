#pragma once

// The AI usage page's decisions apart from any widget: heading texts, which quota figures a row
// shows, each figure's texts, and the frames of the summary, its rows and figures (y downwards).

#include "app/core/NotchShelfState.h"

#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace brevold {

namespace ShelfUsageSummaryModel {

// Row height: 45 comfortable, 38 compact.
double rowHeight(NotchShelfDensity density);
// 38 with no provider, else providers x row height + 25.
double contentHeight(NotchShelfDensity density, int providerCount);
// Insets of the inline presentation (top, left, bottom, right as a QMarginsF of left, top,
// right, bottom): comfortable (52, 21, 16, 21), compact (49, 17, 12, 17).
QMarginsF inlineInsets(NotchShelfDensity density);
// 380 or 350 wide; insets plus content height high.
QSizeF preferredSize(NotchShelfDensity density, int providerCount);

// The caption and the details button's texts (looked up).
struct Header {
    QString caption;
    QString detailsTitle;
    QString detailsLabel; // accessibility label and tooltip
};
Header header(bool anyProviderShown, bool anyConnected);

// What one provider row shows.
struct RowContent {
    std::optional<QString> status;          // localised status text; no figures then
    bool showsCombinedPeriod = false;
    std::optional<NotchShelfLimit> first;   // metric 1
    std::optional<NotchShelfLimit> second;  // metric 2
    bool showsFreshness = false;            // "이전 기록" under the name
    bool isStale = false;
};
RowContent rowContent(const NotchShelfProviderUsage& usage);

// The texts of one figure for provider title `provider`.
struct MetricTexts {
    QString period;
    qint64 remaining = 0;         // clamped to 0...100
    QString amount;               // "<remaining>%"
    QString amountSuffix;         // " 남음", looked up
    QString accessibilityLabel;
    QString tooltip;
};
MetricTexts metricTexts(const QString& provider, const NotchShelfLimit& limit, bool isStale);

// "%@ 상세 보기 · %@" with the provider and the localised status.
QString statusLabel(const QString& provider, const QString& localizedStatus);

// The provider's display name ("Codex", "Claude", "Antigravity"; never looked up).
QString providerTitle(ShelfProvider provider);

// Frames of the summary for width `width`.
struct SummaryFrames {
    QRectF caption;
    QRectF details;
    QList<QRectF> rows; // one per shown provider, in order
};
SummaryFrames summaryFrames(double width, NotchShelfDensity density, int providerCount);

struct RowFrames {
    QRectF icon;
    QRectF name;
    QRectF freshness;
    QRectF statusAction;
    QRectF metric1;
    QRectF metric2;
    QRectF divider;
};
RowFrames rowFrames(double width, double height, bool showsFreshness, bool showsCombinedPeriod);

} // namespace ShelfUsageSummaryModel

} // namespace brevold
