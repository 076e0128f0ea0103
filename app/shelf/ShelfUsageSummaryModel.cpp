/*
 * Decides what the AI usage page says and where its parts go, as functions that keep no state
 * between calls. A provider's usage passes through rowContent, which yields either a status text
 * or up to two limits; statusLabel words the former and metricTexts each of the latter. For the
 * geometry, summaryFrames stacks rows of rowHeight under the heading, and rowFrames divides one
 * such row into its parts.
 */
#include "app/shelf/ShelfUsageSummaryModel.h"

#include "core/text/Localization.h"
#include "app/shelf/ShelfSizeRule.h"

#include <algorithm>
#include <cmath>

namespace brevold::ShelfUsageSummaryModel {

double rowHeight(NotchShelfDensity density) {
    return density == NotchShelfDensity::compact ? 38 : 45;
}

// The shelf's size rule gives the AI usage page the same content height.
double contentHeight(NotchShelfDensity density, int providerCount) {
    return ShelfSizeRule::usageContentHeight(density, providerCount);
}

QMarginsF inlineInsets(NotchShelfDensity density) {
    if (density == NotchShelfDensity::compact)
        return QMarginsF(17, 49, 17, 12);
    return QMarginsF(21, 52, 21, 16);
}

QSizeF preferredSize(NotchShelfDensity density, int providerCount) {
    const QMarginsF insets = inlineInsets(density);
    // Two comfortable providers come to 52 + 115 + 16 = 183 high.
    return QSizeF(density == NotchShelfDensity::compact ? 350 : 380,
                  insets.top() + contentHeight(density, providerCount) + insets.bottom());
}

Header header(bool anyProviderShown, bool anyConnected) {
    if (anyProviderShown) {
        return {localized(QStringLiteral("남은 한도")), localized(QStringLiteral("상세 보기")),
                localized(QStringLiteral("AI 사용량 상세 보기"))};
    }
    const QString caption = anyConnected ? localized(QStringLiteral("표시할 서비스를 선택하세요."))
                                         : localized(QStringLiteral("AI 사용량 설정에서 서비스를 연결하세요."));
    return {caption, localized(QStringLiteral("설정")), localized(QStringLiteral("AI 사용량 설정…"))};
}

RowContent rowContent(const NotchShelfProviderUsage& usage) {
    RowContent content;
    if (usage.kind() == NotchShelfProviderUsage::status) {
        content.status = localized(usage.text());
        return content;
    }
    const QList<NotchShelfLimit>& limits = usage.limits();
    if (limits.isEmpty()) {
        content.status = localized(QStringLiteral("사용량 데이터 없음"));
        return content;
    }
    // Reached only when there are figures, so a row with a status text never carries the stale
    // mark.
    content.isStale = usage.isStale();
    content.showsFreshness = usage.isStale();
    // One grouped limit is enough to reduce the whole row to a single figure; ungrouped limits
    // still compete for it.
    const bool grouped = std::any_of(limits.begin(), limits.end(), [](const NotchShelfLimit& l) { return l.group.has_value(); });
    if (grouped) {
        content.showsCombinedPeriod = true;
        const NotchShelfLimit* smallest = &limits.first();
        for (const NotchShelfLimit& limit : limits) {
            // Strictly less, so the earliest limit wins a tie: of 40, 25, 25 the second is taken.
            // The values are compared before metricTexts clamps them.
            if (limit.remaining < smallest->remaining)
                smallest = &limit;
        }
        content.first = *smallest;
        return content;
    }
    // The first match fills each slot. The weekly test is by prefix, so "주간 · 전체 모델" counts as
    // well as plain "주간".
    for (const NotchShelfLimit& limit : limits) {
        if (!content.first && limit.period == QStringLiteral("5시간"))
            content.first = limit;
        if (!content.second && limit.period.startsWith(QStringLiteral("주간")))
            content.second = limit;
    }
    // Position decides only when neither period was found. With just a weekly limit, first stays
    // empty and the weekly figure keeps the second slot.
    if (!content.first && !content.second) {
        content.first = limits[0];
        if (limits.size() > 1)
            content.second = limits[1];
    }
    return content;
}

MetricTexts metricTexts(const QString& provider, const NotchShelfLimit& limit, bool isStale) {
    MetricTexts texts;
    texts.remaining = std::clamp<qint64>(limit.remaining, 0, 100);

    const QString weeklyPrefix = QStringLiteral("주간 · ");
    QString title;
    // A weekly period is looked up in pieces, and a rest other than "전체 모델" is kept as it came.
    // Plain "주간" lacks the separator and is looked up whole below.
    if (limit.period.startsWith(weeklyPrefix)) {
        const QString rest = limit.period.mid(weeklyPrefix.size());
        const QString shownRest = rest == QStringLiteral("전체 모델") ? localized(rest) : rest;
        title = localized(QStringLiteral("주간")) + QStringLiteral(" · ") + shownRest;
    } else {
        title = localized(limit.period);
    }
    texts.period = limit.group ? title + QStringLiteral(" · ") + localized(*limit.group) : title;

    texts.amount = QString::number(texts.remaining) + u'%';
    texts.amountSuffix = localized(QStringLiteral(" 남음"));

    const QString subject = provider + u' ' + texts.period;
    QString label = limit.group ? localizedFormat(QStringLiteral("%@ 가장 적게 남은 한도"), {subject})
                                : localizedFormat(QStringLiteral("%@ 남은 한도"), {subject});
    // Wrapped before the tooltip is built, so both texts carry the stale wording; the percentage
    // is added to the tooltip alone.
    if (isStale)
        label = localizedFormat(QStringLiteral("이전 기록 · %@"), {label});
    texts.accessibilityLabel = label;
    texts.tooltip = label + u' ' + QString::number(texts.remaining) + u'%';
    return texts;
}

QString statusLabel(const QString& provider, const QString& localizedStatus) {
    return localizedFormat(QStringLiteral("%@ 상세 보기 · %@"), {provider, localizedStatus});
}

QString providerTitle(ShelfProvider provider) {
    return provider.rawValue();
}

SummaryFrames summaryFrames(double width, NotchShelfDensity density, int providerCount) {
    const bool shown = providerCount > 0;
    const double d = shown ? 100 : 80;
    // With no provider the content is 38 high, and 6.5 + 1 leaves 7.5 above and below the 23-high
    // button.
    const double o = shown ? 0 : 6.5;
    auto sized = [](double x, double y, double w, double h) { return QRectF(x, y, std::max(w, 0.0), std::max(h, 0.0)); };
    SummaryFrames frames;
    // Ends at width - d - 9, which keeps 9 free before the button.
    frames.caption = sized(7, o + 5, width - d - 16, 17);
    frames.details = sized(width - d, o + 1, d, 23);
    // Rows start at 25, and contentHeight must agree with that: two comfortable rows end at 25 + 2
    // × 45 = 115.
    const double e = rowHeight(density);
    for (int i = 0; i < providerCount; ++i)
        frames.rows.append(sized(4, 25 + i * e, width - 8, e));
    return frames;
}

RowFrames rowFrames(double w, double h, bool showsFreshness, bool showsCombinedPeriod) {
    auto sized = [](double x, double y, double width, double height) {
        return QRectF(x, y, std::max(width, 0.0), std::max(height, 0.0));
    };
    // The figures span 111 to w - 3, with 14 between them. For w = 330, a is 216 and m is
    // floor(202 × 0.38) = 76, so metric1 covers 111 to 187 and metric2 201 to 327.
    const double a = w - 114;
    const double m = std::floor((a - 14) * 0.38);
    RowFrames frames;
    frames.icon = sized(3, (h - 19) / 2, 19, 19);
    // The name is centred alone, or moved up 6 to make room for the freshness line, whose frame is
    // computed either way.
    frames.name = sized(30, (h - 18) / 2 - (showsFreshness ? 6 : 0), 85, 18);
    frames.freshness = sized(30, (h - 18) / 2 + 11, 85, 13);
    frames.statusAction = sized(112, (h - 26) / 2, w - 112, 26);
    frames.metric1 = sized(111, (h - 34) / 2, showsCombinedPeriod ? a : m, 34);
    // When metric1 takes the full width this frame lies inside it, so the two cannot be shown
    // together.
    frames.metric2 = sized(125 + m, (h - 34) / 2, a - m - 14, 34);
    frames.divider = sized(3, h - 1, w - 6, 1);
    return frames;
}

} // namespace brevold::ShelfUsageSummaryModel
