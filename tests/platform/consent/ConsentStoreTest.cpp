/*
 * Tests how consent answers are saved, overridden and asked for, and how the Qt dialog reports
 * what the user did. Tests that touch the disk share one layout, app/consent.json in a temporary
 * directory, and play a restart by building a second store on the same path. The request tests
 * hand the store a FakeConsentPrompter, so the test decides when and how the question is answered.
 * Completions and change signals arrive through the event loop, so a test has to spin it before it
 * looks at them.
 */
#include "platform/consent/ConsentPrompter.h"
#include "platform/consent/ConsentStore.h"
#include "platform/consent/QtConsentPrompter.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace brevold;

namespace {

class ConsentStoreTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no answer can leak from one test into the
    // next; the directory is deleted with the fixture.
    QTemporaryDir dir;
    // The app folder is not created here: the restart test needs the store to make it, because it
    // checks the folder's mode.
    QString path() const { return dir.filePath(QStringLiteral("app/consent.json")); }

    // WriteOnly truncates, so a second call replaces the earlier content. The file is closed when
    // this returns, so a store built afterwards reads all the bytes.
    void writeFile(const QByteArray& bytes) {
        QDir().mkpath(dir.filePath(QStringLiteral("app")));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Runs the completion queue until `done` holds a value.
    static void waitFor(const std::optional<bool>& done) {
        // qWaitFor handles events while it polls, which is what lets a queued completion run on
        // this thread. It gives up after five seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 5000));
    }
};

// Leftovers are told apart by the name of the store's own file: for consent.json the file
// .consent.json.4242.tmp goes, while .defaults.json.1.tmp in the same folder stays.
TEST_F(ConsentStoreTest, TemporaryFilesOfAKilledWriterGoAtStart) {
    // 3 is the raw value of authorized; reading it back below shows that the clean-up spared the
    // real file.
    writeFile(R"({"camera":3})");
    for (const char* name : {".consent.json.4242.tmp", ".defaults.json.1.tmp"}) {
        QFile file(dir.filePath(QStringLiteral("app/")) + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{");
    }
    ConsentStore store(path());
    EXPECT_EQ(store.status(ConsentKind::camera), ConsentStatus::authorized);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("app/.consent.json.4242.tmp"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("app/.defaults.json.1.tmp")))) << "another store's";
}

// The files written in these tests use the same names as keys and the same numbers as values, as
// in {"camera":3}. A changed raw value would orphan or reinterpret answers that are already saved.
TEST_F(ConsentStoreTest, KindsHaveStableRawValues) {
    for (ConsentKind kind : kAllConsentKinds)
        EXPECT_EQ(consentKindFromRawValue(consentKindRawValue(kind)), kind);
    EXPECT_EQ(consentKindRawValue(ConsentKind::calendar), "calendar");
    EXPECT_EQ(consentKindRawValue(ConsentKind::reminders), "reminders");
    // A near miss must give no kind at all, not the closest one.
    EXPECT_FALSE(consentKindFromRawValue("calendars"));
    EXPECT_EQ(static_cast<int>(ConsentStatus::restricted), 1);
    EXPECT_EQ(static_cast<int>(ConsentStatus::authorized), 3);
}

TEST_F(ConsentStoreTest, AnswersSurviveARestartInAPrivateFile) {
    {
        // The inner scope ends this store before the second one opens, so the answers checked at
        // the end come from the file.
        ConsentStore store(path());
        EXPECT_EQ(store.status(ConsentKind::calendar), ConsentStatus::notDetermined);
        store.setStatus(ConsentKind::calendar, ConsentStatus::authorized);
        store.setStatus(ConsentKind::location, ConsentStatus::denied);
        // Restricted is not an answer a user can give, so setStatus refuses it and camera still
        // reads as notDetermined after the restart.
        EXPECT_FALSE(store.setStatus(ConsentKind::camera, ConsentStatus::restricted));
        // The file's mode is inspected next, so the write has to be finished here.
        EXPECT_TRUE(store.flush());
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so this compares
    // the whole mode: the owner may read and write, others nothing.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("app")).constData(), &info), 0);
    // A folder needs the execute bit to be entered, hence 0700 and not 0600.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    ConsentStore store(path());
    EXPECT_EQ(store.status(ConsentKind::calendar), ConsentStatus::authorized);
    EXPECT_EQ(store.status(ConsentKind::location), ConsentStatus::denied);
    EXPECT_EQ(store.status(ConsentKind::reminders), ConsentStatus::notDetermined);
    EXPECT_EQ(store.status(ConsentKind::camera), ConsentStatus::notDetermined);
}

TEST_F(ConsentStoreTest, ForeignOrDamagedFilesCountAsNoAnswers) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // In the third case 1 is restricted, 7 is no status, "3" is a string and 3.0 is not written as
    // an integer. The padded file is valid JSON with a good calendar answer, so only its size of
    // more than 70 KiB can rule it out.
    const Case cases[] = {
        {"not JSON", "{\"calendar\": 3"},
        {"an array", "[3]"},
        {"restricted or unknown values", "{\"calendar\": 1, \"reminders\": 7, \"location\": \"3\", \"camera\": 3.0}"},
        {"oversized", "{\"calendar\": 3, \"pad\": \"" + QByteArray(70 * 1024, 'x') + "\"}"},
    };
    for (const Case& c : cases) {
        writeFile(c.bytes);
        ConsentStore store(path());
        for (ConsentKind kind : kAllConsentKinds)
            EXPECT_EQ(store.status(kind), ConsentStatus::notDetermined) << c.name;
    }

    // A symbolic link is not followed, even to a file that grants everything.
    const QString target = dir.filePath("granting.json");
    QFile granting(target);
    ASSERT_TRUE(granting.open(QIODevice::WriteOnly));
    granting.write("{\"calendar\": 3}");
    // Closing writes the content out; with an empty target the check below would pass even if the
    // link were followed.
    granting.close();
    // The loop left a regular file here, and QFile::link does not replace an existing name.
    QFile::remove(path());
    ASSERT_TRUE(QFile::link(target, path()));
    ConsentStore store(path());
    EXPECT_EQ(store.status(ConsentKind::calendar), ConsentStatus::notDetermined);
}

TEST_F(ConsentStoreTest, RestrictionOverridesTheAnswerWithoutStoringIt) {
    ConsentStore store(path());
    QSignalSpy changes(&store, &ConsentStore::changed);
    store.setStatus(ConsentKind::calendar, ConsentStatus::authorized);
    store.setRestricted(ConsentKind::calendar, true);
    EXPECT_EQ(store.status(ConsentKind::calendar), ConsentStatus::restricted);
    store.setRestricted(ConsentKind::calendar, true);
    store.setRestricted(ConsentKind::calendar, false);
    EXPECT_EQ(store.status(ConsentKind::calendar), ConsentStatus::authorized);
    // Three signals are due: authorized, restricted, and authorized again. The repeated
    // setRestricted(true) adds none.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() >= 3; }, 5000));
    // The wait above ends at the third signal, so a surplus fourth gets a moment to show up.
    QTest::qWait(10);
    EXPECT_EQ(changes.size(), 3) << "an unchanged status publishes nothing";
    store.setStatus(ConsentKind::calendar, ConsentStatus::authorized);
    QTest::qWait(10);
    EXPECT_EQ(changes.size(), 3);
}

// Two requests for one kind share a single prompt and both get its answer. Closing the prompt
// counts as false for the callers but stores nothing.
TEST_F(ConsentStoreTest, RequestAsksOnceAndStoresTheAnswer) {
    struct Case {
        const char* name;
        std::optional<bool> answer;
        bool granted;
        ConsentStatus stored;
    };
    const Case cases[] = {
        {"allow", true, true, ConsentStatus::authorized},
        {"don't allow", false, false, ConsentStatus::denied},
        {"closed", std::nullopt, false, ConsentStatus::notDetermined},
    };
    for (const Case& c : cases) {
        ConsentStore store(QString{});
        FakeConsentPrompter prompter;
        store.setPrompter(&prompter);
        // The completions write here by reference, so both are waited for before the iteration
        // ends.
        std::optional<bool> first, second;
        store.requestAccess(ConsentKind::reminders, [&](bool granted) { first = granted; });
        store.requestAccess(ConsentKind::reminders, [&](bool granted) { second = granted; });
        EXPECT_TRUE(store.isPrompting(ConsentKind::reminders)) << c.name;
        EXPECT_EQ(prompter.asked.size(), 1u) << c.name;
        ASSERT_TRUE(prompter.answer(c.answer));
        EXPECT_FALSE(store.isPrompting(ConsentKind::reminders)) << c.name;
        EXPECT_EQ(store.status(ConsentKind::reminders), c.stored) << c.name;
        // This asks whether the optional is still empty, not whether access was refused.
        EXPECT_FALSE(first) << "completions run later, never inside the answer: " << c.name;
        waitFor(first);
        waitFor(second);
        EXPECT_EQ(*first, c.granted) << c.name;
        EXPECT_EQ(*second, c.granted) << c.name;
    }
}

// A stored refusal and a restriction both lead to false without the prompter being reached.
TEST_F(ConsentStoreTest, DecidedOrRestrictedKindsAreNotAskedAgain) {
    ConsentStore store(QString{});
    FakeConsentPrompter prompter;
    store.setPrompter(&prompter);
    store.setStatus(ConsentKind::calendar, ConsentStatus::denied);
    store.setRestricted(ConsentKind::location, true);
    std::optional<bool> calendar, location;
    store.requestAccess(ConsentKind::calendar, [&](bool granted) { calendar = granted; });
    store.requestAccess(ConsentKind::location, [&](bool granted) { location = granted; });
    EXPECT_FALSE(calendar) << "answered later, not inside the call";
    waitFor(calendar);
    waitFor(location);
    EXPECT_FALSE(*calendar);
    EXPECT_FALSE(*location);
    EXPECT_TRUE(prompter.asked.empty());

    // Reset makes the kind undecided again, and only then does a request reach the prompter.
    store.reset(ConsentKind::calendar);
    std::optional<bool> again;
    store.requestAccess(ConsentKind::calendar, [&](bool granted) { again = granted; });
    EXPECT_EQ(prompter.asked.size(), 1u) << "a reset refusal is asked again";
    prompter.answer(true);
    waitFor(again);
    EXPECT_TRUE(*again);
}

// Two store objects on one path play the two processes.
TEST_F(ConsentStoreTest, AResetByAnotherProcessReachesTheRunningStore) {
    ConsentStore running(path());
    running.setStatus(ConsentKind::reminders, ConsentStatus::denied);
    // The refusal must be in the file before the other store is built, since that one reads it
    // from there.
    ASSERT_TRUE(running.flush());
    QSignalSpy changes(&running, &ConsentStore::changed);
    {
        ConsentStore other(path());
        EXPECT_EQ(other.status(ConsentKind::reminders), ConsentStatus::denied);
        other.reset(ConsentKind::reminders);
        ASSERT_TRUE(other.flush());
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return running.status(ConsentKind::reminders) == ConsentStatus::notDetermined; }, 5000));
    // The signal is waited for separately, as it need not arrive together with the new status.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changes.isEmpty(); }, 5000));
    EXPECT_EQ(changes.first().first().value<ConsentKind>(), ConsentKind::reminders);
}

