// The dashboard and tools panes' lists, and the appearance preview's state.

#include "app/core/NotchShelfPreferences.h"
#include "core/text/BVLanguage.h"
#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "app/settings/model/HostAppearancePreviewState.h"
#include "app/settings/model/HostDashboardPaneModel.h"
#include "app/settings/model/HostToolsPaneModel.h"
#include "app/core/widgets/ShelfWorldClockCity.h"
#include "platform/defaults/Defaults.h"

#include "tests/app/core/CoreTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <atomic>

namespace brevold {
namespace {

using W = NotchShelfWidget;
using T = NotchShelfTool;

// The keys are spelled out as text, so renaming one in the models makes these tests fail: lists
// already saved under the old name would no longer be found.
const QString kWidgetsKey = QStringLiteral("shelfDashboardWidgets");
const QString kToolsKey = QStringLiteral("shelfControlTools");
const QString kLegacyKey = QStringLiteral("shelfFavoriteTools");

// Both ids are new on each call, so two photos with the same name are still different widgets with
// different picture files. The result of make is used unchecked, so pass a name it accepts.
ShelfPhotoWidget photo(const QString& name) {
    return *ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), name);
}

// The zone has to be one that make accepts, as its result is used unchecked.
ShelfWorldClock clock(const QString& zone) { return *ShelfWorldClock::make(QUuid::createUuid(), zone); }

// A dashboard model over its own preferences and picture folder; background jobs run at once.
struct Dashboard {
    // The language goes to the standard store only. Nothing is written to `defaults`, so a test on
    // new preferences starts with the list's key absent.
    Dashboard(const QString& preferencesPath = {}) : defaults(preferencesPath) {
        standard->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    }
    // A stored picture for the photo widget.
    QString storePicture(const ShelfPhotoWidget& widget) {
        // The path has to come from the library, by the widget's asset id, as that is where the
        // picture of this widget is looked for. The tests check only whether the file exists, so
        // its content need not be a real picture.
        const QString path = *library.filePath(widget.assetID());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
        return path;
    }
    // Writes the stored text form directly, past the model, so a test can start from a list that
    // the model would refuse to build, such as one with a photo while its feature is off.
    void store(const QList<W>& widgets) { defaults.setValue(kWidgetsKey, NotchShelfPreferences::encodeWidgets(widgets)); }

    test::ScopedStandardDefaults standard; // the text lookup reads the language from the standard store
    Defaults defaults;
    QTemporaryDir folder;
    ShelfPhotoLibrary library{folder.path()};
    // Atomic, so the count holds whichever thread the job is handed over on.
    std::atomic<int> backgroundJobs = 0;
    // Declared last, so that the store, the library and the counter exist before the model and are
    // destroyed after it.
    HostDashboardPaneModel model{defaults, library, [this](std::function<void()> job) {
                                     ++backgroundJobs;
                                     job();
                                 }};
};

TEST(HostDashboardPaneModel, StoredListDecidesRowsRestoreAndWeather) {
    struct Case {
        const char* name;
        // No value leaves the key absent, which gives the defaults. An empty text is a stored list
        // without entries, which gives no widgets at all.
        std::optional<QString> stored;
        QList<W> widgets;
        bool showsRestore;
        bool showsWeather;
    };
    // Whether restore is shown depends on the list compared in order with the defaults, not on
    // whether the key exists: the defaults written out do not offer it, the same four in another
    // order do. In the last case the five entries shrink to two, since `bogus` and the empty entry
    // name no widget and the second `weather` is a repeat.
    const QList<Case> cases{
        {"absent: the defaults", std::nullopt, W::defaultWidgets(), false, false},
        {"empty text: none", QString(), {}, true, false},
        {"defaults written out", QStringLiteral("agenda,tray,quickNote,reminders"), W::defaultWidgets(), false, false},
        {"defaults reordered", QStringLiteral("tray,agenda,quickNote,reminders"),
         {W::tray, W::agenda, W::quickNote, W::reminders}, true, false},
        {"unreadable and repeated entries dropped", QStringLiteral("weather,bogus,,weather,date"), {W::weather, W::date}, true, true},
    };
    for (const Case& c : cases) {
        Dashboard d;
        if (c.stored)
            d.defaults.setValue(kWidgetsKey, *c.stored);
        EXPECT_EQ(d.model.widgets(), c.widgets) << c.name;
        EXPECT_EQ(d.model.showsRestore(), c.showsRestore) << c.name;
        EXPECT_EQ(d.model.showsWeatherSettings(), c.showsWeather) << c.name;
        EXPECT_EQ(d.model.rows().size(), c.widgets.size()) << c.name;
        // Reading wrote nothing.
        EXPECT_EQ(d.defaults.stringValue(kWidgetsKey), c.stored) << c.name;
    }
    // A number under the key is not a list, so it reads like an absent key and not like an empty
    // list.
    Dashboard wrongType;
    wrongType.defaults.setValue(kWidgetsKey, 7);
    EXPECT_EQ(wrongType.model.widgets(), W::defaultWidgets());
}

