/*
 * Builds the texts of the pinned Home widgets from the shelf's state and its data sources. One
 * pass looks up which kinds are pinned and fills a hash entry for each that has something to show,
 * using the builder for dates and clocks and the helpers here for the tray and the note. Sources
 * that may be absent are checked before use, and most kinds then fall back to a prompt or a "not
 * connected" summary. Stored data is only read here.
 */
#include "app/main/DashboardWidgetContent.h"

#include "app/agenda/model/AgendaWidgetContent.h"

#include "core/text/Localization.h"
#include "core/text/ShownName.h"
#include "app/weather/model/ShelfWeatherStore.h"
#include "platform/defaults/Defaults.h"

#include <QTextBoundaryFinder>

namespace brevold {

namespace {

const QString quickNoteKey = QStringLiteral("shelfQuickNote");
constexpr int kQuickNoteTitleLength = 90;

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Spaces, tabs and the other space separators; never a line break.
bool isBlank(QChar c) { return !isLineBreak(c) && (c == QLatin1Char('\t') || c.category() == QChar::Separator_Space); }

// Both loops stop where the ends meet, so a text of blanks alone gives an empty string.
QString trimmedBlanks(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

// Counts whole graphemes, so the cut never splits a surrogate pair or a letter from its combining
// marks. The finder starts at 0 and each step lands on the end of a grapheme: for "abc" and a
// count of 2 it stops at 1, then 2, and "ab" is returned. A text with fewer graphemes comes back
// whole. The count must be at least 1, as 0 would never match.
QString firstGraphemes(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++seen == count)
            return text.left(finder.position());
    }
    return text;
}

} // namespace

QString trayCountText(qint64 count) {
    if (count == 1)
        return localized(QStringLiteral("보관 파일 1개"));
    return localizedCountFormat(QStringLiteral("보관 파일 %d개"), static_cast<std::int64_t>(count));
}

std::optional<QString> quickNoteTitle(const QString& note) {
    qsizetype start = 0;
    // Runs one step past the last character, so that a final line without a break is closed too.
    // In " \r\nHi" the breaks at 1 and 2 close a blank and an empty line, and i = 5 closes "Hi",
    // which starts at 3.
    for (qsizetype i = 0; i <= note.size(); ++i) {
        if (i < note.size() && !isLineBreak(note[i]))
            continue;
        const QString line = trimmedBlanks(QStringView(note).mid(start, i - start));
        if (!line.isEmpty())
            return firstGraphemes(line, kQuickNoteTitleLength);
        start = i + 1;
    }
    return std::nullopt;
}

QHash<NotchShelfWidget, NotchShelfWidgetContent> makeWidgetContent(const NotchShelfState& state,
                                                                   const ShelfStateSources& sources) {
    using Kind = NotchShelfWidget::Kind;
    QHash<NotchShelfWidget, NotchShelfWidgetContent> content;
    const auto pinned = [&state](Kind kind) {
        return std::any_of(state.widgets.begin(), state.widgets.end(),
                           [kind](const NotchShelfWidget& w) { return w.kind() == kind; });
    };
    // Stays 0 without a session, which the tray tile below relies on before it touches the file
    // list.
    const qint64 trayFiles = sources.session ? static_cast<qint64>(sources.session->files.size()) : 0;
    const QString countText = trayCountText(trayFiles);

    if (pinned(Kind::agenda)) {
        const NotchShelfWidgetContent::CalendarSummary summary =
            sources.agenda ? agendaCalendarSummary(*sources.agenda, sources.now, sources.locale, sources.calendar)
                           : NotchShelfWidgetContent::CalendarSummary::notConnected;
        content.insert(NotchShelfWidget(Kind::agenda),
                       WidgetContentBuilder::calendar(summary, sources.now, sources.locale, sources.calendar));
    }
    if (pinned(Kind::date))
        content.insert(NotchShelfWidget(Kind::date),
                       WidgetContentBuilder::date(sources.now, sources.locale, sources.calendar));
    if (pinned(Kind::clock))
        content.insert(NotchShelfWidget(Kind::clock), WidgetContentBuilder::clock(sources.now, sources.locale,
                                                                                  sources.calendar, sources.hourCycle));
    // Several world clocks can be pinned at once, so each entry is keyed by the widget itself and
    // not by a key made from the kind alone.
    for (const NotchShelfWidget& widget : state.widgets) {
        if (const std::optional<ShelfWorldClock> clock = widget.worldClockValue())
            content.insert(widget, WidgetContentBuilder::worldClock(*clock, sources.now, sources.locale, sources.calendar,
                                                                    sources.hourCycle));
    }
    if (pinned(Kind::reminders)) {
        NotchShelfWidgetContent reminders;
        if (sources.agenda)
            reminders = agendaRemindersContent(*sources.agenda);
        else
            reminders.title = localized(QStringLiteral("미리 알림 보기"));
        content.insert(NotchShelfWidget(Kind::reminders), reminders);
    }
    if (pinned(Kind::tray)) {
        NotchShelfWidgetContent tray;
        // A count above 0 proves both that the session exists and that its list is not empty,
        // which back() requires.
        tray.title = trayFiles > 0 ? shownFileName(sources.session->files.back().name) : localized(QStringLiteral("파일 담기"));
        tray.subtitle = countText;
        content.insert(NotchShelfWidget(Kind::tray), tray);
    }
    if (pinned(Kind::quickNote)) {
        NotchShelfWidgetContent note;
        // A note never stored and a note of blank lines both end at the same prompt.
        note.title = quickNoteTitle(sources.defaults.stringValue(quickNoteKey).value_or(QString()))
                         .value_or(localized(QStringLiteral("메모 작성")));
        content.insert(NotchShelfWidget(Kind::quickNote), note);
    }
    if (pinned(Kind::packingList) && state.showsPackingList) {
        NotchShelfWidgetContent packing;
        packing.title = countText;
        packing.subtitle = localized(QStringLiteral("목록 만들기"));
        content.insert(NotchShelfWidget(Kind::packingList), packing);
    }
    // Without a weather source a pinned weather widget gets no entry, so a reader of the hash must
    // cope with a missing key.
    if (pinned(Kind::weather) && sources.weather)
        content.insert(NotchShelfWidget(Kind::weather), sources.weather->widgetContent(sources.now));
    if (pinned(Kind::aiUsage))
        content.insert(NotchShelfWidget(Kind::aiUsage), state.aiUsageWidgetContent());
    return content;
}

} // namespace brevold
