/*
 * Checks the settings model behind the host's settings window: what its panes, key bindings and
 * texts report, and how a changed key turns into a refresh, a reload or a posted notice. Settings
 * live in a key-value store; bindings read and write it with type checks, and the router watches
 * it and reacts through queued notices that a test delivers by running the event loop. Time for
 * the haptic preview comes from a hand-driven scheduler, so waits are exact and cost no real time.
 * Tests that compare localized text store a language first, because the wording follows that
 * stored key.
 */
#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "app/settings/model/CameraAccess.h"
#include "app/settings/model/HostAboutValues.h"
#include "app/settings/model/HostSettingsBindings.h"
#include "app/settings/model/HostSettingsChangeRouter.h"
#include "app/settings/model/HostSettingsPane.h"
#include "app/settings/model/HostSettingsPaneModels.h"
#include "app/settings/model/HostSettingsUsageVisibility.h"
#include "app/settings/model/ShelfHapticPreviewMachine.h"
#include "platform/camera/source/ShelfMirrorSource.h"
#include "platform/consent/ConsentStore.h"
#include "platform/haptics/HapticPerformer.h"
#include "platform/defaults/Defaults.h"

#include "tests/app/core/CoreTestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace brevold {
namespace {

// Returns the process's application object, creating one on the first call if none exists yet.
// QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are static
// here and the object is never deleted. The static pointer is null when someone else created the
// application, which is why the result is read from instance() instead.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "settings_model_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(instance);
    return *QCoreApplication::instance();
}

TEST(HostSettingsPane, TenPanesInSidebarOrderWithTheirFacts) {
    test::ScopedStandardDefaults defaults;
    // Titles are localized, so the language is stored before any title is read.
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    const QStringList raw{"general", "appearance", "dashboard", "files", "usage",
                          "tools",   "connections", "labs",     "advanced", "about"};
    const QStringList titles{"일반", "모양", "대시보드", "파일", "AI 사용량", "도구", "연결", "실험실", "고급", "앱 정보"};
    const QStringList tints{"gray", "purple", "cyan", "orange", "teal", "blue", "indigo", "pink", "gray", "gray"};
    ASSERT_EQ(HostSettingsPane::allCases().size(), 10u);
    // One index ties the three lists to allCases(), so a reordered pane fails just as a renamed
    // one does. Each raw value must also lead back to the same pane.
    for (int i = 0; i < 10; ++i) {
        const HostSettingsPane pane = HostSettingsPane::allCases()[std::size_t(i)];
        EXPECT_EQ(pane.rawValue(), raw[i]);
        EXPECT_EQ(pane.title(), titles[i]);
        EXPECT_EQ(pane.tint(), tints[i]);
        EXPECT_EQ(HostSettingsPane::fromRawValue(raw[i]), pane);
    }
    EXPECT_EQ(HostSettingsPane(HostSettingsPane::dashboard).symbolName(), "widget.small");
    // Raw values match exactly: "General" differs only in case and "general " only in a trailing
    // space, yet neither finds a pane.
    for (const char* other : {"", "General", "general ", "settings"})
        EXPECT_FALSE(HostSettingsPane::fromRawValue(QString::fromLatin1(other))) << other;
}

TEST(HostSettingsSelection, StartsAtGeneralAndAClearedSelectionKeepsThePane) {
    HostSettingsSelection selection;
    EXPECT_EQ(selection.pane(), HostSettingsPane::general);
    EXPECT_EQ(selection.usageProvider(), ShelfUsageProvider::all);
    QSignalSpy spy(&selection, &HostSettingsSelection::changed);
    selection.select(HostSettingsPane::labs);
    // Passing no pane leaves labs selected and emits nothing, so the spy below counts one signal
    // for two calls.
    selection.select(std::nullopt);
    EXPECT_EQ(selection.pane(), HostSettingsPane::labs);
    EXPECT_EQ(spy.count(), 1);
}

