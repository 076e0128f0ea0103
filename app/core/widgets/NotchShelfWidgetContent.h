/*
 * Holds plain values for a widget tile, with absent parts as empty optionals, and a separate
 * tagged summary of today's calendar; both compare field by field, so a holder can tell whether
 * anything changed.
 */
#pragma once

#include <QString>

#include <optional>

namespace brevold {

// What a widget tile shows.
struct NotchShelfWidgetContent {
    struct CalendarDate {
        QString weekday;
        QString day;
        QString fullDate;
        bool operator==(const CalendarDate&) const = default;
    };

    // What the agenda widget has to say about today.
    class CalendarSummary {
    public:
        enum class Kind { event, notConnected, needsPermission, restricted, checking, failed, noEvents, finished };
        using enum Kind;

        // Not explicit, so a bare kind such as noEvents converts to a summary; the texts stay
        // empty, which is why an event goes through makeEvent.
        CalendarSummary(Kind kind) : m_kind(kind) {} // a case without payload (not `event`)
        static CalendarSummary makeEvent(const QString& title, const QString& timing) {
            CalendarSummary summary(event);
            summary.m_title = title;
            summary.m_timing = timing;
            return summary;
        }

        Kind kind() const { return m_kind; }
        QString title() const { return m_title; }   // `event` only
        QString timing() const { return m_timing; } // `event` only
        bool operator==(const CalendarSummary&) const = default;

    private:
        Kind m_kind;
        QString m_title;
        QString m_timing;
    };

    QString title;
    // An absent optional and one holding an empty string compare unequal.
    std::optional<QString> subtitle;
    std::optional<CalendarDate> calendarDate;
    std::optional<QString> caption;
    std::optional<QString> symbol;

    bool operator==(const NotchShelfWidgetContent&) const = default;
};

} // namespace brevold
