/*
 * Runs shelf actions through performShelfAction against a host that writes down each request as a
 * line of text instead of opening anything. One test walks the action kinds and holds them against
 * the list of unwired ones, so a kind that is neither listed nor handled is noticed. Another
 * compares the exact requests for chosen actions, and the last reads back what the actions stored.
 * A host owns its preference store, so a test that needs a preference must write it there before
 * it performs the action.
 */
#include "app/core/NotchShelfPreferences.h"
#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "app/main/ShelfActionDispatcher.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace brevold;

namespace {

using Kind = NotchShelfAction::Kind;

// The tests compare the whole list of calls, so an extra call, a missing one or a different order
// fails. The two getters are not recorded, as reading a preference is no request to the host.
class RecordingHost : public ShelfActionHost {
public:
    Defaults store{QString()};
    ShelfPhotoLibrary library{std::nullopt};
    QStringList calls;

    Defaults& defaults() override { return store; }
    const ShelfPhotoLibrary& photoLibrary() override { return library; }
    void refreshShelf() override { calls << QStringLiteral("refresh"); }
    void refreshOnShelfOpen() override { calls << QStringLiteral("refreshOnShelfOpen"); }
    void chooseWidgetPhoto(const std::optional<ShelfPhotoWidget>& photo, bool fromSettings) override {
        // No photo is written as "new", and the flag as 0 or 1, so a chooser opened from the shelf
        // for a new photo reads "chooseWidgetPhoto new 0".
        calls << QStringLiteral("chooseWidgetPhoto %1 %2").arg(photo ? photo->name() : QStringLiteral("new")).arg(fromSettings);
    }
    void chooseFiles() override { calls << QStringLiteral("chooseFiles"); }
    void storeClipboardFiles() override { calls << QStringLiteral("storeClipboardFiles"); }
    void openApplication(const QString& id, const QString& name, const std::optional<QUrl>& page) override {
        // The three texts go in with a single arg call, which replaces the markers in one pass.
        // Chained calls would take a percent escape in the page's address for another marker. A
        // missing page is written as "-".
        calls << QStringLiteral("app %1 %2 %3").arg(id, name, page ? page->toString() : QStringLiteral("-"));
    }
    void openWebPage(const QUrl& page, const QString& name) override {
        calls << QStringLiteral("page %1 %2").arg(page.toString(), name);
    }
    void copyColorCode(const QString& code) override { calls << QStringLiteral("copy %1").arg(code); }
    void openAskAI() override { calls << QStringLiteral("openAskAI"); }
    void openTranslator() override { calls << QStringLiteral("openTranslator"); }
    // The names keep the order given. An empty list leaves "usageDetails " with its trailing
    // space, and the table below expects exactly that.
    void openUsageDetails(const QList<ShelfProvider>& providers) override {
        QStringList names;
        for (const ShelfProvider provider : providers)
            names << provider.rawValue();
        calls << QStringLiteral("usageDetails %1").arg(names.join(QLatin1Char(',')));
    }
    // The small tools share this entry and are told apart by the number of their kind, so expected
    // texts must be built with the same cast.
    void openSmallTool(Kind kind) override { calls << QStringLiteral("smallTool %1").arg(static_cast<int>(kind)); }
    void reportUnwired(const QString& what) override { calls << QStringLiteral("unwired %1").arg(what); }
    void showSettings() override { calls << QStringLiteral("settings"); }
    void showUsageSettings(ShelfProvider provider) override {
        calls << QStringLiteral("usageSettings %1").arg(provider.rawValue());
    }
    void openWeatherPanel() override { calls << QStringLiteral("weather"); }
    void openTray() override { calls << QStringLiteral("tray"); }
    void openPackingList() override { calls << QStringLiteral("packingList"); }
    // Reports the panel as opened; the tests here do not cover a host that answers false.
    bool openMapPanel() override {
        calls << QStringLiteral("map");
        return true;
    }
    void openAgendaPanel(AgendaKind kind) override {
        calls << QStringLiteral("agenda %1").arg(kind == AgendaKind::calendar ? "calendar" : "reminders");
    }
};

// Gives each kind an action that can be performed. Kinds that carry a value are built by their
// factory with a small valid one, the rest from the kind alone. A new kind that carries a value
// needs its own case here, or the walk over the kinds would perform it without one.
NotchShelfAction sample(Kind kind) {
    switch (kind) {
    case Kind::setMusicPlayer: return NotchShelfAction::makeSetMusicPlayer(ShelfMusicPlayer::spotify);
    case Kind::openUsageDetails: return NotchShelfAction::makeOpenUsageDetails({ShelfProvider::claude});
    case Kind::chooseWidgetPhoto: return NotchShelfAction::makeChooseWidgetPhoto(std::nullopt);
    case Kind::setWidgets: return NotchShelfAction::makeSetWidgets({NotchShelfWidget::date});
    case Kind::setTools: return NotchShelfAction::makeSetTools({NotchShelfTool::mirror});
    default: return NotchShelfAction(kind);
    }
}

const std::set<Kind>& listedUnwired() {
    // Each entry of the included list expands to one enumerator and a comma, which makes the list
    // the body of this initializer. The macro is defined just before and removed just after, so it
    // cannot leak into later code. The set is built on the first call.
    static const std::set<Kind> listed{
#define BREVOLD_UNWIRED_ACTION(kind) Kind::kind,
#include "app/main/UnwiredActions.def"
#undef BREVOLD_UNWIRED_ACTION
    };
    return listed;
}

} // namespace