// Every binding: its default with the key missing, a stored value of the right type, and a value
// of another type reading as the default; no read writes.
TEST(HostSettingsBindings, DefaultsStoredValuesAndWrongTypes) {
    // One binding per row. The fallback is what read() must give both for a missing key and for a
    // value the binding does not accept; an invalid QVariant there marks a key that may have no
    // value at all.
    struct Case {
        const char* key;
        QVariant fallback;
        QVariant stored;
        QVariant wrongType;
    };
    const QVariant none;
    // The last column also holds values of the right type that are outside the accepted set:
    // "Manual" differs from "manual" by case, "black" is no theme, and 4 is no column count for
    // the home screen though it is one for the tools. Integers 0 and 1 do not pass for Bools
    // either.
    const std::vector<Case> cases{
        {"bvApplicationLanguage", QString("system"), QString("english"), true},
        {"showsMenuBarIcon", false, true, QString("true")},
        {"notchBayEnabled", true, false, qint64(0)},
        {"nativeActivityEnabled", false, true, qint64(1)},
        {"shelfOpeningScreen", QString("last"), QString("home"), qint64(1)},
        {"shelfHoverPlacement", QString("notch"), QString("manual"), QString("Manual")},
        {"shelfOpeningHaptics", true, false, QString("no")},
        {"shelfDensity", QString("comfortable"), QString("compact"), 2.5},
        {"shelfTheme", QString("rivoze"), QString("dark"), QString("black")},
        {"shelfAccent", QString("system"), QString("teal"), false},
        {"shelfMusicPlayer", QString("appleMusic"), QString("spotify"), QString("tidal")},
        {"shelfControlTools", none, QString("[\"map\"]"), qint64(3)},
        {"shelfFavoriteTools", none, QString("a,b"), true},
        {"shelfLastSampledColor", none, QString("#FF0000"), QByteArray("#FF0000")},
        {"shelfDashboardWidgets", none, QString("[]"), QVariantList{}},
        {"shelfHomeColumns", qint64(2), qint64(3), qint64(4)},
        {"shelfToolColumns", qint64(3), qint64(4), QString("4")},
        {"shelfShowsToolFinder", true, false, qint64(0)},
        {"shelfPackingListEnabled", false, true, QString("1")},
        {"shelfMapEnabled", false, true, 1.0},
        {"shelfAskAIEnabled", false, true, QString("yes")},
        {"shelfPhotoWidgetsEnabled", false, true, qint64(1)},
        {"showAIUsageTab", none, false, QString("false")},
        {"showCodexInShelf", none, true, qint64(1)},
        {"showClaudeInShelf", none, false, QString()},
        {"showAntigravityInShelf", none, true, QDateTime::fromSecsSinceEpoch(0)},
    };
    // Ties the table to the real list of bindings: a binding added without a row here fails the
    // count, and a row whose key has no binding fails the lookup in the loop.
    ASSERT_EQ(HostSettingsBindings::all().size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A new store for each row, so the missing-key check starts without the key and no row
        // sees another's values.
        Defaults defaults(QString{});
        const QString key = QString::fromLatin1(c.key);
        ASSERT_NE(HostSettingsBindings::forKey(key), nullptr);
        EXPECT_EQ(HostSettingsBindings::read(defaults, key), c.fallback);
        // Must come before the first setValue below; after that the key exists whatever read()
        // did.
        EXPECT_FALSE(defaults.contains(key)) << "a read wrote the key";
        // Writes to the store directly, going around the binding's own check, which is how an
        // unacceptable value gets there at all.
        defaults.setValue(key, c.wrongType);
        EXPECT_EQ(HostSettingsBindings::read(defaults, key), c.fallback);
        // The write succeeds over the unacceptable value left by the step above, so a bad stored
        // value does not block a later good one.
        ASSERT_TRUE(HostSettingsBindings::write(defaults, key, c.stored));
        EXPECT_EQ(defaults.object(key), c.stored);
        // QVariant's equality converts between number types, so an int 3 would equal a qint64 3.
        // Comparing the type ids as well makes sure the stored type is kept.
        EXPECT_EQ(defaults.object(key).typeId(), c.stored.typeId());
        EXPECT_EQ(HostSettingsBindings::read(defaults, key), c.stored);
        // A value the binding cannot hold is refused and the key keeps its value.
        EXPECT_FALSE(HostSettingsBindings::write(defaults, key, QStringList{"x"}));
        // Looks at the raw stored object, since a refused write must leave the earlier value in
        // place rather than clear it.
        EXPECT_EQ(defaults.object(key), c.stored);
    }
}

