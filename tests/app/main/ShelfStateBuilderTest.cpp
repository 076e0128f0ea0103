/*
 * Builds shelf states and widget contents from stored preferences and a share session, and
 * compares them field by field. The sources bundle the preferences, the session, the time, the
 * locale and the calendar. makeShelfState turns them into a state, and makeWidgetContent takes a
 * state plus sources and gives the texts for its widgets. Preferences are read when a state or
 * content is made, so a test changes a value and then builds again. The last test checks on its
 * own how a note becomes a title.
 */
#include "app/core/NotchShelfPreferences.h"
#include "app/main/DashboardWidgetContent.h"
#include "app/main/ShelfStateBuilder.h"
#include "TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// Pins the time, the locale and the time zone over whatever the machine has, so the resulting
// texts do not change with the day or the place of the run.
ShelfStateSources sourcesFor(const Defaults& defaults, const std::optional<ShareSession>& session) {
    ShelfStateSources sources = ShelfStateSources::current(defaults, session);
    sources.now = QDateTime::fromSecsSinceEpoch(1781000000, Qt::UTC);
    sources.locale = QStringLiteral("ko_KR");
    sources.calendar.timeZone = QStringLiteral("Asia/Seoul");
    return sources;
}

} // namespace

TEST(ShelfStateBuilder, TheTrayIssueShowsOnlyWithoutASession) {
    auto defaults = test::freshStandardDefaults();
    const std::optional<ShareSession> none;
    ShelfStateSources sources = sourcesFor(*defaults, none);
    sources.trayIssue = QStringLiteral("저장된 공유 세션을 읽을 수 없습니다.");
    EXPECT_EQ(makeShelfState(sources).trayIssue, sources.trayIssue);
    // A default session without files is still a session, and that alone hides the issue. Both
    // sources carry the same issue text, so the session is what makes the difference.
    const std::optional<ShareSession> session = ShareSession{};
    ShelfStateSources working = sourcesFor(*defaults, session);
    working.trayIssue = sources.trayIssue;
    EXPECT_EQ(makeShelfState(working).trayIssue, std::nullopt);
}

TEST(ShelfStateBuilder, ReadsEachFieldWithItsFallback) {
    auto defaults = test::freshStandardDefaults();
    const std::optional<ShareSession> none;
    // With nothing stored and no session, each field checked here shows its fallback.
    NotchShelfState state = makeShelfState(sourcesFor(*defaults, none));
    EXPECT_EQ(state.trayCount, 0);
    EXPECT_FALSE(state.canStoreClipboardFiles);
    EXPECT_EQ(state.usageTabOverride, std::nullopt);
    EXPECT_EQ(state.accent, NotchShelfAccent::system);
    EXPECT_EQ(state.density, NotchShelfDensity::comfortable);
    EXPECT_EQ(state.widgets, NotchShelfWidget::defaultWidgets());
    EXPECT_EQ(state.lastSampledColor, std::nullopt);
    // Usage fields keep the record's defaults.
    EXPECT_EQ(state.codex, NotchShelfState().codex);
    EXPECT_EQ(state.claude, NotchShelfState().claude);

    // Values of the wrong type or spelling are ignored rather than interpreted. The text "true" is
    // no override, "red" is no known accent, "Compact" with a capital is no density, and the text
    // "yes" does not switch Ask AI on. The valid ones stored between them, such as the theme and
    // the map, must still come through.
    defaults->setValue(QStringLiteral("showAIUsageTab"), QStringLiteral("true")); // a text, not a Bool
    defaults->setValue(NotchShelfPreferences::accentKey, QStringLiteral("red"));
    defaults->setValue(NotchShelfPreferences::densityKey, QStringLiteral("Compact"));
    defaults->setValue(NotchShelfPreferences::themeKey, QStringLiteral("dark"));
    defaults->setValue(NotchShelfPreferences::lastSampledColorKey, QStringLiteral("#00FF00"));
    defaults->setValue(QStringLiteral("shelfMapEnabled"), true);
    defaults->setValue(QStringLiteral("shelfAskAIEnabled"), QStringLiteral("yes"));
    // Empty, unknown and repeated names are dropped and the order is kept, which leaves tray and
    // date.
    defaults->setValue(NotchShelfPreferences::dashboardWidgetsKey, QStringLiteral("tray,,bogus,tray,date"));
    const std::optional<ShareSession> session = test::sessionWith({test::trayFile("a.pdf", "/x")});
    state = makeShelfState(sourcesFor(*defaults, session));
    EXPECT_EQ(state.usageTabOverride, std::nullopt);
    EXPECT_EQ(state.accent, NotchShelfAccent::system);
    EXPECT_EQ(state.density, NotchShelfDensity::comfortable);
    EXPECT_EQ(state.theme, NotchShelfTheme::dark);
    EXPECT_EQ(state.lastSampledColor, QStringLiteral("#00FF00"));
    EXPECT_TRUE(state.showsMap);
    EXPECT_FALSE(state.showsAskAI);
    EXPECT_EQ(state.trayCount, 1);
    EXPECT_TRUE(state.canStoreClipboardFiles);
    EXPECT_EQ(state.widgets, (QList<NotchShelfWidget>{NotchShelfWidget::tray, NotchShelfWidget::date}));

    // A real false differs from no override: the field has three states, and this comparison fails
    // if it is empty.
    defaults->setValue(QStringLiteral("showAIUsageTab"), false);
    defaults->setValue(NotchShelfPreferences::accentKey, QStringLiteral("teal"));
    EXPECT_EQ(makeShelfState(sourcesFor(*defaults, session)).usageTabOverride, false);
    EXPECT_EQ(makeShelfState(sourcesFor(*defaults, session)).accent, NotchShelfAccent::teal);
}

