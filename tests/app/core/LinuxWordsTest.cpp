// No text the app shows names a place, key or service that a Linux desktop does not have: every
// Korean text in the sources and every entry (Korean key and English text) of the English tables
// is read and checked against the macOS words and glyphs.

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

QString sourceDir() { return qEnvironmentVariable("BREVOLD_SOURCE_DIR"); }

// The macOS word or glyph that `text` names, or "" when it names none.
QString macOSWord(const QString& text) {
    static const QRegularExpression words(QStringLiteral(
        "Finder|⌘|⌥|Command-|(?<![A-Za-z])Mac(?![A-Za-z])|macOS|Spotlight|AppKit|키체인|[Kk]eychain|AirDrop|"
        "Apple Intelligence|Apple 번역|MacBook|다이내믹 아일랜드|Dynamic Island|메뉴 막대|[Mm]enu [Bb]ar|System Settings|개인정보 보호 및 보안|Privacy & Security|시스템 설정"));
    for (auto it = words.globalMatch(text); it.hasNext();) {
        const QString word = it.next().captured();
        // "시스템 설정" alone is the appearance choice that follows the desktop's own setting, not
        // the settings app of the other platform.
        if (word == QStringLiteral("시스템 설정") && text == word)
            continue;
        return word;
    }
    return {};
}

// Words a catalog search matches but never shows (someone used to the other platform's name still
// finds the tool).
const QStringList kSearchWords{QStringLiteral("question answer Apple Intelligence on-device 질문 답변 애플 인텔리전스")};

// The quoted literals of a source file that hold Korean text or a key glyph: the texts it shows.
QStringList shownLiterals(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
    static const QRegularExpression shown(QStringLiteral("[\\x{AC00}-\\x{D7A3}⌘⌥]"));
    QStringList texts;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (trimmed.startsWith(QLatin1String("//")) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        for (auto it = literal.globalMatch(lines[i]); it.hasNext();) {
            const QString text = it.next().captured(1);
            if (text.contains(shown))
                texts << QStringLiteral("%1:%2: %3").arg(path.mid(sourceDir().size() + 1)).arg(i + 1).arg(text);
        }
    }
    return texts;
}

TEST(LinuxWords, TheCheckKnowsEveryWord) {
    const QStringList named{"Finder에서 보기", "⌘V", "Command-Return", "이 Mac에서", "macOS 27", "Spotlight에서",
                            "AppKit", "키체인", "the keychain", "AirDrop…", "Apple Intelligence가", "Apple 번역은",
                            "Open System Settings", "개인정보 보호 및 보안 → 위치", "MacBook Pro의", "다이내믹 아일랜드 아래", "메뉴 막대에", "the menu bar", "시스템 설정 열기", "⌥ 보관함에 담기"};
    for (const QString& text : named)
        EXPECT_FALSE(macOSWord(text).isEmpty()) << text.toStdString();
    const QStringList plain{"시스템 설정", "파일 관리자에서 보기", "Ctrl+V", "이 컴퓨터에서", "MacOS", "KDE Connect",
                            "machine", "Brevold 설정 › 연결"};
    for (const QString& text : plain)
        EXPECT_EQ(macOSWord(text), QString()) << text.toStdString();
}

TEST(LinuxWords, NoKoreanTextInTheSourcesNamesAMacOSThing) {
    ASSERT_FALSE(sourceDir().isEmpty());
    int files = 0;
    for (const char* folder : {"app", "core", "platform", "usage"}) {
        QDirIterator it(sourceDir() + QLatin1Char('/') + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            ++files;
            for (const QString& text : shownLiterals(it.next())) {
                const QString literal = text.section(QStringLiteral(": "), 1);
                if (!kSearchWords.contains(literal)) {
                    EXPECT_EQ(macOSWord(literal), QString()) << text.toStdString();
                }
            }
        }
    }
    EXPECT_GT(files, 0) << "no sources under " << sourceDir().toStdString();
}

TEST(LinuxWords, NoEntryOfTheEnglishTablesNamesAMacOSThing) {
    ASSERT_FALSE(sourceDir().isEmpty());
    QDirIterator it(sourceDir() + QStringLiteral("/resources/Localization"), {QStringLiteral("*-en.json")}, QDir::Files);
    int tables = 0;
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        ASSERT_TRUE(document.isObject()) << file.fileName().toStdString();
        const QJsonObject table = document.object();
        ++tables;
        for (auto entry = table.begin(); entry != table.end(); ++entry) {
            EXPECT_EQ(macOSWord(entry.key()), QString()) << it.fileName().toStdString() << ": " << entry.key().toStdString();
            EXPECT_EQ(macOSWord(entry.value().toString()), QString())
                << it.fileName().toStdString() << ": " << entry.key().toStdString() << " -> "
                << entry.value().toString().toStdString();
        }
    }
    EXPECT_GT(tables, 0);
}

} // namespace
