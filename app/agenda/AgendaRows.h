#pragma once

#include "app/agenda/model/AgendaRecords.h"

#include <QWidget>

#include <functional>

namespace brevold {

class AgendaButton;
class ShelfTextLabel;

// One event: its title (with the "다음 일정" badge when it is the next one), its time line and the
// accent bar at its leading edge.
class AgendaEventRow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool isNext = false;      // badge and a full bar
        bool showsBadge = true;   // the next-event block shows no badge
        bool showsDate = false;   // the time line starts with the start date
    };
    AgendaEventRow(const ShelfAgendaEvent& event, const AgendaCalendar& calendar, const QString& locale, Options options,
                   QWidget* parent = nullptr);

    // Shows the date when a timed event began before the listed day.
    static bool showsDate(const ShelfAgendaEvent& event, const DateInterval& day);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_fullBar;
};

// One reminder: the completion control (button, check mark or lock), the title and the detail
// line.
class AgendaReminderRow : public QWidget {
    Q_OBJECT
public:
    AgendaReminderRow(const ShelfAgendaReminder& reminder, bool completed, const QString& detail,
                      std::function<void()> complete, QWidget* parent = nullptr);

    // The completion button, when the row has one.
    AgendaButton* completionButton() const { return m_button; }
    const QString& reminderId() const { return m_id; }

private:
    QString m_id;
    AgendaButton* m_button = nullptr;
};

} // namespace brevold