TEST_F(ConsentStoreTest, QtPromptAnswersByButtonAndClosingAnswersNothing) {
    QtConsentPrompter prompter;
    struct Case {
        const char* button; // none: the window is closed
        std::optional<bool> expected;
    };
    const Case cases[] = {{"allow", true}, {"dontAllow", false}, {nullptr, std::nullopt}};
    for (const Case& c : cases) {
        // An empty answer is a valid result here, so a flag of its own tells a closed window from
        // a callback that never came.
        bool answered = false;
        std::optional<bool> answer;
        prompter.ask(ConsentKind::camera, [&](std::optional<bool> value) {
            answered = true;
            answer = value;
        });
        QDialog* dialog = prompter.openDialog(ConsentKind::camera);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        // The strings in the cases are Qt object names, which findChild matches, and not button
        // labels.
        if (c.button)
            dialog->findChild<QPushButton*>(c.button)->click();
        else
            dialog->close();
        // No events are handled between the click and this check, so the prompter has to call back
        // at once, unlike the store.
        ASSERT_TRUE(answered);
        EXPECT_EQ(answer, c.expected) << (c.button ? c.button : "closed");
        // The next case asks for the same kind, so the old dialog must be gone first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompter.openDialog(ConsentKind::camera) == nullptr; }, 5000));
    }
}

} // namespace

// QApplication rather than QCoreApplication, because the prompter opens widgets.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