TEST(ShelfActionDispatcher, ListedActionsOnlyLogAndEveryOtherActionIsHandled) {
    test::freshStandardDefaults();
    // Goes by number from 0 to openAskAI, which relies on the kinds being numbered without gaps
    // and on openAskAI being the last. A kind added behind it would not be visited until this
    // bound is moved.
    for (int i = 0; i <= static_cast<int>(Kind::openAskAI); ++i) {
        const auto kind = static_cast<Kind>(i);
        // A new host for each kind, so neither calls nor stored values carry over to the next.
        RecordingHost host;
        // Without a stored colour, copying the last one does nothing, and that kind would wrongly
        // count as unhandled below.
        host.store.setValue(NotchShelfPreferences::lastSampledColorKey, QStringLiteral("#12AB9F"));
        performShelfAction(sample(kind), host);
        if (listedUnwired().contains(kind)) {
            // An assertion and not an expectation, because the next line reads the first call and
            // the list must not be empty there.
            ASSERT_EQ(host.calls.size(), 1) << i;
            EXPECT_TRUE(host.calls.front().startsWith(QStringLiteral("unwired "))) << i;
        } else {
            for (const QString& call : host.calls)
                EXPECT_FALSE(call.startsWith(QStringLiteral("unwired"))) << i;
            // The one kind allowed to reach no host method without being listed. It still must not
            // be reported as unwired.
            if (kind != Kind::openUsageSummary) {
                EXPECT_FALSE(host.calls.isEmpty()) << "case " << i << " is neither listed nor handled";
            }
        }
    }
}

