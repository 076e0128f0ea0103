/*
 * Assembles the shelf's snapshot from the preferences, the share session and the usage stores.
 * ShelfStateSources::current() gathers the surroundings (time, locale, calendar), and
 * makeShelfState() fills a new state from them, leaving the widget content to the end. The sources
 * hold the preferences and the session by reference, so both must outlive them.
 */
#include "app/main/ShelfStateBuilder.h"

#include "app/core/NotchShelfPreferences.h"
#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "app/main/DashboardWidgetContent.h"
#include "core/text/BVLanguage.h"
#include "app/usage/model/UsageShelfState.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"

namespace brevold {

namespace {

// Names under which the choices are stored: changing one makes the saved choice unreadable.
const QString usageTabKey = QStringLiteral("showAIUsageTab");
const QString packingListKey = QStringLiteral("shelfPackingListEnabled");
const QString mapKey = QStringLiteral("shelfMapEnabled");
const QString askAIKey = QStringLiteral("shelfAskAIEnabled");

// A switch that was never stored reads as off.
bool flag(const Defaults& defaults, const QString& key) { return defaults.boolValue(key).value_or(false); }

} // namespace

ShelfStateSources ShelfStateSources::current(const Defaults& defaults, const std::optional<ShareSession>& session) {
    // The values follow the declaration order of the struct's fields, so a field added in the
    // middle must be added here at the same place. The last field, `weather`, is not given and
    // stays null.
    return ShelfStateSources{defaults,
                             session,
                             std::nullopt,
                             QDateTime::currentDateTimeUtc(),
                             BVLanguage::current().formattingLocale(),
                             WidgetContentBuilder::Calendar::autoupdatingCurrent(),
                             WidgetContentBuilder::systemHourCycle(),
                             nullptr,
                             UsageStores{}};
}

QList<NotchShelfWidget> storedWidgets(const Defaults& defaults) {
    return NotchShelfPreferences::decodeWidgets(defaults.stringValue(NotchShelfPreferences::dashboardWidgetsKey));
}

NotchShelfState makeShelfState(const ShelfStateSources& sources) {
    const Defaults& defaults = sources.defaults;
    NotchShelfState state;
    state.musicPlayer = NotchShelfPreferences::musicPlayer(defaults);
    // Kept optional, unlike the switches read through flag(): a choice never made stays distinct
    // from a stored false.
    state.usageTabOverride = defaults.boolValue(usageTabKey);
    state.trayCount = sources.session ? static_cast<qint64>(sources.session->files.size()) : 0;
    state.canStoreClipboardFiles = sources.session.has_value();
    // The reason is copied only without a session, so the state never shows an issue beside a
    // usable tray.
    if (!sources.session)
        state.trayIssue = sources.trayIssue;
    state.theme = NotchShelfPreferences::theme(defaults);
    state.lastSampledColor = defaults.stringValue(NotchShelfPreferences::lastSampledColorKey);
    // When fromRawValue() gives nothing for the stored text, the accent falls back to the system
    // one, and the density below to comfortable.
    state.accent = NotchShelfAccent::fromRawValue(defaults.stringValue(NotchShelfPreferences::accentKey).value_or(QString()))
                       .value_or(NotchShelfAccent::system);
    state.density =
        NotchShelfDensity::fromRawValue(defaults.stringValue(NotchShelfPreferences::densityKey).value_or(QString()))
            .value_or(NotchShelfDensity::comfortable);
    state.homeColumns = NotchShelfPreferences::homeColumns(defaults);
    state.toolColumns = NotchShelfPreferences::toolColumns(defaults);
    state.showsToolFinder = NotchShelfPreferences::showsToolFinder(defaults);
    state.tools = NotchShelfPreferences::tools(defaults);
    state.widgets = storedWidgets(defaults);
    state.showsPackingList = flag(defaults, packingListKey);
    state.showsMap = flag(defaults, mapKey);
    state.showsAskAI = flag(defaults, askAIKey);
    state.showsPhotoWidgets = ShelfPhotoWidgetsPreference::isEnabled(defaults);
    // Usage needs all three stores: with two of them set, none is applied. The time comes from
    // `sources.now`, not from a new clock reading, so the whole snapshot describes one moment.
    if (sources.usage.codex && sources.usage.claude && sources.usage.antigravity)
        applyUsageState(state, *sources.usage.codex, *sources.usage.claude, *sources.usage.antigravity, defaults,
                        referenceSecondsFromMSecsSinceEpoch(sources.now.toMSecsSinceEpoch()));
    // Last, because it receives the state itself and must find the widgets and usage fields
    // already filled.
    state.widgetContent = makeWidgetContent(state, sources);
    return state;
}

} // namespace brevold
