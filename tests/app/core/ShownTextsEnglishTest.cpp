// In English the app shows the English entry of each Korean text it looks up; a Korean text without
// one shows as it is. This reads every Korean string literal of the sources (the texts the app
// shows, its tables of titles and messages included) and checks that the English tables, loaded
// the way the app loads them, have it, and that each reaches the lookup whole: not handed to a
// widget as it is, not joined to more text before it is looked up. A few literals are never shown
// or must stay Korean; they are listed below with the reason.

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

// One token of a C++ source: a string literal (adjacent pieces joined, escapes read), a word
// (identifier or number) or one other character.
struct SourceToken {
    enum Kind { literal, word, mark };
    Kind kind = mark;
    int line = 0; // line of its first piece
    QString text;
};

// The tokens of a C++ source, its string literals as the compiler joins them: pieces with only
// white space between them are one literal. Comments, character literals and digit separators are
// skipped; raw strings and the u8/u/U/L prefixes are read.
std::vector<SourceToken> sourceTokens(const QString& source) {
    std::vector<SourceToken> tokens;
    bool joinable = false; // the last token was a literal and only white space followed it
    int line = 1;
    const qsizetype n = source.size();
    const auto add = [&](int at, const QString& text) {
        if (joinable)
            tokens.back().text += text;
        else
            tokens.push_back({SourceToken::literal, at, text});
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
                    return tokens;
                add(line, source.mid(open + 1, stop - open - 1));
                line += int(QStringView(source).mid(i, stop - i).count(u'\n'));
                i = stop + close.size();
                continue;
            }
            // An encoding prefix leaves the joining as it is: the quote after it goes on with it.
            if (!quoted || !QStringList{"u8", "u", "U", "L"}.contains(word)) {
                joinable = false;
                tokens.push_back({SourceToken::word, line, word});
            }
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
        tokens.push_back({SourceToken::mark, line, QString(c)});
        ++i;
    }
    return tokens;
}

std::vector<SourceLiteral> stringLiterals(const QString& source) {
    std::vector<SourceLiteral> literals;
    for (const SourceToken& token : sourceTokens(source))
        if (token.kind == SourceToken::literal)
            literals.push_back({token.line, token.text});
    return literals;
}

// Where a literal goes: the call it is an argument of, past the calls that only make a string of
// it, and whether that argument builds a longer text from it.
struct LiteralUse {
    int line = 0;
    QString text;
    QString call; // empty when the literal is not an argument of a call (a table row, a return)
    bool built = false; // joined with +, filled with arg() or added to with append()

    bool operator==(const LiteralUse&) const = default;
    friend void PrintTo(const LiteralUse& use, std::ostream* out) {
        *out << use.line << ": \"" << use.text.toStdString() << "\" in " << use.call.toStdString()
             << (use.built ? " (built)" : "");
    }
};

bool isMark(const SourceToken& token, char16_t c) { return token.kind == SourceToken::mark && token.text[0] == c; }

