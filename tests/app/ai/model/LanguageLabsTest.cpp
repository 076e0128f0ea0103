#include "app/ai/model/ShelfLanguageLabs.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThreadPool>

using namespace brevold;
using namespace brevold::test;

TEST(LanguageLabsTest, PairRawValues) {
    const auto pair = ShelfTranslationPair::fromRawValue(QStringLiteral("en|ko"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->source, QStringLiteral("en"));
    EXPECT_EQ(pair->rawValue(), QStringLiteral("en|ko"));
    EXPECT_EQ(pair->swapped().rawValue(), QStringLiteral("ko|en"));
    for (const char* raw : {"en|ko|ja", "|ko", "en|", "|", "", "en"})
        EXPECT_FALSE(ShelfTranslationPair::fromRawValue(QString::fromUtf8(raw))) << raw;
    EXPECT_EQ(ShelfTranslationPair::fromRawValue(QStringLiteral(" en|ko"))->source, QStringLiteral(" en"));

    Defaults defaults{QString()};
    EXPECT_EQ(ShelfLanguageLabs::storedPair(defaults).rawValue(), QStringLiteral("en|es"));
    EXPECT_TRUE(ShelfLanguageLabs::hasNoStoredPair(defaults));
    defaults.setValue(ShelfLanguageLabs::translationLanguagesKey, QStringLiteral("en|ko|ja"));
    EXPECT_EQ(ShelfLanguageLabs::storedPair(defaults).rawValue(), QStringLiteral("en|es"));
    EXPECT_FALSE(ShelfLanguageLabs::hasNoStoredPair(defaults));
    ShelfLanguageLabs::storePair(defaults, {QStringLiteral("es"), QStringLiteral("en")});
    EXPECT_EQ(ShelfLanguageLabs::storedPair(defaults).rawValue(), QStringLiteral("es|en"));
    EXPECT_FALSE(ShelfLanguageLabs::askAIEnabled(defaults));
}

TEST(LanguageLabsTest, ReadinessMapsTheEngineStatus) {
    FakeTranslationEngine engine;
    engine.setStatus(QStringLiteral("en"), QStringLiteral("es"), LanguagePairStatus::installed);
    engine.setStatus(QStringLiteral("en"), QStringLiteral("ca"), LanguagePairStatus::supported);
    engine.setStatus(QStringLiteral("en"), QStringLiteral("xx"), LanguagePairStatus::other);
    QObject receiver;
    struct Case {
        const char* target;
        ShelfTranslationReadiness readiness;
    };
    const Case cases[] = {
        {"es", ShelfTranslationReadiness::ready},         {"ca", ShelfTranslationReadiness::downloadRequired},
        {"ko", ShelfTranslationReadiness::unsupported},   {"xx", ShelfTranslationReadiness::unavailable},
        {"en", ShelfTranslationReadiness::sameLanguage},  {"en-US", ShelfTranslationReadiness::unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::optional<ShelfTranslationReadiness> got;
        ShelfLanguageLabs::readiness(engine, {QStringLiteral("en"), QString::fromUtf8(c.target)}, &receiver,
                                     [&](ShelfTranslationReadiness r) { got = r; });
        ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, c.readiness);
    }
    EXPECT_EQ(engine.statusCalls, 5); // the same language never asks
    EXPECT_EQ(readinessTitle(ShelfTranslationReadiness::unsupported), QStringLiteral("이 언어 조합은 지원되지 않습니다."));
}

TEST(LanguageLabsTest, CancelledTranslationReportsNothing) {
    FakeTranslationEngine engine;
    QObject receiver;
    bool called = false;
    const ShelfTranslationTask task = ShelfLanguageLabs::translate(engine, QStringLiteral("hi"), ShelfLanguageLabs::defaultPair,
                                                                   &receiver, [&](auto) { called = true; });
    task.cancel();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    std::optional<std::variant<QString, TranslationError>> result;
    ShelfLanguageLabs::translate(engine, QStringLiteral("hi"), {QStringLiteral("en"), QStringLiteral("es")}, &receiver,
                                 [&](auto r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(std::get<QString>(*result), QStringLiteral("[es] hi"));
}
