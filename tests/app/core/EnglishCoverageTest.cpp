/*
 * Gathers the titles and usage texts that the shelf's values return while the language is Korean,
 * and looks each one up in the English table loaded from the source tree. The language goes into a
 * scoped store before anything is collected, because the table is keyed by the Korean texts. The
 * source tree is found through BREVOLD_SOURCE_DIR.
 */
#include "app/core/NotchShelfState.h"
#include "app/core/ShelfAdvancedPreferences.h"
#include "app/core/ShelfVocabulary.h"
#include "core/text/Localization.h"

#include "tests/app/core/CoreTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace brevold {
namespace {

// Every Korean text the app core's values show has an English entry in core-en.json.
TEST(EnglishCoverage, CoreTextsHaveEnglish) {
    test::ScopedStandardDefaults defaults;
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));

    // loadEnglishTable takes a folder, so the table is copied alone into an empty one: an entry of
    // another table cannot then stand in for one missing here. A failed copy ends the test before
    // any lookup.
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("BREVOLD_SOURCE_DIR") + QStringLiteral("/resources/Localization/core-en.json"),
                            dir.filePath(QStringLiteral("core-en.json"))));
    const EnglishTable table = loadEnglishTable(dir.path().toStdString());

    // Texts with placeholders are listed in their unfilled form, because that form is the key: a
    // filled one such as "64% 남음" would not be found.
    QStringList texts{BVLanguage(BVLanguage::system).title(),
                      QStringLiteral("목록에는 파일을 최대 %d개까지 추가할 수 있습니다."),
                      QStringLiteral("%@ 사진 위젯"), QStringLiteral("%@ 세계 시계"), QStringLiteral("%@ 위젯"),
                      QStringLiteral("%@ 남음"), QStringLiteral("서비스 연결"), QStringLiteral("남은 한도 보기")};
    for (auto page : NotchShelfPage::allCases()) texts << page.title();
    for (auto density : NotchShelfDensity::allCases()) texts << density.title();
    for (auto theme : NotchShelfTheme::allCases()) texts << theme.title();
    for (auto accent : NotchShelfAccent::allCases()) texts << accent.title();
    for (auto tool : NotchShelfTool::allCases()) texts << tool.title();
    for (const auto& widget : NotchShelfWidget::allCases()) texts << widget.title();
    for (auto sensitivity : ShelfHoverSensitivity::allCases()) texts << sensitivity.title();
    for (auto delay : ShelfCloseDelay::allCases()) texts << delay.title();

    NotchShelfState state;
    texts << state.claude.text() << state.antigravity.text();
    for (auto codex : {NotchCodexUsage::disconnected, NotchCodexUsage::loading, NotchCodexUsage::unavailable}) {
        state.codex = codex;
        texts << state.codexProviderUsage().text();
    }
    // Both readings are given so that limits() holds both periods. With neither, the result would
    // be a status text.
    state.codex = NotchCodexUsage::makeReady(1, 2, QDateTime::currentDateTimeUtc(), false);
    const NotchShelfProviderUsage ready = state.codexProviderUsage();
    for (const auto& limit : ready.limits())
        texts << limit.period;

    for (const QString& text : texts)
        EXPECT_TRUE(table.contains(text)) << text.toStdString();
}

} // namespace
} // namespace brevold
