/*
 * Drives the session store through imports, share attempts, drops and cleanup of staged copies,
 * with real files in a temporary folder and a fake clock. An attempt is begun, staged by the
 * vault, marked as presenting, optionally marked as taken by the service, and then finished or
 * abandoned; the store refuses steps that come out of order. Attempts on the tray change the
 * session, while drops run beside it and leave it alone. Stage removal can still be running when a
 * call returns, so tests wait for it before checking the disk for a removed folder.
 */
#include "core/sessions/SessionStore.h"

#include "SessionsTestSupport.h"
#include "platform/clock/Clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace brevold {
namespace {

using testing::exists;
using testing::TempDir;
using testing::url;
using testing::writeFile;

// Gives each test its own root, source folder and store. The sources lie outside the store's root,
// so they are not mixed up with its own files. Members are destroyed in reverse order, so the
// store goes before the clock it points to and the folder it uses.
struct OpsFixture : ::testing::Test {
    TempDir dir;
    std::string root = dir / "Brevold";
    FakeClock clock{800000000};
    std::unique_ptr<SessionStore> store;

    void SetUp() override {
        ::mkdir((dir / "src").c_str(), 0700);
        store = std::make_unique<SessionStore>(root, &clock);
    }
    QUrl source(const std::string& name, const std::string& content = "x") {
        writeFile(dir / ("src/" + name), content);
        return url(dir / ("src/" + name));
    }
    std::vector<QUrl> sources(int count, const std::string& prefix = "f") {
        std::vector<QUrl> out;
        for (int i = 0; i < count; ++i)
            out.push_back(source(prefix + std::to_string(i)));
        return out;
    }
    // Reads the tray at the moment of the call; a set taken before an import or removal is out of
    // date afterwards.
    UuidSet ids() const {
        UuidSet out;
        for (const auto& f : store->session().files)
            out.insert(f.id);
        return out;
    }
    std::string stagePath(const Uuid& id) const { return root + "/Staging/" + id.toString(); }
    void makeStage(const Uuid& id) { ::mkdir(stagePath(id).c_str(), 0700); }
    StagedBatch stage(const ShareAttempt& attempt) { return store->vault().stage(attempt); }
    // The old store is closed before the new one is built. Assigning directly would construct the
    // second on the same root while the first was still open.
    void reopen() {
        store.reset();
        store = std::make_unique<SessionStore>(root, &clock);
    }
};

TEST_F(OpsFixture, ImportCountsDuplicatesByPathAndIdentity) {
    QUrl a = source("a");
    ::link((dir / "src/a").c_str(), (dir / "src/hard").c_str());
    // The second mention is a duplicate of one accepted earlier in the same call, so the check
    // must cover the running batch as well as the saved tray.
    auto report = store->importFiles({a, a});
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(report.duplicates, 1);
    report = store->importFiles({url(dir / "src/hard")});
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(report.duplicates, 1) << "a hard link is the same file";
    // The second import found only a duplicate and saved nothing, so the revision is still that of
    // the first.
    EXPECT_EQ(store->session().revision, 1);
}

TEST_F(OpsFixture, NewFileUnderAReusedInodeNumberIsNoDuplicate) {
    store->importFiles({source("old")});
    const FileIdentity added = store->session().files[0].identity;
    // Without a birth time there is nothing to tell a new file from a deleted one with the same
    // device and inode.
    if (!added.birthTime)
        GTEST_SKIP() << "this file system keeps no birth time";
    // Linux hands freed inode numbers to the next new files; make files until one gets it.
    ::unlink((dir / "src/old").c_str());
    std::string reused;
    // Reuse can't be forced, so the test makes up to 50 files, leaving each in place so that its
    // inode stays taken, and skips if none gets the freed number.
    for (int i = 0; i < 50 && reused.empty(); ++i) {
        std::string path = dir / ("src/new" + std::to_string(i));
        writeFile(path, "another file");
        struct stat st {};
        ::stat(path.c_str(), &st);
        if (st.st_ino == added.inode && static_cast<std::int64_t>(st.st_dev) == added.device)
            reused = path;
    }
    if (reused.empty())
        GTEST_SKIP() << "the inode number was not reused";
    auto report = store->importFiles({url(reused)});
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(report.duplicates, 0) << "another file that only reuses the inode number";
}

TEST_F(OpsFixture, ImportStopsAtFiveHundredFiles) {
    // With 499 files in the tray, three more give one added and two rejected. The batch is
    // accepted in part, each refused file gets its own entry, and the whole import counts as one
    // revision.
    auto first = store->importFiles(sources(499));
    EXPECT_EQ(first.added, 499);
    auto revision = store->session().revision;
    auto report = store->importFiles(sources(3, "g"));
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(report.rejected, (std::vector{FileVaultError::tooManyFiles, FileVaultError::tooManyFiles}));
    EXPECT_EQ(store->session().files.size(), 500u);
    EXPECT_EQ(store->session().revision, revision + 1);
}

TEST_F(OpsFixture, ImportThatAcceptsNothingSavesNothing) {
    store->importFiles({source("a")});
    ::mkdir((dir / "src/folder").c_str(), 0700);
    auto report = store->importFiles({source("a"), url(dir / "src/folder"), url(dir / "src/missing")});
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(report.duplicates, 1);
    // Rejections come in input order: the folder is unsupported, the missing path unavailable. The
    // duplicate is counted separately and is not an error.
    EXPECT_EQ(report.rejected, (std::vector{FileVaultError::unsupportedFile, FileVaultError::unavailable}));
    EXPECT_EQ(store->session().revision, 1);
}

TEST_F(OpsFixture, RemoveAndHide) {
    store->importFiles({source("a"), source("b")});
    auto revision = store->session().revision;
    store->removeFiles({Uuid::random()});
    EXPECT_EQ(store->session().revision, revision) << "removing unknown ids saves nothing";

    store->setActivityHidden(true);
    EXPECT_TRUE(store->session().activityHidden);
    Uuid hiddenId = store->session().id;
    auto hiddenRevision = store->session().revision;
    store->setActivityHidden(false);
    // A fresh id means that links made before hiding no longer match once the session is shown
    // again.
    EXPECT_NE(store->session().id, hiddenId) << "showing again starts a new session identity";
    EXPECT_EQ(store->session().revision, hiddenRevision + 1);
    store->setActivityHidden(true);
    // Removing the last files while hidden also clears the hidden flag; otherwise files added
    // later would start out hidden.
    store->removeFiles(ids());
    EXPECT_FALSE(store->session().activityHidden) << "an empty tray is shown again";
    EXPECT_EQ(store->session().phase, SharePhase::collecting);
    revision = store->session().revision;
    store->setActivityHidden(true);
    EXPECT_EQ(store->session().revision, revision) << "hiding an empty tray does nothing";
}

TEST_F(OpsFixture, BeginAttemptRules) {
    EXPECT_FALSE(store->beginAttempt(std::nullopt)) << "empty tray";
    store->importFiles({source("a"), source("b")});
    auto known = *ids().begin();
    // One unknown id spoils the whole selection; the known file is not shared on its own. An empty
    // set is an error as well, unlike nullopt, which asks for the whole tray.
    EXPECT_THROW(store->beginAttempt(UuidSet{known, Uuid::random()}), ShelfShareException);
    EXPECT_THROW(store->beginAttempt(UuidSet{}), ShelfShareException);
    auto attempt = store->beginAttempt(UuidSet{known});
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->requiresShelfSelection, true);
    EXPECT_EQ(store->session().phase, SharePhase::preparing);
    EXPECT_TRUE(store->isSharing());
    EXPECT_FALSE(store->beginAttempt(std::nullopt)) << "one attempt at a time";
    // A running tray attempt also blocks drops, and here the refusal is an exception instead of an
    // empty result.
    EXPECT_THROW(store->prepareDroppedShare({source("c")}), DroppedShareException);
}

