/*
 * Checks how identifiers split into language and region codes, how preferred languages and the
 * format identifier follow from environment variables, and how the shared current locale is
 * swapped. The environment test changes variables of the whole process and clears them at its end;
 * the last test puts the previous locale back.
 */
#include "platform/locale/SystemLocale.h"

#include <gtest/gtest.h>

using namespace brevold;

namespace {

TEST(Locale, CodesFromPosixAndBcp47Identifiers) {
    // The script part is skipped: zh-Hant-TW gives region TW, not Hant.
    struct Case {
        const char* identifier;
        const char* language;
        const char* region;
    } cases[] = {
        {"ko_KR.UTF-8", "ko", "KR"}, {"en-US", "en", "US"}, {"ja", "ja", ""},          {"C", "", ""},
        {"POSIX", "", ""},           {"de_CH@euro", "de", "CH"}, {"", "", ""},           {"zh-Hant-TW", "zh", "TW"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(locale::languageCode(c.identifier), QString(c.language)) << c.identifier;
        EXPECT_EQ(locale::regionCode(c.identifier), QString(c.region)) << c.identifier;
    }
}

TEST(Locale, EnvironmentListsLanguagePriorityThenMessagesLocale) {
    qputenv("LANGUAGE", "ja_JP:en_US");
    qunsetenv("LC_ALL");
    qputenv("LC_MESSAGES", "ko_KR.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    EnvironmentLocale env;
    EXPECT_EQ(env.preferredLanguages(), (QStringList{"ja_JP", "en_US", "ko_KR"}));
    EXPECT_EQ(env.formatIdentifier(), QStringLiteral("de_DE"));
    // LC_ALL outranks LC_MESSAGES, so the messages locale is C here although LC_MESSAGES still
    // says ko_KR.
    qputenv("LC_ALL", "C");
    EXPECT_EQ(env.preferredLanguages(), QStringList{}) << "the C locale ignores LANGUAGE";
    qunsetenv("LC_ALL");
    qunsetenv("LANGUAGE");
    qunsetenv("LC_MESSAGES");
    qunsetenv("LANG");
}

TEST(Locale, CurrentCanBeReplacedAndRestored) {
    auto previous = SystemLocale::setCurrent(std::make_shared<FixedLocale>(QStringList{"fr-FR"}, "fr_FR"));
    EXPECT_EQ(SystemLocale::current().preferredLanguages(), QStringList{"fr-FR"});
    SystemLocale::setCurrent(previous);
    EXPECT_NE(SystemLocale::current().preferredLanguages(), QStringList{"fr-FR"});
}

} // namespace
