// In English the app shows the English entry of each Korean text it looks up; a Korean text without
// one shows as it is. This reads every Korean string literal of the sources (the texts the app
// shows, its tables of titles and messages included) and checks that the English tables, loaded
// the way the app loads them, have it. A few literals are never shown or must stay Korean; they are
// listed below with the reason.

#include "app/core/widgets/ShelfWorldClockCity.h"
#include "core/text/Localization.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace brevold {
namespace {

QString sourceDir() { return qEnvironmentVariable("BREVOLD_SOURCE_DIR"); }

struct SourceLiteral {
    int line = 0; // line of its first piece
    QString text; // adjacent pieces joined, escapes read

    bool operator==(const SourceLiteral&) const = default;
    friend void PrintTo(const SourceLiteral& literal, std::ostream* out) {
        *out << literal.line << ": \"" << literal.text.toStdString() << '"';
    }
};

bool isIdentifierChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

QString unescaped(QStringView body) {
    QString text;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] != u'\\' || i + 1 == body.size()) {
            text += body[i];
            continue;
        }
        const QChar next = body[++i];
        switch (next.unicode()) {
        case u'n': text += u'\n'; break;
        case u't': text += u'\t'; break;
        default: text += next; break;
        }
    }
    return text;
}

// The string literals of a C++ source, as the compiler joins them: pieces with only white space
// between them are one literal. Comments, character literals and digit separators are skipped; raw
// strings and the u8/u/U/L prefixes are read.
std::vector<SourceLiteral> stringLiterals(const QString& source) {
    std::vector<SourceLiteral> literals;
    bool joinable = false; // the last token was a literal and only white space followed it
    int line = 1;
    const qsizetype n = source.size();
    const auto add = [&](int at, const QString& text) {
        if (joinable)
            literals.back().text += text;
        else
            literals.push_back({at, text});
        joinable = true;
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = source[i];
        if (c == u'\n') {
            ++line;
            ++i;
            continue;
        }
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (source.mid(i, 2) == QLatin1String("//")) {
            const qsizetype end = source.indexOf(u'\n', i);
            i = end < 0 ? n : end;
            continue;
        }
        if (source.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = source.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            line += int(QStringView(source).mid(i, stop - i).count(u'\n'));
            i = stop;
            continue;
        }
        // A word: an encoding or raw-string prefix when a quote follows it, else an identifier
        // or a number.
        if (isIdentifierChar(c)) {
            qsizetype end = i;
            while (end < n && isIdentifierChar(source[end]))
                ++end;
            const QString word = source.mid(i, end - i);
            const bool quoted = end < n && source[end] == u'"';
            if (quoted && QStringList{"R", "u8R", "uR", "UR", "LR"}.contains(word)) {
                const qsizetype open = source.indexOf(u'(', end + 1);
                const QString close = u')' + source.mid(end + 1, open - end - 1) + u'"';
                const qsizetype stop = open < 0 ? -1 : source.indexOf(close, open + 1);
                if (stop < 0)
                    return literals;
                add(line, source.mid(open + 1, stop - open - 1));
                line += int(QStringView(source).mid(i, stop - i).count(u'\n'));
                i = stop + close.size();
                continue;
            }
            // An encoding prefix leaves the joining as it is: the quote after it goes on with it.
            if (!quoted || !QStringList{"u8", "u", "U", "L"}.contains(word))
                joinable = false;
            i = end;
            continue;
        }
        if (c == u'"') {
            qsizetype j = i + 1;
            while (j < n && source[j] != u'"' && source[j] != u'\n')
                j += source[j] == u'\\' ? 2 : 1;
            add(line, unescaped(QStringView(source).mid(i + 1, std::min(j, n) - i - 1)));
            i = j + 1;
            continue;
        }
        joinable = false;
        if (c == u'\'') {
            // A digit separator (1'000) or a character literal.
            if (i > 0 && source[i - 1].isDigit()) {
                ++i;
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && source[j] != u'\'' && source[j] != u'\n')
                j += source[j] == u'\\' ? 2 : 1;
            i = j + 1;
            continue;
        }
        ++i;
    }
    return literals;
}

bool hasHangul(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3)
            return true;
    return false;
}

// The catalogue's search words start with the English ones ("quick note memo 메모"); its titles
// are Korean first ("AI 및 언어").
bool isSearchWords(const QString& text) {
    static const QRegularExpression englishFirst(QStringLiteral("^[a-z]{2,} "));
    return englishFirst.match(text).hasMatch();
}