TEST(HostDashboardPaneModel, RowsCarryMoveLimitsEditButtonsAndNotes) {
    const ShelfPhotoWidget picture = photo(QStringLiteral("바다"));
    const ShelfWorldClock paris = clock(QStringLiteral("Europe/Paris"));
    struct Case {
        const char* name;
        bool packingList;
        bool photos;
        // per row: note, editsClock, editsPhoto
        QList<std::tuple<std::optional<QString>, bool, bool>> rows;
    };
    const QList<Case> cases{
        {"features off", false, false,
         {{std::nullopt, true, false}, {QStringLiteral("파일 설정에서 꺼짐"), false, false},
          {QStringLiteral("실험실에서 꺼짐"), false, false}}},
        {"features on", true, true, {{std::nullopt, true, false}, {std::nullopt, false, false}, {std::nullopt, false, true}}},
    };
    for (const Case& c : cases) {
        Dashboard d;
        d.defaults.setValue(QStringLiteral("shelfPackingListEnabled"), c.packingList);
        d.defaults.setValue(QStringLiteral("shelfPhotoWidgetsEnabled"), c.photos);
        // One widget of each kind whose row differs. The clock can be edited in both cases, the
        // packing list only gains or loses its note, and the photo swaps its note for an edit
        // button. Switching a feature off does not unpin its widget, so there are three rows
        // either way.
        d.store({W(paris), W::packingList, W(picture)});
        const QList<HostWidgetRow> rows = d.model.rows();
        ASSERT_EQ(rows.size(), 3) << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rows[i].note, std::get<0>(c.rows[i])) << c.name << " row " << i;
            EXPECT_EQ(rows[i].editsWorldClock, std::get<1>(c.rows[i])) << c.name << " row " << i;
            EXPECT_EQ(rows[i].editsPhoto, std::get<2>(c.rows[i])) << c.name << " row " << i;
        }
        // The move limits depend on the position alone, so they are the same with the features on
        // and off.
        EXPECT_FALSE(rows[0].canMoveEarlier);
        EXPECT_TRUE(rows[0].canMoveLater);
        EXPECT_TRUE(rows[1].canMoveEarlier && rows[1].canMoveLater);
        EXPECT_TRUE(rows[2].canMoveEarlier);
        EXPECT_FALSE(rows[2].canMoveLater);
    }
    // A single row is the first and the last at once, so it can move neither way.
    Dashboard single;
    single.store({W::date});
    ASSERT_EQ(single.model.rows().size(), 1);
    EXPECT_FALSE(single.model.rows()[0].canMoveEarlier);
    EXPECT_FALSE(single.model.rows()[0].canMoveLater);
}

