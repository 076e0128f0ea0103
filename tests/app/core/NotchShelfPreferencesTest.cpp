/*
 * Checks how the shelf's stored preferences are read, written and cleaned up. The first tests feed
 * raw stored values to the readers and list decoders and expect a default, or a dropped item, for
 * what they cannot use. The later ones use a store and image files in a temporary folder: saving a
 * widget list removes the images of photos it drops, and a prune at launch removes images that no
 * list names. In both, an image may go only when the list that decides it is certain.
 */
#include "app/core/NotchShelfPreferences.h"

#include "core/text/UUIDText.h"
#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "tests/app/core/CoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace brevold {
namespace {

namespace P = NotchShelfPreferences;
using Tool = NotchShelfTool;
using W = NotchShelfWidget;

QString names(const QList<NotchShelfTool>& tools) { return P::encodeTools(tools); }
// Joins the raw values itself instead of calling encodeWidgets, which drops repeats: a repeat left
// in by decodeWidgets would then show in the result.
QString names(const QList<NotchShelfWidget>& widgets) {
    QStringList list;
    for (const auto& w : widgets)
        list.push_back(w.rawValue());
    return list.join(',');
}

TEST(ShelfPreferences, Readers) {
    // Nothing is stored yet, so the first reads give each preference's default.
    Defaults d{QString()};
    EXPECT_EQ(P::theme(d), NotchShelfTheme::rivoze);
    EXPECT_EQ(P::musicPlayer(d), ShelfMusicPlayer::appleMusic);
    EXPECT_EQ(P::homeColumns(d), NotchShelfHomeColumns::two);
    EXPECT_EQ(P::toolColumns(d), NotchShelfToolColumns::three);
    EXPECT_TRUE(P::showsToolFinder(d));

    d.setValue(P::themeKey, QStringLiteral("Rivoze"));
    EXPECT_EQ(P::theme(d), NotchShelfTheme::rivoze);
    d.setValue(P::themeKey, QStringLiteral("dark"));
    EXPECT_EQ(P::theme(d), NotchShelfTheme::dark);
    // The match is case-sensitive: "Spotify" is not the stored form of any player, so the reader
    // falls back to appleMusic.
    d.setValue(P::musicPlayerKey, QStringLiteral("Spotify"));
    EXPECT_EQ(P::musicPlayer(d), ShelfMusicPlayer::appleMusic);
    d.setValue(P::musicPlayerKey, QStringLiteral("youTubeMusic"));
    EXPECT_EQ(P::musicPlayer(d), ShelfMusicPlayer::youTubeMusic);

    // Each value is stored under both keys, and each reader accepts its own numbers. For 4 the
    // home columns fall back to two while the tool columns become four; 3.9 is cut to 3; true
    // matches neither and gives both defaults.
    const struct {
        QVariant stored;
        NotchShelfHomeColumns home;
        NotchShelfToolColumns tool;
    } columns[] = {
        {3, NotchShelfHomeColumns::three, NotchShelfToolColumns::three},
        {4, NotchShelfHomeColumns::two, NotchShelfToolColumns::four},
        {2, NotchShelfHomeColumns::two, NotchShelfToolColumns::three},
        {QStringLiteral("3"), NotchShelfHomeColumns::three, NotchShelfToolColumns::three}, // integer conversion
        {3.9, NotchShelfHomeColumns::three, NotchShelfToolColumns::three},
        {true, NotchShelfHomeColumns::two, NotchShelfToolColumns::three},
    };
    for (const auto& c : columns) {
        d.setValue(P::homeColumnsKey, c.stored);
        d.setValue(P::toolColumnsKey, c.stored);
        EXPECT_EQ(P::homeColumns(d), c.home) << c.stored.toString().toStdString();
        EXPECT_EQ(P::toolColumns(d), c.tool) << c.stored.toString().toStdString();
    }
    // A text is not taken as a flag, so the default true stays until a real false is stored.
    d.setValue(P::showsToolFinderKey, QStringLiteral("no"));
    EXPECT_TRUE(P::showsToolFinder(d));
    d.setValue(P::showsToolFinderKey, false);
    EXPECT_FALSE(P::showsToolFinder(d));
}

TEST(ShelfPreferences, OpeningScreenReadsTheStandardStore) {
    // openingScreen() has no store argument and reads the process-wide one, so the test swaps that
    // store for its own.
    test::ScopedStandardDefaults defaults;
    EXPECT_EQ(P::openingScreen(), ShelfOpeningScreen::last);
    defaults->setValue(P::openingScreenKey, QStringLiteral("home"));
    EXPECT_EQ(P::openingScreen(), ShelfOpeningScreen::home);
    defaults->setValue(P::openingScreenKey, QStringLiteral("Home"));
    EXPECT_EQ(P::openingScreen(), ShelfOpeningScreen::last);
}

TEST(ShelfPreferences, ToolList) {
    // The legacy text counts only when there is no primary one, so "map," wins over "mirror".
    // Unknown names, empty items and repeats are dropped: screenshot and screenRecording both turn
    // into screenCapture, which is kept once. Items are not trimmed or case-folded, so "Mirror,
    // mirror" yields no tool at all.
    const struct {
        std::optional<QString> primary;
        std::optional<QString> legacy;
        const char* expected;
    } cases[] = {
        {std::nullopt, QStringLiteral("quickNote,screenshot,screenRecording,bogus"), "quickNote,screenCapture"},
        {QStringLiteral(""), QStringLiteral("map"), ""},
        {QStringLiteral("prompter,,prompter,mirror"), std::nullopt, "prompter,mirror"},
        {std::nullopt, std::nullopt, "quickNote,prompter,checklist"},
        {QStringLiteral("Mirror, mirror"), std::nullopt, ""},
        {QStringLiteral("map,"), QStringLiteral("mirror"), "map"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(P::decodeTools(c.primary, c.legacy)), QLatin1String(c.expected));
    EXPECT_EQ(P::encodeTools({Tool::mirror, Tool::mirror}), QStringLiteral("mirror"));

    Defaults d{QString()};
    d.setValue(P::legacyToolsKey, QStringLiteral("map"));
    EXPECT_EQ(names(P::tools(d)), QStringLiteral("map"));
    d.setValue(P::toolsKey, 5); // not a text: absent
    EXPECT_EQ(names(P::tools(d)), QStringLiteral("map"));
    d.setValue(P::toolsKey, QStringLiteral("clock"));
    EXPECT_EQ(names(P::tools(d)), QStringLiteral("clock"));
}

TEST(ShelfPreferences, WidgetList) {
    // The two clocks share their id and differ only in time zone. The id decides what a repeat is,
    // so the list below keeps just the first.
    const QString clockA = QStringLiteral("worldClock|0F8E3A6C-1B2D-4C5E-9F7A-112233445566|Asia/Seoul");
    const QString clockB = QStringLiteral("worldClock|0F8E3A6C-1B2D-4C5E-9F7A-112233445566|Asia/Tokyo");
    // An absent list gives the default widgets. In "agenda,Agenda, clock,clock" the second item
    // fails on its capital and the third on its leading space, which leaves agenda and the last
    // clock.
    const struct {
        std::optional<QString> stored;
        QString expected;
    } cases[] = {
        {std::nullopt, QStringLiteral("agenda,tray,quickNote,reminders")},
        {QStringLiteral(""), QString()},
        {QStringLiteral("tray,,bogus,tray,date"), QStringLiteral("tray,date")},
        {QStringLiteral("agenda,Agenda, clock,clock"), QStringLiteral("agenda,clock")},
        {clockA + ',' + clockB, clockA},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(P::decodeWidgets(c.stored)), c.expected) << c.stored.value_or("<absent>").toStdString();
    EXPECT_EQ(P::encodeWidgets({W::tray, W::tray, W::clock}), QStringLiteral("tray,clock"));
}

TEST(ShelfPreferences, PhotoNamesWithSeparatorsKeepTheListIntact) {
    // The name holds both separators: the comma between items and the bar between the fields of
    // one item.
    const auto photo = *ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("a,b|c"));
    const QList<NotchShelfWidget> list{W::tray, NotchShelfWidget(photo), W::clock};
    const QString text = P::encodeWidgets(list);
    // Three items need exactly two commas, so the comma in the name must be stored in some other
    // form and come back on decoding.
    EXPECT_EQ(text.count(QLatin1Char(',')), 2);
    EXPECT_EQ(P::decodeWidgets(text), list);
}

TEST(ShelfPreferences, ReorderVisible) {
    const QList<QString> visible{"A", "B", "C", "D"};
    // The moved item takes the target's place among the visible ones: after it when moving down,
    // before it when moving up. Hidden items keep their slots. With A X B C D and A onto C, the
    // visible order becomes B C A D, which fills the slots around X to give B X C A D. Moving onto
    // itself, moving a hidden item or naming an unknown target gives nullopt, meaning no change.
    const struct {
        QList<QString> full;
        QString moving;
        QString onto;
        std::optional<QList<QString>> expected;
    } cases[] = {
        {visible, "A", "C", QList<QString>{"B", "C", "A", "D"}},
        {visible, "D", "B", QList<QString>{"A", "D", "B", "C"}},
        {{"A", "X", "B", "C", "D"}, "A", "C", QList<QString>{"B", "X", "C", "A", "D"}},
        {{"X", "A", "B", "Y", "C", "D", "Z"}, "C", "A", QList<QString>{"X", "C", "A", "Y", "B", "D", "Z"}},
        {visible, "A", "A", std::nullopt},
        {{"A", "X", "B"}, "X", "A", std::nullopt}, // the moved item is not visible
        {visible, "A", "Q", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reorderVisible(c.full, visible, c.moving, c.onto), c.expected) << c.moving.toStdString();
}

// A store and a photo library in a temporary folder, with helpers to make stored photos.
class PhotoPreferences : public ::testing::Test {
protected:
    // Must stay the first member: library and defaults take their paths from it when they are
    // built, and it is destroyed after them.
    QTemporaryDir temp;
    QString folder() const { return temp.filePath(QStringLiteral("PhotoWidgets")); }
    ShelfPhotoLibrary library{folder()};
    std::unique_ptr<Defaults> defaults = std::make_unique<Defaults>(temp.filePath(QStringLiteral("config/defaults.json")));

    // Writes the image file directly under the photo's asset id. The content is no real picture,
    // since these tests look only at whether the file exists. The folder is made first because
    // opening a QFile does not create it.
    ShelfPhotoWidget storedPhoto(const QString& name) {
        const auto photo = *ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), name);
        QDir().mkpath(folder());
        QFile file(*library.filePath(photo.assetID()));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
        return photo;
    }
    bool exists(const ShelfPhotoWidget& photo) const { return QFile::exists(*library.filePath(photo.assetID())); }
    // Counts every file in the folder, including images that no widget refers to; a missing folder
    // counts as 0.
    int fileCount() const { return QDir(folder()).entryList(QDir::Files).size(); }
};

