// The usage views hold full readings of all three providers at the shelf's fixed widths, in both
// languages: every part lies inside its panel and no text is cut.
#include "UsageFixtures.h"

#include "app/core/NotchShelfState.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfTextFit.h"
#include "app/shelf/ShelfUsageSummary.h"
#include "app/shelf/ShelfUsageSummaryModel.h"
#include "app/usage/AIProviderMark.h"
#include "app/usage/ShelfUsageDetailsView.h"

#include <QAbstractButton>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace brevold;
using namespace brevold::usage_fixtures;
using P = ShelfUsageProvider;

namespace {

// Given to the stores and to the records alike, so the readings are fresh when the view is built.
constexpr double kReadingTime = 758628000;

// The usage details panel's content in the shelf: the panel (448 x 366) less the inline
// detail's insets (12 at the sides and below, 42 above).
constexpr QSize kDetailsContent(448 - 24, 366 - 54);

// Used for failure traces and picture names only; a language other than English is written as
// "ko".
const char* languageName(BVLanguage language) { return language == BVLanguage::english ? "en" : "ko"; }

// What of `root`'s shown parts reaches outside `room` (in `root`'s coordinates), and which of its
// texts do not show whole. `sidesOnly`: only the left and right edges count (content that
// scrolls up and down).
QStringList misfits(QWidget* root, const QRect& room, bool sidesOnly) {
    QStringList found;
    // Goes through the descendants at every depth, but not root itself. Hidden and empty parts are
    // passed over, since they can neither reach out nor cut a text.
    for (QWidget* part : root->findChildren<QWidget*>()) {
        if (!part->isVisibleTo(root) || part->size().isEmpty())
            continue;
        // A widget's own position is relative to its direct parent, so nested parts have to be
        // mapped into root's coordinates before they can be compared with the room.
        const QRect place(part->mapTo(root, QPoint(0, 0)), part->size());
        // QRect::right() is the last pixel inside, left + width - 1, so equal edges still fit. In
        // a room 424 wide from 0, the right edge is 423: a part at 400 that is 24 wide ends at 423
        // and fits, one 25 wide does not.
        const bool inside = sidesOnly ? place.left() >= room.left() && place.right() <= room.right()
                                      : room.contains(place);
        const ShelfTextFit fit = shelfTextFit(part);
        // Parts are reported by their text where they have one, and by class name otherwise, so
        // that a failure can be traced to a widget.
        const QString name = fit.text.isEmpty() ? QString::fromLatin1(part->metaObject()->className()) : fit.text;
        if (!inside)
            found << QStringLiteral("outside: %1 at %2,%3 %4x%5 (room %6 wide)")
                         .arg(name)
                         .arg(place.x())
                         .arg(place.y())
                         .arg(place.width())
                         .arg(place.height())
                         .arg(room.width());
        // Judged apart from the place, so one part can give two entries: a label may lie inside
        // the room and still have its text cut, or the reverse.
        if (!fit.why.isEmpty())
            found << fit.why + QStringLiteral(": ") + fit.text;
    }
    return found;
}

class UsageTextFit : public ::testing::Test {
protected:
    // Has to come before the widgets are built, as Qt cannot create a QWidget without a
    // QApplication.
    void SetUp() override { application(); }
};

struct DetailsCase {
    const char* name;
    BVLanguage language;
    P selected;
    UsageOverviewPeriod period;
    bool dark;
};

} // namespace

