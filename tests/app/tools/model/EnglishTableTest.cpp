/*
 * Searches the sources of the small tools for the texts they look up and checks that each one
 * found is a key in the English table.
 */
#include "core/text/Localization.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace brevold;

// Every Korean text the small tools look up has an English entry in smalltools-en.json.
TEST(SmallToolsEnglish, EveryLookedUpTextHasEnglish) {
    const QString source = qEnvironmentVariable("BREVOLD_SOURCE_DIR");
    QTemporaryDir dir;
    // The file is copied alone into an empty folder, so an entry in some other table cannot hide
    // one missing here.
    ASSERT_TRUE(QFile::copy(source + QStringLiteral("/resources/Localization/smalltools-en.json"),
                            dir.filePath(QStringLiteral("smalltools-en.json"))));
    const EnglishTable table = loadEnglishTable(dir.path().toStdString());
    ASSERT_FALSE(table.isEmpty());

    // Captures the literal given straight to localized or localizedFormat; it must be a single
    // literal without quotes inside.
    const QRegularExpression lookup(QStringLiteral(R"re(localized(?:Format)?\(QStringLiteral\("([^"]*)"\))re"));
    int found = 0;
    // QDirIterator does not enter subfolders by default, so the model folder is named as well.
    for (const QString& folder : {QStringLiteral("/app/tools"), QStringLiteral("/app/tools/model")}) {
        QDirIterator files(source + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (const QRegularExpressionMatch& match : lookup.globalMatch(text)) {
                ++found;
                EXPECT_TRUE(table.contains(match.captured(1))) << match.captured(1).toStdString() << " in "
                                                               << file.fileName().toStdString();
            }
        }
    }
    // Without this, a wrong path or pattern would find nothing and the test would still pass.
    EXPECT_GT(found, 0);
}