// Writing an invalid QVariant means "no value". For an optional key that deletes the entry; for a
// key with a default it is refused, as are a theme outside the list, a column count of 5 and a key
// that has no binding.
TEST(HostSettingsBindings, OptionalKeysAreRemovedByNoneOthersRefuseIt) {
    Defaults defaults(QString{});
    defaults.setValue(QStringLiteral("showAIUsageTab"), true);
    EXPECT_TRUE(HostSettingsBindings::write(defaults, QStringLiteral("showAIUsageTab"), QVariant()));
    EXPECT_FALSE(defaults.contains(QStringLiteral("showAIUsageTab")));
    EXPECT_FALSE(HostSettingsBindings::write(defaults, QStringLiteral("shelfTheme"), QVariant()));
    EXPECT_FALSE(HostSettingsBindings::write(defaults, QStringLiteral("shelfTheme"), QStringLiteral("sepia")));
    EXPECT_FALSE(HostSettingsBindings::write(defaults, QStringLiteral("shelfHomeColumns"), qint64(5)));
    EXPECT_FALSE(HostSettingsBindings::write(defaults, QStringLiteral("notAKey"), true));
    // Asks the store and not the binding: read() would answer with the default "rivoze" and could
    // not show whether one of the two refused theme writes had left something behind.
    EXPECT_TRUE(defaults.object(QStringLiteral("shelfTheme")).isNull());
}

// A router wired to counters in place of the real actions. The store, counters and lists are
// declared before the router, so they exist when it is built and outlive it on destruction. The
// callbacks capture this, so the fixture must stay where it was constructed and not be copied or
// moved.
struct RouterFixture {
    Defaults defaults{QString{}};
    int refreshes = 0;
    int reloads = 0;
    int sheetCloses = 0;
    QStringList posts;
    // Records refreshes and sheet closes in one list, because separate counters could not tell
    // which came first.
    QStringList order;
    HostSettingsChangeRouter router{defaults,
                                    {[this] { ++refreshes; order << "refresh"; },
                                     [this](const QString& name) { posts << name; },
                                     [this] { ++reloads; },
                                     [this] { ++sheetCloses; order << "close"; }}};

    // Delivers the queued change notices. It makes sure an application object exists before
    // running the event loop, and until it is called a write to the store has no visible effect on
    // the counters.
    void settle() {
        app();
        QCoreApplication::processEvents();
    }
};