TEST_F(OpsFixture, WholeTrayAttemptThroughToCompletion) {
    store->importFiles({source("a"), source("b")});
    auto attempt = *store->beginAttempt(std::nullopt);
    // This is an optional, so the check says that it is absent, not that it holds false. Attempts
    // on a selection carry true instead.
    EXPECT_FALSE(attempt.requiresShelfSelection);
    EXPECT_FALSE(store->markServiceWillShare(attempt.id)) << "not presented yet";
    StagedBatch batch = stage(attempt);
    auto revision = store->session().revision;
    EXPECT_TRUE(store->markPresenting(batch));
    EXPECT_EQ(store->session().revision, revision + 1);
    // Abandoning is for attempts still being prepared. Once presented, an attempt has to end
    // through finishAttempt with an outcome.
    EXPECT_FALSE(store->abandonAttempt(attempt.id)) << "a presented attempt is not abandoned";
    EXPECT_TRUE(store->markServiceWillShare(attempt.id));
    // The second report changes nothing, so a caller can tell a repeated event from the first.
    EXPECT_FALSE(store->markServiceWillShare(attempt.id));
    EXPECT_TRUE(store->finishAttempt(attempt.id, ShareOutcome::completed));
    store->waitForStageRemoval();
    EXPECT_EQ(store->session().phase, SharePhase::serviceCompleted);
    EXPECT_TRUE(exists(stagePath(attempt.id))) << "the service may still read the copies";
    EXPECT_FALSE(store->finishAttempt(attempt.id, ShareOutcome::completed)) << "nothing left to finish";
    store.reset();
    reopen();
    // The folder was still there after the finish, so its removal comes from closing and reopening
    // the store, not from the end of the attempt.
    store->waitForStageRemoval();
    EXPECT_FALSE(exists(stagePath(attempt.id))) << "gone once the store closed";
}