TEST(HostDashboardPaneModel, MoveSwapsNeighboursAndDoesNothingAtTheEnds) {
    struct Case {
        const char* name;
        W widget;
        int offset;
        std::optional<QString> expected; // none: the key stays absent
    };
    // An offset of -1 swaps a widget with the one before it and +1 with the one after. From the
    // default order agenda, tray, quickNote, reminders, moving tray earlier and moving agenda
    // later therefore give the same text. A move that changes nothing must not write either: the
    // key stays absent instead of being filled with the defaults.
    const QList<Case> cases{
        {"second earlier", W::tray, -1, QStringLiteral("tray,agenda,quickNote,reminders")},
        {"first later", W::agenda, +1, QStringLiteral("tray,agenda,quickNote,reminders")},
        {"first earlier", W::agenda, -1, std::nullopt},
        {"last later", W::reminders, +1, std::nullopt},
        {"not pinned", W::weather, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        Dashboard d;
        d.model.moveWidget(c.widget, c.offset);
        EXPECT_EQ(d.defaults.stringValue(kWidgetsKey), c.expected) << c.name;
    }
}

TEST(HostDashboardPaneModel, AddRemoveAndRestore) {
    Dashboard d;
    EXPECT_TRUE(d.model.addWidget(W::weather));
    // The key was absent, so the first add writes out the four defaults followed by the new
    // widget.
    EXPECT_EQ(d.defaults.stringValue(kWidgetsKey), QStringLiteral("agenda,tray,quickNote,reminders,weather"));
    EXPECT_TRUE(d.model.showsWeatherSettings());
    // Adding a pinned widget again changes nothing: the list holds a widget once.
    d.model.addWidget(W::weather);
    EXPECT_EQ(d.defaults.stringValue(kWidgetsKey), QStringLiteral("agenda,tray,quickNote,reminders,weather"));
    // The packing list is offered only while its feature is on.
    EXPECT_FALSE(d.model.availableWidgets().contains(W(W::packingList)));
    EXPECT_FALSE(d.model.addWidget(W::packingList));
    // The same model accepts the widget once the switch is stored, so it has to read the switch on
    // each call and not keep an earlier answer.
    d.defaults.setValue(QStringLiteral("shelfPackingListEnabled"), true);
    EXPECT_TRUE(d.model.addWidget(W::packingList));

    d.model.removeWidget(W::weather);
    EXPECT_EQ(d.defaults.stringValue(kWidgetsKey), QStringLiteral("agenda,tray,quickNote,reminders,packingList"));
    EXPECT_FALSE(d.model.showsWeatherSettings());
    d.model.restoreDefaultWidgets();
    // Restoring removes the key instead of writing the defaults out, so the list comes from the
    // default set again.
    EXPECT_FALSE(d.defaults.contains(kWidgetsKey));
    EXPECT_EQ(d.model.widgets(), W::defaultWidgets());
}

TEST(HostDashboardPaneModel, PicturesGoOnlyWithTheirWidgetOnceTheListIsOnDisk) {
    struct Case {
        const char* name;
        std::function<void(HostDashboardPaneModel&, const W& first)> act;
        // Whether the first picture must still exist afterwards. The second is judged by the
        // case's name, since only restore drops both widgets.
        bool firstKept;
    };
    const QList<Case> cases{
        {"move", [](HostDashboardPaneModel& m, const W& first) { m.moveWidget(first, +1); }, true},
        {"remove", [](HostDashboardPaneModel& m, const W& first) { m.removeWidget(first); }, false},
        {"restore", [](HostDashboardPaneModel& m, const W&) { m.restoreDefaultWidgets(); }, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir home;
        // This test needs a store with a real file, because a picture may be deleted only after
        // the list without it has been written to disk.
        Dashboard d(home.filePath(QStringLiteral("defaults.json")));
        const ShelfPhotoWidget first = photo(QStringLiteral("하나")), second = photo(QStringLiteral("둘"));
        const QString firstPath = d.storePicture(first), secondPath = d.storePicture(second);
        d.store({W(first), W(second)});
        c.act(d.model, W(first));
        // The pictures go once the store has written the new list.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // Both pictures are judged together: move keeps both, remove keeps the second and
            // restore keeps neither. The name is compared through std::string because comparing
            // two char pointers would compare addresses.
            return QFile::exists(firstPath) == c.firstKept && QFile::exists(secondPath) == (c.name != std::string("restore"));
        })) << c.name;
        // The new list is what the file holds.
        ASSERT_TRUE(d.defaults.flush());
        // A second store reads the file afresh, so the comparison sees what was written and not
        // what the first store holds in memory.
        Defaults reread(home.filePath(QStringLiteral("defaults.json")));
        EXPECT_EQ(reread.stringValue(kWidgetsKey), d.defaults.stringValue(kWidgetsKey)) << c.name;
    }

    // A list that cannot reach the disk keeps every picture: the file still names them.
    QTemporaryDir home;
    // A plain file takes the name of the folder the store would need, so
    // `not-a-folder/defaults.json` cannot be created and the write fails.
    QFile blocker(home.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Dashboard d(home.filePath(QStringLiteral("not-a-folder/defaults.json")));
    const ShelfPhotoWidget kept = photo(QStringLiteral("셋"));
    const QString keptPath = d.storePicture(kept);
    d.store({W(kept)});
    d.model.removeWidget(W(kept));
    // The removal did take effect in the store's memory, so the picture is still there because the
    // write failed and not because the widget stayed in the list.
    EXPECT_EQ(d.defaults.stringValue(kWidgetsKey), QString());
    EXPECT_TRUE(QFile::exists(keptPath));

    // A save that leaves every picture in the list has no background work.
    Dashboard plain;
    plain.model.removeWidget(W::agenda);
    EXPECT_EQ(plain.backgroundJobs, 0);
}

