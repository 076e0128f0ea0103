/*
 * Matches query words against item texts with the help of ICU. A ShelfCatalogQuery splits its
 * query into words and folds them once; a text is then folded the same way and searched for each
 * word as a plain substring. Both sides must go through catalogSearchFold with the same locale, or
 * equal letters could end up as different code units.
 */
#include "app/shelf/ShelfCatalogSearch.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace brevold {

namespace {

// The ICU string copies the characters, so it does not depend on the QString afterwards. Both
// types hold UTF-16, so lengths carry over unchanged.
icu::UnicodeString toUnicode(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

std::u16string toU16(const icu::UnicodeString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<size_t>(text.length()));
}

// The reference points at the thread's single cached locale, and a later call on that thread with
// another identifier overwrites it. Use it at once and do not store it.
const icu::Locale& cachedLocale(const QString& identifier) {
    // The identifier changes only with the app language; keep the last one parsed per thread.
    thread_local QString lastIdentifier;
    thread_local icu::Locale lastLocale = icu::Locale::getRoot();
    // Without this flag an empty identifier would equal the initial lastIdentifier and never be
    // parsed.
    thread_local bool valid = false;
    if (!valid || identifier != lastIdentifier) {
        lastIdentifier = identifier;
        lastLocale = icu::Locale::createCanonical(identifier.toUtf8().constData());
        valid = true;
    }
    return lastLocale;
}

} // namespace

QStringList catalogSearchWords(const QString& query) {
    QStringList words;
    const char16_t* data = reinterpret_cast<const char16_t*>(query.utf16());
    const qsizetype length = query.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < length) {
        UChar32 c;
        const qsizetype at = i;
        // Reads a whole code point and moves i past it, so a surrogate pair is never split; `at`
        // keeps where the character began.
        U16_NEXT(data, i, length, c);
        if (u_isUWhiteSpace(c)) {
            // For "a  b" the first space ends the word "a"; at the second, `at` equals start, so
            // no empty word is added.
            if (at > start)
                words.append(query.mid(start, at - start));
            start = i;
        }
    }
    if (length > start)
        words.append(query.mid(start));
    return words;
}

// "É" decomposes to E and an acute accent, loses the accent and ends as "e". If ICU cannot supply
// a normalizer or decompose the text, the result is case folding alone, with the diacritics kept.
std::u16string catalogSearchFold(const QString& text, const QString& localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return toU16(toUnicode(text).foldCase());

    icu::UnicodeString source = toUnicode(text);
    icu::UnicodeString decomposed = nfd->normalize(source, status);
    if (U_FAILURE(status))
        return toU16(source.foldCase());

    icu::UnicodeString stripped;
    // Reserves room for the whole text, then sets the length back to zero. The buffer must be
    // released before append, because ICU refuses changes to a string while its buffer is open.
    stripped.getBuffer(decomposed.length());
    stripped.releaseBuffer(0);
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            stripped.append(c);
        // Steps by one or two code units, depending on whether the character needs a surrogate
        // pair.
        i += U16_LENGTH(c);
    }
    // If recomposing fails, the search goes on with the stripped but still decomposed text.
    icu::UnicodeString composed = nfc->normalize(stripped, status);
    if (U_FAILURE(status))
        composed = stripped;
    // Lower-casing with the locale first keeps its special cases (Turkic dotted and dotless i);
    // folding then removes the remaining case distinctions (ß, final sigma).
    composed.toLower(cachedLocale(localeIdentifier));
    composed.foldCase();
    return toU16(composed);
}

ShelfCatalogQuery::ShelfCatalogQuery(const QString& query, const QString& localeIdentifier)
    : m_locale(localeIdentifier) {
    for (const QString& word : catalogSearchWords(query)) {
        std::u16string folded = catalogSearchFold(word, localeIdentifier);
        // A word made only of combining marks folds to nothing; it then asks for nothing.
        if (!folded.empty())
            m_words.push_back(std::move(folded));
    }
}

// Folding is the costly part, so a query without words answers before it.
bool ShelfCatalogQuery::matches(const QString& text) const {
    if (m_words.empty())
        return true;
    return matchesFolded(catalogSearchFold(text, m_locale));
}

// Words are looked up independently and may overlap in the text: the query "ab b" matches "ab".
bool ShelfCatalogQuery::matchesFolded(const std::u16string& foldedText) const {
    for (const std::u16string& word : m_words) {
        if (foldedText.find(word) == std::u16string::npos)
            return false;
    }
    return true;
}

} // namespace brevold