// Copies the sharing service took stay while it may still read them: until an hour after the
// attempt ended (removed at the next attempt's end) or until the store closes. Copies it never
// took go at once.
TEST_F(OpsFixture, CopiesTheServiceTookOutliveTheAttempt) {
    // drop chooses a dropped share over a tray attempt, and serviceTook says whether
    // markServiceWillShare is called. In these rows that call, not the outcome, decides whether
    // the copies stay: a failed send is kept if the service took the items.
    struct Row {
        const char* name;
        bool drop;
        bool serviceTook;
        ShareOutcome outcome;
        bool keptAtFirst;
    };
    const Row rows[] = {
        {"tray, sent", false, true, ShareOutcome::serviceEnded, true},
        {"tray, completed", false, true, ShareOutcome::completed, true},
        {"tray, failed after taking the items", false, true, ShareOutcome::failed, true},
        {"tray, cancelled in the picker", false, false, ShareOutcome::cancelled, false},
        {"drop, sent", true, true, ShareOutcome::serviceEnded, true},
        {"drop, cancelled in the picker", true, false, ShareOutcome::cancelled, false},
    };
    store->importFiles({source("a"), source("b")});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Uuid id;
        if (row.drop) {
            // A drop is staged from its preparation, a tray attempt from the attempt itself; both
            // give a batch for markPresenting.
            auto prep = store->prepareDroppedShare({source("d")});
            id = prep.attempt.id;
            ASSERT_TRUE(store->markPresenting(store->vault().stage(prep)));
        } else {
            auto attempt = *store->beginAttempt(std::nullopt);
            id = attempt.id;
            ASSERT_TRUE(store->markPresenting(stage(attempt)));
        }
        if (row.serviceTook) {
            ASSERT_TRUE(store->markServiceWillShare(id));
        }
        ASSERT_TRUE(store->finishAttempt(id, row.outcome));
        store->waitForStageRemoval();
        EXPECT_EQ(exists(stagePath(id)), row.keptAtFirst);

        // Still there within the hour, gone at the next attempt's end after it.
        clock.advance(SessionStore::kHandedOverSeconds - 1);
        // Expired copies are looked for when an attempt ends, so moving the clock is not enough.
        // This attempt is cancelled before the service takes anything and so leaves no copies of
        // its own.
        auto next = *store->beginAttempt(std::nullopt);
        ASSERT_TRUE(store->markPresenting(stage(next)));
        ASSERT_TRUE(store->finishAttempt(next.id, ShareOutcome::cancelled));
        store->waitForStageRemoval();
        EXPECT_EQ(exists(stagePath(id)), row.keptAtFirst);
        // The limit is inclusive: one second short of it the copies are still there, and exactly
        // at it they go.
        clock.advance(1);
        auto later = *store->beginAttempt(std::nullopt);
        ASSERT_TRUE(store->markPresenting(stage(later)));
        ASSERT_TRUE(store->finishAttempt(later.id, ShareOutcome::cancelled));
        store->waitForStageRemoval();
        EXPECT_FALSE(exists(stagePath(id)));
    }
}