// The pictures of a removed widget are deleted by a job that outlives the pane's model and the
// preferences store it saved to: the job holds neither.
TEST(HostDashboardPaneModel, PicturesGoEvenWhenThePaneAndItsStoreAreGoneFirst) {
    test::ScopedStandardDefaults standard;
    QTemporaryDir home, pictures;
    ShelfPhotoLibrary library{pictures.path()};
    const ShelfPhotoWidget gone = photo(QStringLiteral("하나"));
    const QString path = *library.filePath(gone.assetID());
    {
        // The braces close the file before the removal below, so no handle of the test is open on
        // it when the job deletes it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
    }
    // The pool lives outside the block below, so a job can still run once the model and the store
    // are gone. It is declared after the folders and the library and is thus destroyed before
    // them, and its destructor waits for running jobs.
    QThreadPool pool;
    {
        Defaults defaults(home.filePath(QStringLiteral("defaults.json")));
        defaults.setValue(kWidgetsKey, NotchShelfPreferences::encodeWidgets({W(gone)}));
        // The old list has to be on disk first, so that the last check can tell a file with the
        // new list from one that was never rewritten.
        ASSERT_TRUE(defaults.flush());
        HostDashboardPaneModel model(defaults, library, [&pool](std::function<void()> job) { pool.start(std::move(job)); });
        model.removeWidget(W(gone));
    } // the model, then the store: its last write and the picture's job may still be running
    // The picture's job runs on a pool thread, so the checks below have to wait for it.
    pool.waitForDone();
    EXPECT_FALSE(QFile::exists(path));
    Defaults reread(home.filePath(QStringLiteral("defaults.json")));
    EXPECT_NE(reread.stringValue(kWidgetsKey), NotchShelfPreferences::encodeWidgets({W(gone)})) << "the new list was written";
}

TEST(HostDashboardPaneModel, WorldClockChoiceSavesWhatTheChoiceGives) {
    Dashboard d;
    const ShelfWorldClock tokyo = clock(QStringLiteral("Asia/Tokyo"));

    ShelfWorldClockCity city;
    city.id = city.zoneIdentifier = QStringLiteral("Europe/Paris");
    std::optional<ShelfWorldClock> passedClock;
    QList<W> passedList;
    // Records what the model passes in, then answers with the list plus a new clock or, when a
    // clock is being edited, with no list. The test thus covers just the model's side: which clock
    // and list it hands over, and whether it saves the answer.
    const auto apply = [&](const QString& zone, const std::optional<QString>&, const std::optional<ShelfWorldClock>& editing,
                           const QList<W>& widgets) -> std::optional<QList<W>> {
        passedClock = editing;
        passedList = widgets;
        if (editing)
            return std::nullopt; // the edited clock is gone
        QList<W> result = widgets;
        result.push_back(W(*ShelfWorldClock::make(QUuid::createUuid(), zone)));
        return result;
    };
    d.store({W::date});
    EXPECT_TRUE(d.model.saveWorldClockChoice(city, {}, apply));
    // The model hands over the list as stored now, here the single date widget, and the answer
    // then replaces it whole.
    EXPECT_EQ(passedList, QList<W>{W::date});
    ASSERT_EQ(d.model.widgets().size(), 2);
    EXPECT_EQ(d.model.widgets()[1].worldClockValue()->zoneIdentifier(), QStringLiteral("Europe/Paris"));

    const QString before = *d.defaults.stringValue(kWidgetsKey);
    // An answer without a list gives false and leaves the store alone. The clock handed over need
    // not be pinned: Tokyo is not in the stored list, yet it reaches `apply` unchanged.
    EXPECT_FALSE(d.model.saveWorldClockChoice(city, {tokyo}, apply));
    EXPECT_EQ(passedClock, tokyo);
    EXPECT_EQ(d.defaults.stringValue(kWidgetsKey), before);
}

