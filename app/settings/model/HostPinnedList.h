#pragma once

#include <QList>

#include <optional>

namespace brevold {

// The list with the first element equal to `item` swapped with its neighbour `offset` (-1 or +1)
// places away; none when the item is not in the list or has no such neighbour.
template <typename T>
std::optional<QList<T>> swappedWithNeighbour(QList<T> list, const T& item, int offset) {
    const qsizetype index = list.indexOf(item);
    if (index < 0)
        return std::nullopt;
    const qsizetype target = index + offset;
    if (target < 0 || target >= list.size())
        return std::nullopt;
    list.swapItemsAt(index, target);
    return list;
}

} // namespace brevold
