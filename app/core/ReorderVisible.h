#pragma once

#include <QList>

#include <optional>

namespace brevold {

// The one reordering rule of the Home board and the Tools page, used when a tile is dropped on
// another tile: within the visible sub-list the moved item goes to the target's place (after it
// when moving forward, before it when moving backward); in the full list the places that held
// visible items take the visible items in their new order, and hidden items keep their places.
// None when the item is dropped on itself or either item is not visible. `full` must not hold an
// element twice (pass the de-duplicated list).
template <typename T>
std::optional<QList<T>> reorderVisible(const QList<T>& full, const QList<T>& visible, const T& moving, const T& onto) {
    if (moving == onto)
        return std::nullopt;
    const qsizetype from = visible.indexOf(moving);
    const qsizetype to = visible.indexOf(onto);
    if (from < 0 || to < 0)
        return std::nullopt;
    QList<T> reordered = visible;
    reordered.removeAt(from);
    reordered.insert(to, moving);

    QList<T> result;
    result.reserve(full.size());
    qsizetype cursor = 0;
    for (const T& element : full) {
        if (cursor < reordered.size() && visible.contains(element))
            result.push_back(reordered.at(cursor++));
        else
            result.push_back(element);
    }
    return result;
}

} // namespace brevold
