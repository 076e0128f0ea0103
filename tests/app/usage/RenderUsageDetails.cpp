// Renders the usage details panel to PNGs for a look (not a product feature):
//   usage_details_render <out-folder>
// Shelf variant (overview and each provider) and settings variant, Korean and English, light
// and dark, over scripted readings.
#include "UsageFixtures.h"

#include "app/shelf/ShelfAppearance.h"
#include "app/usage/ShelfUsageDetailsView.h"

#include <QPainter>

#include <cstdio>

using namespace brevold;
using namespace brevold::usage_fixtures;

namespace {

// Draws the usage details panel once per scene and saves each picture as a PNG named after the
// scene. For every scene, render sets up scripted stores and a background service with the wanted
// status, lets the stores finish reading, then places the panel in a host widget and grabs that
// widget. Order matters: status and replies must be in place before the service is made and the
// stores are switched on, and the readings must have arrived before the panel is built. Nothing is
// shared between scenes except the output folder.
struct Scene {
    const char* name;
    bool settings;
    ShelfUsageProvider provider;
    BVLanguage language;
    bool dark;
    UsageControl::Status status;
    bool full = false;  // the full readings with the longest texts
    UsageOverviewPeriod period = UsageOverviewPeriod::automatic;
};

void render(const QString& folder, const Scene& scene) {
    WallClock real;
    ScriptedStores stores(real.now(), scene.language);
    // Readings are dated by the same clock the panel is given below, so the times it shows
    // relative to now fit the scripted data.
    const double now = stores.wall.now();
    // Stored before the service is created, because the service takes its initial status from this
    // key.
    stores.defaults->setValue(BundledUsageService::statusKey, QString::fromUtf8(UsageControl::rawValue(scene.status).data()));
    BundledUsageService::Environment serviceEnvironment;
    // Only the defaults and the availability answer are filled in; no switch run is started here,
    // so the bundle and container entries stay unset.
    serviceEnvironment.defaults = stores.defaults.get();
    serviceEnvironment.isAgentAvailable = [] { return true; };
    BundledUsageService background(serviceEnvironment);

    // Replies are registered under the name of each helper before any store is enabled, since
    // enabling starts the first read.
    if (scene.full) {
        stores.agent.reply("claude-tally", fullClaudeRecord(now));
        stores.agent.reply("agy-tally", fullAntigravityRecord(now));
        stores.agent.reply("codex-tally", codexLiveRecord(now, 0, 0));
    } else {
        stores.agent.reply("claude-tally", claudeRecord(now, {{"five-hour", "5시간", 0.62}, {"weekly", "주간", 0.35},
                                                               {"weekly-opus", "주간 · Opus", 0.8}}));
        stores.agent.reply("agy-tally", antigravityRecord(now, {{"Gemini 모델", {{"5시간", 0.25}, {"주간", 0.9}}},
                                                                {"Claude 및 GPT 모델", {{"5시간", 1.0}, {"주간", 0.55}}}}));
        stores.agent.reply("codex-tally", codexLiveRecord(now, 12.5, 40));
    }
    stores.claude->enable(true);
    stores.antigravity->enable(true);
    stores.codex->setLiveEnabled(true, true);
    // Waits until none of the three stores is refreshing; otherwise the picture could catch a
    // panel still loading.
    processUntil([&] {
        return !stores.claude->isRefreshing() && !stores.antigravity->isRefreshing() && !stores.codex->isRefreshing();
    });

    // Declared after the stores and the service, so it is destroyed before them, along with the
    // panel it owns, which refers to both.
    QWidget host;
    setShelfAppearance(&host, scene.dark ? ShelfAppearance::darkAqua : ShelfAppearance::aqua);
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    // The palette is set by hand so that the picture follows the scene's appearance and not the
    // desktop theme of the machine that renders it.
    palette.setColor(QPalette::Window, shelfColors(scene.dark ? ShelfAppearance::darkAqua : ShelfAppearance::aqua).windowBackground);
    palette.setColor(QPalette::WindowText, shelfColors(scene.dark ? ShelfAppearance::darkAqua : ShelfAppearance::aqua).label);
    palette.setColor(QPalette::ButtonText, shelfColors(scene.dark ? ShelfAppearance::darkAqua : ShelfAppearance::aqua).label);
    palette.setColor(QPalette::Button, scene.dark ? QColor(0x3a, 0x3a, 0x3c) : QColor(0xf2, 0xf2, 0xf4));
    palette.setColor(QPalette::Base, scene.dark ? QColor(0x2a, 0x2a, 0x2c) : Qt::white);
    palette.setColor(QPalette::Text, shelfColors(scene.dark ? ShelfAppearance::darkAqua : ShelfAppearance::aqua).label);
    host.setPalette(palette);

    ShelfUsageDetailsView::Options options;
    options.background = &background;
    options.wall = &stores.wall;
    options.initialProvider = scene.provider;
    // Plain locals take the place of the stored visibility settings, each reached through a getter
    // and a setter below. One starts as false so that the settings pictures show a switch in both
    // positions.
    bool tab = true, codex = true, claude = true, antigravity = false;
    if (scene.settings) {
        // The settings variant also lists the entry for all providers; the shelf variant filters
        // to the three providers, and its overview scenes ask for all through initialProvider.
        options.providerFilter = ShelfUsageProviderSet{ShelfUsageProvider::all, ShelfUsageProvider::codex,
                                                       ShelfUsageProvider::claude, ShelfUsageProvider::antigravity};
        options.visibility = UsageDetailsVisibility{{[&] { return tab; }, [&](bool v) { tab = v; }},
                                                    {[&] { return codex; }, [&](bool v) { codex = v; }},
                                                    {[&] { return claude; }, [&](bool v) { claude = v; }},
                                                    {[&] { return antigravity; }, [&](bool v) { antigravity = v; }}};
        options.hasLegacyHelpers = [] { return false; };
    } else {
        options.providerFilter = ShelfUsageProviderSet{ShelfUsageProvider::codex, ShelfUsageProvider::claude,
                                                       ShelfUsageProvider::antigravity};
        options.openSettings = [](ShelfUsageProvider) {};
    }
    // The host is the parent and deletes the panel, so there is no delete here.
    auto* view = new ShelfUsageDetailsView(*stores.codex, *stores.claude, *stores.antigravity, options, &host);
    view->setComparisonPeriod(scene.period);
    // Placed as its window places it, whatever size it asks for: the shelf's panel keeps 42
    // above for its title and 12 at the sides and below.
    const QSize size = scene.settings ? QSize(600, 620) : QSize(448, scene.provider == ShelfUsageProvider::all ? 366 : 480);
    host.resize(size);
    // The shelf panel loses 24 in width (12 on each side) and 54 in height (42 above, 12 below):
    // the overview's 448 x 366 leaves 424 x 312, and a single provider's 448 x 480 leaves 424 x
    // 426.
    view->setGeometry(scene.settings ? QRect(QPoint(0, 0), size) : QRect(12, 42, size.width() - 24, size.height() - 54));
    host.show();
    processPending();
    // Rebuilds at once rather than waiting for a scheduled update. Events are processed before it,
    // so that showing and resizing have taken effect, and again after it, so that the new contents
    // are laid out before the grab.
    view->rebuildNow();
    processPending();
    const QString path = folder + QLatin1Char('/') + QString::fromUtf8(scene.name) + QStringLiteral(".png");
    // The output folder must already exist, as saving does not create it.
    host.grab().save(path);
    std::printf("%s\n", path.toUtf8().constData());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: usage_details_render <out-folder>\n");
        return 2;
    }
    // Must come before the first render, since Qt allows no widget without an application object.
    application();
    // Arguments arrive in the encoding of the locale, so a folder name outside ASCII has to be
    // converted from that.
    const QString folder = QString::fromLocal8Bit(argv[1]);
    using S = UsageControl::Status;
    // Values are matched to the fields by position, so a new field belongs at the end of Scene,
    // with a default; scenes that leave out the last two get the ordinary readings and the
    // automatic period. The settings scenes use approval and failed, the states whose status lines
    // are worth seeing.
    const Scene scenes[] = {
        {"shelf-overview-ko-dark", false, ShelfUsageProvider::all, BVLanguage::korean, true, S::enabled},
        {"shelf-overview-en-light", false, ShelfUsageProvider::all, BVLanguage::english, false, S::enabled},
        {"shelf-claude-ko-dark", false, ShelfUsageProvider::claude, BVLanguage::korean, true, S::enabled},
        {"shelf-antigravity-en-dark", false, ShelfUsageProvider::antigravity, BVLanguage::english, true, S::enabled},
        {"shelf-codex-ko-light", false, ShelfUsageProvider::codex, BVLanguage::korean, false, S::enabled},
        {"settings-all-ko-light", true, ShelfUsageProvider::all, BVLanguage::korean, false, S::approval},
        {"settings-codex-en-dark", true, ShelfUsageProvider::codex, BVLanguage::english, true, S::failed},
        {"shelf-overview-full-en-light", false, ShelfUsageProvider::all, BVLanguage::english, false, S::enabled, true},
        {"shelf-overview-full-weekly-en-dark", false, ShelfUsageProvider::all, BVLanguage::english, true, S::enabled, true,
         UsageOverviewPeriod::weekly},
        {"shelf-overview-full-ko-light", false, ShelfUsageProvider::all, BVLanguage::korean, false, S::enabled, true},
        {"shelf-claude-full-en-dark", false, ShelfUsageProvider::claude, BVLanguage::english, true, S::enabled, true},
    };
    // Each pass builds its own stores and widgets, so scenes can be added, removed or reordered
    // freely as long as their names differ; a repeated name would overwrite the earlier picture.
    for (const auto& scene : scenes)
        render(folder, scene);
    return 0;
}