TEST_F(UsageTextFit, DetailsPanelHoldsFullReadings) {
    // Each page is measured in both languages. The three periods are tried on the overview only,
    // and light and dark are spread over the rows instead of doubling them.
    const DetailsCase cases[] = {
        {"overview", BVLanguage::english, P::all, UsageOverviewPeriod::automatic, false},
        {"overview", BVLanguage::korean, P::all, UsageOverviewPeriod::automatic, true},
        {"overview 5 hours", BVLanguage::english, P::all, UsageOverviewPeriod::fiveHour, false},
        {"overview 5 hours", BVLanguage::korean, P::all, UsageOverviewPeriod::fiveHour, false},
        {"overview weekly", BVLanguage::english, P::all, UsageOverviewPeriod::weekly, true},
        {"overview weekly", BVLanguage::korean, P::all, UsageOverviewPeriod::weekly, false},
        {"codex", BVLanguage::english, P::codex, UsageOverviewPeriod::automatic, false},
        {"codex", BVLanguage::korean, P::codex, UsageOverviewPeriod::automatic, false},
        {"claude", BVLanguage::english, P::claude, UsageOverviewPeriod::automatic, true},
        {"claude", BVLanguage::korean, P::claude, UsageOverviewPeriod::automatic, false},
        {"antigravity", BVLanguage::english, P::antigravity, UsageOverviewPeriod::automatic, false},
        {"antigravity", BVLanguage::korean, P::antigravity, UsageOverviewPeriod::automatic, true},
    };
    installProviderMarksInShelf();
    for (const DetailsCase& c : cases) {
        // The cases share the same assertion lines, so the trace is what tells in a failure which
        // page and language it was.
        SCOPED_TRACE(std::string(c.name) + " " + languageName(c.language));
        // New stores for each case, so no reading or setting of one language reaches the next.
        ScriptedStores stores(kReadingTime, c.language);
        stores.agent.reply("codex-tally", codexLiveRecord(kReadingTime, 0, 0));
        stores.agent.reply("claude-tally", fullClaudeRecord(kReadingTime));
        stores.agent.reply("agy-tally", fullAntigravityRecord(kReadingTime));
        stores.claude->enable(true);
        stores.antigravity->enable(true);
        // The second true starts a read at once. With false the switch would only be turned on,
        // and the wait below would find no snapshot.
        stores.codex->setLiveEnabled(true, true);
        // Waits for the readings of all three providers and for the end of every read. A view
        // measured earlier could lack rows and pass without having held full readings.
        ASSERT_TRUE(processUntil([&] {
            return stores.claude->lastQuota() && stores.antigravity->lastQuota() && stores.codex->state().snapshot() &&
                   !stores.claude->isRefreshing() && !stores.antigravity->isRefreshing() && !stores.codex->isRefreshing();
        }));

        // Placed as the shelf places a panel's view: at the content's size, whatever it asks for.
        QWidget panel;
        setShelfAppearance(&panel, c.dark ? ShelfAppearance::darkAqua : ShelfAppearance::aqua);
        // 448 - 24 by 366 - 54 gives 424 x 312, the space the view has to make do with.
        panel.resize(kDetailsContent);
        ShelfUsageDetailsView::Options options;
        options.initialProvider = c.selected;
        options.providerFilter = ShelfUsageProviderSet{P::codex, P::claude, P::antigravity};
        options.openSettings = [](P) {};
        options.background = stores.background.get();
        options.wall = &stores.wall;
        // The view refers to the stores and belongs to the panel. The panel is declared after the
        // stores, so it is destroyed first and takes the view with it while they still exist.
        auto* view = new ShelfUsageDetailsView(*stores.codex, *stores.claude, *stores.antigravity, options, &panel);
        view->setGeometry(QRect(QPoint(0, 0), kDetailsContent));
        view->setComparisonPeriod(c.period);
        panel.show();
        // Rebuilds at once and then lets pending layout work run, so the geometry read below
        // belongs to the chosen period and size.
        view->rebuildNow();
        processPending();

        auto* area = view->findChild<QScrollArea*>();
        ASSERT_TRUE(area);
        QWidget* viewport = area->viewport();
        // In the view's coordinates, unlike the room given to misfits() below, which is in those
        // of the form. It serves the last check of the loop.
        const QRect viewportRoom(viewport->mapTo(view, QPoint(0, 0)), viewport->size());
        // The scrolled content is as wide as what shows of it; the rest of the panel stays in it.
        EXPECT_LE(view->formContent()->width(), viewport->width());
        // The room starts at the form's own origin, so the scroll position plays no part. Only the
        // sides count: the form may be taller than the viewport, but a part that is too wide could
        // not be scrolled into sight.
        const QStringList inForm = misfits(view->formContent(), QRect(QPoint(0, 0), viewport->size()), true);
        EXPECT_TRUE(inForm.isEmpty()) << inForm.join(QLatin1Char('\n')).toStdString();
        // The picker and the footer: inside the panel and whole.
        QStringList outer;
        for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
            // Buttons within the form have been measured above, against the viewport. Those left
            // here are held against the whole view, and their height counts as well.
            if (view->formContent()->isAncestorOf(button) || !button->isVisibleTo(view))
                continue;
            if (!view->rect().contains(QRect(button->mapTo(view, QPoint(0, 0)), button->size())))
                outer << QStringLiteral("outside: ") + button->text();
            if (const ShelfTextFit fit = shelfTextFit(button); !fit.why.isEmpty())
                outer << fit.why + QStringLiteral(": ") + fit.text;
        }
        EXPECT_TRUE(outer.isEmpty()) << outer.join(QLatin1Char('\n')).toStdString();
        // right() is the last pixel inside, so a viewport that starts at 0 and fills all 424
        // pixels ends at 423 and passes, while one pixel more would fail.
        EXPECT_TRUE(viewportRoom.right() < view->width());
    }
}

