/*
 * Checks ShelfChecklistModel on top of a Defaults store: row heights, the stored JSON, adding,
 * deleting with undo, and lists changed or spoiled from outside. Two lists are compared
 * throughout: storedItems() is what the store holds, while visibleItems() also keeps deleted rows
 * in place until they are undone or forgotten. The Checklist helper fills its model by draft and
 * add, as typing would. Writing to its store directly plays the part of another writer, which the
 * model must notice at its next call.
 */
#include "app/tools/model/ShelfChecklistModel.h"
#include "platform/defaults/Defaults.h"

#include <gtest/gtest.h>

using namespace brevold;
using Item = ShelfChecklistModel::Item;

namespace {

QStringList titles(const std::vector<Item>& items) {
    QStringList out;
    for (const Item& item : items)
        out << item.title;
    return out;
}

// Gives a pointer into the list passed in, so it must not be kept longer than that list. The first
// match wins, and null means the title is absent.
const Item* named(const std::vector<Item>& items, const QString& title) {
    for (const Item& item : items)
        if (item.title == title)
            return &item;
    return nullptr;
}

// The store is declared before the model, so it is built first and destroyed last, as the model is
// constructed on it.
struct Checklist {
    Defaults store{QString()};
    ShelfChecklistModel model{store};

    explicit Checklist(const QStringList& add = {}) {
        for (const QString& title : add) {
            model.setDraft(title);
            model.addItem();
        }
    }
    // Returns a copy, which stays usable after the list has changed. The title must be among the
    // visible rows, since the pointer is followed unchecked; a deleted row still counts as
    // visible.
    Item item(const QString& title) const { return *named(model.visibleItems(), title); }
    // Lists the rows as drawn, with a "-" before those that are deleted but can still be undone.
    QStringList shown() const {
        QStringList out;
        for (const Item& item : model.visibleItems())
            out << (model.isRemoved(item.id) ? QStringLiteral("-") + item.title : item.title);
        return out;
    }
};

} // namespace

TEST(Checklist, ContentHeights) {
    // A row adds 32 to a base of 36, so 3 rows give 36 + 96 = 132. An empty list is as high as one
    // row (68), and growth stops at five rows (196).
    const std::vector<std::pair<int, int>> heights{{0, 68}, {1, 68}, {2, 100}, {3, 132}, {4, 164}, {5, 196}, {9, 196}};
    for (const auto& [rows, height] : heights)
        EXPECT_EQ(ShelfChecklistModel::contentHeight(rows), height) << rows;
    Defaults store{QString()};
    EXPECT_EQ(ShelfChecklistModel::preferredHeight(store), 68);
    Checklist four({"a", "b", "c", "d"});
    EXPECT_EQ(ShelfChecklistModel::preferredHeight(four.store), 164);
}