// A tools model over its own preferences.
struct Tools {
    // The body runs after the members are built, so the language is set when the model already
    // exists. A model that fetched its texts while being constructed would not see it.
    Tools() { standard->setValue(BVLanguage::defaultsKey, QStringLiteral("korean")); }
    test::ScopedStandardDefaults standard;
    Defaults defaults{QString()};
    // Declared after the store it works on, so it is destroyed first.
    HostToolsPaneModel model{defaults};
};

TEST(HostToolsPaneModel, TheListComesFromTheCurrentKeyElseTheLegacyOneElseTheDefaults) {
    struct Case {
        const char* name;
        std::optional<QString> primary;
        std::optional<QString> legacy;
        QList<T> tools;
        bool showsRestore;
    };
    // The legacy key counts only while the current one is absent. An empty current list is still a
    // list, so it gives no tools although the legacy key names map. The stored name `screenshot`
    // reads as T::screenCapture: the two spellings differ, and changing the stored one would drop
    // the tool from saved lists.
    const QList<Case> cases{
        {"neither", std::nullopt, std::nullopt, NotchShelfPreferences::defaultTools, false},
        {"legacy only", std::nullopt, QStringLiteral("map,clock"), {T::map, T::clock}, true},
        {"current wins", QStringLiteral("music"), QStringLiteral("map"), {T::music}, true},
        {"empty current: none", QString(), QStringLiteral("map"), {}, true},
        {"unknown and repeated names dropped", QStringLiteral("clock,bogus,clock,screenshot"), std::nullopt,
         {T::clock, T::screenCapture}, true},
        {"defaults reordered", QStringLiteral("prompter,quickNote,checklist"), std::nullopt,
         {T::prompter, T::quickNote, T::checklist}, true},
    };
    for (const Case& c : cases) {
        Tools t;
        if (c.primary)
            t.defaults.setValue(kToolsKey, *c.primary);
        if (c.legacy)
            t.defaults.setValue(kLegacyKey, *c.legacy);
        EXPECT_EQ(t.model.tools(), c.tools) << c.name;
        EXPECT_EQ(t.model.showsRestore(), c.showsRestore) << c.name;
        // Reading must not write: a legacy list is shown without being copied to the current key.
        EXPECT_EQ(t.defaults.stringValue(kToolsKey), c.primary) << c.name;
    }

    // The first change writes the current key from the legacy list and leaves the legacy key.
    Tools t;
    t.defaults.setValue(kLegacyKey, QStringLiteral("map,clock"));
    t.model.moveTool(T::clock, -1);
    EXPECT_EQ(t.defaults.stringValue(kToolsKey), QStringLiteral("clock,map"));
    EXPECT_EQ(t.defaults.stringValue(kLegacyKey), QStringLiteral("map,clock"));
}