// Sends the service took keep their copies for the hour, but never in the way: a new send (and a
// preview's copy) still finds room once the stage folders run out, the oldest sent copies giving
// way first and the newest still kept. (Before, the 32nd send within an hour was refused, and every
// copy after it, until the first send's hour was over.)
TEST_F(OpsFixture, SentCopiesGiveWayOldestFirst) {
    store->importFiles({source("a"), source("b")});
    std::vector<Uuid> sent;
    // Eight sends more than there are stage folders, so older copies must already have given way
    // for the last ones to be staged.
    for (int i = 0; i < FileVault::kMaxStageFolders + 8; ++i) {
        SCOPED_TRACE(i);
        // Spaces the sends out so that each has its own age and the order of removal is defined.
        clock.advance(10);
        auto attempt = store->beginAttempt(std::nullopt);
        ASSERT_TRUE(attempt.has_value());
        // Staging happens inside the checked statement, so an exception for lack of room is
        // reported as a failure of this send.
        ASSERT_NO_THROW(ASSERT_TRUE(store->markPresenting(stage(*attempt))));
        ASSERT_TRUE(store->markServiceWillShare(attempt->id));
        ASSERT_TRUE(store->finishAttempt(attempt->id, ShareOutcome::serviceEnded));
        sent.push_back(attempt->id);
    }
    store->waitForStageRemoval();
    EXPECT_FALSE(exists(stagePath(sent.front()))) << "the oldest send's copies gave way";
    EXPECT_TRUE(exists(stagePath(sent.back()))) << "the newest send's copies are kept for the service";
    std::shared_ptr<ShelfFileSnapshot> preview;
    // The stage is as full as the sends left it, so this shows that a preview can get a folder as
    // well, not just a new attempt.
    EXPECT_NO_THROW(preview = store->vault().snapshot(store->session().files[0]));
    EXPECT_NE(preview, nullptr);
}