TEST(Checklist, StoredFormReading) {
    const QByteArray id = "\"id\":\"6F1E2A84-0C1B-4A53-9E3D-2B6A1F0C9D11\"";
    struct Case {
        const char* name;
        QByteArray data;
        // No value means the data must be refused as a whole; 0 means a readable list that is
        // empty. The model treats the two differently, since only refused data is kept aside.
        std::optional<int> count;
    };
    const std::vector<Case> cases{
        {"empty data", "", 0},
        {"empty array", "[]", 0},
        {"one item", "[{" + id + ",\"title\":\"milk\",\"done\":true}]", 1},
        {"extra members are ignored", "[{" + id + ",\"title\":\"milk\",\"done\":false,\"note\":1}]", 1},
        {"lower-case UUID", "[{\"id\":\"6f1e2a84-0c1b-4a53-9e3d-2b6a1f0c9d11\",\"title\":\"x\",\"done\":false}]", 1},
        {"missing done spoils all", "[{" + id + ",\"title\":\"a\",\"done\":false},{" + id + ",\"title\":\"b\"}]", std::nullopt},
        {"done as a number", "[{" + id + ",\"title\":\"a\",\"done\":1}]", std::nullopt},
        {"bad UUID", "[{\"id\":\"x\",\"title\":\"a\",\"done\":false}]", std::nullopt},
        {"not an array", "{\"title\":\"a\"}", std::nullopt},
        {"not JSON", "\xff\xfe garbage", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto items = ShelfChecklistModel::decode(c.data);
        // An assert, because the count is dereferenced below and is only there when decoding
        // succeeded.
        ASSERT_EQ(items.has_value(), c.count.has_value()) << c.name;
        if (items) {
            EXPECT_EQ(static_cast<int>(items->size()), *c.count) << c.name;
        }
    }
    const std::vector<Item> list{{Uuid::random(), QStringLiteral("a/b \"우유\""), true}};
    const QByteArray encoded = ShelfChecklistModel::encode(list);
    EXPECT_TRUE(encoded.startsWith("[{\"id\":\"")) << encoded.toStdString();
    // Fixes the exact bytes: slash and quotes are escaped, Hangul stays as UTF-8, and the members
    // come in the order id, title, done without spaces.
    EXPECT_TRUE(encoded.contains(",\"title\":\"a\\/b \\\"우유\\\"\",\"done\":true}]")) << encoded.toStdString();
    EXPECT_EQ(ShelfChecklistModel::decode(encoded), list);
}

TEST(Checklist, AddTrimsAndIgnoresBlanks) {
    Checklist c;
    c.model.setDraft(QStringLiteral(" \n "));
    EXPECT_FALSE(c.model.canAdd());
    c.model.addItem();
    EXPECT_EQ(c.model.draft(), QStringLiteral(" \n ")) << "a blank draft stays";
    EXPECT_TRUE(c.model.storedItems().empty());
    // Only the outer blanks go; the space between the two words stays.
    c.model.setDraft(QStringLiteral("   우유 사기  \n"));
    c.model.addItem();
    EXPECT_EQ(titles(c.model.storedItems()), QStringList{"우유 사기"});
    EXPECT_TRUE(c.model.draft().isEmpty());
}

TEST(Checklist, DeleteAndUndoKeepTheShownPlace) {
    {
        Checklist c({"A", "B", "C"});
        c.model.deleteItem(c.item("B"));
        EXPECT_EQ(titles(c.model.storedItems()), (QStringList{"A", "C"}));
        EXPECT_EQ(c.shown(), (QStringList{"A", "-B", "C"}));
        // The lookup by title works after the deletion because removed rows remain in
        // visibleItems().
        c.model.undoDelete(c.item("B"));
        EXPECT_EQ(titles(c.model.storedItems()), (QStringList{"A", "B", "C"}));
        EXPECT_TRUE(c.model.removed().empty());
    }
    {
        Checklist c({"A", "B", "C"});
        c.model.deleteItem(c.item("B"));
        c.model.deleteItem(c.item("A"));
        EXPECT_EQ(titles(c.model.storedItems()), QStringList{"C"});
        EXPECT_EQ(c.shown(), (QStringList{"-A", "-B", "C"}));
        // B returns to its place before C although its left neighbour A is still removed, so the
        // place cannot be taken from the stored list alone.
        c.model.undoDelete(c.item("B"));
        EXPECT_EQ(titles(c.model.storedItems()), (QStringList{"B", "C"}));
        EXPECT_EQ(c.shown(), (QStringList{"-A", "B", "C"}));
    }
    {
        Checklist c({"A", "B"});
        c.model.setDone(true, c.item("A"));
        c.model.deleteItem(c.item("A"));
        c.model.undoDelete(c.item("A"));
        EXPECT_TRUE(named(c.model.storedItems(), "A")->done) << "comes back ticked";
        c.model.deleteItem(c.item("B"));
        c.model.forgetRemoved();
        EXPECT_EQ(c.shown(), QStringList{"A"}) << "closing forgets the removed rows";
    }
}

TEST(Checklist, ItemsChangedElsewhereAreLeftAlone) {
    Checklist c({"A", "B"});
    // Copied before the store is rewritten, as a row on screen may still hold an item that has
    // since vanished from the store.
    const Item gone = c.item("A");
    c.store.setValue(ShelfChecklistModel::storageKey, ShelfChecklistModel::encode({c.item("B")}));
    // Deleting an item the store no longer has must leave no removed row, or undo could bring back
    // something another writer took out.
    c.model.deleteItem(gone);
    EXPECT_TRUE(c.model.removed().empty());
    // Ticking it must not write it back either.
    c.model.setDone(true, gone);
    EXPECT_EQ(titles(c.model.storedItems()), QStringList{"B"});
}

TEST(Checklist, UnreadableListIsKeptAsideBeforeTheFirstChange) {
    Checklist c;
    // The entry lacks "done", so decoding refuses the list and the model shows it as empty.
    const QByteArray broken = "[{\"id\":\"6F1E2A84-0C1B-4A53-9E3D-2B6A1F0C9D11\",\"title\":\"old\"}]";
    c.store.setValue(ShelfChecklistModel::storageKey, broken);
    EXPECT_TRUE(c.model.visibleItems().empty());
    EXPECT_EQ(ShelfChecklistModel::preferredHeight(c.store), 68);
    c.model.setDraft(QStringLiteral("new"));
    // This first change overwrites the stored list, so the old bytes must be under unreadableKey
    // by the time it returns.
    c.model.addItem();
    EXPECT_EQ(titles(c.model.storedItems()), QStringList{"new"});
    EXPECT_EQ(c.store.dataValue(ShelfChecklistModel::unreadableKey), broken);
    // A value of another kind is kept too.
    c.store.setValue(ShelfChecklistModel::storageKey, QStringLiteral("a text"));
    c.model.setDraft(QStringLiteral("next"));
    c.model.addItem();
    // Reading it back as a string shows that the value kept its type. It has replaced the broken
    // list kept under the same key before.
    EXPECT_EQ(c.store.stringValue(ShelfChecklistModel::unreadableKey), QStringLiteral("a text"));
}
