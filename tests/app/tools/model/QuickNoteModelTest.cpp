/*
 * Exercises a note model that keeps typed text in a preferences store, copies it to a clipboard
 * and hands it over as a script. Handing over puts the note under the script key and runs the
 * opener callback, unless a different, non-empty script is stored; then the model waits for
 * replaceScript or cancelReplacement. Tests compare what the model reports with what reached the
 * store. A refused save leaves the typed text in the panel and sets a notice, which goes once a
 * save succeeds.
 */
#include "app/tools/model/ShelfQuickNoteModel.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/EventWait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// The model is declared last because it is built from the members above it; it is also destroyed
// first, so its callback cannot outlive the counter it increments.
struct NoteFixture {
    Defaults store{QString()};
    FakePasteboard pasteboard;
    int opened = 0;
    ShelfQuickNoteModel model{store, pasteboard, [this] { ++opened; }};
};

} // namespace

TEST(QuickNote, HandOverAsksOnlyForAnotherNonEmptyScript) {
    struct Case {
        const char* name;
        QString note;
        std::optional<QString> script;
        bool asks;
    };
    const std::vector<Case> cases{
        {"no script yet", QStringLiteral("hello"), std::nullopt, false},
        {"empty script", QStringLiteral("hello"), QString(), false},
        {"same script", QStringLiteral("  hello\n"), QStringLiteral("  hello\n"), false},
        {"differs only by blanks", QStringLiteral("hello"), QStringLiteral("hello "), true},
        {"another script", QStringLiteral("hello"), QStringLiteral("old"), true},
    };
    for (const Case& c : cases) {
        NoteFixture f;
        // Without a script the key stays unset, which keeps "no script yet" apart from a stored
        // empty string.
        if (c.script)
            f.store.setValue(ShelfQuickNoteModel::scriptKey, *c.script);
        f.model.setNote(c.note);
        f.model.handOver();
        EXPECT_EQ(f.model.confirmingReplacement(), c.asks) << c.name;
        // Asking and opening exclude each other: while the question is open, the opener has not
        // run and the old script is still stored.
        EXPECT_EQ(f.opened, c.asks ? 0 : 1) << c.name;
        EXPECT_EQ(f.model.script(), c.asks ? c.script.value_or(QString()) : c.note) << c.name;
    }
}

TEST(QuickNote, ReplaceStoresTheNoteAsTypedAndCancelKeepsTheScript) {
    NoteFixture f;
    f.store.setValue(ShelfQuickNoteModel::scriptKey, QStringLiteral("old"));
    f.model.setNote(QStringLiteral("  new script \n"));
    f.model.handOver();
    f.model.cancelReplacement();
    EXPECT_FALSE(f.model.confirmingReplacement());
    EXPECT_EQ(f.model.script(), QStringLiteral("old"));
    EXPECT_EQ(f.opened, 0);

    // The cancelled question left "old" in place, so the same note asks again, and this time the
    // answer is to replace. Blanks and the line end must survive, as nothing trims the note on its
    // way to the script.
    f.model.handOver();
    f.model.replaceScript();
    EXPECT_FALSE(f.model.confirmingReplacement());
    EXPECT_EQ(f.store.stringValue(ShelfQuickNoteModel::scriptKey), QStringLiteral("  new script \n"));
    EXPECT_EQ(f.opened, 1);
}

TEST(QuickNote, BlankNoteCanBeCopiedButNotHandedOver) {
    NoteFixture f;
    EXPECT_FALSE(f.model.canCopy());
    EXPECT_FALSE(f.model.canHandOver());
    // Copying needs a note that is not empty, while handing over needs a character that is not
    // blank. Three blanks therefore meet the first condition but not the second.
    f.model.setNote(QStringLiteral(" \n\t "));
    EXPECT_TRUE(f.model.canCopy());
    EXPECT_FALSE(f.model.canHandOver());
    f.model.setNote(QStringLiteral(" x "));
    EXPECT_TRUE(f.model.canHandOver());
}

TEST(QuickNote, CopyConfirmationLastsUntilTheNoteChanges) {
    NoteFixture f;
    f.model.setNote(QStringLiteral("abc"));
    f.model.copy();
    EXPECT_TRUE(f.model.copied());
    EXPECT_EQ(f.pasteboard.contents, QStringLiteral("abc"));
    f.model.setNote(QStringLiteral("abc"));
    EXPECT_TRUE(f.model.copied()) << "the same text is no change";
    f.model.setNote(QStringLiteral("abcd"));
    EXPECT_FALSE(f.model.copied());

    // The earlier edit already cleared the copied state, so a refused copy must leave it cleared
    // rather than confirm a copy that did not happen.
    f.pasteboard.refuses = true;
    f.model.copy();
    EXPECT_FALSE(f.model.copied());
}

TEST(QuickNote, NoteIsStoredAtOnceAndReadBackByANewPanel) {
    NoteFixture f;
    f.model.setNote(QStringLiteral("  kept\n"));
    EXPECT_EQ(f.store.stringValue(ShelfQuickNoteModel::noteKey), QStringLiteral("  kept\n"));
    FakePasteboard other;
    // Both models share one store but nothing else, so the text can only have come through the
    // preferences. The copied state belongs to a model and is not stored.
    ShelfQuickNoteModel reopened(f.store, other, {});
    EXPECT_EQ(reopened.note(), QStringLiteral("  kept\n"));
    EXPECT_FALSE(reopened.copied());
}

