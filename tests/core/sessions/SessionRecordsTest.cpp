/*
 * Checks the in-memory session records and their JSON form, without a store or files on disk.
 * Sessions are built with made-up file identities, moved through adding, removing and ending
 * attempts, and the resulting phase is compared with the rules. The phase depends on the tray's
 * current files, on whether an attempt is running and, when one ends, on whether it covered the
 * whole tray. The JSON tests then require an exact round trip and a DecodingError for malformed
 * input.
 */
#include "core/sessions/SessionRecords.h"

#include "core/sessions/FileUrl.h"
#include "core/sessions/SessionErrors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brevold {
namespace {

// The path need not exist, since the identity is filled in by hand. Callers adding several files
// to one session pass different inode numbers, so the files differ in identity as well as in path.
SessionFile makeFile(const std::string& path, std::uint64_t inode = 1) {
    SessionFile file;
    file.id = Uuid::random();
    file.url = fileUrlFromPath(path);
    file.name = QString::fromStdString(lastPathComponent(path));
    file.identity = {7, inode, std::nullopt};
    return file;
}

// Gives files /tmp/f0 onwards with inodes from 1, in phase ready. A count of 0 appends an empty
// list and leaves the session collecting.
ShareSession sessionWith(int count) {
    ShareSession session;
    std::vector<SessionFile> files;
    for (int i = 0; i < count; ++i)
        files.push_back(makeFile("/tmp/f" + std::to_string(i), static_cast<std::uint64_t>(i + 1)));
    session.appendFiles(files);
    return session;
}

TEST(UuidTest, CanonicalUpperCaseAndStrictParsing) {
    auto parsed = Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The last entry has the right length and characters but its first dash is one place early, so
    // a length check alone would let it through. Braced and undashed forms are refused too.
    for (const char* bad : {"", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", "E621E1F8C36C495A93FC0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "E621E1F-8C36C-495A-93FC-0C247A3E6E5F"})
        EXPECT_FALSE(Uuid::fromString(bad)) << bad;
    EXPECT_NE(Uuid::random(), Uuid::random());
}

// The id stands for one filling of the tray: the first file into an empty session starts a new
// one, and later additions keep it.
TEST(ShareSessionTest, AppendingToAnEmptySessionRenewsItsId) {
    ShareSession session;
    Uuid first = session.id;
    session.appendFiles({makeFile("/a")});
    EXPECT_NE(session.id, first);
    EXPECT_EQ(session.phase, SharePhase::ready);
    Uuid second = session.id;
    session.appendFiles({makeFile("/b", 2)});
    EXPECT_EQ(session.id, second);
}

TEST(ShareSessionTest, PhaseRulesOfAddRemoveAndEnd) {
    // Adding while an attempt runs keeps its phase; after it ended a result phase goes to ready.
    ShareSession session = sessionWith(2);
    // The attempt takes its own copy of the two files, which is why later changes to the tray
    // leave its list alone.
    session.attempt = ShareAttempt{Uuid::random(), session.files, std::nullopt};
    session.phase = SharePhase::presentingShareUI;
    session.appendFiles({makeFile("/c", 9)});
    EXPECT_EQ(session.phase, SharePhase::presentingShareUI);
    // Removing the last files with an attempt keeps the phase and the attempt's list.
    session.removeFiles({session.files[0].id, session.files[1].id, session.files[2].id});
    EXPECT_TRUE(session.files.empty());
    EXPECT_EQ(session.phase, SharePhase::presentingShareUI);
    // The tray went from two files to three to none, while the attempt still holds the two it
    // started with.
    EXPECT_EQ(session.attempt->files.size(), 2u);
    session.endAttempt(ShareOutcome::completed);
    // With no files left, even a completed attempt leads back to collecting; the result survives
    // in lastOutcome.
    EXPECT_EQ(session.phase, SharePhase::collecting);
    EXPECT_EQ(session.lastOutcome, ShareOutcome::completed);
    EXPECT_FALSE(session.attempt);

    ShareSession done = sessionWith(1);
    done.phase = SharePhase::serviceCompleted;
    done.removeFiles({Uuid::random()});
    EXPECT_EQ(done.phase, SharePhase::ready) << "removing nothing still recomputes the phase";
    done.phase = SharePhase::failed;
    done.appendFiles({makeFile("/x", 99)});
    EXPECT_EQ(done.phase, SharePhase::ready);
}

// An attempt's result becomes the session's phase when the attempt's ids match the tray's.
// Otherwise the phase goes by the tray, and the result is kept in lastOutcome alone.
TEST(ShareSessionTest, EndingAnAttemptSpeaksForTheWholeTrayOnly) {
    struct Case {
        ShareOutcome outcome;
        SharePhase wholeTray;
    };
    // serviceEnded and unknown share one phase, because neither says whether the files arrived;
    // lastOutcome still tells them apart.
    for (auto [outcome, expected] : {Case{ShareOutcome::completed, SharePhase::serviceCompleted},
                                     Case{ShareOutcome::cancelled, SharePhase::cancelled},
                                     Case{ShareOutcome::failed, SharePhase::failed},
                                     Case{ShareOutcome::serviceEnded, SharePhase::outcomeUnknown},
                                     Case{ShareOutcome::unknown, SharePhase::outcomeUnknown}}) {
        ShareSession session = sessionWith(3);
        session.attempt = ShareAttempt{Uuid::random(), session.files, true};
        session.phase = SharePhase::serviceWillShare;
        // A refreshed bookmark in the tray's entry makes no difference: only ids are compared.
        session.files[0].bookmark = FileBookmark{"new", false};
        session.endAttempt(outcome);
        EXPECT_EQ(session.phase, expected);
        EXPECT_EQ(session.lastOutcome, outcome);
    }
    ShareSession partial = sessionWith(3);
    // Two of three files were sent, so the phase returns to ready: showing completed would wrongly
    // cover the third file.
    partial.attempt = ShareAttempt{Uuid::random(), {partial.files[0], partial.files[1]}, true};
    partial.phase = SharePhase::presentingShareUI;
    partial.endAttempt(ShareOutcome::completed);
    EXPECT_EQ(partial.phase, SharePhase::ready);
    EXPECT_EQ(partial.lastOutcome, ShareOutcome::completed);

    // Ending without a running attempt is allowed and still records the outcome.
    ShareSession none = sessionWith(0);
    none.endAttempt(ShareOutcome::failed);
    EXPECT_EQ(none.phase, SharePhase::collecting);
    EXPECT_EQ(none.lastOutcome, ShareOutcome::failed);
}

TEST(ShareSessionTest, ActivityFileCountIsZeroWhileHidden) {
    ShareSession session = sessionWith(4);
    EXPECT_EQ(session.activityFileCount(), 4);
    session.activityHidden = true;
    EXPECT_EQ(session.activityFileCount(), 0);
}

TEST(SessionFileTest, CanonicallyEquivalentNamesAreEqual) {
    SessionFile a = makeFile("/tmp/cafe");
    SessionFile b = a;
    // The same visible name as one composed character and as e plus a combining accent. The two
    // differ code unit by code unit, so equality has to normalise names first.
    a.name = QString::fromUtf8("caf\u00e9");
    b.name = QString::fromUtf8("cafe\u0301");
    EXPECT_EQ(a, b);
    b.name = QStringLiteral("cafe");
    EXPECT_NE(a, b);
    EXPECT_EQ(makeFile("/tmp/x/y.txt").folderPath(), "/tmp/x");
}

TEST(SessionJsonTest, RoundTripLeavesAbsentMembersOut) {
    ShareSession session = sessionWith(2);
    session.files[0].volumeID = Uuid::random();
    // The explicit length keeps the leading zero byte, at which a plain C string would end. The
    // bytes are not valid UTF-8 either, so bookmark data must survive as raw bytes.
    session.files[0].bookmark = FileBookmark{std::string("\x00\x01\xff", 3), false};
    session.files[1].identity.birthTime = BirthTime{1700000000, 5};
    nlohmann::json json = toJson(session);
    EXPECT_FALSE(json.contains("attempt"));
    EXPECT_FALSE(json.contains("lastOutcome"));
    EXPECT_FALSE(json["files"][1].contains("bookmark"));
    EXPECT_EQ(shareSessionFromJson(json), session);

    session.attempt = ShareAttempt{Uuid::random(), {session.files[1]}, false};
    session.phase = SharePhase::preparing;
    session.lastOutcome = ShareOutcome::serviceEnded;
    ShareSession back = shareSessionFromJson(toJson(session));
    EXPECT_EQ(back, session);
    // Checks that the optional holds a value before the next line reads it; the value itself is
    // false.
    ASSERT_TRUE(back.attempt->requiresShelfSelection);
    EXPECT_FALSE(*back.attempt->requiresShelfSelection);
    ShareSession absent = back;
    absent.attempt->requiresShelfSelection.reset();
    EXPECT_NE(absent, back) << "false and absent are distinct values";

    // An explicit null must read the same as a missing member, although the writer leaves such
    // members out.
    nlohmann::json nulls = toJson(sessionWith(1));
    nulls["attempt"] = nullptr;
    nulls["lastOutcome"] = nullptr;
    ShareSession read = shareSessionFromJson(nulls);
    EXPECT_FALSE(read.attempt);
    EXPECT_FALSE(read.lastOutcome);
}

TEST(SessionJsonTest, MalformedSessionsAreRejected) {
    nlohmann::json good = toJson(sessionWith(1));
    // Each function spoils one member of a valid session. The revision cases cover a fraction, a
    // numeric string and a number one above the signed 64-bit maximum; a lenient conversion could
    // round, parse or wrap these instead of refusing them.
    std::vector<std::function<void(nlohmann::json&)>> breakers = {
        [](auto& j) { j["phase"] = "Ready"; },
        [](auto& j) { j.erase("phase"); },
        [](auto& j) { j.erase("activityHidden"); },
        [](auto& j) { j["revision"] = 1.5; },
        [](auto& j) { j["revision"] = "3"; },
        [](auto& j) { j["revision"] = nlohmann::json::parse("9223372036854775808"); },
        [](auto& j) { j["id"] = "not-a-uuid"; },
        [](auto& j) { j["lastOutcome"] = "Completed"; },
        [](auto& j) { j["files"][0]["identity"].erase("inode"); },
        [](auto& j) { j["files"][0]["url"] = "::not a url"; },
        [](auto& j) { j["files"][0]["bookmark"] = {{"data", "!!!"}, {"scoped", false}}; },
        [](auto& j) { j["files"] = nlohmann::json::object(); },
    };
    for (std::size_t i = 0; i < breakers.size(); ++i) {
        // A fresh copy each time, so a case can't pass because of damage done by the one before.
        nlohmann::json broken = good;
        breakers[i](broken);
        EXPECT_THROW(shareSessionFromJson(broken), DecodingError) << "case " << i;
    }
}

// These strings are what the JSON stores, so a change of case or a trailing space must not be
// forgiven.
TEST(RawValueTest, ConversionIsExactAndCaseSensitive) {
    EXPECT_EQ(sharePhaseFromRawValue("presentingShareUI"), SharePhase::presentingShareUI);
    EXPECT_FALSE(sharePhaseFromRawValue("PresentingShareUI"));
    EXPECT_EQ(shareOutcomeFromRawValue("serviceEnded"), ShareOutcome::serviceEnded);
    EXPECT_FALSE(shareOutcomeFromRawValue("unknown "));
    EXPECT_EQ(rawValue(SharePhase::outcomeUnknown), "outcomeUnknown");
}

TEST(FileVaultErrorTest, TooManyFilesTextJoinsTheDigits) {
    EXPECT_EQ(describe(FileVaultError::tooManyFiles), "목록에는 파일을 최대 500개까지 추가할 수 있습니다.");
}

} // namespace
} // namespace brevold
