#pragma once

// Text matching of the add catalogue: every word of a query must occur in an item's text,
// ignoring case and diacritics under the formatting locale of the app language.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace brevold {

// The query split at every white-space character, empty pieces dropped.
QStringList catalogSearchWords(const QString& query);

// The form two texts are compared in: canonical decomposition, combining marks removed, then
// recomposed (Hangul syllables stay syllables, so a word never matches half a syllable) and
// case-folded with the rules of `localeIdentifier` ("ko_KR", "en_US").
std::u16string catalogSearchFold(const QString& text, const QString& localeIdentifier);

// A query prepared once for matching many texts.
class ShelfCatalogQuery {
public:
    ShelfCatalogQuery(const QString& query, const QString& localeIdentifier);

    // True when the query has no words; it then matches everything.
    bool isEmpty() const { return m_words.empty(); }
    const QString& localeIdentifier() const { return m_locale; }

    // Every word occurs in `text` as a substring, in any order.
    bool matches(const QString& text) const;
    // The same for a text already folded with `catalogSearchFold` and this query's locale.
    bool matchesFolded(const std::u16string& foldedText) const;

private:
    QString m_locale;
    std::vector<std::u16string> m_words;
};

} // namespace brevold
