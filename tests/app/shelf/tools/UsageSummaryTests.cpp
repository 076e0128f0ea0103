/*
 * Checks the shelf's usage summary at two levels. The model tests call plain functions with limits
 * and sizes and compare the texts, figures and rectangles that come back. The widget tests hand a
 * state and a provider list to update(), read the rows it lays out and collect what the buttons
 * report through a callback. Most expected texts are Korean, so a LanguageScope has to be alive
 * while they are built; the fixture keeps one for its tests.
 */
#include "app/core/NotchShelfAction.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfUsageSummary.h"
#include "app/shelf/ShelfUsageSummaryModel.h"

#include "ShelfToolsTestSupport.h"

#include <QAccessible>

#include <gtest/gtest.h>

namespace brevold {
namespace {

namespace M = ShelfUsageSummaryModel;
using test::LanguageScope;

// The group is empty unless given, because grouped limits switch a row to one combined figure, as
// FigureChoice shows.
NotchShelfLimit limit(const QString& period, qint64 remaining, std::optional<QString> group = std::nullopt) {
    return NotchShelfLimit{period, remaining, std::move(group)};
}

TEST(UsageSummaryModel, SizesAndInsets) {
    EXPECT_EQ(M::preferredSize(NotchShelfDensity::comfortable, 0), QSizeF(380, 106));
    // The 49 and 12 are the top and bottom of the compact insets checked below, 76 is two rows of
    // 38, and 25 is the strip above the rows: 162 in all.
    EXPECT_EQ(M::preferredSize(NotchShelfDensity::compact, 2), QSizeF(350, 49 + 76 + 25 + 12));
    // Content height leaves the insets out: three rows of 45 plus the same 25 make 160.
    EXPECT_EQ(M::contentHeight(NotchShelfDensity::comfortable, 3), 3 * 45 + 25);
    EXPECT_EQ(M::inlineInsets(NotchShelfDensity::compact), QMarginsF(17, 49, 17, 12));
}

TEST(UsageSummaryModel, HeaderTexts) {
    LanguageScope korean;
    // The first flag alone gives the heading for shown figures, the second alone asks the user to
    // choose a service, and with neither the user is sent to connect one.
    EXPECT_EQ(M::header(true, false).caption, "남은 한도");
    EXPECT_EQ(M::header(true, false).detailsTitle, "상세 보기");
    EXPECT_EQ(M::header(false, true).caption, "표시할 서비스를 선택하세요.");
    const M::Header none = M::header(false, false);
    EXPECT_EQ(none.caption, "AI 사용량 설정에서 서비스를 연결하세요.");
    // The title is the short text on the button; the label is the fuller one that the widget test
    // reads back as the button's accessibility label.
    EXPECT_EQ(none.detailsTitle, "설정");
    EXPECT_EQ(none.detailsLabel, "AI 사용량 설정…");
}

TEST(UsageSummaryModel, FigureChoice) {
    LanguageScope korean;
    // Only a weekly figure: the first slot stays empty.
    M::RowContent row = M::rowContent(NotchShelfProviderUsage::makeReady({limit("주간", 30)}, false));
    EXPECT_FALSE(row.first);
    // A weekly figure keeps the second slot even when it is alone, so it does not move into the
    // five-hour place.
    EXPECT_EQ(row.second->remaining, 30);

    // Five-hour and weekly picked by period whatever their order.
    row = M::rowContent(NotchShelfProviderUsage::makeReady(
        {limit("기타", 5), limit("주간 · Opus", 40), limit("5시간", 70), limit("주간", 10)}, true));
    // The list order does not matter for the slots, but it settles ties between weekly limits: the
    // one with 40 left comes before the one with 10 and wins, although it is larger and its period
    // carries a suffix.
    EXPECT_EQ(row.first->period, "5시간");
    EXPECT_EQ(row.second->period, "주간 · Opus");
    EXPECT_TRUE(row.showsFreshness);

    // Neither: the first two.
    row = M::rowContent(NotchShelfProviderUsage::makeReady({limit("a", 1), limit("b", 2), limit("c", 3)}, false));
    EXPECT_EQ(row.first->period, "a");
    EXPECT_EQ(row.second->period, "b");

    // Grouped: one combined figure, the smallest (first of equals).
    row = M::rowContent(NotchShelfProviderUsage::makeReady(
        {limit("5시간", 50), limit("주간", 20, QStringLiteral("Gemini")), limit("주간", 20, QStringLiteral("Claude"))},
        false));
    // Of 50, 20 and 20 the smallest is 20, and a later equal value does not replace the earlier
    // one, so the group is Gemini and not Claude.
    EXPECT_TRUE(row.showsCombinedPeriod);
    EXPECT_EQ(row.first->group, "Gemini");
    EXPECT_FALSE(row.second);

    // No limits: a status, never the freshness label.
    row = M::rowContent(NotchShelfProviderUsage::makeReady({}, true));
    // The second argument marks the reading as stale, yet with no figures there is nothing for a
    // freshness label to describe.
    EXPECT_EQ(row.status, "사용량 데이터 없음");
    EXPECT_FALSE(row.showsFreshness);
    EXPECT_FALSE(row.first);

    row = M::rowContent(NotchShelfProviderUsage::makeStatus(QStringLiteral("연결 필요")));
    EXPECT_EQ(row.status, "연결 필요");
}

TEST(UsageSummaryModel, MetricTexts) {
    LanguageScope korean;
    M::MetricTexts texts = M::metricTexts("Codex", limit("5시간", 130), false);
    // The remaining share is held to 0 to 100 before any text is made: 130 becomes 100 here and -5
    // becomes 0 below, so the amount and tooltip agree with the clamped number.
    EXPECT_EQ(texts.remaining, 100);
    EXPECT_EQ(texts.amount, "100%");
    EXPECT_EQ(texts.amountSuffix, " 남음");
    EXPECT_EQ(texts.accessibilityLabel, "Codex 5시간 남은 한도");
    EXPECT_EQ(texts.tooltip, "Codex 5시간 남은 한도 100%");

    texts = M::metricTexts("Claude", limit("주간 · 전체 모델", -5), true);
    EXPECT_EQ(texts.remaining, 0);
    EXPECT_EQ(texts.period, "주간 · 전체 모델");
    // The last argument marks a stale reading. It puts a prefix before the provider's name in the
    // label and leaves the period text as it was.
    EXPECT_EQ(texts.accessibilityLabel, "이전 기록 · Claude 주간 · 전체 모델 남은 한도");

    texts = M::metricTexts("Antigravity", limit("주간 · Gemini Pro", 42, QStringLiteral("Gemini")), false);
    // A group is appended to the period, and the label then speaks of the least remaining limit,
    // since the figure stands for several.
    EXPECT_EQ(texts.period, "주간 · Gemini Pro · Gemini");
    EXPECT_EQ(texts.accessibilityLabel, "Antigravity 주간 · Gemini Pro · Gemini 가장 적게 남은 한도");
}

TEST(UsageSummaryModel, EnglishTextsLocaliseOnlyKnownPeriodParts) {
    LanguageScope english(QStringLiteral("english"));
    const M::MetricTexts all = M::metricTexts("Claude", limit("주간 · 전체 모델", 10), false);
    const M::MetricTexts other = M::metricTexts("Claude", limit("주간 · 전체 모델 X", 10), false);
    // Both parts of this period are known and get translated. In the other text the second part
    // has an extra X, so it is no longer a known part and must come through unchanged.
    EXPECT_FALSE(all.period.contains(QStringLiteral("주간")));
    EXPECT_FALSE(all.period.contains(QStringLiteral("전체 모델")));
    EXPECT_TRUE(other.period.endsWith(QStringLiteral(" · 전체 모델 X")));
}

TEST(UsageSummaryModel, Frames) {
    M::SummaryFrames frames = M::summaryFrames(340, NotchShelfDensity::comfortable, 2);
    // The caption ends at 7 + 224 = 231 and the details button starts at 240, which leaves a gap
    // of 9. The empty layout keeps that gap: 7 + 244 = 251 against 260.
    EXPECT_EQ(frames.caption, QRectF(7, 5, 224, 17));
    EXPECT_EQ(frames.details, QRectF(240, 1, 100, 23));
    // Rows start at 25, so the second one is at 25 + 45 = 70; 4 points on each side leave 340 - 8
    // = 332 for its width.
    EXPECT_EQ(frames.rows[1], QRectF(4, 70, 332, 45));
    frames = M::summaryFrames(340, NotchShelfDensity::comfortable, 0);
    EXPECT_EQ(frames.caption, QRectF(7, 11.5, 244, 17));
    EXPECT_EQ(frames.details, QRectF(260, 7.5, 80, 23));

    // w = 332: A = 218, M = floor(204 * 0.38) = 77.
    M::RowFrames row = M::rowFrames(332, 45, true, false);
    EXPECT_EQ(row.name, QRectF(30, 7.5, 85, 18));
    // The figures share the 218 points from 111 to 329. A gap of 14 leaves 204: the first takes 77
    // and the second the other 127, starting at 111 + 77 + 14 = 202.
    EXPECT_EQ(row.metric1, QRectF(111, 5.5, 77, 34));
    EXPECT_EQ(row.metric2, QRectF(202, 5.5, 127, 34));
    EXPECT_EQ(row.divider, QRectF(3, 44, 326, 1));
    // With the last flag set there is one combined figure, which takes the whole 218.
    EXPECT_EQ(M::rowFrames(332, 45, false, true).metric1.width(), 218);
}

// Members are built in this order and destroyed in reverse: the language is set before the summary
// makes its texts, and the action list outlives the widget whose callback appends to it.
class UsageSummaryWidget : public ::testing::Test {
protected:
    LanguageScope korean;
    QList<NotchShelfAction> actions;
    ShelfUsageSummary summary{[this](const NotchShelfAction& action) { actions.append(action); }};
};

TEST_F(UsageSummaryWidget, RowsFollowTheProvidersAndButtonsReport) {
    NotchShelfState state;
    // There is no five-hour value, only 30 left for the week, so the row must use its second slot.
    state.codex = NotchCodexUsage::makeReady(std::nullopt, 30, QDateTime::currentDateTimeUtc(), false);
    state.claude = NotchShelfProviderUsage::makeStatus(QStringLiteral("계정에서 확인"));
    summary.resize(380, 200);
    summary.update(state, {ShelfProvider::claude, ShelfProvider::codex});

    EXPECT_TRUE(summary.row(ShelfProvider::claude)->isVisibleTo(&summary));
    EXPECT_FALSE(summary.row(ShelfProvider::antigravity)->isVisibleTo(&summary));
    // Order of the list decides the rows' places; the last shown row has no divider.
    EXPECT_LT(summary.row(ShelfProvider::claude)->y(), summary.row(ShelfProvider::codex)->y());
    EXPECT_TRUE(summary.row(ShelfProvider::claude)->showsDivider());
    EXPECT_FALSE(summary.row(ShelfProvider::codex)->showsDivider());

    ShelfUsageRow* codex = summary.row(ShelfProvider::codex);
    EXPECT_FALSE(codex->metrics()[0]->isVisibleTo(codex));
    EXPECT_TRUE(codex->metrics()[1]->isVisibleTo(codex));
    EXPECT_EQ(codex->metrics()[1]->accessibilityValue(), 30);
    // The figure is painted by the widget itself, so a screen reader depends on this interface for
    // its role, name and value.
    QAccessibleInterface* figure = QAccessible::queryAccessibleInterface(codex->metrics()[1]);
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->role(), QAccessible::ProgressBar);
    EXPECT_EQ(figure->text(QAccessible::Name), "Codex 주간 남은 한도");
    ASSERT_TRUE(figure->valueInterface());
    EXPECT_EQ(figure->valueInterface()->currentValue().toInt(), 30);
    EXPECT_EQ(figure->valueInterface()->maximumValue().toInt(), 100);
    EXPECT_FALSE(codex->statusAction()->isVisibleTo(codex));