// What each key's change triggers.
TEST(HostSettingsChangeRouter, RoutesEachKeyByTheTable) {
    struct Case {
        const char* key;
        QVariant value;
        int refreshes;
        int reloads;
        QStringList posts;
    };
    const QStringList noPosts;
    // Each value differs from its key's default, since a write that does not change the value read
    // is not routed. The opening screen, favorite tools and last sampled color have bindings but
    // trigger nothing; the last four keys have no binding and are ignored.
    const std::vector<Case> cases{
        {"bvApplicationLanguage", QString("english"), 0, 0, {NotificationName::languageDidChange}},
        {"showsMenuBarIcon", true, 0, 0, {NotificationName::menuBarVisibilityDidChange}},
        {"notchBayEnabled", false, 1, 0, noPosts},
        {"nativeActivityEnabled", true, 0, 1, noPosts},
        {"shelfHoverPlacement", QString("manual"), 1, 0, noPosts},
        {"shelfOpeningHaptics", false, 1, 0, noPosts},
        {"shelfDensity", QString("compact"), 1, 0, noPosts},
        {"shelfTheme", QString("dark"), 1, 0, noPosts},
        {"shelfAccent", QString("orange"), 1, 0, noPosts},
        {"shelfMusicPlayer", QString("spotify"), 1, 0, noPosts},
        {"shelfControlTools", QString("[]"), 1, 0, noPosts},
        {"shelfDashboardWidgets", QString("[]"), 1, 0, noPosts},
        {"shelfHomeColumns", qint64(3), 1, 0, noPosts},
        {"shelfToolColumns", qint64(4), 1, 0, noPosts},
        {"shelfShowsToolFinder", false, 1, 0, noPosts},
        {"shelfMapEnabled", true, 1, 0, noPosts},
        {"shelfAskAIEnabled", true, 1, 0, noPosts},
        {"shelfPhotoWidgetsEnabled", true, 1, 0, noPosts},
        {"showAIUsageTab", false, 1, 0, noPosts},
        {"showCodexInShelf", true, 1, 0, noPosts},
        {"showClaudeInShelf", false, 1, 0, noPosts},
        {"showAntigravityInShelf", true, 1, 0, noPosts},
        {"shelfPackingListEnabled", true, 1, 0, noPosts},
        {"shelfOpeningScreen", QString("home"), 0, 0, noPosts},
        {"shelfFavoriteTools", QString("x"), 0, 0, noPosts},
        {"shelfLastSampledColor", QString("#000000"), 0, 0, noPosts},
        {"someOtherKey", true, 0, 0, noPosts},
        {"shelfHoverSensitivity", QString("quick"), 0, 0, noPosts},
        {"shelfCloseDelay", QString("twoSeconds"), 0, 0, noPosts},
        {"shelfOpeningHapticEnabled", false, 0, 0, noPosts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A fresh fixture per row, so the counts come from a single change.
        RouterFixture f;
        f.defaults.setValue(QString::fromLatin1(c.key), c.value);
        // The write has returned but the event loop has not run, so a count above zero would mean
        // the router acted inside setValue.
        EXPECT_EQ(f.refreshes, 0) << "routed before the queued notice";
        f.settle();
        EXPECT_EQ(f.refreshes, c.refreshes);
        EXPECT_EQ(f.reloads, c.reloads);
        EXPECT_EQ(f.posts, c.posts);
        // Holds for the packing list row too: turning the list on refreshes without closing the
        // sheet; only turning it off closes it.
        EXPECT_EQ(f.sheetCloses, 0);
    }
}

TEST(HostSettingsChangeRouter, PackingListOffClosesTheSheetBeforeTheRefresh) {
    RouterFixture f;
    // The key defaults to off, so it has to be switched on first; switching it off straight away
    // would change nothing and route nothing. This step accounts for the first "refresh" in the
    // expected order.
    f.defaults.setValue(QStringLiteral("shelfPackingListEnabled"), true);
    f.settle();
    f.defaults.setValue(QStringLiteral("shelfPackingListEnabled"), false);
    f.settle();
    EXPECT_EQ(f.order, (QStringList{"refresh", "close", "refresh"}));
}

// Only a change of value is routed: the same value again, a wrong type over the default, or a
// missing optional key removed again do nothing.
TEST(HostSettingsChangeRouter, SameValueRoutesNothing) {
    RouterFixture f;
    // Counts the router's own signal as well, so a change that was noticed but happened to have no
    // action would still show up.
    QSignalSpy changed(&f.router, &HostSettingsChangeRouter::valueChanged);
    f.defaults.setValue(QStringLiteral("shelfTheme"), QStringLiteral("rivoze"));     // the default
    f.defaults.setValue(QStringLiteral("notchBayEnabled"), QStringLiteral("off"));   // wrong type = default
    f.defaults.remove(QStringLiteral("showAIUsageTab"));                               // none again
    f.defaults.setValue(QStringLiteral("bvApplicationLanguage"), QStringLiteral("system"));
    f.settle();
    EXPECT_EQ(f.refreshes, 0);
    EXPECT_TRUE(f.posts.isEmpty());
    EXPECT_EQ(changed.count(), 0);

    // An optional Bool: none -> false is a change, false -> false is not, false -> none is.
    f.defaults.setValue(QStringLiteral("showAIUsageTab"), false);
    f.settle();
    f.defaults.setValue(QStringLiteral("showAIUsageTab"), false);
    f.settle();
    f.defaults.remove(QStringLiteral("showAIUsageTab"));
    f.settle();
    // Three steps were settled, but the middle one stored false over false, so refreshes and
    // signals both come to two.
    EXPECT_EQ(f.refreshes, 2);
    EXPECT_EQ(changed.count(), 2);
}

TEST(HostSettingsChangeRouter, AWriteFromAnotherThreadIsRoutedOnTheRoutersThread) {
    RouterFixture f;
    std::thread writer([&] { f.defaults.setValue(QStringLiteral("shelfDensity"), QStringLiteral("compact")); });
    // Joining first means the write has finished on the other thread before the count is read. A
    // zero then shows that the router's callback did not run there; the refresh happens in
    // settle(), on the thread that owns the fixture.
    writer.join();
    EXPECT_EQ(f.refreshes, 0);
    f.settle();
    EXPECT_EQ(f.refreshes, 1);
}

// The button shows only for manual placement. The footer depends on more: for manual placement it
// names the tray if the icon is on and a tray exists, and otherwise the file manager or
// application menu; the wide placement has its own text, and the remaining two have none.
TEST(HostShelfOpeningSection, ButtonAndFooterFollowPlacementAndMenuBarIcon) {
    test::ScopedStandardDefaults defaults;
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    using P = ShelfHoverPlacement;
    const auto manualHidden = HostShelfOpeningSection::make(P::manual, false);
    EXPECT_TRUE(manualHidden.showsOpenShelfButton);
    EXPECT_TRUE(manualHidden.footer->startsWith(QStringLiteral("파일 관리자 또는 애플리케이션 메뉴")));
    // With the third argument left out, a tray is taken to be present.
    const auto manualShown = HostShelfOpeningSection::make(P::manual, true);
    EXPECT_EQ(manualShown.footer, QStringLiteral("시스템 트레이의 Brevold에서 선반 열기를 선택하세요."));
    // The icon switched on where no tray shows it: the text does not send the user to the tray.
    const auto manualNoTray = HostShelfOpeningSection::make(P::manual, true, false);
    EXPECT_TRUE(manualNoTray.showsOpenShelfButton);
    EXPECT_EQ(manualNoTray.footer, QStringLiteral("이 데스크톱에는 아이콘을 표시할 시스템 트레이가 없습니다. 파일 관리자 또는 "
                                                  "애플리케이션 메뉴에서 Brevold를 열면 이 설정이 열립니다."));
    // With the icon off, a missing tray changes nothing: the footer is the same as with a tray.
    EXPECT_EQ(HostShelfOpeningSection::make(P::manual, false, false).footer, manualHidden.footer);
    const auto wide = HostShelfOpeningSection::make(P::wideRivoze, true);
    EXPECT_FALSE(wide.showsOpenShelfButton);
    EXPECT_TRUE(wide.footer->startsWith(QStringLiteral("시스템 활동으로")));
    for (P placement : {P(P::notch), P(P::belowMenuBar)}) {
        const auto section = HostShelfOpeningSection::make(placement, true);
        EXPECT_FALSE(section.showsOpenShelfButton);
        EXPECT_FALSE(section.footer);
    }
}

TEST(HostSettingsOptions, PlacementListsInItsOwnOrderAndLanguageNamesStayInEnglish) {
    test::ScopedStandardDefaults defaults;
    QStringList placements;
    for (const auto& option : HostSettingsOptions::hoverPlacement())
        placements << option.value.toString();
    // The order of this list is part of what is checked, so moving an option fails even if the set
    // stays the same.
    EXPECT_EQ(placements, (QStringList{"belowMenuBar", "notch", "wideRivoze", "manual"}));
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("english"));
    const auto languages = HostSettingsOptions::language();
    ASSERT_EQ(languages.size(), 3u);
    // The interface language is English at this point, yet the Korean entry still reads 한국어: these
    // names are written in their own language and not translated.
    EXPECT_EQ(languages[1].title, QStringLiteral("한국어"));
    EXPECT_EQ(languages[2].title, QStringLiteral("English"));
}

