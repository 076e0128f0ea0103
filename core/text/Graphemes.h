#pragma once

// User-perceived characters (extended grapheme clusters) and the white-space rules that the
// text limits of the app count with.

#include <QString>

#include <vector>

namespace brevold {

// Start offsets (UTF-16) of the grapheme clusters of `text`, followed by its length.
std::vector<qsizetype> graphemeBoundaries(const QString& text);

// Number of grapheme clusters: a letter with combining marks, a Hangul syllable or an emoji with
// modifiers counts as one.
qsizetype graphemeCount(const QString& text);

// White space and newlines: category Zs, U+0009-U+000D, U+0085, U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t c);

// `text` without white space and newlines at both ends.
QString trimmedWhitespaceAndNewlines(const QString& text);

// Whether `text` holds a control (Cc) or format (Cf) character.
bool containsControlOrFormat(const QString& text);

} // namespace brevold
