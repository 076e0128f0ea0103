// The agenda: its store over the calendar folders and the access answers, the dashboard's agenda
// refresh and the calendar and reminders tool panels.

#include "app/main/HostAppDelegate.h"

#include "app/settings/HostSettingsWindow.h"
#include "app/settings/model/HostSettingsPane.h"

#include "app/agenda/AgendaStyle.h"
#include "app/agenda/ShelfAgendaSettingsView.h"
#include "app/agenda/ShelfAgendaView.h"
#include "app/agenda/model/IcsAgendaSource.h"
#include "app/agenda/model/ShelfAgendaStore.h"
#include "core/text/Localization.h"
#include "app/main/AppTrace.h"
#include "app/main/ShelfStateBuilder.h"
#include "app/notch/NotchBayController.h"
#include "app/shelf/ShelfToolSession.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/consent/ConsentStore.h"
#include "platform/consent/QtConsentPrompter.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QVBoxLayout>

namespace brevold {

namespace {

// The Qt prompt, reported to the trace (which kind is asked, where its Allow button is).
class TracedConsentPrompter final : public ConsentPrompter {
public:
    explicit TracedConsentPrompter(QtConsentPrompter& prompter) : m_prompter(prompter) {}
    void ask(ConsentKind kind, std::function<void(std::optional<bool>)> answer) override {
        m_prompter.ask(kind, std::move(answer));
        QPointer<QDialog> dialog = m_prompter.openDialog(kind);
        QMetaObject::invokeMethod(qApp, [dialog, kind] {
            if (!dialog)
                return;
            AppTrace::line(QStringLiteral("consent-prompt ") + consentKindRawValue(kind));
            agendastyle::traceWidget(QStringLiteral("agenda-control consent/allow"), dialog->findChild<QWidget*>("allow"));
        }, Qt::QueuedConnection);
    }

private:
    QtConsentPrompter& m_prompter;
};

// Extra calendar folders (vdir roots) besides $XDG_DATA_HOME/calendars, as a list of paths.
const QString kCalendarRootsKey = QStringLiteral("agendaCalendarRoots");

} // namespace

QString HostAppDelegate::consentPath() {
    return QFileInfo(Defaults::standard().filePath()).absolutePath() + QStringLiteral("/consent.json");
}

void HostAppDelegate::makeAgendaStore() {
    m_consent = std::make_unique<ConsentStore>(consentPath());
    m_consentPrompter = std::make_unique<QtConsentPrompter>([](const QString& korean) { return localized(korean); });
    m_consent->setPrompter(m_consentPrompter.get());
    if (AppTrace::enabled()) {
        agendastyle::traceHook() = [](const QString& text) { AppTrace::line(text); };
        static TracedConsentPrompter traced(*m_consentPrompter);
        m_consent->setPrompter(&traced);
    }

    std::vector<QString> extraRoots;
    for (const QString& root : Defaults::standard().stringArrayValue(kCalendarRootsKey).value_or(QStringList()))
        extraRoots.push_back(root);
    // The first look at the calendar folders loads the reader's plugin: after the launch's first
    // frame (applicationDidFinishLaunching).
    m_calendars = std::make_unique<CalendarStore>(CalendarReader::standardRoots(extraRoots), nullptr, false);

    auto source = std::make_unique<IcsAgendaSource>(*m_calendars, *m_consent, [] { return AgendaCalendar::autoupdatingCurrent(); },
                                                    [] { return QDateTime::currentDateTimeUtc(); });
    m_agenda = std::make_unique<ShelfAgendaStore>(
        std::move(source), &Defaults::standard(), [] { return QDateTime::currentDateTimeUtc(); },
        [] { return AgendaCalendar::autoupdatingCurrent(); }, ShelfAgendaStore::defaultSleep());
    QPointer<HostAppDelegate> self(this);
    m_agenda->beginPermissionRequest = [self]() -> std::function<void()> {
        return self ? self->beginSettingsReturn(false) : std::function<void()>();
    };

    // No readable calendar folder: both kinds are restricted until one appears.
    const auto applyReadability = [this](bool readable) {
        m_consent->setRestricted(ConsentKind::calendar, !readable);
        m_consent->setRestricted(ConsentKind::reminders, !readable);
    };
    connect(m_calendars.get(), &CalendarStore::readabilityChanged, this, applyReadability);
    connect(m_consent.get(), &ConsentStore::changed, this, [this](ConsentKind kind) {
        if (kind == ConsentKind::calendar || kind == ConsentKind::reminders)
            m_agenda->refreshAccess();
    });
}

void HostAppDelegate::refreshAgendaForDashboard(std::shared_ptr<bool> cancelled, std::function<void()> done) {
    m_agenda->refreshAccess();
    const QList<NotchShelfWidget> widgets = storedWidgets(Defaults::standard());
    const bool calendar = widgets.contains(NotchShelfWidget(NotchShelfWidget::Kind::agenda));
    const bool reminders = widgets.contains(NotchShelfWidget(NotchShelfWidget::Kind::reminders));
    QPointer<HostAppDelegate> self(this);
    if (AppTrace::enabled()) {
        // What the two tiles will say, once their data is in.
        auto traced = [self, done] {
            if (self) {
                const NotchShelfState state = self->makeShelfState();
                const auto calendarTile = state.widgetContent.value(NotchShelfWidget(NotchShelfWidget::Kind::agenda));
                const auto remindersTile = state.widgetContent.value(NotchShelfWidget(NotchShelfWidget::Kind::reminders));
                AppTrace::line(QStringLiteral("agenda-tiles %1|%2|%3")
                                   .arg(calendarTile.title, calendarTile.subtitle.value_or(QString()), remindersTile.title));
            }
            done();
        };
        done = traced;
    }
    auto loadReminders = [self, cancelled, reminders, done] {
        if (!self || *cancelled)
            return;
        if (!reminders || !self->m_notch || !self->m_notch->isShowingDashboard()) {
            done();
            return;
        }
        self->m_agenda->load(AgendaKind::reminders, {}, [cancelled, done] {
            if (!*cancelled)
                done();
        });
    };
    if (calendar)
        m_agenda->load(AgendaKind::calendar, {}, loadReminders);
    else
        loadReminders();
}

void HostAppDelegate::showAgendaConnections(AgendaKind kind) {
    if (m_notch)
        m_notch->closeShelf();
    m_settingsSelection->setPane(HostSettingsPane::connections);
    showSettings();
    // The keyboard comes along: on the first control ("접근 허용…" or "끄기") of the row of the
    // panel's own kind, in view; a Space meant for the reminders never turns the calendar off.
    m_settingsWindow->handOver(HostSettingsPane::connections, QString(), QStringLiteral("agendaAccess"),
                               ShelfAgendaSettingsView::rowName(kind));
}

HostAppDelegate::ToolPanel HostAppDelegate::agendaPanel(AgendaKind kind, double contentHeight) {
    const double width = kind == AgendaKind::calendar ? 512 : 436;
    const NotchShelfTool tool = kind == AgendaKind::calendar ? NotchShelfTool::calendar : NotchShelfTool::reminders;
    // The calendar keeps neither the shelf's height nor its width; the reminders panel keeps both
    // (it asks for the height its rows need, and is never lower than the shelf it opens from).
    return toolPanel(tool, QSizeF(width, contentHeight + ShelfToolSession::chromeHeight), false);
}

void HostAppDelegate::openAgendaPanel(AgendaKind kind) {
    const ToolPanel panel = agendaPanel(kind, ShelfAgendaView::toolHeight(kind, *m_agenda));
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(panel.size.width());
    QPointer<HostAppDelegate> self(this);
    auto* view = new ShelfAgendaView(
        *m_agenda, kind,
        [self, kind] {
            if (self)
                self->showAgendaConnections(kind);
        },
        // The panel keeps its session for its life (the session holds the panel weakly).
        [session](double contentHeight) { session->resize(contentHeight); });
    connect(m_calendars.get(), &CalendarStore::storeChanged, view, &ShelfAgendaView::calendarStoreChanged);
    if (!presentToolPanel(*session, view, panel))
        delete view;
}

} // namespace brevold