// Fresh defaults with only Claude configured: Claude on, the others off, the tab on; reading writes
// nothing. With the tab key absent it follows the providers; once set it no longer does. A stored
// false keeps a provider off after it is configured; a non-Bool value counts as absent.
TEST(HostSettingsUsageVisibility, OverridesOverConfiguredStates) {
    Defaults defaults(QString{});
    // Captured by reference below, so changing a flag later alters what the next get() sees
    // without building the visibility object again.
    bool codexConfigured = false, claudeEnabled = true, antigravityEnabled = false;
    const UsageDetailsVisibility v = makeUsageVisibility(
        defaults, {[&] { return codexConfigured; }, [&] { return claudeEnabled; }, [&] { return antigravityEnabled; }});
    EXPECT_FALSE(v.codex.get());
    EXPECT_TRUE(v.claude.get());
    EXPECT_FALSE(v.antigravity.get());
    EXPECT_TRUE(v.tab.get());
    // The four get() calls above worked out their answers without storing them. A stored answer
    // would count as the user's choice and stop following the configured state.
    for (const char* key : {"showAIUsageTab", "showCodexInShelf", "showClaudeInShelf", "showAntigravityInShelf"})
        EXPECT_FALSE(defaults.contains(QString::fromLatin1(key))) << key;

    // Claude was the only provider shown. Storing false for it leaves none, and the tab, which has
    // no stored value yet, turns off with it.
    v.claude.set(false);
    EXPECT_EQ(defaults.object(QStringLiteral("showClaudeInShelf")), QVariant(false));
    EXPECT_FALSE(v.tab.get()) << "the last shown provider off hides the tab while its key is absent";
    v.tab.set(true);
    // Stored while Codex is still unconfigured, so that configuring it below can show which of the
    // two wins. It also leaves all three providers off while the tab stays on.
    v.codex.set(false);
    EXPECT_TRUE(v.tab.get()) << "a set tab no longer follows the providers";

    codexConfigured = true;
    EXPECT_FALSE(v.codex.get()) << "a stored false outlives the provider's configuration";

    defaults.setValue(QStringLiteral("showAntigravityInShelf"), QStringLiteral("yes"));
    // The stored string is no choice, so the answer falls back to this flag, which has just
    // changed from false to true.
    antigravityEnabled = true;
    EXPECT_TRUE(v.antigravity.get()) << "a non-Bool value reads as absent";
}