TEST_F(PhotoPreferences, SavingDeletesTheImagesOfDroppedPhotos) {
    const auto one = storedPhoto("one");
    const auto two = storedPhoto("two");
    ASSERT_TRUE(P::saveWidgets(QList<NotchShelfWidget>{W::tray, NotchShelfWidget(one), NotchShelfWidget(two)}, *defaults, library));
    EXPECT_EQ(fileCount(), 2);

    // The stored list still names both photos and the new one only the second, so the first image
    // loses its last reference here.
    ASSERT_TRUE(P::saveWidgets(QList<NotchShelfWidget>{W::tray, NotchShelfWidget(two)}, *defaults, library));
    EXPECT_FALSE(exists(one));
    EXPECT_TRUE(exists(two));
    EXPECT_EQ(defaults->stringValue(P::dashboardWidgetsKey), P::encodeWidgets({W::tray, NotchShelfWidget(two)}));

    ASSERT_TRUE(P::saveWidgets(std::nullopt, *defaults, library)); // none: back to the defaults
    EXPECT_FALSE(exists(two));
    EXPECT_FALSE(defaults->object(P::dashboardWidgetsKey).isValid());
}

TEST_F(PhotoPreferences, ReplacingAPhotoDeletesTheOldImageOnSave) {
    const auto old = storedPhoto("old");
    P::saveWidgets(QList<NotchShelfWidget>{NotchShelfWidget(old)}, *defaults, library);
    const auto replacement = storedPhoto("new");
    // placing() only returns a new list. The store still names the old photo at this point, so its
    // image has to outlive the call.
    const auto placed = ShelfPhotoWidget::placing(replacement, old, P::decodeWidgets(defaults->stringValue(P::dashboardWidgetsKey)));
    ASSERT_TRUE(placed);
    EXPECT_TRUE(exists(old)); // until the list is saved
    P::saveWidgets(*placed, *defaults, library);
    EXPECT_FALSE(exists(old));
    EXPECT_TRUE(exists(replacement));
}