// Once the service's daemon has read a send's copies they go, whether the read came before the
// attempt ended or after; copies kept for an unknown outcome stay.
TEST_F(OpsFixture, CopiesTheServiceReadGoAtOnce) {
    // When the read is reported in relation to finishAttempt. The report can come first, so the
    // store must remember it until the outcome is known.
    enum class ReadAt { whilePresenting, afterTheEnd, never };
    struct Row {
        const char* name;
        ReadAt read;
        ShareOutcome outcome;
        bool keptAfterTheRead;
    };
    // A read releases the copies once the attempt has a known outcome, even a failed one. With an
    // unknown outcome they stay whichever came first, and an unread send keeps them as well.
    const Row rows[] = {
        {"read after the send ended", ReadAt::afterTheEnd, ShareOutcome::serviceEnded, false},
        {"read before the send ended", ReadAt::whilePresenting, ShareOutcome::serviceEnded, false},
        {"read, then the send failed", ReadAt::whilePresenting, ShareOutcome::failed, false},
        {"not read yet", ReadAt::never, ShareOutcome::serviceEnded, true},
        {"read, outcome unknown", ReadAt::whilePresenting, ShareOutcome::unknown, true},
        {"read after an unknown outcome", ReadAt::afterTheEnd, ShareOutcome::unknown, true},
    };
    store->importFiles({source("a")});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto attempt = *store->beginAttempt(std::nullopt);
        ASSERT_TRUE(store->markPresenting(stage(attempt)));
        ASSERT_TRUE(store->markServiceWillShare(attempt.id));
        if (row.read == ReadAt::whilePresenting)
            store->noteStageRead(attempt.id);
        ASSERT_TRUE(store->finishAttempt(attempt.id, row.outcome));
        if (row.read == ReadAt::afterTheEnd)
            store->noteStageRead(attempt.id);
        store->waitForStageRemoval();
        EXPECT_EQ(exists(stagePath(attempt.id)), row.keptAfterTheRead);
        // Copies waiting for the service to read them are on disk but not listed as retained; that
        // list is for unknown outcomes. The unread serviceEnded row shows the difference.
        EXPECT_EQ(store->state().retainedStages.contains(attempt.id), row.outcome == ShareOutcome::unknown);
    }
    // A read of an id the store does not know is ignored.
    EXPECT_NO_THROW(store->noteStageRead(Uuid::random()));
}

// A whole-tray attempt tolerates a file leaving the tray after staging, unlike an attempt on a
// selection. The batch still holds both files and the tray one, so the result no longer speaks for
// the tray and the phase is ready, not serviceCompleted.
TEST_F(OpsFixture, FileRemovedDuringAWholeTrayAttempt) {
    store->importFiles({source("a"), source("b")});
    auto attempt = *store->beginAttempt(std::nullopt);
    StagedBatch batch = stage(attempt);
    store->removeFiles({store->session().files[1].id});
    EXPECT_TRUE(store->markPresenting(batch));
    EXPECT_TRUE(store->finishAttempt(attempt.id, ShareOutcome::completed));
    EXPECT_EQ(store->session().phase, SharePhase::ready);
    EXPECT_EQ(store->session().lastOutcome, ShareOutcome::completed);
}

TEST_F(OpsFixture, SelectionChangedBeforePresentingIsRefusedThenAbandoned) {
    store->importFiles({source("a"), source("b")});
    auto a = store->session().files[0].id;
    auto b = store->session().files[1].id;
    auto attempt = *store->beginAttempt(UuidSet{a, b});
    StagedBatch batch = stage(attempt);
    store->removeFiles({b});
    auto revision = store->session().revision;
    // The selection named b, which has left the tray. The refusal leaves phase and revision
    // untouched, so the attempt is still running and the caller has to abandon it to free the
    // store and remove the staged copies.
    EXPECT_THROW(store->markPresenting(batch), ShelfShareException);
    EXPECT_EQ(store->session().phase, SharePhase::preparing);
    EXPECT_EQ(store->session().revision, revision);
    EXPECT_TRUE(store->abandonAttempt(attempt.id));
    store->waitForStageRemoval();
    EXPECT_EQ(store->session().lastOutcome, ShareOutcome::failed);
    EXPECT_EQ(store->session().phase, SharePhase::ready);
    EXPECT_FALSE(exists(stagePath(attempt.id)));
}