// A scheduler on a hand-moved monotonic clock.
struct ManualScheduler {
    struct Task {
        int due;
        std::function<void()> action;
        // Also set when a task has run, so one flag covers both reasons to skip it. Tasks stay in
        // the list for the scheduler's life.
        bool cancelled = false;
    };
    int now = 0;
    std::vector<std::shared_ptr<Task>> tasks;

    ShelfHapticPreviewMachine::Scheduler function() {
        return [this](int milliseconds, std::function<void()> action) -> std::function<void()> {
            // Shared between the list and the cancel function, so cancelling stays valid after the
            // task has run or the vector has reallocated. The due time is absolute: a 220 ms wait
            // asked for at 100 is due at 320.
            auto task = std::make_shared<Task>(Task{now + milliseconds, std::move(action)});
            tasks.push_back(task);
            return [task] { task->cancelled = true; };
        };
    }
    void advance(int milliseconds) {
        const int until = now + milliseconds;
        // Searches again after every action, because an action may schedule more work that falls
        // inside the same step. The action runs outside the loop over the tasks, so adding to the
        // vector does not invalidate an iterator in use.
        for (;;) {
            std::shared_ptr<Task> next;
            for (const auto& task : tasks)
                if (!task->cancelled && task->due <= until && (!next || task->due < next->due))
                    next = task;
            if (!next)
                break;
            // The clock stands at the task's own due time while it runs, not at the end of the
            // step. In advance(1000), a task due at 220 that asks for 700 more gets 920 and still
            // runs in the same call; counting from the end would give 1700.
            now = next->due;
            // Marked before the action runs, so the next search cannot pick it again.
            next->cancelled = true;
            next->action();
        }
        // Reaches the full time even when nothing was due, so consecutive steps add up exactly.
        now = until;
    }
};

// The machine uses the performer and the clock, so it is declared last: built after them and
// destroyed before them. It is made available at once because a click on an unavailable machine
// starts nothing.
struct HapticFixture {
    test::ScopedStandardDefaults defaults;
    RecordingHapticPerformer performer;
    ManualScheduler clock;
    ShelfHapticPreviewMachine machine{performer, clock.function()};
    HapticFixture() { machine.setAvailable(true); }
    // Reduces the recorded requests to their patterns in order, so a test can compare the whole
    // sequence and catch an extra haptic as well as a wrong one.
    std::vector<HapticPattern> patterns() const {
        std::vector<HapticPattern> list;
        for (const auto& request : performer.requests())
            list.push_back(request.pattern);
        return list;
    }
};

// The wait is 220 ms from the first click and the confirmation lasts 700 ms after the haptic.
// Clicks at 100 do not restart the wait: nothing has played at 219, one haptic plays at 220, the
// confirmation still shows at 919 and is gone at 920. A restarted wait would have played at 320.
TEST(ShelfHapticPreviewMachine, OneHapticAfterTheWaitThenConfirmationForItsTime) {
    HapticFixture f;
    f.machine.click();
    f.clock.advance(100);
    f.machine.click();
    f.machine.click(); // ignored while waiting
    EXPECT_TRUE(f.machine.previewPending());
    f.clock.advance(119);
    EXPECT_TRUE(f.performer.requests().empty());
    f.clock.advance(1);
    EXPECT_EQ(f.patterns(), std::vector<HapticPattern>{HapticPattern::generic});
    EXPECT_FALSE(f.machine.previewPending());
    EXPECT_TRUE(f.machine.requestSent());
    f.clock.advance(699);
    EXPECT_TRUE(f.machine.requestSent());
    f.clock.advance(1);
    EXPECT_FALSE(f.machine.requestSent());
}

