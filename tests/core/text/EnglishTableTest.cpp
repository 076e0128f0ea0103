/*
 * Tests how a folder of JSON files becomes one Korean-to-English table, then checks the shipped
 * tables themselves. The loader tests write small files into a temporary folder and load it. The
 * shipped-table tests find the resources through BREVOLD_SOURCE_DIR and copy one table at a time
 * into an empty folder, so that each is judged without its neighbours.
 */
#include "core/text/Localization.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

namespace brevold {
namespace {

// ASSERT_TRUE returns from the function it stands in, so this must return void; a failure is
// recorded but the calling test goes on. The file closes on return, so its bytes are on disk
// before a load.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

// "b" is written before "a", so creation order cannot explain the result. Merging goes key by key:
// X keeps the text from "a", while Y is still added from "b". A leading dot does not exclude a
// file.
TEST(EnglishTable, MergesFilesInNameOrderFirstDefinitionWins) {
    QTemporaryDir dir;
    write(dir.filePath("b-en.json"), R"({"X": "B", "Y": "from b"})");
    write(dir.filePath("a-en.json"), R"({"X": "A"})");
    write(dir.filePath(".hidden-en.json"), R"({"H": "hidden"})");
    const EnglishTable table = loadEnglishTable(fsPath(dir.path()));
    EXPECT_EQ(table.value("X"), QStringLiteral("A"));
    EXPECT_EQ(table.value("Y"), QStringLiteral("from b"));
    EXPECT_EQ(table.value("H"), QStringLiteral("hidden"));
}

// One bad entry rejects its whole file: Z is a number, so the valid Y beside it is lost too. The
// size check of 1 is what proves this for every rejected file at once.
TEST(EnglishTable, SkipsOtherNamesAndBadFilesWhole) {
    QTemporaryDir dir;
    write(dir.filePath("tools-EN.json"), R"({"A": "upper-case suffix"})");
    write(dir.filePath("tools.json"), R"({"B": "no suffix"})");
    write(dir.filePath("number-en.json"), R"({"Y": "y", "Z": 3})");
    write(dir.filePath("array-en.json"), R"(["not", "an object"])");
    write(dir.filePath("broken-en.json"), R"({"W": "w")");
    // The byte 0xFF never occurs in valid UTF-8.
    write(dir.filePath("latin1-en.json"), QByteArray("{\"V\": \"\xff\"}"));
    // The escaped bytes are the UTF-8 form of the key looked up below.
    write(dir.filePath("good-en.json"), "{\"\xEC\x95\x88\xEB\x85\x95\": \"Hello\"}");
    // A folder with a matching name must not be read as a table.
    QDir(dir.path()).mkdir("folder-en.json");
    const EnglishTable table = loadEnglishTable(fsPath(dir.path()));
    EXPECT_EQ(table.size(), 1);
    EXPECT_EQ(table.value(QStringLiteral("안녕")), QStringLiteral("Hello"));
}

TEST(EnglishTable, MissingFolderGivesEmptyTable) {
    QTemporaryDir dir;
    EXPECT_TRUE(loadEnglishTable(fsPath(dir.filePath("absent"))).isEmpty());
}

TEST(EnglishTable, ShippedCoreTableIsWellFormed) {
    const QString folder = qEnvironmentVariable("BREVOLD_SOURCE_DIR") + QStringLiteral("/resources/Localization");
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/core-en.json"), dir.filePath("core-en.json")));
    const EnglishTable table = loadEnglishTable(fsPath(dir.path()));
    // Without this, an empty table would pass the loop below unchecked.
    ASSERT_FALSE(table.isEmpty());
    // Every translated format reads its arguments as its Korean key does.
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        EXPECT_EQ(formatSignature(it.key()), formatSignature(it.value())) << it.key().toStdString();
}

// The tables are merged first-file-wins, so a Korean text given two English texts in two tables
// shows one of them and the other is dead weight that a translator may edit in vain.
TEST(EnglishTable, ShippedTablesGiveEachKoreanTextOneEnglishText) {
    const QDir folder(qEnvironmentVariable("BREVOLD_SOURCE_DIR") + QStringLiteral("/resources/Localization"));
    const QStringList names = folder.entryList({QStringLiteral("*-en.json")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty()) << folder.path().toStdString();
    QHash<QString, std::pair<QString, QString>> seen; // Korean -> (table, English)
    for (const QString& name : names) {
        // A fresh folder for each table is essential: loading them together would keep the first
        // text and hide the conflict.
        QTemporaryDir dir;
        ASSERT_TRUE(QFile::copy(folder.filePath(name), dir.filePath(name))) << name.toStdString();
        const EnglishTable table = loadEnglishTable(fsPath(dir.path()));
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            const auto earlier = seen.constFind(it.key());
            // The first table to define a key stays the reference for later ones. Repeating the
            // same English text passes; only a different one fails.
            if (earlier == seen.cend()) {
                seen.insert(it.key(), {name, it.value()});
                continue;
            }
            EXPECT_EQ(it.value().toStdString(), earlier->second.toStdString())
                << it.key().toStdString() << ": " << earlier->first.toStdString() << " and " << name.toStdString()
                << " disagree";
        }
    }
}

} // namespace
} // namespace brevold