namespace {

struct SummaryCase {
    BVLanguage language;
    NotchShelfDensity density;
    bool stale;
};

} // namespace

TEST_F(UsageTextFit, UsagePageHoldsFullReadings) {
    // A selection, not the full product: stale readings are tried only at the compact density, in
    // both languages, and the comfortable density is measured with fresh ones.
    const SummaryCase cases[] = {
        {BVLanguage::english, NotchShelfDensity::comfortable, false},
        {BVLanguage::english, NotchShelfDensity::compact, false},
        {BVLanguage::english, NotchShelfDensity::compact, true},
        {BVLanguage::korean, NotchShelfDensity::comfortable, false},
        {BVLanguage::korean, NotchShelfDensity::compact, true},
    };
    installProviderMarksInShelf();
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(std::string(languageName(c.language)) +
                     (c.density == NotchShelfDensity::compact ? " compact" : " comfortable") + (c.stale ? " stale" : ""));
        // This test fills the page's state by hand and uses no stores, so the language is set here
        // and not through ScriptedStores. It comes before the widgets are built.
        freshDefaults(c.language);
        NotchShelfState state;
        state.density = c.density;
        state.showsCodexUsage = state.showsClaude = state.showsAntigravity = true;
        const QList<ShelfProvider> providers(ShelfProvider::allCases().begin(), ShelfProvider::allCases().end());
        state.connectedProviders = providers;
        // 100 is the longest a percentage gets, with three digits, so a row that holds it holds
        // the smaller figures too.
        state.codex = NotchCodexUsage::makeReady(100, 100, QDateTime::currentDateTimeUtc(), c.stale);
        state.claude = NotchShelfProviderUsage::makeReady(
            {{QStringLiteral("5시간"), 100, std::nullopt},
             {QStringLiteral("주간"), 100, std::nullopt},
             {QStringLiteral("주간 · Opus"), 100, std::nullopt}},
            c.stale);
        // Long model names serve as labels, and the last entry has the same text as label and as
        // group, so both the longest texts and that repetition are laid out.
        state.antigravity = NotchShelfProviderUsage::makeReady(
            {{QStringLiteral("5시간"), 100, QStringLiteral("Gemini 모델")},
             {QStringLiteral("Claude Sonnet 4.5 Thinking"), 100, QStringLiteral("Claude 및 GPT 모델")},
             {QStringLiteral("Gemini 2.5 Pro (High)"), 100, QStringLiteral("Gemini 2.5 Pro (High)")}},
            c.stale);

        QWidget shelf;
        // The size comes from the model, for three providers, and not from the widget. The test
        // thus checks that the space the model asks for really holds what the widget puts into it.
        const QSizeF page = ShelfUsageSummaryModel::preferredSize(c.density, 3);
        const QMarginsF insets = ShelfUsageSummaryModel::inlineInsets(c.density);
        shelf.resize(page.toSize());
        // Declared after its parent, so it is destroyed first and leaves the parent's list of
        // children. The other order would have the parent delete an object on the stack.
        ShelfUsageSummary summary([](const NotchShelfAction&) {}, &shelf);
        summary.update(state, providers);
        // The insets are taken off the unrounded page size, and only the result is rounded to
        // whole pixels.
        summary.setGeometry(QRectF(insets.left(), insets.top(), page.width() - insets.left() - insets.right(),
                                   page.height() - insets.top() - insets.bottom())
                                .toRect());
        shelf.show();
        processPending();
        // With false all four edges count: this page is measured as one that does not scroll, so a
        // row pushed out at the bottom is a misfit too.
        const QStringList found = misfits(&summary, QRect(QPoint(0, 0), summary.size()), false);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }
}