TEST_F(PhotoPreferences, AFailedWriteDeletesNothing) {
    const auto photo = storedPhoto("kept");
    ASSERT_TRUE(P::saveWidgets(QList<NotchShelfWidget>{NotchShelfWidget(photo)}, *defaults, library));
    // The store's folder becomes a file: the next write cannot reach the disk.
    const QString config = temp.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir(config).removeRecursively());
    QFile blocker(config);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The failed write is reported and the image stays. If it were deleted, a list that had not
    // been replaced could name a photo with no file.
    EXPECT_FALSE(P::saveWidgets(QList<NotchShelfWidget>{W::tray}, *defaults, library));
    EXPECT_TRUE(exists(photo));
    // Clearing the list is a separate way through saveWidgets and must hold to the same rule.
    EXPECT_FALSE(P::saveWidgets(std::nullopt, *defaults, library));
    EXPECT_TRUE(exists(photo));
}

TEST_F(PhotoPreferences, LaunchPruneRunsOnlyOnAFullyUnderstoodList) {
    const auto named = storedPhoto("named");
    const QString namedItem = NotchShelfWidget(named).rawValue();
    // Every round starts with three files. An empty item, an unknown name, a repeat or a value
    // that is not text makes the list doubtful, and all three stay. "tray,date" is fully
    // understood and names no photo, so none stays. An absent list counts as understood too. The
    // last case names one photo, so only the two strays go.
    const struct {
        std::optional<QVariant> stored;
        bool namedKept;
        int filesLeft; // of `named` plus two images no list names
    } cases[] = {
        {QStringLiteral("tray,,date"), true, 3},
        {QStringLiteral("tray,date"), false, 0},
        {QStringLiteral("tray,bogus"), true, 3},
        {QStringLiteral("tray,tray"), true, 3},
        {std::nullopt, false, 0},
        {QStringLiteral(""), false, 0},
        {42, true, 3},
        {QStringLiteral("tray,") + namedItem, true, 1},
    };
    for (const auto& c : cases) {
        // The previous round may have deleted images, so the folder is rebuilt. The named photo
        // gets its file back under the same asset id, which keeps namedItem valid.
        QDir(folder()).removeRecursively();
        storedPhoto("stray one");
        storedPhoto("stray two");
        QDir().mkpath(folder());
        // Opening for writing is enough to create the file; the temporary QFile closes it at the
        // end of the statement.
        QFile(*library.filePath(named.assetID())).open(QIODevice::WriteOnly);
        if (c.stored)
            defaults->setValue(P::dashboardWidgetsKey, *c.stored);
        else
            defaults->remove(P::dashboardWidgetsKey);
        P::prunePhotoFiles(*defaults, library, true);
        EXPECT_EQ(exists(named), c.namedKept) << (c.stored ? c.stored->toString().toStdString() : "<absent>");
        EXPECT_EQ(fileCount(), c.filesLeft) << (c.stored ? c.stored->toString().toStdString() : "<absent>");
    }
}