    ShelfUsageRow* claude = summary.row(ShelfProvider::claude);
    EXPECT_TRUE(claude->statusAction()->isVisibleTo(claude));
    EXPECT_EQ(claude->statusAction()->customTitle()->text(), "계정에서 확인");
    EXPECT_EQ(claude->statusAction()->accessibilityLabel(), "Claude 상세 보기 · 계정에서 확인");

    // The order is details first, then the rows as listed. Codex's status button is included
    // although it was just found not visible, so being in this list does not mean being shown.
    EXPECT_EQ(summary.focusableControls(),
              (QList<ShelfControl*>{summary.details(), claude->statusAction(), codex->statusAction()}));
    claude->statusAction()->click();
    summary.details()->click();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0], NotchShelfAction(NotchShelfAction::openClaude));
    // The details action carries the providers in the order passed to update().
    EXPECT_EQ(actions[1], NotchShelfAction::makeOpenUsageDetails({ShelfProvider::claude, ShelfProvider::codex}));

    // Reordering keeps the same row objects.
    summary.update(state, {ShelfProvider::codex, ShelfProvider::claude});
    // The pointers taken before the second update() stay valid because rows are moved and not made
    // anew.
    EXPECT_EQ(summary.row(ShelfProvider::codex), codex);
    EXPECT_LT(codex->y(), claude->y());
}