TEST(ShelfHapticPreviewMachine, AClickWhileConfirmedStartsANewTest) {
    HapticFixture f;
    f.machine.click();
    // Plays the first haptic at 220 and stops at 520, 300 ms into a confirmation that would last
    // until 920.
    f.clock.advance(220 + 300);
    f.machine.click();
    EXPECT_FALSE(f.machine.requestSent());
    EXPECT_TRUE(f.machine.previewPending());
    // Moves from 520 to exactly 920. The second haptic plays at 740 and its confirmation runs
    // until 1440, so the first one's end at 920 must not clear it.
    f.clock.advance(400); // the old confirmation's end passes without effect
    EXPECT_EQ(f.performer.requests().size(), 2u);
    EXPECT_TRUE(f.machine.requestSent());
}

// Both ways of stopping act 100 ms into the wait. Running on to 1100 passes the moment at 220 when
// the haptic would have played, which shows that the pending task was really dropped and not just
// hidden.
TEST(ShelfHapticPreviewMachine, ResetsCancelTheWaitAndHideTheConfirmation) {
    for (const char* reason : {"unavailable", "reset"}) {
        SCOPED_TRACE(reason);
        HapticFixture f;
        f.machine.click();
        f.clock.advance(100);
        if (QString::fromLatin1(reason) == "unavailable")
            f.machine.setAvailable(false);
        else
            f.machine.reset();
        f.clock.advance(1000);
        EXPECT_TRUE(f.performer.requests().empty());
        EXPECT_FALSE(f.machine.previewPending());
        EXPECT_FALSE(f.machine.requestSent());
    }
    HapticFixture f;
    f.machine.setAvailable(false);
    f.machine.click();
    f.clock.advance(1000);
    EXPECT_TRUE(f.performer.requests().empty()) << "an unavailable test does not run";
}

