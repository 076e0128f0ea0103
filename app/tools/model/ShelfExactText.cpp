#include "app/tools/model/ShelfExactText.h"

#include <algorithm>

namespace brevold::ShelfExactText {

namespace {

bool breaksBlock(QChar c) {
    // What QTextCursor::insertText starts a new block at (U+FDD0/U+FDD1 are its frame marks).
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

// The shown character that starts at `at` in `text`, and where the next one starts.
QChar shownForward(const QString& text, qsizetype at, qsizetype& next) {
    const QChar c = text.at(at);
    next = at + 1;
    if (!breaksBlock(c))
        return c;
    if (c == u'\r' && next < text.size() && text.at(next) == u'\n')
        ++next;
    return u'\n';
}

// The shown character that ends at `end` in `text`, and where it starts.
QChar shownBackward(const QString& text, qsizetype end, qsizetype& start) {
    const QChar c = text.at(end - 1);
    start = end - 1;
    if (!breaksBlock(c))
        return c;
    if (c == u'\n' && start > 0 && text.at(start - 1) == u'\r')
        --start;
    return u'\n';
}

qsizetype shownLength(const QString& text) {
    qsizetype length = 0;
    for (qsizetype at = 0; at < text.size(); ++length)
        shownForward(text, at, at);
    return length;
}

} // namespace

QString shown(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size();)
        out.append(shownForward(text, at, at));
    return out;
}

QString applyEdit(const QString& stored, const QString& edited) {
    // Walks the stored text in its shown form from both ends, without building that form: the
    // editor's text is read at every key, and a note may be a megabyte long.
    const qsizetype limit = std::min(shownLength(stored), edited.size());
    bool keptAsShown = true; // the kept parts read the same stored and shown
    qsizetype head = 0;
    qsizetype headEnd = 0; // where the unchanged start ends in `stored`
    while (head < limit) {
        qsizetype next = 0;
        const QChar c = shownForward(stored, headEnd, next);
        if (c != edited.at(head))
            break;
        keptAsShown = keptAsShown && next == headEnd + 1 && stored.at(headEnd) == c;
        headEnd = next;
        ++head;
    }
    qsizetype tail = 0;
    qsizetype tailStart = stored.size(); // where the unchanged end starts in `stored`
    while (tail < limit - head) {
        qsizetype start = 0;
        const QChar c = shownBackward(stored, tailStart, start);
        if (c != edited.at(edited.size() - 1 - tail))
            break;
        keptAsShown = keptAsShown && start == tailStart - 1 && stored.at(start) == c;
        tailStart = start;
        ++tail;
    }
    if (head + tail == edited.size() && headEnd == tailStart)
        return stored;
    if (keptAsShown)
        return edited; // shares the editor's text instead of copying a long note again
    QString out;
    out.reserve(headEnd + (edited.size() - head - tail) + (stored.size() - tailStart));
    out.append(QStringView(stored).left(headEnd));
    out.append(QStringView(edited).mid(head, edited.size() - head - tail));
    out.append(QStringView(stored).mid(tailStart));
    return out;
}

} // namespace brevold::ShelfExactText
