/*
 * Tests the model behind the tray, which owns the session store and mirrors its session for the
 * interface. Adds and drops look at files on another thread, answer through a callback and then
 * change the session, which is saved to session.json at once or by a background worker. Messages
 * reach the user as feedback, storage error or status text. The store folder is locked by one
 * model at a time, so tests that simulate a restart destroy the first model before making the
 * next. Fakes for sharing, revealing and the activity bridge come from the fixture.
 */
#include "TrayTestSupport.h"

#include "platform/fileio/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>


namespace brevold {
namespace {

using namespace brevold::testing;

// Initialising this at namespace scope registers the environment before main runs. GoogleTest
// takes ownership of the pointer and sets the environment up ahead of the tests.
const ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct ModelTest : TrayFixture {};

TEST_F(ModelTest, OpensTheStoreAndMirrorsItsSession) {
    auto model = makeModel();
    ASSERT_NE(model->store(), nullptr);
    ASSERT_TRUE(model->session());
    EXPECT_EQ(model->session()->revision, 0);
    EXPECT_FALSE(model->storageError());
    EXPECT_FALSE(model->canShare());
}

// The first model must stay alive for the whole test, since it holds the lock that keeps the
// second from opening the store.
TEST_F(ModelTest, SecondInstanceRunsWithoutAStoreAndSaysWhy) {
    auto first = makeModel();
    auto second = makeModel();
    EXPECT_TRUE(first->holdsStoreLock());
    EXPECT_FALSE(second->holdsStoreLock());
    EXPECT_EQ(second->store(), nullptr);
    EXPECT_FALSE(second->session());
    EXPECT_EQ(second->storageError(), QString::fromUtf8("다른 앱 인스턴스가 공유 세션을 사용하고 있습니다."));
    // Without a store, adding and dropping answer with the storage error, and sharing or finishing
    // an attempt must simply do nothing.
    EXPECT_EQ(addFiles(*second, {source("a")}), second->storageError());
    second->share(std::nullopt);
    EXPECT_EQ(dropFiles(*second, {source("a")}), second->storageError());
    EXPECT_FALSE(second->finishAttempt(Uuid::random(), ShareOutcome::completed));
}

TEST_F(ModelTest, UnusableStoreRootGivesTheGenericText) {
    auto noFolder = std::make_unique<HostSessionModel>(environment(""));
    EXPECT_EQ(noFolder->storageError(),
              QString::fromUtf8("공유 세션 저장소를 열 수 없습니다. 파일은 그대로 보관됩니다."));
    EXPECT_EQ(dropFiles(*noFolder, {}), noFolder->storageError());

    ::mkdir((dir / "Bad").c_str(), 0700);
    // The JSON breaks off after a key, so the store cannot be read. The last check wants exactly
    // these bytes back: a failed open must not overwrite the user's file.
    writeFile(dir / "Bad/session.json", "{\"schemaVersion\":", 0600);
    auto broken = makeModel(dir / "Bad");
    EXPECT_FALSE(broken->holdsStoreLock()) << "a store that failed to open released its lock";
    EXPECT_EQ(broken->storageError(),
              QString::fromUtf8("공유 세션 저장소를 열 수 없습니다. 파일은 그대로 보관됩니다."));
    EXPECT_EQ(readFile(dir / "Bad/session.json"), "{\"schemaVersion\":");
}

TEST_F(ModelTest, AStateFileSavedInTheBackgroundIsWrittenAndAFailedSaveIsShown) {
    auto env = environment(dir / "Brevold");
    env.saveInBackground = true;
    auto model = std::make_unique<HostSessionModel>(std::move(env));
    ASSERT_NE(model->store(), nullptr);
    EXPECT_FALSE(addFiles(*model, {source("a")}));
    // Waits for the background save, so the file can be read right after. In the JSON the path's
    // slash is written as \/, hence the escaped text searched for below.
    ASSERT_TRUE(model->store()->flush());
    EXPECT_NE(readFile(dir / "Brevold/session.json").find("src\\/a"), std::string::npos);

    // The folder no longer takes the state file: a change that is not an add stays, and the
    // failure shows once the worker met it.
    const bool asRoot = ::geteuid() == 0;
    const std::string moved = dir / "moved";
    if (asRoot)
        ::rename((dir / "Brevold").c_str(), moved.c_str());
    else
        ::chmod((dir / "Brevold").c_str(), 0500);
    model->setActivityHidden(true);
    // The change holds in memory although its save is going to fail; unlike an add, it is not
    // undone.
    EXPECT_TRUE(model->session()->activityHidden);
    EXPECT_TRUE(processUntil([&] { return model->feedback().has_value(); }));
    EXPECT_EQ(model->feedback(), QString::fromUtf8("공유 세션을 저장할 수 없습니다. 저장 공간과 접근 권한을 확인하세요."));
    // The folder must be usable again before the model is destroyed, because its destruction makes
    // the last attempt to save.
    if (asRoot)
        ::rename(moved.c_str(), (dir / "Brevold").c_str());
    else
        ::chmod((dir / "Brevold").c_str(), 0700);
    // Quitting saves what the failed save could not.
    model.reset();
    EXPECT_NE(readFile(dir / "Brevold/session.json").find("\"activityHidden\":true"), std::string::npos);
}

// An add whose save fails is not an add: the tray is as it was, the caller hears why, and a
// restart does not find the file. The disk fills up between the first add and the second.
TEST_F(ModelTest, AnAddThatCannotBeSavedIsRefusedAndUndone) {
    struct Case {
        const char* name;
        int error;
        const char* text;
    };
    const Case cases[] = {
        {"disk full", ENOSPC, "디스크가 가득 차서 파일을 보관함에 담지 못했습니다. 공간을 비운 뒤 다시 시도하세요."},
        {"quota used up", EDQUOT, "디스크가 가득 차서 파일을 보관함에 담지 못했습니다. 공간을 비운 뒤 다시 시도하세요."},
        {"no permission", EACCES, "공유 세션을 저장할 수 없습니다. 저장 공간과 접근 권한을 확인하세요."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a store folder, so no session from the case before is loaded.
        std::filesystem::remove_all(dir / "Brevold");
        // Shared and atomic because the write function may run on the background worker and is
        // copied along with the environment into both models of this case.
        auto failing = std::make_shared<std::atomic<int>>(0);
        auto env = environment(dir / "Brevold");
        env.saveInBackground = true;
        // Stands in for the store's file write and returns an errno value, 0 for success. While an
        // error is set nothing is written, so the last good file stays as it was.
        env.writeStoreFile = [failing](const std::string& path, std::string_view bytes) {
            if (int error = failing->load())
                return error;
            return writeFileAtomically(path, bytes, 0600) ? 0 : EIO;
        };
        auto model = std::make_unique<HostSessionModel>(env);
        EXPECT_FALSE(addFiles(*model, {source("a")}));
        // A copy, not a reference: it has to keep the state from before the refused add.
        const ShareSession before = *model->session();

        *failing = c.error;
        const QString refused = QString::fromUtf8(c.text);
        // Two files in one call: the add must be undone as a whole, leaving just "a".
        EXPECT_EQ(addFiles(*model, {source("b"), source("c")}), refused);
        EXPECT_EQ(model->session()->files, before.files);
        EXPECT_EQ(model->feedback(), refused);
        // The save that undid the add fails too; that says nothing new.
        ASSERT_FALSE(model->store()->flush());
        processPending();
        EXPECT_EQ(model->feedback(), refused);

        // Room again: a new add is saved, and a restart finds exactly what the tray showed.
        *failing = 0;
        EXPECT_FALSE(addFiles(*model, {source("d")}));
        const std::vector<SessionFile> shown = model->session()->files;
        // These are "a" and "d"; the refused "b" and "c" must not come back with a later save that
        // works.
        ASSERT_EQ(shown.size(), 2u);
        // Destroying the model releases the store's lock. Otherwise the restarted one would count
        // as a second instance and have no session.
        model.reset();
        auto restarted = std::make_unique<HostSessionModel>(env);
        ASSERT_TRUE(restarted->session());
        EXPECT_EQ(restarted->session()->files, shown);
        restarted.reset();
    }
}

// One damaged entry of the state file costs only itself; the user hears which one.
TEST_F(ModelTest, ADamagedEntryOfTheStateFileIsSetAsideAndNamed) {
    auto model = makeModel();
    EXPECT_FALSE(addFiles(*model, {source("a")}));
    // The model has to be gone before the file is edited by hand, so that no save of its own
    // overwrites the edit and the next model gets the lock.
    model.reset();
    nlohmann::json state = nlohmann::json::parse(readFile(dir / "Brevold/session.json"));
    // Damaged in two ways: here the url is a number instead of text, and the next entry is no
    // object at all.
    state["session"]["files"].push_back({{"name", "<b>옛 파일</b>.txt"}, {"url", 3}});
    state["session"]["files"].push_back(42);
    writeFile(dir / "Brevold/session.json", state.dump(), 0600);
    model = makeModel();
    EXPECT_FALSE(model->storageError());
    ASSERT_EQ(model->session()->files.size(), 1u);
    // With more than one damaged entry the message gives a count; the second half of the test has
    // just one, which is called by its name. Markup in a name is passed on as plain characters.
    EXPECT_EQ(model->feedback(), QString::fromUtf8("보관함 항목 2개를 읽을 수 없어 따로 보관했습니다."));
    EXPECT_FALSE(addFiles(*model, {source("b")}));
    model.reset();

    state = nlohmann::json::parse(readFile(dir / "Brevold/session.json"));
    state["session"]["files"].push_back({{"name", "<b>옛 파일</b>.txt"}, {"url", 3}});
    writeFile(dir / "Brevold/session.json", state.dump(), 0600);
    setLanguage(BVLanguage::english);
    model = makeModel();
    EXPECT_EQ(model->session()->files.size(), 2u);
    EXPECT_EQ(model->feedback(), QString::fromUtf8("The tray entry “<b>옛 파일</b>.txt” couldn't be read and was set aside."));
    // Three damaged entries were met over both starts, but the last is identical to the first. The
    // file holds two, so the repeated one was not added again.
    EXPECT_EQ(nlohmann::json::parse(readFile(dir / "Brevold/session-unreadable.json")).size(), 2u);
}

TEST_F(ModelTest, ImportNotesAreJoinedAndOnlyTheRejectionIsReturned) {
    auto model = makeModel();
    QUrl a = source("a");
    QUrl b = source("b");
    EXPECT_FALSE(addFiles(*model, {a, b}));
    EXPECT_FALSE(model->feedback());
    ::symlink((dir / "src/a").c_str(), (dir / "src/link").c_str());
    ::mkdir((dir / "src/folder").c_str(), 0700);
    // In this list "a" and "b" are already in the tray, while the link, the folder and the missing
    // file are refused. That makes two skipped and three rejected.
    auto result = addFiles(*model, {a, url(dir / "src/link"), b, url(dir / "src/folder"), url(dir / "src/gone")});
    const QString rejection = QString::fromUtf8(
        "파일 3개를 추가하지 못했습니다. 로컬 일반 파일을 선택하세요. 폴더와 심볼릭 링크는 지원하지 않습니다.");
    // The caller gets just the rejection, whereas the feedback puts the note on duplicates in
    // front of it.
    EXPECT_EQ(result, rejection);
    EXPECT_EQ(model->feedback(), QString::fromUtf8("이미 추가한 파일 2개를 건너뛰었습니다. ") + rejection);

    EXPECT_FALSE(addFiles(*model, {}));
    EXPECT_TRUE(model->feedback()) << "an empty list leaves the feedback alone";
    // A duplicate is no failure: the caller gets no message, and only the feedback mentions the
    // skipped file.
    EXPECT_FALSE(addFiles(*model, {a}));
    EXPECT_EQ(model->feedback(), QString::fromUtf8("이미 추가한 파일 1개를 건너뛰었습니다."));
    EXPECT_FALSE(addFiles(*model, {source("c")}));
    EXPECT_FALSE(model->feedback()) << "a clean import clears an older message";
    EXPECT_EQ(model->session()->files.size(), 3u);
}

TEST_F(ModelTest, FilesAreCheckedOffTheMainThreadAndAddedInCallOrder) {
    // A file system that answers only when released, as a stalled network mount does.
    struct StallingSystem : VaultSystem {
        std::optional<ResourceValues> resourceValues(const std::string& path) const override {
            std::unique_lock lock(mutex);
            // The thread is noted before the wait, so a look that is still stalled is already on
            // record.
            threads.push_back(std::this_thread::get_id());
            released.wait(lock, [this] { return open; });
            // The real look at the file runs without the lock, so threads that were released
            // together do not hold each other up.
            lock.unlock();
            return VaultSystem::resourceValues(path);
        }
        void release() {
            {
                // The flag changes under the mutex, so a thread between its check and its sleep
                // cannot miss the wake-up. Notifying after the block lets woken threads take the
                // mutex at once.
                std::lock_guard lock(mutex);
                open = true;
            }
            released.notify_all();
        }
        // resourceValues is const in the base class, so what it locks, waits on and records must
        // be mutable.
        mutable std::mutex mutex;
        mutable std::condition_variable released;
        mutable std::vector<std::thread::id> threads;
        bool open = false;
    };
    auto system = std::make_shared<StallingSystem>();
    auto env = environment(dir / "Brevold");
    env.vaultSystem = system;
    HostSessionModel model(env);
    ASSERT_TRUE(processUntil([&] { return model.shareAvailability().has_value(); }));
    std::vector<std::optional<QString>> answers;
    const QUrl d = source("d");
    model.addFiles({source("a")}, [&](const std::optional<QString>& text) { answers.push_back(text); });
    // The same file twice in one drop refuses the whole drop, so "d" does not reach the tray even
    // once.
    model.shareDroppedFiles({d, d}, [&](const std::optional<QString>& text) { answers.push_back(text); });
    model.addFiles({source("b")}, [&](const std::optional<QString>& text) { answers.push_back(text); });
    // Every call came back while its files are still being looked at.
    processPending();
    EXPECT_TRUE(answers.empty());
    system->release();
    ASSERT_TRUE(processUntil([&] { return answers.size() == 3; }));
    // Answers come in the order of the calls: add, drop, add. The refused drop in the middle must
    // not stop the add queued behind it.
    EXPECT_EQ(answers[0], std::nullopt);
    EXPECT_EQ(answers[1], QString::fromUtf8("이번 드롭에 같은 파일이 여러 번 들어 있습니다. 한 번씩 선택해 다시 시도하세요."));
    EXPECT_EQ(answers[2], std::nullopt);
    ASSERT_EQ(model.session()->files.size(), 2u);
    EXPECT_EQ(model.session()->files[0].name, QStringLiteral("a"));
    EXPECT_EQ(model.session()->files[1].name, QStringLiteral("b"));
    // Worker threads write this list under the same mutex, so it is read under it too.
    std::lock_guard lock(system->mutex);
    // At least one look for each URL passed in: "a", "d" twice and "b".
    EXPECT_GE(system->threads.size(), 4u);
    for (const auto& thread : system->threads)
        EXPECT_NE(thread, std::this_thread::get_id()) << "a file was looked at on the main thread";
}

TEST_F(ModelTest, TooManyFilesUsesTheFormatWithFiveHundred) {
    auto model = makeModel();
    std::vector<QUrl> many;
    // One more than the 500 the tray takes, so the text must count one file as refused, not the
    // whole list.
    for (int i = 0; i < 501; ++i)
        many.push_back(source("m" + std::to_string(i)));
    auto result = addFiles(*model, many);
    EXPECT_EQ(result, QString::fromUtf8("파일 1개를 추가하지 못했습니다. 목록에는 파일을 최대 500개까지 추가할 수 있습니다."));
}

TEST_F(ModelTest, EnglishTexts) {
    setLanguage(BVLanguage::english);
    auto model = makeModel();
    EXPECT_EQ(HostSessionModel::selectionChangedMessage(),
              QStringLiteral("The files in your selection changed. Select the files you want to share again."));
    // Puts "a" and "b" in the tray, so that the first two cases below meet files already added.
    addFiles(*model, {source("a")});
    addFiles(*model, {source("b")});
    // One file is "file", more are "files".
    const struct {
        std::vector<QUrl> urls;
        std::optional<QString> rejection;
        QString feedback;
    } cases[] = {
        {{source("a")}, std::nullopt, "Skipped 1 file that was already added."},
        {{source("a"), source("b")}, std::nullopt, "Skipped 2 files that were already added."},
        {{url(dir / "src/gone")}, QStringLiteral("Couldn't add 1 file. The file can't be opened. Check its location and permissions, then add it again."), {}},
        {{url(dir / "src/gone"), url(dir / "src/lost")}, QStringLiteral("Couldn't add 2 files. The file can't be opened. Check its location and permissions, then add it again."), {}},
    };
    for (const auto& c : cases) {
        // A rejection is also the whole feedback when nothing was skipped; without one, the case's
        // own feedback text is expected.
        const auto rejection = addFiles(*model, c.urls);
        EXPECT_EQ(rejection.value_or(QString()).toStdString(), c.rejection.value_or(QString()).toStdString());
        EXPECT_EQ(model->feedback().value_or(QString()).toStdString(),
                  (c.rejection ? *c.rejection : c.feedback).toStdString());
    }
    // The same call now gives Korean, so the text is looked up at each call and not kept from the
    // first.
    setLanguage(BVLanguage::korean);
    EXPECT_EQ(HostSessionModel::selectionChangedMessage(),
              QString::fromUtf8("공유할 파일이 보관함에서 바뀌었습니다. 다시 선택하세요."));
}

TEST_F(ModelTest, RefreshWithAnEqualSessionSendsNothing) {
    auto model = makeModel();
    // Lets the work queued by start-up finish first; otherwise its notices and bridge calls would
    // be counted against refresh.
    processPending();
    int sessionNotices = 0;
    QObject::connect(model.get(), &HostSessionModel::sessionChanged, [&] { ++sessionNotices; });
    auto callsBefore = bridge->calls.size();
    model->refresh();
    processPending();
    EXPECT_EQ(sessionNotices, 0);
    EXPECT_EQ(bridge->calls.size(), callsBefore);
    addFiles(*model, {source("a")});
    EXPECT_EQ(sessionNotices, 1);
}

TEST_F(ModelTest, RemoveHideAndPurge) {
    auto model = makeModel();
    addFiles(*model, {source("a")});
    // Adding the same file twice leaves a note about the duplicate. That is the feedback which
    // hiding must keep and removing must clear.
    addFiles(*model, {source("a")});
    ASSERT_TRUE(model->feedback());
    Uuid id = model->session()->files[0].id;
    model->setActivityHidden(true);
    EXPECT_TRUE(model->session()->activityHidden);
    EXPECT_TRUE(model->feedback()) << "hiding leaves the feedback";
    model->removeFiles({id});
    EXPECT_FALSE(model->feedback());
    EXPECT_TRUE(model->session()->files.empty());

    int feedbackNotices = 0;
    // Connected only now, so the feedback changes made by the steps above are not counted.
    QObject::connect(model.get(), &HostSessionModel::feedbackChanged, [&] { ++feedbackNotices; });
    model->purgePreviousStages();
    EXPECT_EQ(feedbackNotices, 0) << "nothing to purge changes nothing";
}

TEST_F(ModelTest, PurgeOfAnEarlierRunsStages) {
    {
        auto model = makeModel();
        addFiles(*model, {source("a")});
        model->share(std::nullopt);
        // The first model is destroyed at the end of this block while the share is still being
        // presented. Its staged copies remain and its outcome was never reported, so the next
        // model reads the outcome as unknown.
        ASSERT_TRUE(processUntil([&] { return model->session()->phase == SharePhase::presentingShareUI; }));
    }
    auto model = makeModel();
    EXPECT_TRUE(model->canPurgePreviousStages());
    EXPECT_EQ(model->session()->lastOutcome, ShareOutcome::unknown);
    model->purgePreviousStages();
    EXPECT_EQ(model->feedback(), QString::fromUtf8("이전 실행의 KDE Connect 임시 사본을 정리했습니다."));
    EXPECT_FALSE(model->canPurgePreviousStages());
}

TEST_F(ModelTest, StatusMessageAndCanShare) {
    auto model = makeModel();
    EXPECT_FALSE(model->statusMessage());
    addFiles(*model, {source("a")});
    EXPECT_TRUE(model->canShare());
    model->share(std::nullopt);
    EXPECT_EQ(model->statusMessage(), QString::fromUtf8("공유할 파일을 준비하고 있습니다."));
    EXPECT_FALSE(model->canShare());
    // Preparation runs on after share returns. The last service may not exist yet, so it is
    // checked for null before its performed items are looked at.
    ASSERT_TRUE(processUntil([&] { return share->last() && !share->last()->performed.empty(); }));
    // The failure is reported the way the sharing service would do it, and moves the session to
    // failed within the call.
    share->last()->sendDidFail({"elsewhere", 1, ""});
    EXPECT_EQ(model->session()->phase, SharePhase::failed);
    EXPECT_EQ(model->statusMessage(), QString::fromUtf8("KDE Connect 전송을 완료할 수 없습니다."));
    model->removeFiles({model->session()->files[0].id});
    EXPECT_FALSE(model->statusMessage()) << "a failed outcome with an empty tray says nothing";
}

TEST_F(ModelTest, RevealAndLookUp) {
    auto model = makeModel();
    addFiles(*model, {source("a")});
    Uuid id = model->session()->files[0].id;
    std::vector<std::optional<QString>> answers;
    auto answer = [&](const std::optional<QString>& text) { answers.push_back(text); };
    model->revealInFinder(id, answer);
    ASSERT_TRUE(processUntil([&] { return answers.size() == 1; }));
    EXPECT_FALSE(answers[0]);
    ASSERT_EQ(revealer->revealed.size(), 1u);
    EXPECT_EQ(pathOfUrl(revealer->revealed[0]), dir / "src/a");
    // Asking for an unknown file directly throws, whereas revealing one further down must turn the
    // same mistake into a message.
    EXPECT_THROW(model->source(Uuid::random()), FileVaultException);

    // A replaced source or an unknown file is not shown; the reason is reported, nothing throws.
    writeFile(dir / "src/tmp", "new");
    ::rename((dir / "src/tmp").c_str(), (dir / "src/a").c_str());
    model->revealInFinder(id, answer);
    model->revealInFinder(Uuid::random(), answer);
    ASSERT_TRUE(processUntil([&] { return answers.size() == 3; }));
    // The optional is tested first, so a missing answer fails the check instead of being
    // dereferenced.
    EXPECT_TRUE(answers[1] && !answers[1]->isEmpty());
    EXPECT_TRUE(answers[2] && !answers[2]->isEmpty());
    EXPECT_EQ(model->feedback(), answers.back());
    EXPECT_EQ(revealer->revealed.size(), 1u);
}

// "파일 관리자에서 보기" where no file manager shows the file says so, to the caller and in the tray.
TEST_F(ModelTest, ARevealNoFileManagerTookIsReportedAsFailed) {
    auto model = makeModel();
    addFiles(*model, {source("a")});
    revealer->failure = noFileManagerMessage();
    // The outer optional tells whether the callback ran, the inner one whether it brought a
    // failure text. A plain optional could not tell success from no answer yet.
    std::optional<std::optional<QString>> answer;
    model->revealInFinder(model->session()->files[0].id, [&](const std::optional<QString>& text) { answer = text; });
    ASSERT_TRUE(processUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, noFileManagerMessage());
    EXPECT_EQ(model->feedback(), noFileManagerMessage());
}

// The real revealer off a session bus with a file manager: the folder goes to xdg-open, and an
// opener that is missing or fails is a failure, one that opens the folder is none.
TEST_F(ModelTest, TheFileManagerRevealerReportsWhatTheOpenerDid) {
    ::mkdir((dir / "bin").c_str(), 0700);
    // Both variables belong to the whole process, so they are kept here and put back at the end
    // for the tests that follow.
    const QByteArray path = qgetenv("PATH");
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With this folder as the whole PATH, an xdg-open installed on the machine cannot be found.
    // The scripts still run, as they name /bin/sh by its full path.
    qputenv("PATH", QByteArray::fromStdString(dir / "bin"));
    struct Case {
        const char* name;
        std::optional<std::string> opener; // the script's body; none: no opener at all
        bool shown;
    };
    const Case cases[] = {
        {"no opener", std::nullopt, false},
        {"no handler for folders", "exit 3", false},
        {"the folder opened", "printf '%s' \"$1\" > '" + dir / "opened" + "'; exit 0", true},
    };
    // Hides the fixture's fake of the same name: this test runs the real revealer.
    auto revealer = makeFileManagerRevealer();
    // The bytes FF and FE are not valid UTF-8, so a path that passed through ordinary text would
    // be damaged. The space also ends the escape; a d straight after FE would be read as another
    // hex digit.
    const std::string legacy = "\xFF\xFE dir";
    ::mkdir((dir / legacy).c_str(), 0700);
    writeFile(dir / (legacy + "/f.txt"), "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((dir / "bin/xdg-open").c_str());
        // The script is written anew for each case. Without one the folder stays empty, so
        // starting the opener itself fails.
        if (c.opener)
            writeFile(dir / "bin/xdg-open", "#!/bin/sh\n" + *c.opener + "\n", 0755);
        std::optional<std::optional<QString>> answer;
        revealer->reveal(fileUrlFromPath(dir / (legacy + "/f.txt")),
                         [&](const std::optional<QString>& text) { answer = text; });
        ASSERT_TRUE(processUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(!answer->has_value(), c.shown);
        if (!c.shown) {
            EXPECT_EQ(*answer, noFileManagerMessage());
        }
    }
    // The folder went to the opener by its bytes.
    EXPECT_EQ(pathOfUrl(QUrl(QString::fromStdString(readFile(dir / "opened")))), dir / legacy);
    qputenv("PATH", path);
    if (!bus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

TEST_F(ModelTest, ActivitySyncRunsOnePassForManyRequests) {
    bridge->hold = true;
    // Must be set before the model is made, since the model does not follow later changes of the
    // preference by itself.
    defaults->setValue(HostSessionModel::nativeActivityEnabledKey, true);
    auto model = makeModel();
    addFiles(*model, {source("a"), source("b")});
    // The bridge now holds this call without answering, so the sync pass stays under way while
    // more requests arrive.
    ASSERT_TRUE(processUntil([&] { return bridge->calls.size() == 1; }));
    for (int i = 0; i < 5; ++i)
        model->scheduleActivitySync();
    processPending();
    // Five requests during a running pass start none of their own; they are remembered as one
    // follow-up, which brings the calls from one to two after the release.
    EXPECT_EQ(bridge->calls.size(), 1u);
    bridge->releaseAll();
    ASSERT_TRUE(processUntil([&] { return bridge->calls.size() == 2; }));
    // The follow-up sends the session as it is when the pass runs: two files, ready to share.
    EXPECT_EQ(bridge->calls.back().fileCount, 2);
    EXPECT_EQ(bridge->calls.back().phaseName, QStringLiteral("ready"));
    bridge->releaseAll();
    ASSERT_TRUE(processUntil([&] { return !model->syncingActivity(); }));
    EXPECT_EQ(bridge->calls.size(), 2u);
    EXPECT_EQ(model->nativeStatus(), NativeActivityBridge::Status::unsupported);

    model->setActivityHidden(true);
    ASSERT_TRUE(processUntil([&] { return bridge->calls.size() == 3; }));
    EXPECT_EQ(bridge->calls.back().fileCount, 0) << "hidden activity";
    bridge->releaseAll();
    // Switching the preference off has no effect yet: the next sync still reports two files. After
    // the reload the count sent is 0, the same as for a hidden activity.
    defaults->setValue(HostSessionModel::nativeActivityEnabledKey, false);
    model->setActivityHidden(false);
    ASSERT_TRUE(processUntil([&] { return bridge->calls.size() == 4; }));
    EXPECT_EQ(bridge->calls.back().fileCount, 2) << "the preference is read on reload only";
    bridge->releaseAll();
    model->reloadNativeActivityPreference();
    ASSERT_TRUE(processUntil([&] { return bridge->calls.size() == 5; }));
    EXPECT_EQ(bridge->calls.back().fileCount, 0);
    bridge->releaseAll();
}

} // namespace
} // namespace brevold