// What the usage page says in a provider's row when it has no figures (the helper missing, the
// command-line tool missing or signed out, no quota, no answer, no agent) shows whole, in both languages
// and densities: a status that one line does not hold takes a second.
TEST_F(UsageTextFit, UsagePageHoldsEveryStatus) {
    // The order matters below: the pictures are chosen by index, so a text put in ahead of others
    // changes which ones are saved. New texts are best added at the end.
    const char* const statuses[] = {
        "이 빌드에는 사용량 도우미가 없습니다.",
        "Claude Code CLI(claude)를 찾을 수 없습니다.",
        "터미널에서 Claude Code에 로그인한 뒤 다시 조회해 주세요.",
        "Claude Code가 이 계정의 구독 한도를 제공하지 않습니다.",
        "Claude Code에서 사용량을 확인할 수 없습니다.",
        "Antigravity CLI(agy)를 찾을 수 없습니다.",
        "터미널에서 Antigravity CLI에 로그인한 뒤 다시 조회해 주세요.",
        "Antigravity에서 이 계정의 모델 한도를 제공하지 않습니다.",
        "Antigravity CLI에서 사용량을 조회할 수 없습니다.",
        "사용량 데이터 없음",
        "사용량 에이전트를 시작하지 못했습니다.",
    };
    installProviderMarksInShelf();
    // Two languages, two densities and eleven texts make 44 pages, each built from new so that no
    // layout is left over from the text before.
    for (const BVLanguage language : {BVLanguage::korean, BVLanguage::english})
        for (const NotchShelfDensity density : {NotchShelfDensity::comfortable, NotchShelfDensity::compact})
            for (const char* const& status : statuses) {
                SCOPED_TRACE(std::string(languageName(language)) +
                             (density == NotchShelfDensity::compact ? " compact " : " comfortable ") + status);
                freshDefaults(language);
                NotchShelfState state;
                state.density = density;
                state.showsCodexUsage = state.showsClaude = state.showsAntigravity = true;
                const QList<ShelfProvider> providers(ShelfProvider::allCases().begin(), ShelfProvider::allCases().end());
                state.connectedProviders = providers;
                // Codex keeps its figures, so the status rows are measured beside a row of the
                // usual kind.
                state.codex = NotchCodexUsage::makeReady(77, 39, QDateTime::currentDateTimeUtc(), false);
                // The same text goes into both rows, whichever provider it speaks of, so each text
                // is tried in the Claude row and in the Antigravity row.
                state.claude = NotchShelfProviderUsage::makeStatus(QString::fromUtf8(status));
                state.antigravity = NotchShelfProviderUsage::makeStatus(QString::fromUtf8(status));

                QWidget shelf;
                const QSizeF page = ShelfUsageSummaryModel::preferredSize(density, 3);
                const QMarginsF insets = ShelfUsageSummaryModel::inlineInsets(density);
                shelf.resize(page.toSize());
                ShelfUsageSummary summary([](const NotchShelfAction&) {}, &shelf);
                summary.update(state, providers);
                summary.setGeometry(QRectF(insets.left(), insets.top(), page.width() - insets.left() - insets.right(),
                                           page.height() - insets.top() - insets.bottom())
                                        .toRect());
                shelf.show();
                processPending();
                const QStringList found = misfits(&summary, QRect(QPoint(0, 0), summary.size()), false);
                EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
                // Pictures to look at, under <build>/tests/shots: the helper missing, a failed
                // query and an agent that could not be started, in each language at the
                // comfortable density.
                const qsizetype shown = &status - statuses;
                // Three texts in two languages make six pictures. They are taken after the check
                // and their saving is not checked, so a picture that cannot be written does not
                // fail the test.
                if (density == NotchShelfDensity::comfortable && (shown == 0 || shown == 8 || shown == 10)) {
                    const QString shots = qEnvironmentVariable("BREVOLD_BUILD_DIR") + QStringLiteral("/tests/shots");
                    QDir().mkpath(shots);
                    // The name holds only the language and the index, so a later run writes over
                    // the pictures of the one before.
                    summary.grab().save(shots + QStringLiteral("/usage-page-status-%1-%2.png")
                                                    .arg(QString::fromLatin1(languageName(language)))
                                                    .arg(shown));
                }
            }
}