TEST(ShownTextsEnglish, SourceLiteralsAreReadAsTheCompilerJoinsThem) {
    struct Case {
        const char* name;
        const char16_t* source;
        std::vector<std::pair<int, const char16_t*>> literals;
    };
    const Case cases[] = {
        {"adjacent pieces over lines are one text", u"f(\"캘린더 \"\n  \"폴더\");", {{1, u"캘린더 폴더"}}},
        {"pieces inside a macro call", u"QStringLiteral(\"a \" \"b\")", {{1, u"a b"}}},
        {"an operator between pieces keeps them apart", u"x = \"주간\" + y + \" · \";", {{1, u"주간"}, {1, u" · "}}},
        {"comments are not texts", u"// \"주석\"\n/* \"블록\n주석\" */ g(\"보기\");", {{3, u"보기"}}},
        {"a comment between pieces still joins them", u"\"가\" /* c */ \"나\"", {{1, u"가나"}}},
        {"escaped quotes and backslashes", u"\"‘\\\"따옴표\\\"’ \\\\ 끝\"", {{1, u"‘\"따옴표\"’ \\ 끝"}}},
        {"encoding prefixes", u"{u\"부산\", \"Busan\"}, u8\"제주\", L\"x\"",
         {{1, u"부산"}, {1, u"Busan"}, {1, u"제주"}, {1, u"x"}}},
        {"a raw string", u"R\"re(\"(한)\"\n)re\";\n\"다음\"", {{1, u"\"(한)\"\n"}, {3, u"다음"}}},
        {"character literals and digit separators", u"c == u'\"' ? 1'000 : '\\''; s = \"값\";", {{1, u"값"}}},
        {"an identifier ending in u or R is no prefix", u"menu\"a\"; QR\"b\"", {{1, u"a"}, {1, u"b"}}},
        {"line numbers count every line before", u"\n\n  \"셋째\"\n\"넷째\"", {{3, u"셋째넷째"}}},
    };
    for (const Case& c : cases) {
        std::vector<SourceLiteral> expected;
        for (const auto& [line, text] : c.literals)
            expected.push_back({line, QString::fromUtf16(text)});
        EXPECT_EQ(stringLiterals(QString::fromUtf16(c.source)), expected) << c.name;
    }
}

// Korean literals that are never shown, or are shown as they are in every language.
struct Exemption {
    const char* file; // relative to the source folder
    const char16_t* text; // null: every literal of the file that is a list of search words
    const char* why;
};

const Exemption kExemptions[] = {
    {"app/shelf/ShelfCatalogItem.cpp", nullptr,
     "search words of the tool catalogue: matched against what the user types, never shown"},
    {"app/shelf/ShelfLabel.cpp", u"Hg한글", "sample letters whose ink the label measures"},
    {"core/text/BVLanguage.cpp", u"한국어", "a language is named in its own language in every app language"},
    {"app/weather/model/ShelfWeatherAPI.cpp", u"서울", "a typed Korean city name, matched to search in English"},
    {"app/weather/model/ShelfWeatherAPI.cpp", u"부산", "a typed Korean city name, matched to search in English"},
    {"app/weather/model/ShelfWeatherAPI.cpp", u"대구", "a typed Korean city name, matched to search in English"},
    {"app/weather/model/ShelfWeatherAPI.cpp", u"인천", "a typed Korean city name, matched to search in English"},
    {"app/weather/model/ShelfWeatherAPI.cpp", u"광주", "a typed Korean city name, matched to search in English"},
    {"app/weather/model/ShelfWeatherAPI.cpp", u"대전", "a typed Korean city name, matched to search in English"},
    {"app/weather/model/ShelfWeatherAPI.cpp", u"울산", "a typed Korean city name, matched to search in English"},
    {"app/weather/model/ShelfWeatherAPI.cpp", u"세종", "a typed Korean city name, matched to search in English"},
    {"app/weather/model/ShelfWeatherAPI.cpp", u"제주", "a typed Korean city name, matched to search in English"},
    {"app/usage/model/ClaudeUsageResponse.cpp", u"주간 · ",
     "prefix matched in a service's period title; shown through \"주간 · %@\""},
    {"app/usage/model/UsageOverview.cpp", u"주간 · ", "prefix matched in a service's period title; shown through \"주간\""},
    {"app/shelf/ShelfUsageSummaryModel.cpp", u"주간 · ", "prefix matched in a period title; shown through \"주간\""},
    {"core/sessions/SessionErrors.cpp", u"목록에는 파일을 최대 ",
     "the error's own description; the app shows its \"%d개까지\" format instead"},
    {"core/sessions/SessionErrors.cpp", u"개까지 추가할 수 있습니다.",
     "the error's own description; the app shows its \"%d개까지\" format instead"},
};

// The world clock's alternate cities carry their English name in their own row, and their search
// words are matched, never shown; both are checked by WorldClockNamesHaveEnglish.
QSet<QString> worldClockRowTexts() {
    QSet<QString> texts;
    for (const AlternateCity& city : ShelfWorldClockCity::alternateCities()) {
        texts << city.ko;
        if (city.searchTerms)
            texts << *city.searchTerms;
    }
    for (const QString& terms : ShelfWorldClockCity::zoneSearchTerms())
        texts << terms;
    return texts;
}

bool exempt(const QString& file, const QString& text) {
    if (file == QLatin1String("app/core/widgets/ShelfWorldClockCity.cpp") && worldClockRowTexts().contains(text))
        return true;
    for (const Exemption& e : kExemptions) {
        if (file != QLatin1String(e.file))
            continue;
        if (e.text ? text == QString::fromUtf16(e.text) : isSearchWords(text))
            return true;
    }
    return false;
}