TEST_F(PhotoPreferences, LaunchPruneRunsOnlyInTheInstanceHoldingTheSessionStoreLock) {
    // Another instance holds the lock and may have imported this photo a moment ago.
    const auto fresh = storedPhoto("just imported elsewhere");
    defaults->setValue(P::dashboardWidgetsKey, QStringLiteral("tray"));
    // The last argument says whether this instance holds the lock. The list names no photo in
    // either call, so the lock alone decides whether the image goes.
    P::prunePhotoFiles(*defaults, library, false);
    EXPECT_TRUE(exists(fresh));
    P::prunePhotoFiles(*defaults, library, true);
    EXPECT_FALSE(exists(fresh));
}

TEST_F(PhotoPreferences, LaunchPruneKeepsEverythingWhenTheStoreCannotBeRead) {
    const auto photo = storedPhoto("precious");
    ASSERT_TRUE(P::saveWidgets(QList<NotchShelfWidget>{NotchShelfWidget(photo)}, *defaults, library));
    // The file on disk is damaged: the store opens empty, which must not read as "no list".
    const QString path = temp.filePath(QStringLiteral("config/defaults.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{\"shelfDashboardWidgets\": \"tr");
    file.close();
    Defaults reopened(path);
    // This looks just like an absent list, for which the prune would delete every image.
    // storeIsReadable() is what tells the two apart.
    EXPECT_FALSE(reopened.object(P::dashboardWidgetsKey).isValid());
    EXPECT_FALSE(P::storeIsReadable(reopened));
    P::prunePhotoFiles(reopened, library, true);
    EXPECT_TRUE(exists(photo));
    // A write before the prune sets the damaged file aside; the prune still keeps the photos.
    reopened.setValue(QStringLiteral("somethingElse"), true);
    EXPECT_FALSE(P::storeIsReadable(reopened));
    P::prunePhotoFiles(reopened, library, true);
    EXPECT_TRUE(exists(photo));

    // A store in memory, or one whose file does not exist yet, has no damaged content behind it
    // and so counts as readable.
    Defaults memory{QString()};
    EXPECT_TRUE(P::storeIsReadable(memory));
    Defaults fresh(temp.filePath(QStringLiteral("other/defaults.json")));
    EXPECT_TRUE(P::storeIsReadable(fresh));
}

} // namespace
} // namespace brevold
