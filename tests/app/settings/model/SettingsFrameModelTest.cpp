/*
 * Table-driven checks of three settings models, run without a window or an event loop. The first
 * two compare fixed inputs with the text or address each model gives back. The hand-off check
 * replays short scripts of events against a fresh object and records which callbacks run, so the
 * order of steps within a script is what is being tested.
 */
#include "app/core/HostCompanionApplication.h"
#include "app/settings/model/HostSettingsHandoff.h"
#include "app/settings/model/WorldClockPickerRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevold {
namespace {

TEST(WorldClockPickerRequest, IdentityIsTheUpperCaseUuidOrNew) {
    // Written in lower case with braces, so the expected text below shows that the identity
    // changes the case and drops the braces.
    const QUuid id = QUuid::fromString(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"));
    const auto clock = ShelfWorldClock::make(id, QStringLiteral("Europe/Paris"), std::nullopt);
    // Stops here if no clock was made; an empty one would turn the second case into another "new"
    // case.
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
    // An application added to the list without a row here fails at this line. Only the counts are
    // compared, not which applications they are.
    ASSERT_EQ(HostCompanionApplication::allCases().size(), cases.size());
    for (const Case& c : cases) {
        const QUrl page = c.application.webPage();
        EXPECT_TRUE(page.isValid());
        EXPECT_EQ(page.scheme(), QStringLiteral("https"));
        EXPECT_EQ(page.host(), QString::fromLatin1(c.host));
        EXPECT_EQ(page.path(), QString::fromLatin1(c.path));
    }
}

// Steps: "b1"/"b2" begin a hand-off whose return records 1 or 2; "s" another application's window
// becomes active; "y"/"n" it is / is not the desktop's settings; "t" the app becomes active (runs
// what it takes); "c" the settings window closes.
TEST(HostSettingsHandoff, OnlyTheDesktopsSettingsFirstKeepTheReturnForOneActivation) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<int> returns;
    };
    // In "another application first", "n" ends the hand-off, so the later "s", "y" and "t" yield
    // nothing and the list stays empty.
    const std::vector<Case> cases{
        {"settings, then back", {"b1", "s", "y", "t", "t"}, {1}},
        {"another application first", {"b1", "s", "n", "s", "y", "t"}, {}},
        {"back before anything else", {"b1", "t", "s", "y", "t"}, {1}},
        {"later activations do not decide", {"b1", "s", "s", "y", "t"}, {1}},
        {"window closed meanwhile", {"b1", "s", "y", "c", "t"}, {}},
        {"window closed while deciding", {"b1", "s", "c", "y", "t"}, {}},
        {"a new hand-off replaces the old", {"b1", "b2", "s", "y", "t"}, {2}},
        {"nothing begun", {"s", "y", "t"}, {}},
    };
    for (const Case& c : cases) {
        HostSettingsHandoff handoff;
        std::vector<int> returns;
        for (const std::string& step : c.steps) {
            if (step == "b1" || step == "b2") {
                const int mark = step == "b1" ? 1 : 2;
                // The mark is captured by value because it is gone by the time a later "t" runs
                // the callback.
                handoff.begin([&returns, mark] { returns.push_back(mark); });
            } else if (step == "s") {
                // The state is checked only when the call returns true, so an activation that
                // needs no decision passes.
                if (handoff.activationSeen()) {
                    EXPECT_EQ(handoff.state(), HostSettingsHandoff::State::deciding) << c.name;
                }
            } else if (step == "y" || step == "n") {
                handoff.identified(step == "y");
            } else if (step == "t") {
                // The second "t" of the first case must get nothing here, or the list would be {1,
                // 1}.
                if (auto settingsReturn = handoff.take())
                    settingsReturn();
            } else if (step == "c") {
                handoff.cancel();
            }
        }
        EXPECT_EQ(returns, c.returns) << c.name;
    }
}

} // namespace
} // namespace brevold