TEST(DashboardWidgetContent, EachPinnedWidget) {
    auto defaults = test::freshStandardDefaults();
    const ShelfWorldClock tokyo = *ShelfWorldClock::make(QUuid::createUuid(), QStringLiteral("Asia/Tokyo"), std::nullopt);
    const ShelfWorldClock paris = *ShelfWorldClock::make(QUuid::createUuid(), QStringLiteral("Europe/Paris"), std::nullopt);
    NotchShelfState state;
    // Weather is left out, to show that a widget not in this list gets no content. The packing
    // list is in it but switched off, which must keep it out as well. The two world clocks are
    // separate entries and need content of their own.
    state.widgets = {NotchShelfWidget::agenda, NotchShelfWidget::tray, NotchShelfWidget::quickNote,
                     NotchShelfWidget::reminders, NotchShelfWidget::packingList, NotchShelfWidget(tokyo),
                     NotchShelfWidget(paris), NotchShelfWidget::date, NotchShelfWidget::clock};

    // The last file of the session is the latest and names the tray widget, while the subtitle
    // counts both.
    const std::optional<ShareSession> one = test::sessionWith({test::trayFile("old.txt", "/x"), test::trayFile("a.pdf", "/x")});
    auto content = makeWidgetContent(state, sourcesFor(*defaults, one));
    EXPECT_EQ(content.value(NotchShelfWidget::tray).title, QStringLiteral("a.pdf"));
    EXPECT_EQ(content.value(NotchShelfWidget::tray).subtitle, QStringLiteral("보관 파일 2개"));
    // Without a connected calendar the widget says so. Reminders and the note show an invitation
    // instead, as there is nothing of theirs to display yet.
    EXPECT_EQ(content.value(NotchShelfWidget::agenda).title, QStringLiteral("캘린더 미연결"));
    EXPECT_EQ(content.value(NotchShelfWidget::reminders).title, QStringLiteral("미리 알림 보기"));
    EXPECT_EQ(content.value(NotchShelfWidget::reminders).subtitle, std::nullopt);
    EXPECT_EQ(content.value(NotchShelfWidget::quickNote).title, QStringLiteral("메모 작성"));
    EXPECT_FALSE(content.contains(NotchShelfWidget::packingList)); // switched off
    EXPECT_TRUE(content.contains(NotchShelfWidget(tokyo)));
    EXPECT_TRUE(content.contains(NotchShelfWidget(paris)));
    EXPECT_NE(content.value(NotchShelfWidget(tokyo)), content.value(NotchShelfWidget(paris)));
    EXPECT_TRUE(content.contains(NotchShelfWidget::date));
    EXPECT_TRUE(content.contains(NotchShelfWidget::clock));
    EXPECT_FALSE(content.contains(NotchShelfWidget::weather));

    state.showsPackingList = true;
    // A session without files: the tray title turns into an invitation to add some, and the count
    // of 0 is still shown.
    const std::optional<ShareSession> empty = test::sessionWith({});
    content = makeWidgetContent(state, sourcesFor(*defaults, empty));
    EXPECT_EQ(content.value(NotchShelfWidget::tray).title, QStringLiteral("파일 담기"));
    EXPECT_EQ(content.value(NotchShelfWidget::tray).subtitle, QStringLiteral("보관 파일 0개"));
    EXPECT_EQ(content.value(NotchShelfWidget::packingList).title, QStringLiteral("보관 파일 0개"));
    EXPECT_EQ(content.value(NotchShelfWidget::packingList).subtitle, QStringLiteral("목록 만들기"));

    // The latest file's name in the form every file name is shown in: a line feed as ⏎.
    const std::optional<ShareSession> broken = test::sessionWith({test::trayFile("two\nlines.txt", "/x")});
    EXPECT_EQ(makeWidgetContent(state, sourcesFor(*defaults, broken)).value(NotchShelfWidget::tray).title,
              QStringLiteral("two⏎lines.txt"));

    const std::optional<ShareSession> single = test::sessionWith({test::trayFile("a.pdf", "/x")});
    EXPECT_EQ(makeWidgetContent(state, sourcesFor(*defaults, single)).value(NotchShelfWidget::tray).subtitle,
              QStringLiteral("보관 파일 1개"));
    // The first two lines hold nothing but white space and are skipped, the third is trimmed, and
    // the fourth is not used.
    defaults->setValue(QStringLiteral("shelfQuickNote"), QStringLiteral("\n  \t\n  첫 줄 \n둘째"));
    EXPECT_EQ(makeWidgetContent(state, sourcesFor(*defaults, single)).value(NotchShelfWidget::quickNote).title,
              QStringLiteral("첫 줄"));
}

