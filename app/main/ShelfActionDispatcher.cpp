/*
 * Turns one shelf action into calls on the host, which does the actual work. Actions that
 * UnwiredActions names are reported and go no further; the others pass through one switch. The
 * cases that change a preference write it first and ask for a redraw afterwards, because the
 * redraw reads the preferences again. Payloads such as the tools or the providers are dereferenced
 * without a test, so an action must carry the payload of its kind.
 */
#include "app/main/ShelfActionDispatcher.h"

#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"
#include "app/main/UnwiredActions.h"
#include "platform/defaults/Defaults.h"

namespace brevold {

namespace {

// A player with a bundle identifier opens as an application, with its web page as the fallback;
// one without goes straight to the page.
void openMusic(ShelfActionHost& host) {
    const ShelfMusicPlayer player = NotchShelfPreferences::musicPlayer(host.defaults());
    const QUrl page(player.webURL());
    if (const std::optional<QString> bundleIdentifier = player.bundleIdentifier())
        host.openApplication(*bundleIdentifier, player.title(), page);
    else
        host.openWebPage(page, player.title());
}

} // namespace

void performShelfAction(const NotchShelfAction& action, ShelfActionHost& host) {
    using Kind = NotchShelfAction::Kind;
    // Tested before the switch, so an action listed as unwired is only reported, even if the
    // switch has a case for its kind.
    if (const std::optional<QString> unwired = UnwiredActions::name(action.kind())) {
        host.reportUnwired(*unwired);
        return;
    }
    switch (action.kind()) {
    case Kind::setMusicPlayer:
        host.defaults().setValue(NotchShelfPreferences::musicPlayerKey, action.musicPlayer()->rawValue());
        host.refreshShelf();
        break;
    // The false is `fromSettings`: this request comes from the shelf.
    case Kind::chooseWidgetPhoto:
        host.chooseWidgetPhoto(*action.widgetPhoto(), false);
        break;
    // Unlike the music player and the tools, a new widget list also runs the refresh of a shelf
    // opening, once the redraw has been asked for.
    case Kind::setWidgets:
        NotchShelfPreferences::saveWidgets(*action.widgets(), host.defaults(), host.photoLibrary());
        host.refreshShelf();
        host.refreshOnShelfOpen();
        break;
    case Kind::setTools:
        host.defaults().setValue(NotchShelfPreferences::toolsKey, NotchShelfPreferences::encodeTools(*action.tools()));
        host.refreshShelf();
        break;
    case Kind::chooseFiles:
        host.chooseFiles();
        break;
    case Kind::storeClipboardFiles:
        host.storeClipboardFiles();
        break;
    // No fallback page is passed here or for the clock, unlike for a music player.
    case Kind::openShortcuts:
        host.openApplication(QStringLiteral("com.apple.shortcuts"), localized(QStringLiteral("단축어")));
        break;
    case Kind::openClock:
        host.openApplication(QStringLiteral("com.apple.clock"), localized(QStringLiteral("시계")));
        break;
    case Kind::openMusic:
        openMusic(host);
        break;
    // With no sampled colour stored, the action does nothing.
    case Kind::copyLastColor:
        if (const std::optional<QString> code = host.defaults().stringValue(NotchShelfPreferences::lastSampledColorKey))
            host.copyColorCode(*code);
        break;
    case Kind::openAskAI:
        host.openAskAI();
        break;
    case Kind::openTranslator:
        host.openTranslator();
        break;
    case Kind::openCalendar:
        host.openAgendaPanel(AgendaKind::calendar);
        break;
    case Kind::openReminders:
        host.openAgendaPanel(AgendaKind::reminders);
        break;
    case Kind::openUsageDetails:
        host.openUsageDetails(*action.providers());
        break;
    case Kind::openWeather:
        host.openWeatherPanel();
        break;
    case Kind::openShelfMap:
        host.openMapPanel();
        break;
    // These kinds share one host call, which receives the kind to tell the tools apart.
    case Kind::openQuickNote:
    case Kind::openPrompter:
    case Kind::openChecklist:
    case Kind::openMirror:
    case Kind::convertUnits:
    case Kind::openSystemCapture:
    case Kind::sampleColor:
        host.openSmallTool(action.kind());
        break;
    case Kind::openSettings:
        host.showSettings();
        break;
    // The three provider kinds open the same usage pane and differ only in the provider chosen
    // there.
    case Kind::openCodex:
        host.showUsageSettings(ShelfProvider::codex);
        break;
    case Kind::openClaude:
        host.showUsageSettings(ShelfProvider::claude);
        break;
    case Kind::openAntigravity:
        host.showUsageSettings(ShelfProvider::antigravity);
        break;
    case Kind::openTray:
        host.openTray();
        break;
    case Kind::openPackingList:
        host.openPackingList();
        break;
    case Kind::openUsageSummary:
        // The notch controller shows the usage summary itself and never forwards this case.
        break;
    default:
        // Only the cases of UnwiredActions.def reach here, and they returned above.
        break;
    }
}

} // namespace brevold