TEST_F(UsageSummaryWidget, NothingShownStillReportsDetailsWithAnEmptyList) {
    NotchShelfState state;
    summary.update(state, {});
    EXPECT_EQ(summary.caption()->text(), "AI 사용량 설정에서 서비스를 연결하세요.");
    EXPECT_EQ(summary.details()->accessibilityLabel(), "AI 사용량 설정…");
    EXPECT_EQ(summary.preferredSize(), QSizeF(380, 106));
    summary.details()->click();
    ASSERT_EQ(actions.size(), 1);
    // The button reads as settings here, but it still sends the details action; the receiver gets
    // an empty list to tell the cases apart.
    EXPECT_EQ(actions[0], NotchShelfAction::makeOpenUsageDetails({}));
}

TEST_F(UsageSummaryWidget, StaleReadingShowsFreshnessAndMovesTheName) {
    NotchShelfState state;
    state.claude = NotchShelfProviderUsage::makeReady({limit("5시간", 55)}, true);
    summary.resize(380, 200);
    summary.update(state, {ShelfProvider::claude});
    ShelfUsageRow* row = summary.row(ShelfProvider::claude);
    EXPECT_TRUE(row->freshness()->isVisibleTo(row));
    EXPECT_EQ(row->name()->y(), 8); // 7.5 from the top, rounded
    // The stale flag given to makeReady() reaches both the look of the amount and the spoken name.
    EXPECT_TRUE(row->metrics()[0]->amount()->isStale());
    EXPECT_TRUE(row->metrics()[0]->accessibleName().startsWith(QStringLiteral("이전 기록 · ")));
}

} // namespace
} // namespace brevold