TEST_F(OpsFixture, RefreshedBookmarksReachTheTrayOnly) {
    store->importFiles({source("old")});
    ::rename((dir / "src/old").c_str(), (dir / "src/new").c_str());
    auto attempt = *store->beginAttempt(std::nullopt);
    StagedBatch batch = stage(attempt);
    // The file was renamed after import, yet staging still found it and returned a new bookmark
    // under the file's id. The store learns of it in markPresenting, not during staging.
    ASSERT_EQ(batch.refreshedBookmarks.size(), 1u);
    EXPECT_TRUE(store->markPresenting(batch));
    EXPECT_EQ(store->session().files[0].bookmark, batch.refreshedBookmarks.begin()->second);
    // The attempt keeps the bookmark it began with, as its file list is a record of what was sent.
    EXPECT_NE(store->session().attempt->files[0].bookmark, batch.refreshedBookmarks.begin()->second);
}

// With an unknown outcome the service may still be using the copies, so they are retained with a
// date. A later definite result for the same id releases them, although the attempt has already
// left the session.
TEST_F(OpsFixture, UnknownOutcomeRetainsTheStageUntilALateResult) {
    store->importFiles({source("a")});
    auto attempt = *store->beginAttempt(std::nullopt);
    store->markPresenting(stage(attempt));
    EXPECT_TRUE(store->finishAttempt(attempt.id, ShareOutcome::unknown));
    EXPECT_TRUE(exists(stagePath(attempt.id)));
    EXPECT_TRUE(store->state().retainedStages.contains(attempt.id));
    // The fake clock has not moved since the finish, so the retention date can be compared
    // exactly.
    EXPECT_EQ(store->state().retentionDates->at(attempt.id), clock.now());
    EXPECT_EQ(store->session().phase, SharePhase::outcomeUnknown);
    // Repeating unknown adds no information and is refused, while the definite result below is
    // accepted.
    EXPECT_FALSE(store->finishAttempt(attempt.id, ShareOutcome::unknown));
    auto revision = store->session().revision;
    EXPECT_TRUE(store->finishAttempt(attempt.id, ShareOutcome::completed));
    store->waitForStageRemoval();
    EXPECT_FALSE(exists(stagePath(attempt.id)));
    EXPECT_FALSE(store->state().retainedStages.contains(attempt.id));
    EXPECT_EQ(store->session().revision, revision) << "a late result does not touch the tray";
    EXPECT_FALSE(store->finishAttempt(Uuid::random(), ShareOutcome::unknown));
}

// The dropped file a is also in the tray, which is allowed. The outcome goes to lastDropOutcome
// and the retained stage to the store's state, while the session's files and revision stay the
// same.
TEST_F(OpsFixture, DropShareLeavesTheTrayAlone) {
    store->importFiles({source("a")});
    auto revision = store->session().revision;
    auto files = store->session().files;
    auto prep = store->prepareDroppedShare({source("a"), source("d")});
    EXPECT_EQ(store->pendingDropID(), prep.attempt.id);
    EXPECT_FALSE(prep.attempt.requiresShelfSelection);
    // A file prepared for a drop carries no bookmark, even though the same file was imported into
    // the tray.
    EXPECT_FALSE(prep.attempt.files[0].bookmark);
    StagedBatch batch = store->vault().stage(prep);
    EXPECT_TRUE(store->markPresenting(batch));
    EXPECT_TRUE(store->markServiceWillShare(prep.attempt.id));
    EXPECT_TRUE(store->finishAttempt(prep.attempt.id, ShareOutcome::unknown));
    EXPECT_EQ(store->lastDropOutcome(), ShareOutcome::unknown);
    EXPECT_TRUE(store->state().retainedStages.contains(prep.attempt.id));
    EXPECT_EQ(store->session().revision, revision);
    EXPECT_EQ(store->session().files, files);
}

