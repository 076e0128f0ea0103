/*
 * Drives the session model through whole sends: files are added or dropped, copied to a staging
 * folder, handed to a share service, and the outcome is saved, reported and followed by the return
 * of the focus. ShareTest uses a scripted service, recorded focus calls and time advanced by hand;
 * other tests put a shell script in place of the KDE Connect client. Staging and the availability
 * check finish outside the calling line, so a test waits for a presented service, a toast or
 * feedback before it goes on. An outcome for the scripted service is then sent by the test itself.
 */
#include "TrayTestSupport.h"

#include "platform/share/KdeConnectShareService.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace brevold {
namespace {

using namespace brevold::testing;

struct ShareTest : TrayFixture {
    std::unique_ptr<HostSessionModel> model;
    // The application in front before a share; tests compare the application that gets the focus
    // back with it.
    FocusApplication editor{4242, 77};

    void SetUp() override {
        TrayFixture::SetUp();
        // The model is made first and the focus state set afterwards, so each test starts with the
        // editor in front and this application inactive.
        model = makeModel();
        focus->front = editor;
        focus->active = false;
    }
    // Each attempt stages into a folder named by its own id, so a test can tell whose copies are
    // still there.
    std::string stagePath(const Uuid& id) const { return dir / ("Brevold/Staging/" + id.toString()); }
    // Waits for the attempt to reach the service.
    std::shared_ptr<FakeShareService> presented(std::size_t count = 1) {
        // Adds up the sends over all services made so far, so count is a total since the start of
        // the test: the third send needs 3, not 1. If the wait runs out the result is null, which
        // callers assert on.
        bool ok = processUntil([&] {
            std::size_t performed = 0;
            for (const auto& s : share->services)
                performed += s->performed.size();
            return performed >= count;
        });
        return ok ? share->last() : nullptr;
    }
    // Requires a session that holds an attempt; both are dereferenced unchecked, so read the id
    // while the service is still presented.
    Uuid currentAttempt() const { return model->session()->attempt->id; }
};

TEST_F(ShareTest, WholeTrayFromStagedCopiesThroughToFocusReturn) {
    addFiles(*model, {source("a.txt", "alpha"), source("b.txt", "beta")});
    model->share(std::nullopt);
    auto service = presented();
    ASSERT_TRUE(service);
    Uuid attempt = currentAttempt();
    ASSERT_EQ(service->performed[0].size(), 2u);
    // rfind with position 0 matches only at the start, so this asks whether the path begins with
    // the attempt's own stage folder.
    for (const auto& copy : service->performed[0])
        EXPECT_EQ(pathOfUrl(copy).rfind(stagePath(attempt), 0), 0u) << "only staged copies are offered";
    EXPECT_EQ(model->session()->phase, SharePhase::presentingShareUI);
    ASSERT_TRUE(model->airDropFocus());
    EXPECT_EQ(model->airDropFocus()->previous, editor);
    EXPECT_EQ(focus->selfActivations, 1);

    service->sendWillShare();
    EXPECT_EQ(model->session()->phase, SharePhase::serviceWillShare);
    service->sendDidShare();
    // The service's end does not prove delivery: the outcome is serviceEnded, but the phase stays
    // outcomeUnknown.
    EXPECT_EQ(model->session()->phase, SharePhase::outcomeUnknown);
    EXPECT_EQ(model->session()->lastOutcome, ShareOutcome::serviceEnded);
    EXPECT_FALSE(model->airDrop()->hasRequest(attempt));
    EXPECT_EQ(service->delegate(), nullptr);
    // Removal runs on its own; without this wait a folder about to be deleted could still look
    // kept.
    model->store()->waitForStageRemoval();
    EXPECT_TRUE(exists(stagePath(attempt))) << "kept while the service may still read the copies";

    // The focus is not given back inside the callback but by the first check, 0.05 seconds later.
    EXPECT_TRUE(focus->activated.empty());
    timeouts->advance(0.05);
    ASSERT_EQ(focus->activated.size(), 1u);
    EXPECT_EQ(focus->activated[0], editor);
    EXPECT_FALSE(model->airDropFocus());
    EXPECT_TRUE(toasts.empty()) << "a finished attempt shows no text";
}

// "전체 KDE Connect…" over a tray holding a file whose name is not UTF-8 (bytes FF FE, as an old
// archive leaves them), through the real KDE Connect service and a scripted client: every file is
// sent, each by its staged copy's own bytes.
TEST_F(TrayFixture, ATrayFileNamedInALegacyEncodingIsSentByItsBytes) {
    const std::string client = dir / "kdeconnect-cli";
    // Logs one argument per line. A send succeeds only if its fourth argument names an existing
    // file, so a path whose bytes were altered on the way exits with 1 and fails the send.
    writeFile(client,
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + dir / "log" + "'; done\n"
              "case \"$1\" in\n"
              "  --list-available) echo 'ff00ff Phone'; exit 0 ;;\n"
              "  --device) [ -f \"$4\" ] && exit 0; exit 1 ;;\n"
              "esac\n"
              "exit 2\n",
              0755);
    auto env = environment(dir / "Brevold");
    // The picker is replaced by a function that takes the first device at once, so no dialog is
    // shown.
    env.shareProvider = std::make_shared<KdeConnectShareServiceProvider>(
        [](const std::vector<NearbyDevice>& devices, QObject*, std::function<void(std::optional<QString>)> answer) {
            answer(devices.front().id);
        },
        QString::fromStdString(client));
    auto model = std::make_unique<HostSessionModel>(env);
    ASSERT_TRUE(processUntil([&] { return model->shareAvailability() == ShareAvailability::available; }));
    // Neither byte can occur in UTF-8, so a round trip through decoded text could not give this
    // name back.
    const std::string legacy = "\xFF\xFE legacy.txt";
    writeFile(dir / ("src/" + legacy), "old");
    // An empty answer means neither file was refused. The second name is valid UTF-8 beyond ASCII,
    // so both kinds go in one send.
    ASSERT_FALSE(addFiles(*model, {url(dir / ("src/" + legacy)), source("새 파일.txt", "new")}));
    ASSERT_TRUE(model->canShare());

    std::optional<bool> sent;
    model->share(std::nullopt, [&](bool ok) { sent = ok; });
    ASSERT_TRUE(processUntil([&] { return sent.has_value(); }));
    EXPECT_TRUE(*sent) << readFile(dir / "log");
    const std::string log = readFile(dir / "log");
    // The slash before and the newline after pin the whole file name at the end of its argument; a
    // longer or shortened name would not match.
    EXPECT_NE(log.find("/" + legacy + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("/새 파일.txt\n"), std::string::npos) << log;
    // These three bytes are U+FFFD in UTF-8, the character that decoding puts in place of invalid
    // bytes.
    EXPECT_EQ(log.find("\xEF\xBF\xBD"), std::string::npos) << "no name was decoded as text on the way";
}

// Forty sends within the hour through the scripted service, each taken and ended by it: every one
// is presented (none refused for room), the oldest copies gave way, the last is kept, and the
// browser's copy for a preview still finds room.
TEST_F(ShareTest, SendsWithinAnHourNeverRunOutOfRoom) {
    addFiles(*model, {source("a.txt", "alpha")});
    std::vector<Uuid> sent;
    // Eight rounds more than there are stage folders, so the last ones can be staged only if
    // earlier copies were removed.
    for (int i = 0; i < FileVault::kMaxStageFolders + 8; ++i) {
        SCOPED_TRACE(i);
        // Gives each send a different time while all stay close together: forty steps of 30 add up
        // to 1200, inside an hour's 3600 seconds.
        clock.advance(30);
        model->share(std::nullopt);
        // The wait is for a running total, so round i needs i + 1 sends; a fixed 1 would be met at
        // once by the first send.
        auto service = presented(std::size_t(i) + 1);
        ASSERT_TRUE(service) << (model->feedback() ? model->feedback()->toStdString() : std::string());
        // Taken while the service is presented, since the attempt's id is needed after it has
        // ended.
        sent.push_back(currentAttempt());
        service->sendWillShare();
        service->sendDidShare();
        // Runs the focus check that follows the end of a send, so it does not carry over into the
        // next round.
        timeouts->advance(0.05);
        ASSERT_TRUE(processUntil([&] { return !model->isSharing(); }));
        // The message after << is evaluated only when the check fails, that is, when there is
        // feedback to dereference.
        EXPECT_FALSE(model->feedback().has_value()) << model->feedback()->toStdString();
    }
    model->store()->waitForStageRemoval();
    EXPECT_FALSE(exists(stagePath(sent.front())));
    EXPECT_TRUE(exists(stagePath(sent.back())));
    // A snapshot takes a stage folder too, so this fails if the sends have used them all up.
    EXPECT_NO_THROW(model->store()->vault().snapshot(model->session()->files[0]));
}

TEST_F(ShareTest, NothingHappensForAnEmptyTrayOrWhileSharing) {
    // An empty tray is ignored silently: no service is asked for and no text appears.
    model->share(std::nullopt);
    processPending();
    EXPECT_TRUE(share->services.empty());
    EXPECT_FALSE(model->feedback());
    addFiles(*model, {source("a")});
    model->share(std::nullopt);
    // The second share must leave no trace, so the revision is compared from before it to after
    // it.
    auto revision = model->session()->revision;
    model->share(std::nullopt);
    EXPECT_EQ(model->session()->revision, revision);
    // Unlike a second share, a drop during a send is answered with a text, because the dropped
    // files are turned away.
    EXPECT_EQ(dropFiles(*model, {source("d")}),
              QString::fromUtf8("진행 중인 KDE Connect 전송이 끝난 뒤 다시 시도하세요."));
    ASSERT_TRUE(presented());
    EXPECT_EQ(share->services.size(), 1u);
}

TEST_F(ShareTest, ReplacedDropFileBecomesAToast) {
    QUrl a = source("a");
    // Replaced between the drop and the copy: the attempt has started, its staging not yet.
    EXPECT_FALSE(waitFor([&](auto done) {
        // The swap happens inside the completion, the moment at which the drop is accepted but its
        // copying has not begun.
        model->shareDroppedFiles({a}, [this, done](const std::optional<QString>& text) {
            EXPECT_TRUE(model->isSharing());
            // Written beside the file and renamed over it: the path stays the same but a different
            // file is behind it, so checking the path alone would miss the change.
            writeFile(dir / "src/tmp", "other");
            ::rename((dir / "src/tmp").c_str(), (dir / "src/a").c_str());
            done(text);
        });
    }));
    ASSERT_TRUE(processUntil([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts[0], QString::fromUtf8("드롭한 파일이 다른 파일로 교체되었습니다. 전체 파일을 다시 드롭하세요."));
    EXPECT_EQ(model->store()->lastDropOutcome(), ShareOutcome::failed);
    EXPECT_FALSE(model->isSharing());
    EXPECT_FALSE(model->feedback()) << "drop texts never reach the tray's feedback";
    // A drop is tracked apart from the tray, so even a failed one leaves the session's revision at
    // 0.
    EXPECT_EQ(model->session()->revision, 0);
}

TEST_F(ShareTest, ReplacedTrayFileGivesTheVaultsMessage) {
    addFiles(*model, {source("a")});
    model->share(std::nullopt);
    // No events are processed between share and the swap. The file was recorded when it was added,
    // so the copy must notice that another one took its place.
    writeFile(dir / "src/tmp", "other");
    ::rename((dir / "src/tmp").c_str(), (dir / "src/a").c_str());
    ASSERT_TRUE(processUntil([&] { return !toasts.empty(); }));
    const QString vaultText = QString::fromUtf8(
        "선택한 파일이 다른 파일로 교체되었습니다. 목록에서 항목을 제거하고 공유할 파일을 다시 추가하세요.");
    EXPECT_EQ(toasts[0], vaultText);
    // A tray share reports in both places, the toast and the tray's feedback; a drop uses the
    // toast only.
    EXPECT_EQ(model->feedback(), vaultText);
    EXPECT_EQ(model->session()->phase, SharePhase::failed);
}

TEST_F(ShareTest, RemovedStagingFolderIsMadeAgainForTheNextShare) {
    addFiles(*model, {source("a")});
    ASSERT_TRUE(removeTree(dir / "Brevold/Staging")); // a temporary-files cleaner, say
    model->share(std::nullopt);
    auto service = presented();
    ASSERT_TRUE(service) << (model->feedback() ? model->feedback()->toStdString() : "no feedback");
    // Remade with access for the owner alone, as it holds copies of the user's files.
    EXPECT_EQ(modeOf(dir / "Brevold/Staging"), 0700u);
    EXPECT_TRUE(toasts.empty());
}

TEST_F(ShareTest, AStagingFailureWithoutATextOfItsOwnNamesItsCause) {
    // Fails with an error that the vault has no wording for, so the general text with the system's
    // cause must be used.
    struct FailingSystem : VaultSystem {
        std::uint64_t fileFlags(int) const override { throw PosixError(ENOLINK); }
    };
    // A second model in its own folder, because the vault system has to be in the environment
    // before the model is built.
    auto env = environment(dir / "Other");
    env.vaultSystem = std::make_shared<FailingSystem>();
    HostSessionModel other(env);
    // Connected by hand, since this model was not made by the fixture's makeModel.
    other.setOnDropFeedback([this](const QString& text) { toasts.push_back(text); });
    addFiles(other, {source("a")});
    other.share(std::nullopt);
    ASSERT_TRUE(processUntil([&] { return !toasts.empty(); }));
    // strerror answers in the locale's encoding, so it is decoded as local 8-bit text rather than
    // as UTF-8.
    const QString expected = QString::fromUtf8("KDE Connect에 사용할 파일을 준비할 수 없습니다. 원인: ") +
                             QString::fromLocal8Bit(std::strerror(ENOLINK));
    EXPECT_EQ(toasts[0], expected);
    EXPECT_EQ(other.feedback(), expected);
    EXPECT_EQ(other.session()->phase, SharePhase::failed);
}

// Every stage folder held by copies in use (previews, drags, transfers): a smaller batch cannot
// help, and the text does not suggest one, for the tray's share and a drop, in both languages.
TEST_F(ShareTest, StagingFoldersAllInUseSayNothingOfASmallerBatch) {
    struct Row {
        const char* name;
        BVLanguage language;
        bool drop;
        const char* text;
    };
    const char* korean = "KDE Connect에 사용할 임시 공간이 부족합니다.";
    const char* english = "There isn't enough temporary space for KDE Connect.";
    const Row rows[] = {
        {"tray, Korean", BVLanguage::korean, false, korean},
        {"drop, Korean", BVLanguage::korean, true, korean},
        {"tray, English", BVLanguage::english, false, english},
        {"drop, English", BVLanguage::english, true, english},
    };
    addFiles(*model, {source("a")});
    // A snapshot keeps its stage folder for as long as its pointer lives, so this vector decides
    // how much room there is.
    std::vector<std::shared_ptr<ShelfFileSnapshot>> inUse;
    for (int i = 0; i < FileVault::kMaxStageFolders; ++i)
        inUse.push_back(model->store()->vault().snapshot(model->session()->files[0]));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setLanguage(row.language);
        toasts.clear();
        if (row.drop)
            EXPECT_FALSE(dropFiles(*model, {source("d")}));
        else
            model->share(std::nullopt);
        // Also waits for the attempt to be over: a share started while one is running is ignored,
        // and the next row would then wait for nothing.
        ASSERT_TRUE(processUntil([&] { return !toasts.empty() && !model->isSharing(); }));
        EXPECT_EQ(toasts.back(), QString::fromUtf8(row.text));
        // The tray's feedback is checked only for a tray share, because a drop does not write to
        // it.
        if (!row.drop) {
            EXPECT_EQ(model->feedback(), QString::fromUtf8(row.text));
        }
        EXPECT_TRUE(share->services.empty()) << "nothing was offered";
    }
    // One copy let go: the tray says there is room again, and the next share goes through.
    inUse.pop_back();
    // In English, because the last row left that language set.
    const QString roomBack = QStringLiteral("There is temporary space again. Try again.");
    EXPECT_TRUE(processUntil([&] { return model->feedback() == roomBack; }))
        << (model->feedback() ? model->feedback()->toStdString() : std::string("no text"));
    model->share(std::nullopt);
    EXPECT_TRUE(presented());
}

TEST_F(ShareTest, DropPreparationRefusals) {
    QUrl a = source("a");
    // Each refusal is the direct answer to the drop, given before any attempt starts, which is why
    // isSharing is still false at the end.
    EXPECT_EQ(dropFiles(*model, {}), QString::fromUtf8("드롭한 파일이 없습니다."));
    // One file listed twice refuses the whole drop instead of being reduced to one.
    EXPECT_EQ(dropFiles(*model, {a, a}),
              QString::fromUtf8("이번 드롭에 같은 파일이 여러 번 들어 있습니다. 한 번씩 선택해 다시 시도하세요."));
    EXPECT_EQ(dropFiles(*model, {url(dir / "src/none")}),
              QString::fromUtf8("일부 파일을 열 수 없습니다. 위치와 접근 권한을 확인한 뒤 전체 파일을 다시 드롭하세요."));
    EXPECT_EQ(dropFiles(*model, {url(dir / "src")}),
              QString::fromUtf8("로컬 일반 파일을 선택하세요. 폴더와 심볼릭 링크는 지원하지 않습니다."));
    EXPECT_FALSE(model->isSharing());
}

TEST_F(ShareTest, ServiceInUseByAnotherRequestAbandonsTheAttempt) {
    // Every request gets the same service object, so a request that is still open blocks the next
    // one.
    share->reuse = true;
    addFiles(*model, {source("a")});
    model->share(std::nullopt);
    auto service = presented();
    ASSERT_TRUE(service);
    // Remembered now, because the second share replaces the session's attempt.
    Uuid first = currentAttempt();
    timeouts->advance(600); // no answer: the outcome is unknown and the request stays
    EXPECT_EQ(model->session()->lastOutcome, ShareOutcome::unknown);
    EXPECT_TRUE(model->airDrop()->hasRequest(first));
    EXPECT_TRUE(focus->activated.empty()) << "an unknown outcome leaves the focus where it is";
    EXPECT_FALSE(model->airDropFocus());

    // Allowed to start, since an unknown outcome may be retried. It fails once it needs the
    // service object, which the first request still holds.
    model->share(std::nullopt);
    ASSERT_TRUE(processUntil([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts[0], QString::fromUtf8("현재 이 파일에 KDE Connect를 사용할 수 없습니다."));
    EXPECT_EQ(model->feedback(), toasts[0]);
    EXPECT_EQ(model->session()->lastOutcome, ShareOutcome::failed);

    // The late answer of the first attempt still arrives and releases its retained stage.
    service->sendDidShare();
    EXPECT_FALSE(model->airDrop()->hasRequest(first));
    EXPECT_FALSE(model->store()->state().retainedStages.contains(first));
}

TEST_F(ShareTest, SelectionChangedWhileStaging) {
    addFiles(*model, {source("a"), source("b")});
    Uuid a = model->session()->files[0].id;
    Uuid b = model->session()->files[1].id;
    // Both files are selected by id, then one is removed before the copies are ready. Sending only
    // the other would not be what was chosen, so the attempt is given up.
    model->share(UuidSet{a, b});
    model->removeFiles({b});
    ASSERT_TRUE(processUntil([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts[0], HostSessionModel::selectionChangedMessage());
    // Back to ready and not failed: the change came from the user, and the remaining file can be
    // shared at once.
    EXPECT_EQ(model->session()->phase, SharePhase::ready);
    // A service had been obtained by then, but nothing was handed to it.
    EXPECT_TRUE(share->last()->performed.empty());
}

TEST_F(ShareTest, StaleSelectionAtStart) {
    addFiles(*model, {source("a")});
    // An id that is in no session file, as when a selection outlives its file.
    model->share(UuidSet{Uuid::random()});
    // The share waits for the service's availability, which is found on a worker.
    ASSERT_TRUE(processUntil([&] { return model->feedback().has_value(); }));
    EXPECT_EQ(model->feedback(), HostSessionModel::selectionChangedMessage());
    // One refusal gives one toast, although the text is in the feedback as well.
    ASSERT_EQ(toasts.size(), 1u);
}

TEST_F(ShareTest, FailedDropShowsItsToast) {
    EXPECT_FALSE(dropFiles(*model, {source("d")}));
    auto service = presented();
    ASSERT_TRUE(service);
    // -128 counts as a failure in this domain. Under kOSStatusErrorDomain the same number is a
    // cancellation, so domain and code must be read together.
    service->sendDidFail({kCocoaErrorDomain, -128, ""});
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], QString::fromUtf8("KDE Connect 전송을 완료할 수 없습니다. 다시 드롭해 시도하세요."));
    EXPECT_EQ(model->store()->lastDropOutcome(), ShareOutcome::failed);
}

TEST_F(ShareTest, CancelledDropShowsNothing) {
    EXPECT_FALSE(dropFiles(*model, {source("d")}));
    auto service = presented();
    ASSERT_TRUE(service);
    // 3072 in the Cocoa domain is a cancellation. The user knows of it, so the outcome is stored
    // but no toast appears.
    service->sendDidFail({kCocoaErrorDomain, 3072, ""});
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(model->store()->lastDropOutcome(), ShareOutcome::cancelled);
}

TEST_F(ShareTest, AlreadyFrontmostMeansNoFocusRecord) {
    // The application in front is this one itself, so there is no other application to return to
    // and no record is made.
    focus->front = FocusApplication{focus->own, 1};
    addFiles(*model, {source("a")});
    model->share(std::nullopt);
    auto service = presented();
    ASSERT_TRUE(service);
    EXPECT_FALSE(model->airDropFocus());
    service->sendDidShare();
    // Longer than thirty checks of 0.05 seconds, so a late return of the focus would have shown by
    // now.
    timeouts->advance(2);
    EXPECT_TRUE(focus->activated.empty());
}

TEST_F(ShareTest, OpenWindowOfTheAppKeepsTheFocus) {
    addFiles(*model, {source("a")});
    model->share(std::nullopt);
    auto service = presented();
    ASSERT_TRUE(service);
    // The first window is one the user is working in and holds the focus here. The notch panel,
    // which differs in the last flag, does not count, as the next test shows by leaving it alone.
    focus->shown = {FocusWindow{QStringLiteral("설정"), true, false, true, false},
                    FocusWindow{QStringLiteral("notch"), true, false, true, true}};
    service->sendDidShare();
    timeouts->advance(0.05);
    EXPECT_TRUE(focus->activated.empty());
    EXPECT_FALSE(model->airDropFocus());
}

TEST_F(ShareTest, NotchPanelAloneDoesNotCount) {
    addFiles(*model, {source("a")});
    model->share(std::nullopt);
    auto service = presented();
    ASSERT_TRUE(service);
    focus->shown = {FocusWindow{QStringLiteral("notch"), true, false, true, true}};
    service->sendDidShare();
    timeouts->advance(0.05);
    // With only the panel shown the first check already gives the focus back.
    EXPECT_EQ(focus->activated.size(), 1u);
}

TEST_F(ShareTest, PickerThatStaysOpenEndsTrackingAfterThirtyChecks) {
    addFiles(*model, {source("a")});
    model->share(std::nullopt);
    auto service = presented();
    ASSERT_TRUE(service);
    focus->shown = {FocusWindow{QStringLiteral("KDE Connect"), true, true, true, false}};
    service->sendDidShare();
    // 29 checks of 0.05 end at 1.45; the extra 0.001 keeps rounding from missing the last of them.
    // The next step reaches 1.501, past the thirtieth check at 1.5.
    timeouts->advance(0.05 * 29 + 0.001);
    EXPECT_TRUE(model->airDropFocus()) << "still looking after 29 checks";
    timeouts->advance(0.05);
    EXPECT_FALSE(model->airDropFocus());
    // Giving up ends the record without activating anything, because the picker is still on the
    // screen.
    EXPECT_TRUE(focus->activated.empty());
    // No check is left scheduled, so the polling really has stopped.
    EXPECT_EQ(timeouts->pending(), 0);
}

TEST_F(ShareTest, PickerClosingInTimeGivesTheFocusBack) {
    addFiles(*model, {source("a")});
    model->share(std::nullopt);
    auto service = presented();
    ASSERT_TRUE(service);
    focus->shown = {FocusWindow{QStringLiteral("KDE Connect"), true, true, true, false}};
    service->sendDidShare();
    // Five checks find the picker open. It is then closed, and the sixth, at 0.3, hands the focus
    // back.
    timeouts->advance(0.05 * 5 + 0.001);
    focus->shown.clear();
    timeouts->advance(0.05);
    EXPECT_EQ(focus->activated.size(), 1u);
}

TEST_F(ShareTest, SwitchingAwayWhileTheSheetIsUpEndsTracking) {
    addFiles(*model, {source("a")});
    model->share(std::nullopt);
    auto service = presented();
    ASSERT_TRUE(service);
    // Stands for the user moving to another application. The record is dropped at once, so the
    // later end of the send cannot pull them away from it.
    focus->resign();
    EXPECT_FALSE(model->airDropFocus());
    service->sendDidShare();
    timeouts->advance(1);
    EXPECT_TRUE(focus->activated.empty());
}

TEST_F(ShareTest, ANewAttemptEndsThePreviousPoll) {
    addFiles(*model, {source("a")});
    model->share(std::nullopt);
    auto service = presented();
    ASSERT_TRUE(service);
    focus->shown = {FocusWindow{QStringLiteral("KDE Connect"), true, true, true, false}};
    service->sendDidShare();
    // Past the first check at 0.05 and before the second at 0.1, so one is pending when the next
    // share starts.
    timeouts->advance(0.06);
    EXPECT_TRUE(model->hasFocusTask());
    model->share(std::nullopt);
    // Checked straight after share, with no events processed: the old poll must end as the new
    // attempt begins, not when it is presented.
    EXPECT_FALSE(model->airDropFocus());
    EXPECT_FALSE(model->hasFocusTask());
    EXPECT_EQ(timeouts->pending() <= 1, true); // only the new attempt's time-out may follow
}

TEST_F(ShareTest, UncommittedOutcomeIsOfferedAgain) {
    addFiles(*model, {source("a")});
    model->share(std::nullopt);
    auto service = presented();
    ASSERT_TRUE(service);
    Uuid attempt = currentAttempt();
    // Held here so that its outcome can be read after the callback.
    auto delegate = model->airDrop()->delegateFor(attempt);
    ASSERT_TRUE(delegate);
    // Make the first save fail: the folder is taken away for a moment.
    std::string root = dir / "Brevold";
    ::rename(root.c_str(), (dir / "away").c_str());
    // The outcome is saved inside the callback, so the missing folder makes this very call fail.
    // The request stays, with the outcome noted as cancelled but not committed.
    service->sendDidFail({kOSStatusErrorDomain, -128, ""});
    EXPECT_EQ(model->feedback(), QString::fromUtf8("공유 세션을 저장할 수 없습니다. 저장 공간과 접근 권한을 확인하세요."));
    EXPECT_TRUE(model->airDrop()->hasRequest(attempt));
    EXPECT_EQ(delegate->terminalOutcome(), ShareOutcome::cancelled);
    EXPECT_FALSE(delegate->terminalCommitted());
    ::rename((dir / "away").c_str(), root.c_str());
    // By itself this callback would mean serviceEnded. The first outcome wins, so cancelled is
    // what gets saved, and only then is the request released.
    service->sendDidShare(); // a later callback retries the first outcome
    EXPECT_EQ(model->session()->lastOutcome, ShareOutcome::cancelled);
    EXPECT_FALSE(model->airDrop()->hasRequest(attempt));
}

// Whoever starts a send from the tray (the file browser, which hands the shelf over to the device
// picker) hears exactly once how it ended, whichever way that is: nothing to send, the service's
// answers, a staging failure, a service gone meanwhile, or an outcome the sender gave up on.
TEST_F(ShareTest, EverySendTellsItsCallerOnceHowItEnded) {
    // One value for each way a send can end; just one of them, sent, tells the caller true.
    enum class Way { emptyTray, cancelled, failed, sent, stagingFailed, noService, givenUp, unavailable };
    struct Row {
        const char* name;
        Way way;
        bool sent;
    };
    const Row rows[] = {
        {"empty tray", Way::emptyTray, false},
        {"picker cancelled", Way::cancelled, false},
        {"send failed", Way::failed, false},
        {"sent", Way::sent, true},
        {"staging failed", Way::stagingFailed, false},
        {"service gone", Way::noService, false},
        {"no answer", Way::givenUp, false},
        {"service not installed", Way::unavailable, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fixture of its own for each row, so no service, file or timer passes from one to the
        // next. The empty TestBody is there only because the test base class is abstract; SetUp
        // and TearDown are called by hand.
        struct Fixture : TrayFixture {
            void TestBody() override {}
        } f;
        f.SetUp();
        if (row.way == Way::unavailable) {
            f.share->available = false;
            f.share->unavailableAs = ShareAvailability::notInstalled;
        }
        auto model = f.makeModel();
        // The first availability check must be over, so that the noService row below can take the
        // service away after it was found usable.
        ASSERT_TRUE(processUntil([&] { return model->shareAvailability().has_value(); }));
        QUrl file;
        if (row.way != Way::emptyTray) {
            file = f.source("a", "alpha");
            f.addFiles(*model, {file});
        }
        if (row.way == Way::noService)
            f.share->available = false; // gone since it was last found usable
        std::vector<bool> ended;
        model->share(std::nullopt, [&ended](bool sent) { ended.push_back(sent); });
        // Removed after share was called but before events are processed, so it is the copying
        // that meets the missing file.
        if (row.way == Way::stagingFailed)
            ::unlink(pathOfUrl(file).c_str());
        std::shared_ptr<FakeShareService> service;
        // Only these four ways get as far as the service; the others end before anything is handed
        // over.
        if (row.way == Way::cancelled || row.way == Way::failed || row.way == Way::sent || row.way == Way::givenUp) {
            // Written out here because presented() looks at the outer fixture's services, not at
            // those of f.
            ASSERT_TRUE(processUntil([&] { return !f.share->services.empty() && !f.share->last()->performed.empty(); }));
            service = f.share->last();
            EXPECT_TRUE(ended.empty()) << "told of the end while the picker is up";
        }
        switch (row.way) {
        case Way::cancelled: service->sendDidFail(userCancelledShareError()); break;
        case Way::failed: service->sendDidFail({kShareBackendErrorDomain, 3, "refused"}); break;
        case Way::sent:
            service->sendWillShare();
            EXPECT_TRUE(ended.empty()) << "told of the end while the files are still going";
            service->sendDidShare();
            break;
        // The request's time-out. The files may have arrived, but the caller is told false since
        // no one confirmed it.
        case Way::givenUp: f.timeouts->advance(600); break;
        default: break;
        }
        ASSERT_TRUE(processUntil([&] { return !ended.empty(); })) << "never told";
        processPending();
        // Gives delayed work a chance to report a second time before the count is checked.
        f.timeouts->advance(1);
        if (service)
            service->sendDidShare(); // a late answer of the service tells nobody again
        processPending();
        ASSERT_EQ(ended.size(), 1u) << "told more than once";
        EXPECT_EQ(ended[0], row.sent);
        EXPECT_FALSE(model->isSharing()) << "told before the attempt was over";
        // The model goes before the fixture it works on is torn down.
        model.reset();
        f.TearDown();
    }
}

// A send whose end is waited for (the shelf steps aside for the picker and comes back with the
// keyboard) leaves the focus to its caller: the model brings itself forward for the picker but
// never hands the focus to the application that was in front, which would take it from the shelf.
TEST_F(ShareTest, ACallerThatWaitsForTheEndGivesTheFocusBackItself) {
    addFiles(*model, {source("a.txt", "alpha")});
    int ends = 0;
    // Passing a completion is what marks the caller as waiting; the same share without one records
    // the editor for the return of the focus.
    model->share(std::nullopt, [&ends](bool) { ++ends; });
    auto service = presented();
    ASSERT_TRUE(service);
    EXPECT_EQ(focus->selfActivations, 1) << "the picker comes to the front";
    EXPECT_FALSE(model->airDropFocus());
    service->sendDidFail(userCancelledShareError());
    // Two seconds exceed the 30 checks of 0.05, 1.5 in all, so a focus return would have happened
    // within them.
    timeouts->advance(2);
    processPending();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(focus->activated.empty()) << "the application before was given the focus";
}

// Without a usable share service nothing is staged: the buttons are off and say why, and a
// share or drop asked for anyway answers with the same reason.
TEST(ShareAvailabilityTest, AMissingServiceStagesNothingAndSaysWhy) {
    struct Row {
        const char* name;
        ShareAvailability availability;
        const char* text;
        bool drop;
        bool selection;
    };
    const char* notInstalled = "KDE Connect가 설치되어 있지 않아 파일을 보낼 수 없습니다.";
    const char* notPaired = "KDE Connect와 페어링된 기기에 연결할 수 없어 파일을 보낼 수 없습니다.";
    const Row rows[] = {
        {"not installed, whole tray", ShareAvailability::notInstalled, notInstalled, false, false},
        {"not installed, selection", ShareAvailability::notInstalled, notInstalled, false, true},
        {"not installed, drop", ShareAvailability::notInstalled, notInstalled, true, false},
        {"not paired, whole tray", ShareAvailability::notPaired, notPaired, false, false},
        {"not paired, selection", ShareAvailability::notPaired, notPaired, false, true},
        {"not paired, drop", ShareAvailability::notPaired, notPaired, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, as availability is set before the model exists and is found by
        // its first check.
        struct Fixture : TrayFixture {
            void TestBody() override {}
        } f;
        f.SetUp();
        f.share->available = false;
        f.share->unavailableAs = row.availability;
        auto model = f.makeModel();
        // Once the answer is known, a share or drop can be refused on the spot; the feedback below
        // is read without waiting.
        ASSERT_TRUE(processUntil([&] { return model->shareAvailability().has_value(); }));
        f.addFiles(*model, {f.source("a"), f.source("b")});
        EXPECT_FALSE(model->canShare());
        EXPECT_EQ(model->shareUnavailableText(), QString::fromUtf8(row.text));
        if (row.drop) {
            EXPECT_EQ(f.dropFiles(*model, {f.source("d")}), QString::fromUtf8(row.text));
        } else {
            // A selection and the whole tray take different arguments but must give the same
            // reason.
            model->share(row.selection ? std::optional<UuidSet>(UuidSet{model->session()->files[0].id}) : std::nullopt);
            EXPECT_EQ(model->feedback(), QString::fromUtf8(row.text));
        }
        processPending();
        EXPECT_FALSE(model->isSharing());
        EXPECT_FALSE(model->session()->lastOutcome) << "no failed attempt is left behind";
        EXPECT_TRUE(f.share->services.empty()) << "the service was never asked";
        // Counts entries that do not start with a dot, which also leaves out "." and "..". If the
        // staging folder was not even made, opendir gives null and the count stays 0.
        const std::string staging = f.dir / "Brevold/Staging";
        int stages = 0;
        if (DIR* folder = ::opendir(staging.c_str())) {
            while (dirent* entry = ::readdir(folder))
                stages += entry->d_name[0] != '.';
            ::closedir(folder);
        }
        EXPECT_EQ(stages, 0) << "nothing was staged";

        // Installed and paired later: the next check enables sending.
        f.share->available = true;
        // The model is asked to look again; changing the service alone is not relied on to update
        // the buttons.
        model->checkShareAvailability();
        ASSERT_TRUE(processUntil([&] { return model->canShare(); }));
        EXPECT_FALSE(model->shareUnavailableText());
        model.reset();
        f.TearDown();
    }
}

TEST_F(ShareTest, NoServiceAbandonsWithItsText) {
    // The service goes away after it was last found usable.
    ASSERT_TRUE(processUntil([&] { return model->shareAvailability().has_value(); }));
    share->available = false;
    // No text yet: the last check found the service usable, so the drop is accepted. The reason
    // follows as a toast when the attempt needs the service.
    EXPECT_FALSE(dropFiles(*model, {source("d")}));
    ASSERT_TRUE(processUntil([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts[0], QString::fromUtf8("현재 이 파일에 KDE Connect를 사용할 수 없습니다."));
    EXPECT_FALSE(model->isSharing());
}

// The tray over a stand-in for KDE Connect's client: its share step returns at once and leaves a
// "daemon" behind that reads the copy later, when the test opens the pipe `go`, as the real
// daemon reads a file once the device takes it. The picker answers when the test says so.
struct KdeConnectTrayTest : TrayFixture {
    std::unique_ptr<HostSessionModel> model;
    // Empty until the picker is asked for. Calling it is the user's choice, so the test can look
    // at the tray while the picker is up.
    std::function<void(std::optional<QString>)> pickerAnswer;

    void SetUp() override {
        TrayFixture::SetUp();
        const std::string program = dir / "kdeconnect-cli";
        // Reading from a pipe with no writer blocks, which is what holds the daemon back until the
        // test opens it.
        ASSERT_EQ(::mkfifo((dir / "go").c_str(), 0600), 0);
        // The part in parentheses runs in the background with its input and output redirected, so
        // the client exits at once and nobody waits on a stream the daemon still holds. The copy
        // is read only after a line has come through the pipe.
        writeFile(program,
                  "#!/bin/sh\n"
                  "case \"$1\" in\n"
                  "  --list-available) echo 'phone1 Phone'; exit 0 ;;\n"
                  "  --device)\n"
                  "    ( read go < '" + dir / "go" + "'; cat -- \"$4\" > '" + dir / "received" + "' )"
                  " </dev/null >/dev/null 2>&1 &\n"
                  "    exit 0 ;;\n"
                  "esac\n"
                  "exit 2\n",
                  0755);
        auto env = environment(dir / "Brevold");
        env.shareProvider = std::make_shared<KdeConnectShareServiceProvider>(
            [this](const std::vector<NearbyDevice>&, QObject*, std::function<void(std::optional<QString>)> answer) {
                pickerAnswer = std::move(answer);
            },
            QString::fromStdString(program));
        model = std::make_unique<HostSessionModel>(env);
        ASSERT_TRUE(processUntil([&] { return model->shareAvailability().has_value(); }));
        ASSERT_EQ(model->shareAvailability(), ShareAvailability::available);
    }
    void TearDown() override {
        // The daemon first, while its pipe still exists, then the model, and last the fixture.
        releaseDaemon(); // a daemon left waiting by a failed check
        model.reset();
        TrayFixture::TearDown();
    }
    // Opens the pipe the daemon waits on; false while no daemon waits.
    bool releaseDaemon() {
        // O_NONBLOCK makes a write-only open fail when no reader has the pipe open; without it the
        // test would hang here.
        const int fd = ::open((dir / "go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        // The newline is needed: it completes the line that the script's read waits for.
        const bool written = ::write(fd, "go\n", 3) == 3;
        ::close(fd);
        return written;
    }
    std::string stagePath(const Uuid& id) const { return dir / ("Brevold/Staging/" + id.toString()); }
};

// A send's copy stays while the daemon has not read it and goes once it has. A preview refused for
// room meanwhile (every other stage folder is in use) is told when that room comes back.
TEST_F(KdeConnectTrayTest, ASentCopyGoesOnceTheDaemonReadItAndTheRoomIsTold) {
    addFiles(*model, {source("a.txt", "alpha")});
    const SessionFile file = model->session()->files[0];
    std::vector<std::shared_ptr<ShelfFileSnapshot>> inUse;
    // One fewer than the limit, so a single folder is left for the send: with a limit of 4, three
    // snapshots are held.
    for (int i = 0; i + 1 < FileVault::kMaxStageFolders; ++i)
        inUse.push_back(model->store()->vault().snapshot(file));

    model->share(std::nullopt);
    // The picker is asked only once the copies are staged, so the last folder is taken from here
    // on.
    ASSERT_TRUE(processUntil([&] { return pickerAnswer != nullptr; }));
    const Uuid attempt = model->session()->attempt->id;
    // This refusal also matters later: it is the one that the message about returned room answers.
    EXPECT_THROW(model->store()->vault().snapshot(file), FileVaultException) << "every stage folder is in use";

    pickerAnswer(QStringLiteral("phone1"));
    ASSERT_TRUE(processUntil([&] { return !model->isSharing(); }));
    // The client has returned, so the send is over for the tray although the daemon has read
    // nothing yet.
    EXPECT_EQ(model->session()->lastOutcome, ShareOutcome::serviceEnded);
    // Lets any removal finish first, so the folder is still there by rule and not by timing.
    model->store()->waitForStageRemoval();
    processPending();
    EXPECT_TRUE(exists(stagePath(attempt))) << "kept until the daemon has read it";
    EXPECT_FALSE(model->feedback().has_value()) << "no room yet";

    // Tried repeatedly, because the background daemon opens its end of the pipe in its own time
    // and releaseDaemon gives false until then.
    ASSERT_TRUE(processUntil([&] { return releaseDaemon(); })) << "the daemon waits for the device";
    ASSERT_TRUE(processUntil([&] { return !exists(stagePath(attempt)); })) << "the read copy goes";
    const QString roomBack = QString::fromUtf8("임시 공간이 다시 생겼습니다. 다시 시도하세요.");
    EXPECT_TRUE(processUntil([&] { return model->feedback() == roomBack; }))
        << (model->feedback() ? model->feedback()->toStdString() : std::string("no text"));
    EXPECT_EQ(readFile(dir / "received"), "alpha") << "the daemon read the whole copy before it went";
    // Shows that the message was true: the folder freed by the send can be used for the preview
    // refused before.
    EXPECT_NO_THROW(inUse.push_back(model->store()->vault().snapshot(file)));
}

} // namespace
} // namespace brevold
