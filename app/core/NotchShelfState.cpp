/*
 * Derives what the shelf displays from the fields of one NotchShelfState: its pages, tools,
 * widgets, usage providers and the text of the AI usage widget. Tools and widgets take similar
 * steps: the flags decide what is available, then the saved list, stripped of repeats, is filtered
 * by that and keeps its order. showsUsageTab() steers both the pages and the choice of providers.
 * usage() brings the three provider records into one form, which the widget text reads.
 */
#include "app/core/NotchShelfState.h"

#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"

#include <QSet>

#include <unicode/numfmt.h>

#include <memory>

namespace brevold {

namespace {

// The percentage of `percent` (42 -> "42%") with no fraction digits in the given locale.
QString percentText(qint64 percent, const QString& localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createPercentInstance(icu::Locale(localeIdentifier.toUtf8().constData()), status));
    if (U_FAILURE(status) || !format)
        return QString::number(percent) + QLatin1Char('%');
    // ICU's percent style multiplies by 100 itself, so the value goes in as a fraction: 42 is
    // passed as 0.42.
    format->setMaximumFractionDigits(0);
    icu::UnicodeString text;
    format->format(static_cast<double>(percent) / 100.0, text);
    // Both string types hold UTF-16, so the buffer is copied without conversion. The length is
    // passed because getBuffer() does not promise a terminating zero, and the copy outlives the
    // local `text`.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

bool NotchShelfState::showsUsageTab() const {
    // Tests whether an override is present, not its value: a stored false hides the tab even when
    // all three flags are on.
    if (usageTabOverride)
        return *usageTabOverride;
    return showsCodexUsage || showsClaude || showsAntigravity;
}

QList<NotchShelfPage> NotchShelfState::pages() const {
    if (showsUsageTab())
        return {NotchShelfPage::dashboard, NotchShelfPage::tray, NotchShelfPage::codex, NotchShelfPage::tools};
    return {NotchShelfPage::dashboard, NotchShelfPage::tray, NotchShelfPage::tools};
}

NotchShelfPage NotchShelfState::effectivePage(NotchShelfPage page) const {
    // Dashboard is a valid fallback because pages() contains it with and without the usage tab.
    if (page == NotchShelfPage::codex && !showsUsageTab())
        return NotchShelfPage::dashboard;
    return page;
}

// Walks allCases(), so the result has the declared order, not the user's. Four tools depend on a
// condition; `copyLastColor` is the one that needs data, a sampled color, instead of a switch.
QList<NotchShelfTool> NotchShelfState::availableTools() const {
    QList<NotchShelfTool> result;
    for (NotchShelfTool tool : NotchShelfTool::allCases()) {
        if (tool == NotchShelfTool::copyLastColor && !lastSampledColor)
            continue;
        if (tool == NotchShelfTool::packingList && !showsPackingList)
            continue;
        if (tool == NotchShelfTool::map && !showsMap)
            continue;
        if (tool == NotchShelfTool::askAI && !showsAskAI)
            continue;
        result.push_back(tool);
    }
    return result;
}

QList<NotchShelfTool> NotchShelfState::visibleTools() const {
    const QList<NotchShelfTool> available = availableTools();
    QList<NotchShelfTool> result;
    // The saved order wins and availability only filters. A pinned `map` is left out while
    // `showsMap` is false but stays in `tools`, so it returns to its old place when the flag comes
    // back. Repeats must go first, since reorderVisible() relies on lists without them.
    for (NotchShelfTool tool : NotchShelfPreferences::uniqueTools(tools))
        if (available.contains(tool))
            result.push_back(tool);
    return result;
}

QList<NotchShelfWidget> NotchShelfState::availableWidgets() const {
    QList<NotchShelfWidget> result;
    for (const NotchShelfWidget& widget : NotchShelfWidget::allCases())
        if (widget.kind() != NotchShelfWidget::packingList || showsPackingList)
            result.push_back(widget);
    return result;
}

bool NotchShelfState::allowsWidget(const NotchShelfWidget& widget, const QList<NotchShelfWidget>& available) const {
    // Photo and world clock widgets are accepted by kind, so they need not equal an entry of
    // `available`. A photo widget with its flag off is not refused here; it falls through to the
    // list test like the other kinds.
    if (widget.kind() == NotchShelfWidget::photo && showsPhotoWidgets)
        return true;
    if (widget.kind() == NotchShelfWidget::worldClock)
        return true;
    return available.contains(widget);
}

QList<NotchShelfWidget> NotchShelfState::visibleWidgets() const {
    const QList<NotchShelfWidget> available = availableWidgets();
    QList<NotchShelfWidget> result;
    for (const NotchShelfWidget& widget : NotchShelfPreferences::uniqueWidgets(widgets))
        if (allowsWidget(widget, available))
            result.push_back(widget);
    return result;
}

// Follows the three flags in a fixed order and ignores `usageTabOverride`. With the override true
// and all flags false, the tab is shown but this list is empty.
QList<ShelfProvider> NotchShelfState::shownProviders() const {
    QList<ShelfProvider> result;
    if (showsCodexUsage)
        result.push_back(ShelfProvider::codex);
    if (showsClaude)
        result.push_back(ShelfProvider::claude);
    if (showsAntigravity)
        result.push_back(ShelfProvider::antigravity);
    return result;
}

QList<ShelfProvider> NotchShelfState::usageProviders() const {
    if (showsUsageTab())
        return shownProviders();
    QList<ShelfProvider> result;
    // Without the tab, the connected providers take over. Looping over allCases() gives them the
    // declared order and lists a provider once even if `connectedProviders` repeats it.
    for (ShelfProvider provider : ShelfProvider::allCases())
        if (connectedProviders.contains(provider))
            result.push_back(provider);
    return result;
}

NotchShelfProviderUsage NotchShelfState::usage(ShelfProvider provider) const {
    switch (provider) {
    case ShelfProvider::codex:
        return codexProviderUsage();
    case ShelfProvider::claude:
        return claude;
    case ShelfProvider::antigravity:
        return antigravity;
    }
    return codexProviderUsage();
}

NotchShelfProviderUsage NotchShelfState::codexProviderUsage() const {
    switch (codex.kind()) {
    case NotchCodexUsage::ready: {
        QList<NotchShelfLimit> limits;
        // The five-hour limit goes in before the weekly one, and aiUsageWidgetContent() shows the
        // first entry, so this order decides which number the widget displays. The periods are
        // stored as untranslated keys; the widget looks them up later.
        if (codex.fiveHourRemaining())
            limits.push_back({QStringLiteral("5시간"), *codex.fiveHourRemaining(), std::nullopt});
        if (codex.weeklyRemaining())
            limits.push_back({QStringLiteral("주간"), *codex.weeklyRemaining(), std::nullopt});
        // A ready record with neither value becomes a status text, so a ready result from this
        // method has at least one limit.
        if (limits.isEmpty())
            return NotchShelfProviderUsage::makeStatus(QStringLiteral("사용량 조회 불가"));
        return NotchShelfProviderUsage::makeReady(limits, codex.isStale());
    }
    case NotchCodexUsage::disconnected:
        return NotchShelfProviderUsage::makeStatus(QStringLiteral("연결 필요"));
    case NotchCodexUsage::loading:
        return NotchShelfProviderUsage::makeStatus(QStringLiteral("사용량 확인 중…"));
    case NotchCodexUsage::unavailable:
        // `codexIssue` is used in this state alone; in the others it has no effect.
        return NotchShelfProviderUsage::makeStatus(codexIssue.value_or(QStringLiteral("사용량 조회 불가")));
    }
    return NotchShelfProviderUsage::makeStatus(QStringLiteral("사용량 조회 불가"));
}

NotchShelfWidgetContent NotchShelfState::aiUsageWidgetContent() const {
    if (connectedProviders.isEmpty())
        return {localized(QStringLiteral("서비스 연결")), std::nullopt, std::nullopt, std::nullopt, std::nullopt};

    // The first connected provider with fresh numbers supplies the whole content, in the order of
    // `connectedProviders`. Stale or missing numbers pass the turn to the next provider.
    for (ShelfProvider provider : connectedProviders) {
        const NotchShelfProviderUsage providerUsage = usage(provider);
        bool fresh = false;
        // Codex is judged by its own record. One present value is enough, because
        // codexProviderUsage() then builds a non-empty list; the other branch checks the list
        // directly. Either way first() below has an element to return.
        if (provider == ShelfProvider::codex)
            fresh = codex.kind() == NotchCodexUsage::ready && !codex.isStale() &&
                    (codex.fiveHourRemaining() || codex.weeklyRemaining());
        else
            fresh = providerUsage.kind() == NotchShelfProviderUsage::ready && !providerUsage.isStale() &&
                    !providerUsage.limits().isEmpty();
        if (!fresh)
            continue;
        // With 42 left of five hours and 80 of the week, the headline uses 42 and the second text
        // joins the provider's raw value and the five-hour period with " · ". A group, if the
        // limit has one, stands between them.
        const NotchShelfLimit limit = providerUsage.limits().first();
        const QString percent = percentText(limit.remaining, BVLanguage::current().formattingLocale());
        QStringList parts{provider.rawValue()};
        if (limit.group)
            parts.push_back(localized(*limit.group));
        parts.push_back(localized(limit.period));
        return {localizedFormat(QStringLiteral("%@ 남음"), {percent}), parts.join(QStringLiteral(" · ")), std::nullopt,
                std::nullopt, std::nullopt};
    }

    // Providers are connected but none has fresh numbers, so the widget names them all instead of
    // showing an outdated percentage.
    QStringList names;
    for (ShelfProvider provider : connectedProviders)
        names.push_back(provider.rawValue());
    return {localized(QStringLiteral("남은 한도 보기")), names.join(QStringLiteral(" · ")), std::nullopt, std::nullopt,
            std::nullopt};
}

} // namespace brevold