TEST(ShelfActionDispatcher, WiredCases) {
    test::freshStandardDefaults();
    // The addresses come from the player type itself, so the table tests which address is passed
    // on, not how it is spelled.
    const QString web = ShelfMusicPlayer(ShelfMusicPlayer::youTubeMusic).webURL();
    const QString spotifyWeb = ShelfMusicPlayer(ShelfMusicPlayer::spotify).webURL();
    struct Case {
        const char* name;
        // Runs on the host's store before the action. It is empty where no preference is needed.
        std::function<void(Defaults&)> prepare;
        NotchShelfAction action;
        QStringList calls;
    };
    // The calls are the complete expectation, in order. Setting the widgets, for example, must
    // redraw the shelf first and then refresh as on opening. For openMusic the stored player
    // decides: youTubeMusic goes straight to its page, while spotify asks for the app and hands
    // over the web player's address with it. An empty list means the host must not be asked for
    // anything, as when no colour has been sampled.
    const std::vector<Case> cases{
        {"music player stored, shelf redrawn", {}, NotchShelfAction::makeSetMusicPlayer(ShelfMusicPlayer::spotify),
         {QStringLiteral("refresh")}},
        {"tools stored once", {}, NotchShelfAction::makeSetTools({NotchShelfTool::mirror, NotchShelfTool::mirror}),
         {QStringLiteral("refresh")}},
        {"widgets saved, refreshed, refresh-on-open", {}, NotchShelfAction::makeSetWidgets({NotchShelfWidget::date}),
         {QStringLiteral("refresh"), QStringLiteral("refreshOnShelfOpen")}},
        {"photo chooser from the shelf", {}, NotchShelfAction::makeChooseWidgetPhoto(std::nullopt),
         {QStringLiteral("chooseWidgetPhoto new 0")}},
        {"clock app", {}, NotchShelfAction(Kind::openClock), {QStringLiteral("app com.apple.clock 시계 -")}},
        {"shortcuts app", {}, NotchShelfAction(Kind::openShortcuts), {QStringLiteral("app com.apple.shortcuts 단축어 -")}},
        {"YouTube Music opens its web player directly",
         [](Defaults& d) { d.setValue(NotchShelfPreferences::musicPlayerKey, QStringLiteral("youTubeMusic")); },
         NotchShelfAction(Kind::openMusic), {QStringLiteral("page %1 YouTube Music").arg(web)}},
        {"Spotify: the app, else its web player",
         [](Defaults& d) { d.setValue(NotchShelfPreferences::musicPlayerKey, QStringLiteral("spotify")); },
         NotchShelfAction(Kind::openMusic), {QStringLiteral("app com.spotify.client Spotify %1").arg(spotifyWeb)}},
        {"last colour copied", [](Defaults& d) { d.setValue(NotchShelfPreferences::lastSampledColorKey, QStringLiteral("#FF0000")); },
         NotchShelfAction(Kind::copyLastColor), {QStringLiteral("copy #FF0000")}},
        {"no last colour: nothing", {}, NotchShelfAction(Kind::copyLastColor), {}},
        {"usage summary is the controller's", {}, NotchShelfAction(Kind::openUsageSummary), {}},
        {"calendar panel", {}, NotchShelfAction(Kind::openCalendar), {QStringLiteral("agenda calendar")}},
        {"reminders panel", {}, NotchShelfAction(Kind::openReminders), {QStringLiteral("agenda reminders")}},
        {"usage details for the given providers", {},
         NotchShelfAction::makeOpenUsageDetails({ShelfProvider::codex, ShelfProvider::antigravity}),
         {QStringLiteral("usageDetails Codex,Antigravity")}},
        {"usage details without providers", {}, NotchShelfAction::makeOpenUsageDetails({}), {QStringLiteral("usageDetails ")}},
        {"weather panel", {}, NotchShelfAction(Kind::openWeather), {QStringLiteral("weather")}},
        {"settings window", {}, NotchShelfAction(Kind::openSettings), {QStringLiteral("settings")}},
        {"Codex usage settings", {}, NotchShelfAction(Kind::openCodex), {QStringLiteral("usageSettings Codex")}},
        {"Claude usage settings", {}, NotchShelfAction(Kind::openClaude), {QStringLiteral("usageSettings Claude")}},
        {"Antigravity usage settings", {}, NotchShelfAction(Kind::openAntigravity),
         {QStringLiteral("usageSettings Antigravity")}},
        {"map panel", {}, NotchShelfAction(Kind::openShelfMap), {QStringLiteral("map")}},
        {"quick note", {}, NotchShelfAction(Kind::openQuickNote),
         {QStringLiteral("smallTool %1").arg(static_cast<int>(Kind::openQuickNote))}},
        {"teleprompter", {}, NotchShelfAction(Kind::openPrompter),
         {QStringLiteral("smallTool %1").arg(static_cast<int>(Kind::openPrompter))}},
        {"checklist", {}, NotchShelfAction(Kind::openChecklist),
         {QStringLiteral("smallTool %1").arg(static_cast<int>(Kind::openChecklist))}},
        {"unit converter", {}, NotchShelfAction(Kind::convertUnits),
         {QStringLiteral("smallTool %1").arg(static_cast<int>(Kind::convertUnits))}},
        {"colour sampler", {}, NotchShelfAction(Kind::sampleColor),
         {QStringLiteral("smallTool %1").arg(static_cast<int>(Kind::sampleColor))}},
        {"screen capture", {}, NotchShelfAction(Kind::openSystemCapture),
         {QStringLiteral("smallTool %1").arg(static_cast<int>(Kind::openSystemCapture))}},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        // Calling an empty std::function would throw, and most cases leave it empty.
        if (c.prepare)
            c.prepare(host.store);
        performShelfAction(c.action, host);
        EXPECT_EQ(host.calls, c.calls) << c.name;
    }
}

TEST(ShelfActionDispatcher, StoresTheListsAndTheChoice) {
    test::freshStandardDefaults();
    // One host serves all three actions, which write to different keys and so do not disturb each
    // other.
    RecordingHost host;
    performShelfAction(NotchShelfAction::makeSetTools({NotchShelfTool::mirror, NotchShelfTool::clock, NotchShelfTool::mirror}), host);
    // A repeated tool keeps its first place: mirror, clock, mirror is stored as "mirror,clock".
    EXPECT_EQ(host.store.stringValue(NotchShelfPreferences::toolsKey), QStringLiteral("mirror,clock"));
    performShelfAction(NotchShelfAction::makeSetMusicPlayer(ShelfMusicPlayer::spotify), host);
    EXPECT_EQ(host.store.stringValue(NotchShelfPreferences::musicPlayerKey), QStringLiteral("spotify"));
    performShelfAction(NotchShelfAction::makeSetWidgets({NotchShelfWidget::tray, NotchShelfWidget::date}), host);
    // The order given is the order stored; the list is not sorted.
    EXPECT_EQ(host.store.stringValue(NotchShelfPreferences::dashboardWidgetsKey), QStringLiteral("tray,date"));
}
