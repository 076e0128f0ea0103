/*
 * Checks what the shelf derives from its state: which pages, tools, widgets and usage providers
 * appear, and how provider readings become display texts. Each test sets plain fields on a
 * NotchShelfState and reads the methods that work them out. The stored lists say what the user
 * chose and in which order, while separate flags decide whether a chosen item may appear. Provider
 * readings pass through one common usage type before the usage widget picks its text.
 */
#include "app/core/NotchShelfState.h"

#include "tests/app/core/CoreTestSupport.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

using Tool = NotchShelfTool;
using Provider = ShelfProvider;

// The two scopes are set up before each test body and undone after it. The expected texts are
// Korean, so the store must hold no language choice and the system must report Korean.
class ShelfState : public ::testing::Test {
protected:
    test::ScopedStandardDefaults defaults;
    test::ScopedSystemLocale system{{QStringLiteral("ko-KR")}, QStringLiteral("ko_KR")};
};

TEST_F(ShelfState, DefaultState) {
    const NotchShelfState state;
    EXPECT_FALSE(state.showsUsageTab());
    EXPECT_EQ(state.pages(), (QList<NotchShelfPage>{NotchShelfPage::dashboard, NotchShelfPage::tray, NotchShelfPage::tools}));
    // The codex page is not among pages() while the usage tab is hidden, so the dashboard takes
    // its place; a page that is listed comes back unchanged.
    EXPECT_EQ(state.effectivePage(NotchShelfPage::codex), NotchShelfPage::dashboard);
    EXPECT_EQ(state.effectivePage(NotchShelfPage::tools), NotchShelfPage::tools);
    EXPECT_EQ(state.visibleTools(), (QList<NotchShelfTool>{Tool::quickNote, Tool::prompter, Tool::checklist}));
    EXPECT_EQ(state.visibleWidgets(), NotchShelfWidget::defaultWidgets());
    EXPECT_EQ(state.aiUsageWidgetContent().title, QStringLiteral("서비스 연결"));
    EXPECT_EQ(state.aiUsageWidgetContent().subtitle, std::nullopt);
    EXPECT_EQ(state.claude, NotchShelfProviderUsage::makeStatus(QStringLiteral("계정에서 확인")));
    EXPECT_EQ(state.antigravity, NotchShelfProviderUsage::makeStatus(QStringLiteral("사용량 데이터 없음")));
    EXPECT_TRUE(state.showsToolFinder);
    EXPECT_EQ(state, NotchShelfState());
}

TEST_F(ShelfState, UsageTabAndProviders) {
    NotchShelfState state;
    state.usageTabOverride = true;
    state.connectedProviders = {Provider::antigravity, Provider::codex};
    EXPECT_TRUE(state.showsUsageTab());
    EXPECT_EQ(state.pages().size(), 4);
    EXPECT_EQ(state.effectivePage(NotchShelfPage::codex), NotchShelfPage::codex);
    EXPECT_TRUE(state.usageProviders().isEmpty()); // shown providers only, and none is shown

    // Without the tab, usageProviders() lists the connected providers instead of the shown ones.
    // Claude is shown but not connected, so it is missing here, and the tab stays hidden because
    // the override wins over the shown provider.
    state.usageTabOverride = false;
    state.showsClaude = true;
    EXPECT_FALSE(state.showsUsageTab());
    EXPECT_EQ(state.shownProviders(), QList<ShelfProvider>{Provider::claude});
    EXPECT_EQ(state.usageProviders(), (QList<ShelfProvider>{Provider::codex, Provider::antigravity})); // canonical order

    // With no override, showing Codex and Claude is enough to bring the tab up. The list then
    // follows the shown providers again, so the connected Antigravity drops out.
    state.usageTabOverride.reset();
    state.showsCodexUsage = true;
    EXPECT_TRUE(state.showsUsageTab());
    EXPECT_EQ(state.usageProviders(), (QList<ShelfProvider>{Provider::codex, Provider::claude}));
}

TEST_F(ShelfState, AvailableAndVisibleTools) {
    NotchShelfState state;
    // map needs showsMap and copyLastColor needs a sampled color, so only quickNote is visible at
    // first. Once both conditions hold, the three appear in their stored order, with the second
    // map dropped.
    state.tools = {Tool::map, Tool::quickNote, Tool::map, Tool::copyLastColor};
    EXPECT_EQ(state.visibleTools(), QList<NotchShelfTool>{Tool::quickNote});
    EXPECT_EQ(state.availableTools().size(), 14);
    state.showsMap = true;
    state.lastSampledColor = QString(); // any text keeps it, the empty one too
    EXPECT_EQ(state.visibleTools(), (QList<NotchShelfTool>{Tool::map, Tool::quickNote, Tool::copyLastColor}));
    state.showsPackingList = state.showsAskAI = true;
    // The 14 tools from before, plus map, copyLastColor, the packing list and Ask AI, which each
    // have their own condition, make 18.
    EXPECT_EQ(state.availableTools().size(), 18);
}

