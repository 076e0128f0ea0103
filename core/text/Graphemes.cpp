/*
 * Splits text into grapheme clusters with ICU's break iterator and classifies characters by
 * Unicode category. Counting derives from the boundary list, while trimming and the control check
 * walk UTF-32 scalars, so a surrogate pair is judged as one character.
 */
#include "core/text/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>

#include <memory>

namespace brevold {

std::vector<qsizetype> graphemeBoundaries(const QString& text) {
    std::vector<qsizetype> bounds;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator every UTF-16 unit counts as a cluster, so callers still get a list that
    // starts at 0 and ends at the length.
    if (U_FAILURE(status) || !it) {
        for (qsizetype i = 0; i <= text.size(); ++i)
            bounds.push_back(i);
        return bounds;
    }
    // The iterator refers to this string rather than copying it, so it must stay alive through the
    // loop.
    const icu::UnicodeString u(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    it->setText(u);
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next())
        bounds.push_back(p);
    if (bounds.empty() || bounds.back() != text.size())
        bounds.push_back(text.size());
    return bounds;
}

qsizetype graphemeCount(const QString& text) {
    if (text.isEmpty()) return 0;
    // Boundaries outnumber clusters by one: "ab" gives 0, 1, 2 and so a count of 2.
    return static_cast<qsizetype>(graphemeBoundaries(text).size()) - 1;
}

bool isWhitespaceOrNewline(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

QString trimmedWhitespaceAndNewlines(const QString& text) {
    const std::u32string scalars = text.toStdU32String();
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && isWhitespaceOrNewline(scalars[first])) ++first;
    while (last > first && isWhitespaceOrNewline(scalars[last - 1])) --last;
    if (first == 0 && last == scalars.size()) return text;
    return QString::fromStdU32String(scalars.substr(first, last - first));
}

bool containsControlOrFormat(const QString& text) {
    for (char32_t c : text.toStdU32String()) {
        const int8_t category = u_charType(static_cast<UChar32>(c));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return true;
    }
    return false;
}

} // namespace brevold
