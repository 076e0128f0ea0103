/*
 * Keeps a to-do list in the defaults store, which is the only copy of it: each reader decodes it
 * afresh, and each change loads it, alters it, writes it back and emits changed. Deleted items
 * leave the stored list at once but stay in m_removed, in memory, with the row they were shown at.
 * visibleItems() merges the two for display. Deleting and undoing rely on that merged order to
 * turn a shown row into a stored place and back.
 */
#include "app/tools/model/ShelfChecklistModel.h"

#include "platform/defaults/Defaults.h"

#include <nlohmann/json.hpp>

#include <QDebug>

#include <algorithm>

namespace brevold {

std::optional<std::vector<ShelfChecklistModel::Item>> ShelfChecklistModel::decode(const QByteArray& data) {
    // Handled before parsing, because an empty text is not valid JSON and would otherwise count as
    // unreadable.
    if (data.isEmpty())
        return std::vector<Item>{};
    // With exceptions off, a syntax error yields a discarded value. That is not an array, so the
    // next check catches it.
    const nlohmann::json document =
        nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (!document.is_array())
        return std::nullopt;
    std::vector<Item> items;
    items.reserve(document.size());
    for (const nlohmann::json& element : document) {
        if (!element.is_object())
            return std::nullopt;
        const auto id = element.find("id");
        const auto title = element.find("title");
        const auto done = element.find("done");
        // Presence is tested before the types, since an end iterator must not be dereferenced.
        // Members beyond these three are ignored, and so are gone after the next write.
        if (id == element.end() || title == element.end() || done == element.end() || !id->is_string() ||
            !title->is_string() || !done->is_boolean())
            return std::nullopt;
        const std::optional<Uuid> uuid = Uuid::fromString(id->get_ref<const std::string&>());
        if (!uuid)
            return std::nullopt;
        items.push_back({*uuid, QString::fromStdString(title->get<std::string>()), done->get<bool>()});
    }
    return items;
}

QByteArray ShelfChecklistModel::encode(const std::vector<Item>& items) {
    // The ordered variant keeps members as inserted; the plain one would sort them to done, id,
    // title.
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    for (const Item& item : items) {
        nlohmann::ordered_json element;
        element["id"] = item.id.toString();
        element["title"] = item.title.toStdString();
        element["done"] = item.done;
        document.push_back(std::move(element));
    }
    // Invalid UTF-8 cannot come from a QString; replace rather than throw all the same.
    std::string text = document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Slashes are escaped, as the list has always been written.
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()));
    // A slash can occur only inside a JSON string, and no byte of a multi-byte UTF-8 character
    // equals it, so escaping byte by byte is sound. The title "1/2" is written as "1\/2" and
    // parses back to "1/2".
    for (const char c : text) {
        if (c == '/')
            out.append('\\');
        out.append(c);
    }
    return out;
}

// No rows give 68, as one row does; three give 132; five or more give 196.
int ShelfChecklistModel::contentHeight(int rows) {
    return std::min(std::max(rows, 1), 5) * 32 + 36;
}

// Counts stored items only; rows kept for undo belong to a model and are not seen here.
int ShelfChecklistModel::preferredHeight(const Defaults& defaults) {
    const std::optional<std::vector<Item>> items = decode(defaults.dataValue(storageKey).value_or(QByteArray()));
    return contentHeight(items ? static_cast<int>(items->size()) : 0);
}

ShelfChecklistModel::ShelfChecklistModel(Defaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults) {}

std::vector<ShelfChecklistModel::Item> ShelfChecklistModel::storedItems() const {
    return decode(m_defaults.dataValue(storageKey).value_or(QByteArray())).value_or(std::vector<Item>{});
}

std::vector<ShelfChecklistModel::Item> ShelfChecklistModel::visibleItems() const {
    std::vector<Item> rows = storedItems();
    std::vector<RemovedItem> removed = m_removed;
    // Each position is an index in the full shown list, so the lower ones must go in first. With C
    // stored, A removed at 0 and B at 1, this gives A, C and then A, B, C; the reverse order would
    // end in A, C, B.
    std::stable_sort(removed.begin(), removed.end(),
                     [](const RemovedItem& a, const RemovedItem& b) { return a.position < b.position; });
    for (const RemovedItem& entry : removed) {
        // Clamped, because the stored list may have become shorter since the deletion; the row
        // then goes to the end.
        const auto at = std::min(static_cast<std::size_t>(std::max(entry.position, 0)), rows.size());
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), entry.item);
    }
    return rows;
}

bool ShelfChecklistModel::isRemoved(const Uuid& id) const {
    return std::any_of(m_removed.begin(), m_removed.end(), [&](const RemovedItem& entry) { return entry.item.id == id; });
}

