#include "app/settings/model/HostCompanionApplication.h"
#include "app/settings/model/WorldClockPickerRequest.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

TEST(WorldClockPickerRequest, IdentityIsTheUpperCaseUuidOrNew) {
    const QUuid id = QUuid::fromString(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"));
    const auto clock = ShelfWorldClock::make(id, QStringLiteral("Europe/Paris"), std::nullopt);
    ASSERT_TRUE(clock.has_value());
    struct Case {
        std::optional<ShelfWorldClock> clock;
        QString identity;
    };
    for (const Case& c : {Case{std::nullopt, QStringLiteral("new")},
                          Case{clock, QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301")}})
        EXPECT_EQ(WorldClockPickerRequest{c.clock}.identity(), c.identity);
}

TEST(HostCompanionApplication, EachOpensItsProvidersSecurePage) {
    struct Case {
        HostCompanionApplication application;
        const char* host;
        const char* path;
    };
    const std::vector<Case> cases{{HostCompanionApplication::claude, "claude.ai", "/settings/usage"},
                                  {HostCompanionApplication::antigravity, "antigravity.google", "/download"}};
    ASSERT_EQ(HostCompanionApplication::allCases().size(), cases.size());
    for (const Case& c : cases) {
        const QUrl page = c.application.webPage();
        EXPECT_TRUE(page.isValid());
        EXPECT_EQ(page.scheme(), QStringLiteral("https"));
        EXPECT_EQ(page.host(), QString::fromLatin1(c.host));
        EXPECT_EQ(page.path(), QString::fromLatin1(c.path));
    }
}

} // namespace
} // namespace brevold