TEST(DashboardWidgetContent, QuickNoteTitle) {
    test::freshStandardDefaults();
    const QString long200 = QString(200, QLatin1Char('x'));
    // One flag is two code points and four UTF-16 units, so 95 flags are 380 units long. The limit
    // of 90 counts visible characters: the title keeps 90 flags, or 360 units. Counting units
    // instead would stop at 22 and a half flags.
    const QString flags = QString::fromUtf8("🇰🇷").repeated(95);
    struct Case {
        QString note;
        std::optional<QString> title;
    };
    // A note of nothing but white space has no title, which is not the same as an empty one.
    // Carriage return, next line (U+0085) and the paragraph separator (U+2029) end a line just as
    // a line feed does. Trimming takes the wide space U+3000 too, but the space inside "a b"
    // stays.
    const std::vector<Case> cases{
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral(" \t\n\r\n\u2028 \u00A0"), std::nullopt},
        {QStringLiteral("\r\n  a b  \rnext"), QStringLiteral("a b")},
        {QStringLiteral("\u3000첫\u2029둘"), QStringLiteral("첫")},
        {QStringLiteral("x\u0085y"), QStringLiteral("x")},
        {long200, QString(90, QLatin1Char('x'))},
        {flags, QString::fromUtf8("🇰🇷").repeated(90)}, // cut between characters, never inside one
    };
    for (const Case& c : cases)
        EXPECT_EQ(quickNoteTitle(c.note), c.title) << c.note.toStdString();
}