TEST(HostToolsPaneModel, FeaturesDecideWhatIsOfferedAndNotePinnedToolsThatAreOff) {
    struct Case {
        const char* name;
        const char* key; // the switch or the sampled colour
        T tool;
        // None for copyLastColor: what it lacks is a sampled colour and not a switch, and the row
        // reports that through lacksSampledColor.
        std::optional<QString> noteWhileOff;
    };
    const QList<Case> cases{
        {"map", "shelfMapEnabled", T::map, QStringLiteral("실험실에서 꺼짐")},
        {"Ask AI", "shelfAskAIEnabled", T::askAI, QStringLiteral("실험실에서 꺼짐")},
        {"packing list", "shelfPackingListEnabled", T::packingList, QStringLiteral("파일 설정에서 꺼짐")},
        {"sampled colour", "shelfLastSampledColor", T::copyLastColor, std::nullopt},
    };
    for (const Case& c : cases) {
        Tools t;
        // The tool is pinned while its feature is off. It must keep its row, marked by the note or
        // the flag, although it is no longer offered for adding.
        t.defaults.setValue(kToolsKey, c.tool.rawValue());
        EXPECT_FALSE(t.model.availableTools().contains(c.tool)) << c.name;
        // Each case starts with all four features off and not just its own, so the count is the
        // same in each. A tool added to the app changes it.
        EXPECT_EQ(t.model.availableTools().size(), 14) << c.name; // eighteen tools, four off
        ASSERT_EQ(t.model.rows().size(), 1) << c.name;
        EXPECT_EQ(t.model.rows()[0].note, c.noteWhileOff) << c.name;
        EXPECT_EQ(t.model.rows()[0].lacksSampledColor, c.tool == T::copyLastColor) << c.name;
        // Not available: an add does nothing.
        t.defaults.setValue(kToolsKey, QString());
        // The list was emptied just before, so after the accepted add below the single row can
        // only be the tool under test.
        EXPECT_FALSE(t.model.addTool(c.tool)) << c.name;
        EXPECT_EQ(t.defaults.stringValue(kToolsKey), QString()) << c.name;

        // The colour tool is turned on by a stored colour text, the other three by a switch set to
        // true.
        if (c.tool == T::copyLastColor)
            t.defaults.setValue(QString::fromLatin1(c.key), QStringLiteral("#FF8800"));
        else
            t.defaults.setValue(QString::fromLatin1(c.key), true);
        EXPECT_TRUE(t.model.availableTools().contains(c.tool)) << c.name;
        EXPECT_TRUE(t.model.addTool(c.tool)) << c.name;
        ASSERT_EQ(t.model.rows().size(), 1) << c.name;
        EXPECT_EQ(t.model.rows()[0].note, std::nullopt) << c.name;
        EXPECT_FALSE(t.model.rows()[0].lacksSampledColor) << c.name;
    }
}

TEST(HostToolsPaneModel, AddMoveRemoveAndRestore) {
    Tools t;
    EXPECT_TRUE(t.model.addTool(T::music));
    // As on the dashboard, the first add writes the defaults out, with the new tool at the end.
    EXPECT_EQ(t.defaults.stringValue(kToolsKey), QStringLiteral("quickNote,prompter,checklist,music"));
    t.model.addTool(T::music); // already pinned: dropped again
    EXPECT_EQ(t.defaults.stringValue(kToolsKey), QStringLiteral("quickNote,prompter,checklist,music"));
    // Row 3 is the music tool just added and row 0 is quickNote, which has no service to choose.
    EXPECT_TRUE(t.model.rows()[3].choosesMusicService);
    EXPECT_FALSE(t.model.rows()[0].choosesMusicService);

    struct Step {
        T tool;
        int offset;
        const char* expected;
    };
    // The steps build on each other, each starting from the order the one before left. The first
    // two push against the ends and the last names a tool that is not pinned, so these three leave
    // the text as it was.
    for (const Step& step : QList<Step>{{T::quickNote, -1, "quickNote,prompter,checklist,music"},
                                        {T::music, +1, "quickNote,prompter,checklist,music"},
                                        {T::music, -1, "quickNote,prompter,music,checklist"},
                                        {T::quickNote, +1, "prompter,quickNote,music,checklist"},
                                        {T::map, -1, "prompter,quickNote,music,checklist"}}) {
        t.model.moveTool(step.tool, step.offset);
        EXPECT_EQ(t.defaults.stringValue(kToolsKey), QString::fromLatin1(step.expected));
    }
    const QList<HostToolRow> rows = t.model.rows();
    EXPECT_FALSE(rows.front().canMoveEarlier);
    EXPECT_FALSE(rows.back().canMoveLater);

    for (T tool : {T::prompter, T::quickNote, T::music, T::checklist})
        t.model.removeTool(tool);
    // Removing the last tool stores an empty text and keeps the key. Were the key removed, the
    // legacy list or the defaults would come back at once.
    EXPECT_EQ(t.defaults.stringValue(kToolsKey), QString());
    EXPECT_TRUE(t.model.tools().isEmpty());
    EXPECT_TRUE(t.model.showsRestore());
    t.model.restoreDefaultTools();
    // Here restoring writes the defaults out, where the dashboard removes its key. With the
    // current key absent, a legacy list would be shown again instead of the defaults.
    EXPECT_EQ(t.defaults.stringValue(kToolsKey), QStringLiteral("quickNote,prompter,checklist"));
    EXPECT_FALSE(t.model.showsRestore());
}

