#include "app/tools/model/ShelfQuickNoteModel.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"

#include <gtest/gtest.h>

using namespace brevold;

namespace {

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
        if (c.script)
            f.store.setValue(ShelfQuickNoteModel::scriptKey, *c.script);
        f.model.setNote(c.note);
        f.model.handOver();
        EXPECT_EQ(f.model.confirmingReplacement(), c.asks) << c.name;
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

    f.pasteboard.refuses = true;
    f.model.copy();
    EXPECT_FALSE(f.model.copied());
}

TEST(QuickNote, NoteIsStoredAtOnceAndReadBackByANewPanel) {
    NoteFixture f;
    f.model.setNote(QStringLiteral("  kept\n"));
    EXPECT_EQ(f.store.stringValue(ShelfQuickNoteModel::noteKey), QStringLiteral("  kept\n"));
    FakePasteboard other;
    ShelfQuickNoteModel reopened(f.store, other, {});
    EXPECT_EQ(reopened.note(), QStringLiteral("  kept\n"));
    EXPECT_FALSE(reopened.copied());
}
