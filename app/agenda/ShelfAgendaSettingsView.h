#pragma once

#include "app/agenda/model/AgendaRecords.h"

#include <QHash>
#include <QPoint>
#include <QWidget>

class QVBoxLayout;

namespace brevold {

class AgendaRebuildGate;

class ShelfAgendaStore;

// The "일정 및 미리 알림" section of the settings window's connections pane: one row per kind
// with its status line, "접근 허용…" and "끄기". It keeps no state; it follows the store and
// refreshes access when shown, when the app becomes active and when the calendar folders change
// (connect the calendar store's change signal to `calendarStoreChanged`).
//
// The settings window hosts it as an ordinary widget: `new ShelfAgendaSettingsView(store, pane)`
// and add it to the pane's layout.
class ShelfAgendaSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit ShelfAgendaSettingsView(ShelfAgendaStore& store, QWidget* parent = nullptr);

    // The object name of a kind's row ("agendaAccess-calendar", "agendaAccess-reminders"): a
    // hand-over names it to land on that row's first control.
    static QString rowName(AgendaKind kind);

    void calendarStoreChanged();
    void allowAccess(AgendaKind kind);
    void turnOff(AgendaKind kind);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void traceControl(QWidget* button);

    ShelfAgendaStore& m_store;
    QVBoxLayout* m_rows;
    AgendaRebuildGate* m_rebuildGate;
    // Where each button was last traced: a pane that scrolls or grows above the rows moves them.
    QHash<QWidget*, QPoint> m_traced;
};

} // namespace brevold
