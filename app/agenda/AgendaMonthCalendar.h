#pragma once

#include "app/agenda/model/AgendaPanelModel.h"

#include <QWidget>

#include <functional>

namespace brevold {

class AgendaButton;

// The month block of the calendar panel: the month title with Today, previous and next month,
// the weekday row and six weeks of days. One day cell (the active day in the shown month, else
// the 1st) takes the keyboard focus; arrows move the selection, Space and Return select it.
class AgendaMonthCalendar : public QWidget {
    Q_OBJECT
public:
    explicit AgendaMonthCalendar(QWidget* parent = nullptr);

    // What to draw; `changed` receives every new selection the block makes.
    void setState(const agendapanel::MonthSelection& selection, const agendapanel::MonthView& view,
                  const AgendaCalendar& calendar, const QString& locale);
    std::function<void(const agendapanel::MonthSelection&)> changed;

    QSize sizeHint() const override;
    // The cell rectangle of a date of the grid (for tests and the pointer).
    QRectF cellRect(int week, int column) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void layoutHeader();
    void emitSelection(const agendapanel::MonthSelection& selection);
    double gridTop() const;

    agendapanel::MonthSelection m_selection;
    agendapanel::MonthView m_view;
    AgendaCalendar m_calendar;
    QString m_locale;
    AgendaButton* m_today;
    AgendaButton* m_previous;
    AgendaButton* m_next;
};

} // namespace brevold