TEST(QuickNote, ANoteThePreferencesRefuseStaysAndTheUserIsToldWhy) {
    NoteFixture f;
    f.model.setNote(QStringLiteral("before"));
    ASSERT_FALSE(f.model.saveProblem());
    // Longer than a preference may be: kept in the panel, not stored, and said so at each edit.
    const QString pasted = QString(80, u'x').append(u'\n').repeated(15000);
    f.model.setNote(pasted);
    EXPECT_EQ(f.model.note(), pasted);
    EXPECT_EQ(f.model.saveProblem(),
              QStringLiteral("메모가 너무 길어 저장하지 못했습니다. 메모를 줄이면 다시 저장됩니다."));
    f.model.setNote(pasted + QStringLiteral(" +B"));
    EXPECT_TRUE(f.model.saveProblem());
    // The refused edits must not erase or shorten the stored value: a new panel would still find
    // the last note that fitted.
    EXPECT_EQ(f.store.stringValue(ShelfQuickNoteModel::noteKey), QStringLiteral("before"));
    EXPECT_TRUE(f.model.canCopy());
    f.model.copy();
    EXPECT_EQ(f.pasteboard.contents, pasted + QStringLiteral(" +B")) << "copy takes what the panel shows";
    // Once it fits again it is stored and the notice goes.
    f.model.setNote(pasted.left(1000));
    EXPECT_FALSE(f.model.saveProblem());
    EXPECT_EQ(f.store.stringValue(ShelfQuickNoteModel::noteKey), pasted.left(1000));
}

TEST(QuickNote, AScriptThePreferencesRefuseOpensNoPrompterAndSaysWhy) {
    NoteFixture f;
    // The note fits, but the preferences have no room left for the same text as the script.
    const QString note(700000, QChar(0x01));
    f.model.setNote(note);
    ASSERT_FALSE(f.model.saveProblem());
    f.model.handOver();
    // The script is stored before the prompter opens, so a refused save must stop the opener;
    // otherwise it would open on an empty script.
    EXPECT_EQ(f.opened, 0);
    EXPECT_EQ(f.model.script(), QString());
    EXPECT_EQ(f.model.saveProblem(), QStringLiteral("메모가 너무 길어 프롬프터 대본으로 저장하지 못했습니다."));
    f.model.setNote(QStringLiteral("short"));
    f.model.handOver();
    EXPECT_EQ(f.opened, 1);
    EXPECT_FALSE(f.model.saveProblem());
}

TEST(QuickNote, ANoteThatCannotReachTheDiskIsReportedUntilItDoes) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("prefs"));
    Defaults store(folder + QStringLiteral("/defaults.json"));
    FakePasteboard pasteboard;
    ShelfQuickNoteModel model(store, pasteboard, {});
    // A file where the preferences' folder belongs: no write can reach the disk (as with a
    // home that cannot be written).
    {
        // Creates a plain file at the folder's path and closes it at the end of the block. The
        // path prefs/defaults.json then has a file as its parent, so it cannot be created, even by
        // root.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    model.setNote(QStringLiteral("typed"));
    EXPECT_FALSE(store.flush());
    // The failed write reaches the model through a later notification, so the test has to wait for
    // the notice after flush has returned.
    ASSERT_TRUE(test::waitUntil([&] { return model.saveProblem().has_value(); }));
    EXPECT_EQ(model.saveProblem(), QStringLiteral("메모를 디스크에 저장하지 못했습니다. 설정 폴더에 쓸 수 있는지 확인하세요."));
    EXPECT_EQ(model.note(), QStringLiteral("typed"));

    // With the blocker gone the folder can be made, and the next edit gives the store something to
    // write. The notice again clears some time after the flush.
    ASSERT_TRUE(QFile::remove(folder));
    model.setNote(QStringLiteral("typed again"));
    EXPECT_TRUE(store.flush());
    ASSERT_TRUE(test::waitUntil([&] { return !model.saveProblem().has_value(); }));
    // A second store opened on the same path reads the file itself, which proves the note is on
    // the disk and not just in the first store's memory.
    EXPECT_EQ(Defaults(folder + QStringLiteral("/defaults.json")).stringValue(ShelfQuickNoteModel::noteKey),
              QStringLiteral("typed again"));
}

TEST(QuickNote, ANoteWithNoRoomLeftInThePreferencesSaysSo) {
    NoteFixture f;
    // The script takes most of the file: a note within a preference's length has no room.
    ASSERT_TRUE(f.store.setValue(ShelfQuickNoteModel::scriptKey, QString(1000000, QChar(0x01))));
    // This length was accepted when the store was empty, so the refusal comes from the space the
    // script takes. The notice therefore differs from the one for a note that is too long.
    const QString note(700000, QChar(0x01));
    f.model.setNote(note);
    EXPECT_EQ(f.model.note(), note);
    EXPECT_EQ(f.model.saveProblem(),
              QStringLiteral("설정 파일에 남은 공간이 없어 메모를 저장하지 못했습니다. 메모나 대본을 줄이면 다시 저장됩니다."));
    EXPECT_FALSE(f.store.contains(ShelfQuickNoteModel::noteKey));
    f.model.setNote(QStringLiteral("short"));
    EXPECT_FALSE(f.model.saveProblem());
    EXPECT_EQ(f.store.stringValue(ShelfQuickNoteModel::noteKey), QStringLiteral("short"));
}
