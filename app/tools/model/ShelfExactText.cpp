#include "app/tools/model/ShelfExactText.h"

#include <algorithm>
#include <vector>

namespace brevold::ShelfExactText {

namespace {

bool breaksBlock(QChar c) {
    // What QTextCursor::insertText starts a new block at (U+FDD0/U+FDD1 are its frame marks).
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

// The shown form of `text`, and for each of its positions (and its end) where it starts in `text`.
QString shownWithStarts(const QString& text, std::vector<qsizetype>* starts) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (starts)
            starts->push_back(i);
        const QChar c = text.at(i);
        if (!breaksBlock(c)) {
            out.append(c);
            continue;
        }
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        out.append(u'\n');
    }
    if (starts)
        starts->push_back(text.size());
    return out;
}

} // namespace

QString shown(const QString& text) {
    return shownWithStarts(text, nullptr);
}

QString applyEdit(const QString& stored, const QString& edited) {
    std::vector<qsizetype> starts;
    const QString before = shownWithStarts(stored, &starts);
    if (before == edited)
        return stored;
    const qsizetype limit = std::min(before.size(), edited.size());
    qsizetype head = 0;
    while (head < limit && before.at(head) == edited.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < limit - head && before.at(before.size() - 1 - tail) == edited.at(edited.size() - 1 - tail))
        ++tail;
    return stored.left(starts[std::size_t(head)]) + edited.mid(head, edited.size() - head - tail) +
           stored.mid(starts[std::size_t(before.size() - tail)]);
}

} // namespace brevold::ShelfExactText