void ShelfChecklistModel::setDraft(const QString& draft) {
    // An unchanged draft emits nothing, so a view that writes its text back on changed does not
    // loop.
    if (draft == m_draft)
        return;
    m_draft = draft;
    emit changed();
}

bool ShelfChecklistModel::canAdd() const {
    return !m_draft.trimmed().isEmpty();
}

bool ShelfChecklistModel::store(const std::vector<Item>& items) {
    // A stored value that cannot be read is someone's list all the same: keep it aside once
    // before it is replaced.
    const std::optional<QVariant> current =
        m_defaults.contains(storageKey) ? std::optional<QVariant>(m_defaults.object(storageKey)) : std::nullopt;
    if (current) {
        const std::optional<QByteArray> data = m_defaults.dataValue(storageKey);
        // Covers both a value that is not data at all and data that does not decode. The raw value
        // is copied, whatever its type, and this must happen before the write below replaces it.
        if (!data || !decode(*data)) {
            qWarning("checklist: the stored list cannot be read; it is kept under %s", qPrintable(unreadableKey));
            m_defaults.setValue(unreadableKey, *current);
        }
    }
    // The result tells callers whether the write took; deleteItem() and undoDelete() change
    // m_removed only if it did.
    return m_defaults.setValue(storageKey, encode(items));
}

void ShelfChecklistModel::addItem() {
    const QString title = m_draft.trimmed();
    if (title.isEmpty())
        return;
    std::vector<Item> items = storedItems();
    items.push_back({Uuid::random(), title, false});
    store(items);
    m_draft.clear();
    emit changed();
}

void ShelfChecklistModel::setDone(bool done, const Item& item) {
    std::vector<Item> items = storedItems();
    // Only the id of the caller's item is used, so a copy with an outdated title or tick still
    // finds its entry.
    const auto found = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == item.id; });
    if (found != items.end())
        found->done = done;
    store(items);
    emit changed();
}

void ShelfChecklistModel::deleteItem(const Item& item) {
    const std::vector<Item> items = storedItems();
    const auto stored = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == item.id; });
    if (stored == items.end())
        return;
    // Taken from the store rather than the argument, so that undo brings back the latest title and
    // tick.
    const Item copy = *stored;
    // The position counts shown rows, including ones deleted earlier, and must be found before the
    // write. If A of A, B, C is already deleted, C is second in the store but is remembered at
    // position 2.
    const std::vector<Item> rows = visibleItems();
    const auto shown = std::find_if(rows.begin(), rows.end(), [&](const Item& i) { return i.id == item.id; });
    if (shown == rows.end())
        return;
    std::vector<Item> remaining;
    std::copy_if(items.begin(), items.end(), std::back_inserter(remaining), [&](const Item& i) { return i.id != item.id; });
    // After a failed write the item is still stored; recording it as removed would show it twice.
    if (!store(remaining))
        return;
    m_removed.push_back({copy, static_cast<int>(shown - rows.begin())});
    emit changed();
}

void ShelfChecklistModel::undoDelete(const Item& item) {
    const std::vector<Item> rows = visibleItems();
    const auto shown = std::find_if(rows.begin(), rows.end(), [&](const Item& i) { return i.id == item.id; });
    if (shown == rows.end())
        return;
    std::vector<Item> items = storedItems();
    const auto isStored = [&](const Uuid& id) {
        return std::any_of(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
    };
    // The stored rows above the item give its index in the stored list. In A, B, C, D with B and C
    // deleted, undoing C counts only A, so C is inserted at 1 and the store holds A, C, D. B keeps
    // position 1 and still shows between A and C.
    const auto above = std::count_if(rows.begin(), shown, [&](const Item& i) { return isStored(i.id); });
    // An item that is already stored is left alone, so a second undo cannot duplicate it.
    if (isStored(item.id))
        return;
    const auto entry = std::find_if(m_removed.begin(), m_removed.end(),
                                    [&](const RemovedItem& removed) { return removed.item.id == item.id; });
    // Prefers the copy kept at deletion; the caller's item serves only if there is no such entry.
    const Item restored = entry != m_removed.end() ? entry->item : item;
    items.insert(items.begin() + above, restored);
    if (!store(items))
        return;
    // Dropped only after the write succeeded, so a failed undo leaves the row in place to be tried
    // again.
    std::erase_if(m_removed, [&](const RemovedItem& removed) { return removed.item.id == item.id; });
    emit changed();
}

// Drops only the undo entries. The stored list already lacks these items, so nothing is written.
void ShelfChecklistModel::forgetRemoved() {
    if (m_removed.empty())
        return;
    m_removed.clear();
    emit changed();
}

} // namespace brevold