TEST(ShownTextsEnglish, EveryKoreanTextOfTheSourcesHasAnEnglishEntry) {
    ASSERT_FALSE(sourceDir().isEmpty());
    const EnglishTable table = loadEnglishTable((sourceDir() + QStringLiteral("/resources/Localization")).toStdString());
    ASSERT_FALSE(table.isEmpty());
    int checked = 0;
    QStringList missing;
    for (const char* folder : {"app", "core", "platform", "usage"}) {
        QDirIterator it(sourceDir() + QLatin1Char('/') + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString file = path.mid(sourceDir().size() + 1);
            QFile source(path);
            ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << path.toStdString();
            for (const SourceLiteral& literal : stringLiterals(QString::fromUtf8(source.readAll()))) {
                if (!hasHangul(literal.text) || exempt(file, literal.text))
                    continue;
                ++checked;
                if (!table.contains(literal.text))
                    missing << QStringLiteral("%1:%2: %3").arg(file).arg(literal.line).arg(literal.text);
            }
        }
    }
    EXPECT_GT(checked, 1000) << "the sources were not read";
    for (const QString& text : missing)
        ADD_FAILURE() << "no English entry: " << text.toStdString();
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " Korean texts have no English entry";
}

TEST(ShownTextsEnglish, EveryExemptionStillNamesALiteral) {
    // An exemption whose literal went away would silently cover a new text of the same words.
    for (const Exemption& e : kExemptions) {
        QFile source(sourceDir() + QLatin1Char('/') + QLatin1String(e.file));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << e.file;
        bool found = false;
        for (const SourceLiteral& literal : stringLiterals(QString::fromUtf8(source.readAll())))
            found = found || (e.text ? literal.text == QString::fromUtf16(e.text) : hasHangul(literal.text) && isSearchWords(literal.text));
        EXPECT_TRUE(found) << e.file << ": " << (e.text ? QString::fromUtf16(e.text).toStdString() : "search words");
    }
}

// An English text whose conversions differ from its Korean key's is never used (the Korean format
// is filled instead), and of a key in two tables only the first file's text is used.
TEST(ShownTextsEnglish, EnglishEntriesKeepTheFormatOfTheirKoreanKey) {
    QDirIterator it(sourceDir() + QStringLiteral("/resources/Localization"), {QStringLiteral("*-en.json")}, QDir::Files);
    QHash<QString, std::pair<QString, QString>> seen; // Korean -> (file, English)
    int entries = 0;
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        ASSERT_TRUE(document.isObject()) << it.fileName().toStdString();
        const QJsonObject object = document.object();
        for (auto entry = object.begin(); entry != object.end(); ++entry) {
            ++entries;
            const QString korean = entry.key();
            ASSERT_TRUE(entry.value().isString()) << it.fileName().toStdString() << ": " << korean.toStdString()
                                                  << " (a table with one non-text value is skipped whole)";
            const QString english = entry.value().toString();
            const auto where = [&] { return it.fileName().toStdString() + ": " + korean.toStdString() + " -> " + english.toStdString(); };
            EXPECT_FALSE(english.trimmed().isEmpty()) << where();
            EXPECT_FALSE(hasHangul(english)) << where();
            const auto expected = formatSignature(korean);
            if (expected && korean.contains(u'%')) {
                EXPECT_EQ(formatSignature(english), expected) << where();
            }
            if (const auto other = seen.constFind(korean); other != seen.cend()) {
                EXPECT_EQ(english, other->second) << where() << " but " << other->first.toStdString() << " says "
                                                  << other->second.toStdString();
            } else {
                seen.insert(korean, {it.fileName(), english});
            }
        }
    }
    EXPECT_GT(entries, 0);
}

// Each city the world clock offers has an English name: the alternate cities in their rows, the
// zones in the city-name resource.
TEST(ShownTextsEnglish, WorldClockNamesHaveEnglish) {
    for (const AlternateCity& city : ShelfWorldClockCity::alternateCities()) {
        EXPECT_FALSE(city.en.trimmed().isEmpty()) << city.id.toStdString();
        EXPECT_FALSE(hasHangul(city.en)) << city.id.toStdString();
    }
    const auto names = ShelfWorldClockCity::loadNames(
        (sourceDir() + QStringLiteral("/resources/Localization/WorldClockCities.json")).toStdString());
    ASSERT_FALSE(names.isEmpty());
    for (auto entry = names.cbegin(); entry != names.cend(); ++entry) {
        if (!entry->ko)
            continue;
        ASSERT_TRUE(entry->en.has_value()) << entry.key().toStdString();
        EXPECT_FALSE(entry->en->trimmed().isEmpty()) << entry.key().toStdString();
        EXPECT_FALSE(hasHangul(*entry->en)) << entry.key().toStdString();
    }
}

} // namespace
} // namespace brevold