std::vector<LiteralUse> literalUses(const QString& source) {
    static const QStringList wrappers{"QStringLiteral", "QString", "QLatin1String", "QStringView", "fromUtf8",
                                      "fromUtf16", "fromStdString", "fromLatin1", "fromLocal8Bit"};
    static const QStringList builders{"arg", "append", "prepend", "insert", "replace"};
    const std::vector<SourceToken> tokens = sourceTokens(source);
    const auto count = qsizetype(tokens.size());
    std::vector<LiteralUse> uses;
    for (qsizetype k = 0; k < count; ++k) {
        if (tokens[k].kind != SourceToken::literal)
            continue;
        LiteralUse use{tokens[k].line, tokens[k].text, {}, false};
        // Outward through the brackets around the literal, to the first named call that is not a
        // wrapper; a brace or the end of the statement stops the search.
        qsizetype open = -1;
        int depth = 0;
        for (qsizetype j = k - 1; j >= 0; --j) {
            const SourceToken& t = tokens[j];
            if (isMark(t, u')') || isMark(t, u']') || isMark(t, u'}')) {
                ++depth;
            } else if (isMark(t, u'(') || isMark(t, u'[') || isMark(t, u'{')) {
                if (depth > 0) {
                    --depth;
                    continue;
                }
                if (!isMark(t, u'('))
                    break;
                const bool named = j > 0 && tokens[j - 1].kind == SourceToken::word;
                if (named && !wrappers.contains(tokens[j - 1].text)) {
                    open = j;
                    break;
                }
            } else if (depth == 0 && isMark(t, u';')) {
                break;
            }
        }
        // A branch of a choice (a ? b : c) is an argument of its own; "::" is no branch.
        const auto branches = [&](qsizetype j) {
            return isMark(tokens[j], u'?') ||
                   (isMark(tokens[j], u':') && !isMark(tokens[j - 1], u':') && (j + 1 == count || !isMark(tokens[j + 1], u':')));
        };
        if (open >= 0) {
            use.call = tokens[open - 1].text;
            // The argument holding the literal: from the comma, branch or bracket before it to the
            // next one at the same depth.
            qsizetype from = open + 1;
            depth = 0;
            for (qsizetype j = open + 1; j < k; ++j) {
                if (isMark(tokens[j], u'(') || isMark(tokens[j], u'[') || isMark(tokens[j], u'{'))
                    ++depth;
                else if (isMark(tokens[j], u')') || isMark(tokens[j], u']') || isMark(tokens[j], u'}'))
                    --depth;
                else if (depth == 0 && (isMark(tokens[j], u',') || branches(j)))
                    from = j + 1;
            }
            depth = 0;
            for (qsizetype j = from; j < count; ++j) {
                const SourceToken& t = tokens[j];
                if (isMark(t, u'(') || isMark(t, u'[') || isMark(t, u'{')) {
                    ++depth;
                } else if (isMark(t, u')') || isMark(t, u']') || isMark(t, u'}')) {
                    if (depth-- == 0)
                        break;
                } else if (depth == 0 && (isMark(t, u',') || branches(j))) {
                    break;
                } else if (depth == 0 && isMark(t, u'+')) {
                    use.built = true;
                } else if (depth == 0 && t.kind == SourceToken::word && builders.contains(t.text) && j > 0 &&
                           (isMark(tokens[j - 1], u'.') || isMark(tokens[j - 1], u'>'))) {
                    use.built = true;
                }
            }
        }
        uses.push_back(use);
    }
    return uses;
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

TEST(ShownTextsEnglish, LiteralUsesNameTheCallPastItsWrappers) {
    struct Case {
        const char* name;
        const char16_t* source;
        std::vector<LiteralUse> uses;
    };
    const auto use = [](int line, const char16_t* text, const char* call, bool built) {
        return LiteralUse{line, QString::fromUtf16(text), QString::fromLatin1(call), built};
    };
    const Case cases[] = {
        {"a wrapper is looked through", u"label->setText(QStringLiteral(\"보기\"));", {use(1, u"보기", "setText", false)}},
        {"a qualified wrapper too", u"localized(QString::fromUtf8(\"원인\"))", {use(1, u"원인", "localized", false)}},
        {"joined with +", u"localized(QStringLiteral(\"주간\") + rest)", {use(1, u"주간", "localized", true)}},
        {"joined after the literal's call", u"localized(QStringLiteral(\"주간\")) + rest", {use(1, u"주간", "localized", false)}},
        {"filled with arg", u"localized(QStringLiteral(\"%1 남음\").arg(n))", {use(1, u"%1 남음", "localized", true)}},
        {"another argument may be built", u"localizedFormat(QStringLiteral(\"%@ 남음\"), {a + b, c.arg(d)})",
         {use(1, u"%@ 남음", "localizedFormat", false)}},
        {"a choice of two literals", u"localized(on ? QStringLiteral(\"켬\") : QStringLiteral(\"끔\"))",
         {use(1, u"켬", "localized", false), use(1, u"끔", "localized", false)}},
        {"a building call inside a choice", u"localized(on ? QStringLiteral(\"켬\") : off.arg(x))",
         {use(1, u"켬", "localized", false)}},
        {"a literal built in its branch", u"localized(on ? QStringLiteral(\"켬\") + x : y)", {use(1, u"켬", "localized", true)}},
        {"the innermost named call", u"new QLabel(L(\"이름\"), this);", {use(1, u"이름", "L", false)}},
        {"a table row", u"const Row rows[] = {{\"홈\", f(x)}};", {use(1, u"홈", "", false)}},
        {"a return", u"return QStringLiteral(\"한국어\");", {use(1, u"한국어", "", false)}},
        {"a statement ends the search", u"f(a);\nx = QStringLiteral(\"값\");", {use(2, u"값", "", false)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(literalUses(QString::fromUtf16(c.source)), c.uses) << c.name;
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

// Korean texts that come to the lookup in another program's record, not from a literal of these
// sources: the window titles of the Claude tool (claude-tally, which this tree does not build), its
// weekly window of all models looked up whole.
const char16_t* const kTextsOfOtherPrograms[] = {u"5시간", u"주간", u"주간 · 전체 모델"};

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

// The product's C++ sources (the files check-layers reads), as (path under the source folder,
// text).
std::vector<std::pair<QString, QString>> productSources() {
    std::vector<std::pair<QString, QString>> sources;
    for (const char* folder : {"app", "core", "platform", "usage"}) {
        QDirIterator it(sourceDir() + QLatin1Char('/') + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.def"), QStringLiteral("*.inc")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile source(path);
            if (!source.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << "cannot read " << path.toStdString();
                continue;
            }
            sources.emplace_back(path.mid(sourceDir().size() + 1), QString::fromUtf8(source.readAll()));
        }
    }
    return sources;
}

TEST(ShownTextsEnglish, EveryKoreanTextOfTheSourcesHasAnEnglishEntry) {
    ASSERT_FALSE(sourceDir().isEmpty());
    const EnglishTable table = loadEnglishTable((sourceDir() + QStringLiteral("/resources/Localization")).toStdString());
    ASSERT_FALSE(table.isEmpty());
    int checked = 0;
    QStringList missing;
    for (const auto& [file, source] : productSources()) {
        for (const SourceLiteral& literal : stringLiterals(source)) {
            if (!hasHangul(literal.text) || exempt(file, literal.text))
                continue;
            ++checked;
            if (!table.contains(literal.text))
                missing << QStringLiteral("%1:%2: %3").arg(file).arg(literal.line).arg(literal.text);
        }
    }
    for (const char16_t* text : kTextsOfOtherPrograms)
        if (!table.contains(QString::fromUtf16(text)))
            missing << QStringLiteral("from another program: ") + QString::fromUtf16(text);
    EXPECT_GT(checked, 1000) << "the sources were not read";
    for (const QString& text : missing)
        ADD_FAILURE() << "no English entry: " << text.toStdString();
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " Korean texts have no English entry";
}

// The entry of a Korean text is only used when the text itself reaches the lookup: a text handed
// to a widget as it is shows in Korean, and a lookup key joined or filled at run time is no key of
// the tables (a format goes to localizedFormat, which looks the format up and then fills it).
TEST(ShownTextsEnglish, KoreanTextsReachTheLookupWhole) {
    static const QStringList lookups{"localized", "localizedFormat", "localizedCountFormat"};
    static const QStringList shownAsTheyAre{
        "setText", "setToolTip", "setStatusTip", "setWhatsThis", "setAccessibleName", "setAccessibleDescription",
        "setWindowTitle", "setPlaceholderText", "setTitle", "setTabText", "setItemText", "addItem", "addItems",
        "insertItem", "addTab", "addAction", "addMenu", "showMessage", "QLabel", "QPushButton", "QCheckBox",
        "QRadioButton", "QToolButton", "QGroupBox", "QAction", "QMenu"};
    int checked = 0;
    QStringList faults;
    for (const auto& [file, source] : productSources()) {
        for (const LiteralUse& use : literalUses(source)) {
            if (!hasHangul(use.text))
                continue;
            ++checked;
            const QString where = QStringLiteral("%1:%2: %3").arg(file).arg(use.line).arg(use.text);
            // A text spared the English check (a prefix matched in a title, say) is still no key.
            if (lookups.contains(use.call) && use.built)
                faults << QStringLiteral("looked up with more joined to it: ") + where;
            if (shownAsTheyAre.contains(use.call) && !exempt(file, use.text))
                faults << QStringLiteral("shown without the lookup, by %1: ").arg(use.call) + where;
        }
    }
    EXPECT_GT(checked, 1000) << "the sources were not read";
    for (const QString& fault : faults)
        ADD_FAILURE() << fault.toStdString();
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " Korean texts do not reach the lookup whole";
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
