#pragma once

// The checklist's rules: the to-do list stored under "shelfChecklist" as JSON, its four changes,
// the undo entries of items deleted while the panel is open, and the panel's content height.

#include "platform/uuid/Uuid.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace brevold {

class Defaults;

class ShelfChecklistModel : public QObject {
    Q_OBJECT
public:
    static inline const QString storageKey = QStringLiteral("shelfChecklist");
    // Where a stored list that cannot be read is kept before the first change replaces it.
    static inline const QString unreadableKey = QStringLiteral("shelfChecklistUnreadable");

    struct Item {
        Uuid id;
        QString title;
        bool done = false;
        friend bool operator==(const Item&, const Item&) = default;
    };
    struct RemovedItem {
        Item item;
        int position = 0;
    };

    // The list in a stored blob; none when the blob is not such a list (any element without its
    // three members, or of the wrong kind, spoils the whole list). Empty data is an empty list.
    static std::optional<std::vector<Item>> decode(const QByteArray& data);
    // Compact JSON, members in the order id, title, done.
    static QByteArray encode(const std::vector<Item>& items);
    // min(max(n, 1), 5) × 32 + 36 points.
    static int contentHeight(int rows);
    // The content height for the stored list of `defaults` (absent or unreadable: empty).
    static int preferredHeight(const Defaults& defaults);

    explicit ShelfChecklistModel(Defaults& defaults, QObject* parent = nullptr);

    // The stored list, read afresh (absent or unreadable: empty).
    std::vector<Item> storedItems() const;
    // The rows as shown: the stored list with the removed items put back where they were shown.
    std::vector<Item> visibleItems() const;
    bool isRemoved(const Uuid& id) const;
    const std::vector<RemovedItem>& removed() const { return m_removed; }

    QString draft() const { return m_draft; }
    void setDraft(const QString& draft);
    bool canAdd() const;

    // Appends the trimmed draft as a new item and empties the draft; a blank draft does nothing.
    void addItem();
    void setDone(bool done, const Item& item);
    // Removes the item from the stored list; its row stays as a removed row that can be undone.
    void deleteItem(const Item& item);
    // Puts a removed item back at the place it was shown, with its ticked state.
    void undoDelete(const Item& item);
    // The panel left the screen: deletions become final.
    void forgetRemoved();

signals:
    void changed();

private:
    bool store(const std::vector<Item>& items);

    Defaults& m_defaults;
    QString m_draft;
    std::vector<RemovedItem> m_removed;
};

} // namespace brevold
