#pragma once

#include "app/agenda/model/AgendaPanelModel.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace brevold {

class AgendaRebuildGate;

class AgendaMonthCalendar;

// The calendar or reminders tool panel over the agenda store. It runs one refresh task (the
// live today agenda, a picked day, or the reminders) whose identity is the kind, its access, the
// refresh count and the picked day, and rebuilds itself from the store on every change.
class ShelfAgendaView : public QWidget {
    Q_OBJECT
public:
    // Opens the kind's app; the completion gets false when no app was found or it failed.
    using AppOpener = std::function<void(AgendaKind, std::function<void(bool)>)>;

    ShelfAgendaView(ShelfAgendaStore& store, AgendaKind kind, std::function<void()> openConnections,
                    std::function<void(double)> onContentHeightChange, AppOpener openApp = defaultAppOpener(),
                    QWidget* parent = nullptr);
    ~ShelfAgendaView() override;

    // The first installed calendar (or to-do) application of the desktop, launched off the UI
    // thread.
    static AppOpener defaultAppOpener();
    // The content height the opener sizes the tool panel with, before the panel exists.
    static double toolHeight(AgendaKind kind, const ShelfAgendaStore& store) { return agendapanel::toolHeight(kind, store); }

    AgendaKind kind() const { return m_kind; }
    int refreshCount() const { return m_refreshCount; }
    bool openFailed() const { return m_openFailed; }
    const QHash<QString, ShelfAgendaReminder>& completedReminders() const { return m_completed; }
    const agendapanel::MonthSelection& selection() const { return m_selection; }
    std::optional<double> reportedHeight() const { return m_reportedHeight; }

    // The calendar folders changed, or the app became active: access is looked at again and the
    // panel reloads.
    void calendarStoreChanged();
    // A raised refresh count (the refresh button).
    void refresh();
    void setSelection(const agendapanel::MonthSelection& selection);
    // Completes a reminder of the list, as its row's button does.
    void complete(const ShelfAgendaReminder& reminder);
    void openApp();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct RefreshKey {
        AgendaKind kind;
        ShelfAgendaAccess access;
        int count;
        std::optional<DateInterval> day;
        bool operator==(const RefreshKey&) const = default;
    };

    // Everything the rebuilt part of the panel shows; a render that would show the same keeps
    // the controls it has (and the keyboard where it is).
    struct Shown {
        ShelfAgendaAccess access = ShelfAgendaAccess::off;
        std::optional<DateInterval> today;
        std::optional<DateInterval> activeDay;
        bool hasMonth = false;
        ShelfAgendaLoad<ShelfTodayAgenda> agenda;
        std::optional<ShelfAgendaLoad<std::vector<ShelfAgendaEvent>>> dayEvents;
        ShelfAgendaLoad<std::vector<ShelfAgendaReminder>> reminders;
        std::vector<ShelfAgendaReminder> displayed;
        QStringList completed;
        std::optional<QString> banner;
        AgendaCalendar systemCalendar;
        bool openFailed = false;
        bool wide = false;
        QString locale;
        QString language;
        AgendaCalendar calendar;
        bool operator==(const Shown&) const = default;
    };

    void storeChanged();
    void render();
    Shown shown(const agendapanel::MonthView& view, const AgendaCalendar& calendar, const QString& locale) const;
    void restartTask(const agendapanel::MonthView& view);
    void reportHeight();
    void trace();
    QWidget* buildCalendarContent(const agendapanel::MonthView& view, const AgendaCalendar& calendar, const QString& locale,
                                  QWidget* parent);
    QWidget* buildDayList(const agendapanel::MonthView& view, const AgendaCalendar& calendar, const QString& locale,
                          QWidget* parent);
    QWidget* buildReminders(const std::vector<ShelfAgendaReminder>& displayed, const AgendaCalendar& systemCalendar,
                            const QString& locale, QWidget* parent);
    QWidget* buildFooter(QWidget* parent);
    QWidget* mutedText(const QString& text, double size);

    ShelfAgendaStore& m_store;
    AgendaKind m_kind;
    std::function<void()> m_openConnections;
    std::function<void(double)> m_onContentHeightChange;
    AppOpener m_openApp;

    int m_refreshCount = 0;
    bool m_openFailed = false;
    agendapanel::MonthSelection m_selection;
    QHash<QString, ShelfAgendaReminder> m_completed;
    // The control that holds the focus (by object name): a reminder's button or a footer button.
    std::optional<QString> m_focused;
    bool m_focusPinned = false;

    std::optional<RefreshKey> m_key;
    AgendaTask m_task;
    std::optional<ShelfAgendaAccess> m_lastAccess;
    ShelfAgendaLoad<std::vector<ShelfAgendaReminder>> m_lastReminders;
    std::optional<double> m_reportedHeight;
    std::optional<Shown> m_shown;
    AgendaRebuildGate* m_rebuildGate;
    bool m_wide = false;
    bool m_renderPending = false;

    QVBoxLayout* m_layout;
    QPointer<QWidget> m_body;
    AgendaMonthCalendar* m_month = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace brevold