TEST_F(ShelfState, VisibleWidgets) {
    const auto photo = NotchShelfWidget(*ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("p")));
    const auto clock = NotchShelfWidget(*ShelfWorldClock::make(QUuid::createUuid(), QStringLiteral("Asia/Tokyo")));
    NotchShelfState state;
    // The photo and the packing list wait for their flags, while the clock and the tray need none.
    // The repeated tray shows once, and hidden widgets return to their stored place when their
    // flags are set.
    state.widgets = {photo, clock, NotchShelfWidget::packingList, NotchShelfWidget::tray, NotchShelfWidget::tray};
    EXPECT_EQ(state.visibleWidgets(), (QList<NotchShelfWidget>{clock, NotchShelfWidget::tray}));
    state.showsPhotoWidgets = state.showsPackingList = true;
    EXPECT_EQ(state.visibleWidgets(), (QList<NotchShelfWidget>{photo, clock, NotchShelfWidget::packingList, NotchShelfWidget::tray}));
    EXPECT_EQ(state.availableWidgets().size(), 9);
}

TEST_F(ShelfState, CodexAsProviderUsage) {
    const QDateTime observed = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    // The first number is the five-hour limit and the second the weekly one; a missing number
    // drops its row. With both missing, a ready reading shows the same status as an unavailable
    // one. An issue text, when set, replaces that general status.
    const struct {
        NotchCodexUsage codex;
        std::optional<QString> issue;
        NotchShelfProviderUsage expected;
    } cases[] = {
        {NotchCodexUsage::makeReady(std::nullopt, 30, observed, false), std::nullopt,
         NotchShelfProviderUsage::makeReady({{QStringLiteral("주간"), 30, std::nullopt}}, false)},
        {NotchCodexUsage::makeReady(64, 12, observed, true), std::nullopt,
         NotchShelfProviderUsage::makeReady({{QStringLiteral("5시간"), 64, std::nullopt}, {QStringLiteral("주간"), 12, std::nullopt}}, true)},
        {NotchCodexUsage::makeReady(std::nullopt, std::nullopt, observed, false), std::nullopt,
         NotchShelfProviderUsage::makeStatus(QStringLiteral("사용량 조회 불가"))},
        {NotchCodexUsage::disconnected, std::nullopt, NotchShelfProviderUsage::makeStatus(QStringLiteral("연결 필요"))},
        {NotchCodexUsage::loading, std::nullopt, NotchShelfProviderUsage::makeStatus(QStringLiteral("사용량 확인 중…"))},
        {NotchCodexUsage::unavailable, std::nullopt, NotchShelfProviderUsage::makeStatus(QStringLiteral("사용량 조회 불가"))},
        {NotchCodexUsage::unavailable, QStringLiteral("토큰 만료"), NotchShelfProviderUsage::makeStatus(QStringLiteral("토큰 만료"))},
    };
    for (const auto& c : cases) {
        NotchShelfState state;
        state.codex = c.codex;
        state.codexIssue = c.issue;
        EXPECT_EQ(state.codexProviderUsage(), c.expected);
        // usage() must give the same converted reading, whichever of the two a caller uses.
        EXPECT_EQ(state.usage(Provider::codex), c.expected);
    }
}

TEST_F(ShelfState, AiUsageWidgetPicksTheFirstFreshReading) {
    NotchShelfState state;
    state.connectedProviders = {Provider::claude, Provider::codex};
    // Claude comes first among the connected providers, but its reading is stale, so the widget
    // moves on to Codex. It shows the first limit, 64, and not the lower 50.
    state.claude = NotchShelfProviderUsage::makeReady({{QStringLiteral("주간"), 10, std::nullopt}}, /*isStale=*/true);
    state.codex = NotchCodexUsage::makeReady(64, 50, QDateTime::currentDateTimeUtc(), false);
    auto content = state.aiUsageWidgetContent();
    EXPECT_EQ(content.title, QStringLiteral("64% 남음"));
    EXPECT_EQ(content.subtitle, QStringLiteral("Codex · 5시간"));
    EXPECT_EQ(content.calendarDate, std::nullopt);
    EXPECT_EQ(content.symbol, std::nullopt);

    // Once fresh, Claude takes the widget back from Codex. Its limit carries a name, which goes
    // between the provider and the period in the subtitle.
    state.claude = NotchShelfProviderUsage::makeReady({{QStringLiteral("주간"), 7, QStringLiteral("Opus")}}, false);
    EXPECT_EQ(state.aiUsageWidgetContent().title, QStringLiteral("7% 남음"));
    EXPECT_EQ(state.aiUsageWidgetContent().subtitle, QStringLiteral("Claude · Opus · 주간"));

    state.connectedProviders = {Provider::antigravity};
    // A ready reading with no limits has no percentage to show, so the title becomes an invitation
    // to look and the subtitle is the provider's name alone.
    state.antigravity = NotchShelfProviderUsage::makeReady({}, false);
    content = state.aiUsageWidgetContent();
    EXPECT_EQ(content.title, QStringLiteral("남은 한도 보기"));
    EXPECT_EQ(content.subtitle, QStringLiteral("Antigravity"));
}

TEST_F(ShelfState, EqualityCoversTheWidgetContentMap) {
    NotchShelfState a;
    NotchShelfState b;
    a.widgetContent.insert(NotchShelfWidget::tray, {QStringLiteral("파일 담기"), QStringLiteral("보관 파일 0개"), {}, {}, {}});
    EXPECT_NE(a, b);
    b.widgetContent.insert(NotchShelfWidget::tray, {QStringLiteral("파일 담기"), QStringLiteral("보관 파일 0개"), {}, {}, {}});
    EXPECT_EQ(a, b);
    // With equal maps, a difference in another field must still make the states unequal.
    b.tools.push_back(Tool::map);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace brevold