// Which haptic plays: opening when it is on, else the drag haptic; the pattern preference; none
// when both moments are off by the time the wait ends (no confirmation then).
TEST(ShelfHapticPreviewMachine, PlaysTheFirstAllowedMomentInItsPattern) {
    struct Case {
        const char* name;
        QVariantMap stored;
        std::vector<HapticPattern> played;
        bool confirmed;
    };
    // With nothing stored, the opening moment plays generic. The drag moment plays alignment
    // unless the pattern preference names another, as levelChange does here. The master key
    // silences everything even though both moments are still on by default.
    const std::vector<Case> cases{
        {"opening", {}, {HapticPattern::generic}, true},
        {"drag only", {{"shelfOpeningHapticEnabled", false}}, {HapticPattern::alignment}, true},
        {"drag only, level change",
         {{"shelfOpeningHapticEnabled", false}, {"shelfHapticPattern", QString("levelChange")}},
         {HapticPattern::levelChange},
         true},
        {"both off", {{"shelfOpeningHapticEnabled", false}, {"shelfFileDragHapticEnabled", false}}, {}, false},
        {"master off", {{"shelfOpeningHaptics", false}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HapticFixture f;
        // The click comes before the preferences are stored on purpose: the choice is made when
        // the wait ends, so changes made during the wait count. Deciding at the click would play
        // generic in every row.
        f.machine.click();
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            f.defaults->setValue(it.key(), it.value());
        // Stops exactly at the end of the wait, when a confirmation has just begun and has not yet
        // timed out.
        f.clock.advance(220);
        EXPECT_EQ(f.patterns(), c.played);
        EXPECT_EQ(f.machine.requestSent(), c.confirmed);
        EXPECT_FALSE(f.machine.previewPending());
    }
}

// Version and build are filled in independently: each missing one becomes a dash and the rest of
// the line keeps its form.
TEST(HostAboutValues, VersionLineAndSources) {
    test::ScopedStandardDefaults defaults;
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    EXPECT_EQ(HostAboutValues::versionLine(QStringLiteral("1.4"), QStringLiteral("57")), QStringLiteral("버전 1.4 (빌드 57)"));
    EXPECT_EQ(HostAboutValues::versionLine(std::nullopt, QStringLiteral("57")), QStringLiteral("버전 — (빌드 57)"));
    EXPECT_EQ(HostAboutValues::versionLine(std::nullopt, std::nullopt), QStringLiteral("버전 — (빌드 —)"));
    const auto sources = HostAboutValues::sources();
    ASSERT_EQ(sources.size(), 6u);
    EXPECT_EQ(sources.back().title, QStringLiteral("OpenStreetMap")) << "the map shows OpenStreetMap data";
    for (const auto& source : sources)
        EXPECT_EQ(source.page.scheme(), QStringLiteral("https")) << source.title.toStdString();
}

// Works on a temporary folder in place of the real device folder. A missing or empty folder counts
// as authorized with no device; access is denied only when a device is there and cannot be opened
// up to this user.
TEST(CameraAccess, DevicesAndTexts) {
    QTemporaryDir dev;
    const std::filesystem::path folder = dev.path().toStdString();
    using Reading = CameraAccess::Reading;
    EXPECT_EQ(CameraAccess::read(folder), (Reading{CameraAccessStatus::authorized, false})) << "no device: the mirror reports it";
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // read. An empty plain file with this name is enough to count as a device.
    std::ofstream(folder / "video0") << "";
    EXPECT_EQ(CameraAccess::read(folder), (Reading{CameraAccessStatus::authorized, true}));
    if (::geteuid() != 0) { // permissions do not bind the superuser
        ::chmod((folder / "video0").c_str(), 0);
        EXPECT_EQ(CameraAccess::read(folder), (Reading{CameraAccessStatus::denied, true}));
    }
    EXPECT_EQ(CameraAccess::read(folder / "missing"), (Reading{CameraAccessStatus::authorized, false}));

    // The row and the connections pane's "권한" row give one answer, with a camera or without one:
    // the app's own consent wherever the system lets this user at the video devices.
    QTemporaryDir consentHome;
    // Kept in a temporary folder, so the statuses set below do not go into the user's own consent
    // file. The folder is declared first and so outlives the store.
    ConsentStore consent(consentHome.filePath(QStringLiteral("consent.json")));
    // The row repeats the app's consent in every case but the last, where the system's refusal
    // wins over a consent that was given. Whether a device is present makes no difference to the
    // status.
    const struct {
        Reading devices;
        ConsentStatus consent;
        CameraAccessStatus row;
    } answers[] = {
        {{CameraAccessStatus::authorized, false}, ConsentStatus::notDetermined, CameraAccessStatus::notDetermined},
        {{CameraAccessStatus::authorized, false}, ConsentStatus::denied, CameraAccessStatus::denied},
        {{CameraAccessStatus::authorized, false}, ConsentStatus::authorized, CameraAccessStatus::authorized},
        {{CameraAccessStatus::authorized, true}, ConsentStatus::notDetermined, CameraAccessStatus::notDetermined},
        {{CameraAccessStatus::authorized, true}, ConsentStatus::denied, CameraAccessStatus::denied},
        {{CameraAccessStatus::denied, true}, ConsentStatus::authorized, CameraAccessStatus::denied},
    };
    for (const auto& a : answers) {
        // The same store is reused, so each pass overwrites the consent left by the one before.
        consent.setStatus(ConsentKind::camera, a.consent);
        EXPECT_EQ(CameraAccess::appStatus(a.devices, &consent), int(a.row))
            << a.devices.anyDevice << " " << int(a.consent);
    }

    test::ScopedStandardDefaults defaults;
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    struct Case {
        int raw;
        const char* value;
        bool hint;
    };
    // Raw values outside 0 to 3, such as 7 and -1, get the "cannot be determined" text and no
    // hint. Only 0 and 2 carry a hint, since those are the states the user can still change by
    // answering or allowing.
    for (const Case& c : {Case{0, "요청 전", true}, Case{1, "제한됨", false}, Case{2, "허용되지 않음", true},
                          Case{3, "허용됨", false}, Case{7, "확인할 수 없음", false}, Case{-1, "확인할 수 없음", false}}) {
        const CameraAccess::Texts texts = CameraAccess::texts(c.raw);
        EXPECT_EQ(texts.value, QString::fromUtf8(c.value)) << c.raw;
        EXPECT_EQ(texts.hint.has_value(), c.hint) << c.raw;
    }
    // Without a camera the mirror asks nothing: "요청 전" sends the user to no allow button.
    EXPECT_EQ(CameraAccess::texts(0, false).value, QStringLiteral("요청 전"));
    // The second argument says whether there is a camera. Its absence removes the hint for status
    // 0 but not for 2, and leaves the value text for 0 as it was.
    EXPECT_FALSE(CameraAccess::texts(0, false).hint.has_value());
    EXPECT_TRUE(CameraAccess::texts(2, false).hint.has_value()) << "a refusal is allowed again under 권한";
    EXPECT_EQ(CameraAccess::texts(2).hint, QStringLiteral("Brevold 설정 › 연결 › 권한 › 카메라에서 접근을 허용할 수 있습니다."))
        << "the hint names where the button is";
}

} // namespace
} // namespace brevold