TEST(HostAppearancePreviewState, StoredLookAndUsageVisibilityOverTheDefaultState) {
    struct Case {
        const char* name;
        QVariantMap stored;
        bool codexConfigured;
        NotchShelfDensity density;
        NotchShelfTheme theme;
        NotchShelfAccent accent;
        // Empty unless `showAIUsageTab` is stored; a stored value decides about the tab whatever
        // the providers say.
        std::optional<bool> tabOverride;
        bool showsCodex;
        bool showsUsageTab;
    };
    // A value that is unknown or of the wrong type, such as the number 3 for the theme, falls back
    // to the default of that setting alone. In the last case `showCodexInShelf` hides a configured
    // provider, yet the tab shows, because its own switch is on.
    const QList<Case> cases{
        {"nothing stored", {}, false, NotchShelfDensity::comfortable, NotchShelfTheme::rivoze, NotchShelfAccent::system,
         std::nullopt, false, false},
        {"stored look", {{"shelfDensity", "compact"}, {"shelfTheme", "dark"}, {"shelfAccent", "orange"}}, false,
         NotchShelfDensity::compact, NotchShelfTheme::dark, NotchShelfAccent::orange, std::nullopt, false, false},
        {"unknown or mistyped values read as the defaults", {{"shelfDensity", "huge"}, {"shelfTheme", 3}, {"shelfAccent", true}},
         false, NotchShelfDensity::comfortable, NotchShelfTheme::rivoze, NotchShelfAccent::system, std::nullopt, false, false},
        {"configured provider shows its tab", {}, true, NotchShelfDensity::comfortable, NotchShelfTheme::rivoze,
         NotchShelfAccent::system, std::nullopt, true, true},
        {"stored switches override", {{"showCodexInShelf", false}, {"showAIUsageTab", true}}, true,
         NotchShelfDensity::comfortable, NotchShelfTheme::rivoze, NotchShelfAccent::system, true, false, true},
    };
    for (const Case& c : cases) {
        test::ScopedStandardDefaults standard;
        Defaults defaults{QString()};
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            defaults.setValue(it.key(), it.value());
        const bool configured = c.codexConfigured;
        // Just the first answer varies, and it drives showsCodexUsage. The other two are fixed to
        // false, so the tab can appear only through that provider or through the stored override.
        const NotchShelfState state =
            makeAppearancePreviewState(defaults, {[configured] { return configured; }, [] { return false; }, [] { return false; }});
        EXPECT_EQ(state.density, c.density) << c.name;
        EXPECT_EQ(state.theme, c.theme) << c.name;
        EXPECT_EQ(state.accent, c.accent) << c.name;
        EXPECT_EQ(state.usageTabOverride, c.tabOverride) << c.name;
        EXPECT_EQ(state.showsCodexUsage, c.showsCodex) << c.name;
        EXPECT_EQ(state.showsUsageTab(), c.showsUsageTab) << c.name;
        // Everything else is the default shelf.
        EXPECT_EQ(state.tools, NotchShelfState{}.tools) << c.name;
        // Compared with a state built by default and not with a written-out list, so a change of
        // the default widgets does not break this test.
        EXPECT_EQ(state.widgets, NotchShelfState{}.widgets) << c.name;
        EXPECT_EQ(state.trayCount, 0) << c.name;
    }
}

} // namespace
} // namespace brevold
