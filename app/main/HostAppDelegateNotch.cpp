// The notch controller: its making with the app's callbacks, its replacement on a language change,
// and the refreshes of the shelf while it is open.

#include "app/main/HostAppDelegate.h"

#include "core/text/Localization.h"
#include "app/main/AppTrace.h"
#include "app/main/QtTranslations.h"
#include "app/main/ShelfStateBuilder.h"
#include "app/files/ShelfFileBrowserPreparation.h"
#include "app/notch/NotchBayController.h"
#include "app/notch/NotchBayControllerFactory.h"
#include "app/settings/HostSettingsWindow.h"
#include "app/tray/HostSessionModel.h"
#include "platform/defaults/Defaults.h"

namespace brevold {

NotchBayController& HostAppDelegate::notch() {
    if (!m_notch)
        m_notch = makeNotchController();
    return *m_notch;
}

std::unique_ptr<NotchBayController> HostAppDelegate::makeNotchController() {
    QPointer<HostAppDelegate> self(this);
    NotchBayCallbacks callbacks;
    callbacks.onDrop = [self](const QList<QUrl>& urls, QWidget*) -> std::optional<QString> {
        if (!self || !self->m_model)
            return localized(QStringLiteral("KDE Connect 전송을 준비할 수 없습니다."));
        // A refusal the tray knows at once (no KDE Connect, a file it cannot take) is the drop's
        // answer: the controller shows it and the drag source hears that nothing was taken. The
        // files are otherwise looked at on a worker thread, and a refusal that comes from there
        // arrives after the drop was answered; it is shown as the drop's failure toast.
        struct Answer {
            bool returned = false;
            std::optional<QString> refusal;
        };
        auto answer = std::make_shared<Answer>();
        self->m_model->shareDroppedFiles(std::vector<QUrl>(urls.begin(), urls.end()),
                                         [self, answer](const std::optional<QString>& refusal) {
                                             if (!answer->returned)
                                                 answer->refusal = refusal;
                                             else if (self && refusal)
                                                 self->showFeedback(*refusal, std::nullopt);
                                         });
        answer->returned = true;
        return answer->refusal;
    };
    callbacks.onStore = [self](const QList<QUrl>& urls, std::function<void(const std::optional<QString>&)> done) {
        if (!self || !self->m_model)
            return done(localized(QStringLiteral("보관함을 열 수 없습니다.")));
        self->m_model->addFiles(std::vector<QUrl>(urls.begin(), urls.end()), std::move(done));
    };
    callbacks.shelfState = [self] { return self && self->m_model ? self->makeShelfState() : NotchShelfState(); };
    callbacks.onShelfAction = [self](const NotchShelfAction& action) {
        if (self)
            self->perform(action);
    };
    callbacks.onShelfPresented = [self] {
        if (self)
            self->refreshOnShelfOpen();
    };
    callbacks.shareInProgress = [self] { return self && self->m_model && self->m_model->isSharing(); };
    std::unique_ptr<NotchBayController> controller = makeNotchBayController(std::move(callbacks));
    if (AppTrace::enabled()) {
        controller->onShelfShown = [] {
            AppTrace::stage("first-frame");
            AppTrace::line(QStringLiteral("shelf-painted"));
        };
        controller->onShelfSettled = [] { AppTrace::line(QStringLiteral("shelf-settled")); };
        controller->onShelfPinned = [](bool pinned) { AppTrace::line(QStringLiteral("shelf-pinned %1").arg(pinned ? 1 : 0)); };
        controller->onDragTrace = [](const QString& state) { AppTrace::line(QStringLiteral("drag ") + state); };
    }
    installWorldClockPicker(*controller);
    return controller;
}

NotchShelfState HostAppDelegate::makeShelfState() const {
    ShelfStateSources sources = ShelfStateSources::current(Defaults::standard(), m_model->session());
    sources.trayIssue = m_model->storageError();
    sources.usage = {m_usage.get(), m_claude.get(), m_antigravity.get()};
    sources.agenda = m_agenda.get();
    sources.weather = m_weather.get();
    return brevold::makeShelfState(sources);
}

bool HostAppDelegate::traceHoverIgnoring() const {
    return m_notch && m_notch->ignoresTriggerUntilExit();
}

QString HostAppDelegate::traceShelfDetails() const {
    if (!m_notch)
        return QStringLiteral("- -");
    return m_notch->shelfPage().rawValue() + QLatin1Char(' ') + m_notch->feedback().value_or(QStringLiteral("-"));
}

void HostAppDelegate::showFeedback(const QString& message, std::optional<NotchShelfPage> page) {
    if (AppTrace::enabled())
        AppTrace::line(QStringLiteral("feedback %1 %2").arg(page ? page->rawValue() : QStringLiteral("-"), message));
    notch().showFeedback(message, page);
    // What an open shelf shows now (a closed one says so as it opens).
    if (AppTrace::enabled() && m_notch && m_notch->isShelfVisible())
        AppTrace::line(QStringLiteral("shelf-feedback ") + traceShelfDetails());
    if (AppTrace::enabled() && m_notch) {
        if (const QString notice = m_notch->toolFinderNotice(); !notice.isEmpty())
            AppTrace::line(QStringLiteral("finder-notice ") + notice);
    }
}

void HostAppDelegate::refreshShelf() {
    notch().refresh();
}

void HostAppDelegate::applyLanguage() {
    const bool settingsActive = m_settingsWindow && m_settingsWindow->isActiveWindow();
    applyQtTranslations();
    if (m_notch)
        m_notch->closeShelf();
    m_notch.reset();
    notch().start();
    notch().prepareWhileIdle();
    // The prepared file browser carries the texts of the former language.
    trayBrowser().discard();
    prepareTrayBrowser();
    buildMainMenu();
    if (m_settingsWindow) {
        m_settingsWindow->setWindowTitle(localized(QStringLiteral("Brevold 설정")));
        if (settingsActive)
            m_settingsWindow->activateWindow();
    }
    m_model->reloadNativeActivityPreference();
}

void HostAppDelegate::refreshOnShelfOpen() {
    if (!m_notch)
        return;
    // A share service installed or paired meanwhile enables the tray's send buttons.
    m_model->checkShareAvailability();
    if (!m_notch->isShowingDashboard()) {
        refreshUsageOnShelfOpen(false);
        return;
    }
    refreshWeatherIfPinned();
    if (!m_notch->hasInlineDetail())
        startDashboardRefresh();
    refreshUsageOnShelfOpen(storedWidgets(Defaults::standard()).contains(NotchShelfWidget(NotchShelfWidget::Kind::aiUsage)));
}

void HostAppDelegate::startDashboardRefresh() {
    if (m_dashboardRefresh)
        *m_dashboardRefresh = true;
    auto cancelled = std::make_shared<bool>(false);
    m_dashboardRefresh = cancelled;
    QPointer<HostAppDelegate> self(this);
    const auto refresh = [self, cancelled] {
        if (!self || *cancelled || !self->m_notch || !self->m_notch->isShowingDashboard())
            return;
        self->refreshAgendaForDashboard(cancelled, [self, cancelled] {
            if (!self || *cancelled || !self->m_notch || !self->m_notch->isShowingDashboard())
                return;
            self->m_notch->refresh();
        });
    };
    // Reading the calendars loads their library on a worker: the shelf a launch opens paints first.
    notch().afterShelfFrame([self, refresh] {
        if (self)
            QMetaObject::invokeMethod(self.data(), refresh, Qt::QueuedConnection);
    });
}

void HostAppDelegate::noteStoreChange() {
    if (!m_notch || !m_notch->isShelfOpen())
        return;
    // Stores that change while the launch's shelf waits for its first frame are shown by one
    // refresh after that frame, not by a layout of each change before it.
    if (m_notch->isHoldingUntilShelfFrame()) {
        if (m_refreshAfterFrame)
            return;
        m_refreshAfterFrame = true;
        QPointer<HostAppDelegate> self(this);
        m_notch->afterShelfFrame([self] {
            if (!self)
                return;
            self->m_refreshAfterFrame = false;
            self->noteStoreChange();
        });
        return;
    }
    m_notch->refresh();
}

} // namespace brevold
