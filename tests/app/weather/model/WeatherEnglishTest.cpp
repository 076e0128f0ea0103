/*
 * Scans the C++ sources under app/weather for Korean string literals and looks each one up in the
 * English table loaded from the resources, so a text added without a translation fails by name and
 * path. BREVOLD_SOURCE_DIR must point to the source root.
 */
#include "core/text/Localization.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace brevold {
namespace {

// Every Korean text the weather, world-clock and map code shows has an English entry.
TEST(WeatherEnglish, EveryKoreanTextHasAnEnglishEntry) {
    const QString source = qEnvironmentVariable("BREVOLD_SOURCE_DIR");
    const EnglishTable table = loadEnglishTable((source + QStringLiteral("/resources/Localization")).toStdString());
    // Matches a QStringLiteral holding at least one composed Hangul syllable and no quotation
    // mark. Korean text written in another form is not seen.
    const QRegularExpression literal(QStringLiteral("QStringLiteral\\(\"([^\"]*[\\x{AC00}-\\x{D7A3}][^\"]*)\"\\)"));
    // Names of cities and search words are data, not texts of the interface.
    const QStringList dataFiles{QStringLiteral("ShelfWorldClockCity.cpp"), QStringLiteral("ShelfWeatherAPI.cpp")};
    int checked = 0;
    QDirIterator files(source + QStringLiteral("/app/weather"), {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (dataFiles.contains(QFileInfo(path).fileName()))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = literal.globalMatch(text); match.hasNext();) {
            const QString korean = match.next().captured(1);
            EXPECT_TRUE(table.contains(korean)) << korean.toStdString() << " in " << path.toStdString();
            ++checked;
        }
    }
    // Guards against an empty pass: with a wrong path or a broken pattern the loop would check
    // nothing and still succeed.
    EXPECT_GT(checked, 50);
    for (const char16_t* condition : {u"맑음", u"대체로 맑음", u"구름 조금", u"흐림", u"안개", u"이슬비", u"어는 비", u"비", u"눈",
                                      u"소나기", u"눈 소나기", u"뇌우", u"날씨 상태 미확인"})
        EXPECT_TRUE(table.contains(QString::fromUtf16(condition)));
}

} // namespace
} // namespace brevold