TEST_F(OpsFixture, DropRefusals) {
    EXPECT_THROW(store->prepareDroppedShare({}), DroppedShareException);
    QUrl a = source("a");
    ::symlink((dir / "src").c_str(), (dir / "alias").c_str());
    try {
        // The second path reaches the same file through a linked folder, so comparing paths alone
        // would miss it. An import counts a duplicate and goes on; a drop is refused as a whole.
        store->prepareDroppedShare({a, url(dir / "alias/a")});
        FAIL();
    } catch (const DroppedShareException& e) {
        EXPECT_EQ(e.code(), DroppedShareError::duplicateFile);
    }
    // The same file 501 times breaks both the limit and the duplicate rule. Getting tooManyFiles
    // shows that the count is checked first.
    std::vector<QUrl> many(501, a);
    try {
        store->prepareDroppedShare(many);
        FAIL();
    } catch (const FileVaultException& e) {
        EXPECT_EQ(e.code(), FileVaultError::tooManyFiles);
    }
    // Refused drops must leave nothing pending, or the next valid drop would be turned away as a
    // second attempt.
    EXPECT_FALSE(store->isSharing());
    auto prep = store->prepareDroppedShare({a});
    EXPECT_TRUE(store->abandonAttempt(prep.attempt.id));
    EXPECT_EQ(store->lastDropOutcome(), ShareOutcome::failed);
    EXPECT_FALSE(store->isSharing());
}

TEST_F(OpsFixture, PurgeRemovesOnlyStagesOfEarlierRuns) {
    store->importFiles({source("a")});
    auto attempt = *store->beginAttempt(std::nullopt);
    store->markPresenting(stage(attempt));
    store.reset(); // the run ends while the sheet is up
    reopen();
    // The new run finds the stage of the unfinished attempt and lists it as inherited, which is
    // what makes it eligible for purging.
    ASSERT_TRUE(store->canPurgePreviousStages());
    auto inherited = *store->inheritedStages().begin();
    EXPECT_EQ(inherited, attempt.id);

    // Retained during this run: not purged.
    auto current = *store->beginAttempt(std::nullopt);
    store->markPresenting(stage(current));
    // Sharing blocks the purge even though an inherited stage exists, and calling it anyway does
    // nothing.
    EXPECT_FALSE(store->canPurgePreviousStages());
    store->purgePreviousStages();
    EXPECT_TRUE(exists(stagePath(inherited))) << "nothing is purged while sharing";
    store->finishAttempt(current.id, ShareOutcome::unknown);

    // Two stages are now retained. The purge takes the one inherited from the earlier run and
    // leaves the one this run kept for its unknown outcome.
    store->purgePreviousStages();
    store->waitForStageRemoval();
    EXPECT_FALSE(exists(stagePath(inherited)));
    EXPECT_TRUE(exists(stagePath(current.id)));
    EXPECT_FALSE(store->canPurgePreviousStages());
    EXPECT_EQ(store->state().retainedStages, (UuidSet{current.id}));
}

TEST_F(OpsFixture, EventsForOtherIdsChangeNothing) {
    store->importFiles({source("a")});
    auto attempt = *store->beginAttempt(std::nullopt);
    auto before = store->state();
    // A batch with an id the store never issued stands for a late or stray event. The current
    // attempt is still preparing, so a store that forgot to compare ids could change it by
    // mistake.
    StagedBatch foreign;
    foreign.attemptID = Uuid::random();
    EXPECT_FALSE(store->markPresenting(foreign));
    EXPECT_FALSE(store->markServiceWillShare(foreign.attemptID));
    EXPECT_FALSE(store->abandonAttempt(foreign.attemptID));
    EXPECT_FALSE(store->finishAttempt(foreign.attemptID, ShareOutcome::failed));
    // Even the right id is refused here: a result can't be accepted before the attempt was
    // presented. Comparing the whole state then shows that none of these calls left a trace.
    EXPECT_FALSE(store->finishAttempt(attempt.id, ShareOutcome::completed)) << "still preparing";
    EXPECT_EQ(store->state(), before);
}

} // namespace
} // namespace brevold
