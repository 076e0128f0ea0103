// The settings window: made once on the first request, its callbacks into the app, and the return
// to it after a system surface or the desktop's settings took the focus.

#include "app/main/HostAppDelegate.h"
#include "app/main/TrayHostProbe.h"

#include "app/core/MainThread.h"
#include "core/text/Localization.h"
#include "app/files/ShelfPackingListView.h"
#include "app/notch/NotchBayController.h"
#include "app/settings/HostSettingsWindow.h"
#include "app/settings/model/HostSettingsPane.h"
#include "app/tray/HostSessionModel.h"
#include "app/weather/model/ShelfWeatherTransport.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"
#include "platform/x11/X11ActiveWindow.h"

#include <QApplication>
#include <QThreadPool>

namespace brevold {

void HostAppDelegate::buildMainMenu() {
    assertMainThread();
    // The menu is the settings window's menu bar: it exists with the window. (The shelf answers
    // Ctrl+, itself.)
    if (m_settingsWindow)
        m_settingsWindow->buildMenuBar();
}

// The window and its callbacks are made on the first call only; later calls just present the same
// window again. The callbacks hold the delegate through a QPointer and check it on each run,
// because the window may call back while the app is being taken down.
void HostAppDelegate::showSettings() {
    if (!m_settingsWindow) {
        QPointer<HostAppDelegate> self(this);
        HostSettingsWindow::Callbacks callbacks;
        callbacks.refreshDrop = [self] {
            if (!self)
                return;
            // notch() makes the controller if there is none, which is why m_notch can be used
            // unchecked on the next line.
            self->notch().refresh();
            if (self->m_notch->isShowingDashboard())
                self->refreshOnShelfOpen();
        };
        callbacks.openShelf = [self] {
            if (!self)
                return;
            self->notch().openShelfForKeyboard(std::nullopt, true);
            // The window hides only if the shelf really opened; otherwise the user would be left
            // with neither.
            if (self->m_notch->isShelfOpen() && self->m_settingsWindow)
                self->m_settingsWindow->hide();
        };
        callbacks.probeTrayHost = [](QObject* context, std::function<void(bool)> done) {
            probeTrayHost(context, std::move(done));
        };
        callbacks.openShelfMap = [self] {
            // The order of the conditions matters: the map panel is tried first, and the window is
            // hidden only when that reports success.
            if (self && self->openMapPanel() && self->m_settingsWindow)
                self->m_settingsWindow->hide();
        };
        callbacks.openAskAI = [self] {
            if (!self)
                return;
            // The window steps aside only for a panel that was presented: a refused one (Ask AI
            // switched off, the shelf busy) leaves it where the user is.
            if (self->presentAskAI() && self->m_settingsWindow)
                self->m_settingsWindow->hide();
        };
        callbacks.chooseWidgetPhoto = [self](const std::optional<ShelfPhotoWidget>& photo) {
            if (self)
                self->chooseWidgetPhoto(photo, true);
        };
        callbacks.beginSettingsReturn = [self] {
            // With false, a return is handed out only while the settings window itself is active.
            // In the other cases the function is empty, so a caller has to test it before calling.
            return self ? self->beginSettingsReturn(false) : std::function<void()>();
        };
        callbacks.beginSettingsHandoff = [self] {
            if (self)
                self->beginSettingsHandoff();
        };
        callbacks.weatherGet = m_weatherTransport->function();
        callbacks.makePackingListView = [self](QWidget* parent) -> QWidget* {
            // The caller gets a widget in either case: an empty one stands in when the delegate is
            // gone.
            if (!self)
                return new QWidget(parent);
            return new ShelfPackingListView(*self->m_model, SystemPasteboard::general(), false, parent);
        };
        callbacks.quit = [] { QCoreApplication::quit(); };
        callbacks.showSettings = [self] {
            if (self)
                self->showSettings();
        };
        // These members are dereferenced here, so they must all exist before the first call. The
        // calendars and the consent are passed as plain pointers instead.
        HostSettingsWindow::Stores stores{*m_model,     *m_usage,     *m_agenda, *m_weather, *m_claude,
                                          *m_antigravity, *m_settingsSelection, m_calendars.get()};
        stores.consent = m_consent.get();
        m_settingsWindow = std::make_unique<HostSettingsWindow>(stores, std::move(callbacks), Defaults::standard());
        // Closing the window drops both kinds of pending return: a queued one no longer finds its
        // request id, and a hand-off is cancelled. Without this, a late answer could act on a
        // window the user has closed.
        connect(m_settingsWindow.get(), &HostSettingsWindow::closed, this, [this] {
            m_settingsFocusRequest.reset();
            m_settingsHandoff.cancel();
        });
    }
    m_settingsWindow->present();
}

void HostAppDelegate::showUsageSettings(ShelfProvider provider) {
    if (m_notch)
        m_notch->closeShelf();
    // Provider and pane are set before the window is made or presented, so the selection it is
    // given already points at the usage pane.
    m_settingsSelection->setUsageProvider(ShelfUsageProvider(provider));
    m_settingsSelection->setPane(HostSettingsPane::usage);
    showSettings();
}

// Gives back a function that brings the settings window to the front again, or an empty one if
// there is nothing to return to. The window must be visible. With whenActive false it must also be
// the active window; with whenActive true it is enough that the app is active, as when the shelf
// has the focus in front of it.
std::function<void()> HostAppDelegate::beginSettingsReturn(bool whenActive) {
    HostSettingsWindow* window = m_settingsWindow.get();
    if (!window || !window->isVisible())
        return {};
    if (!window->isActiveWindow() && (!whenActive || QGuiApplication::applicationState() != Qt::ApplicationActive))
        return {};
    const QUuid request = QUuid::createUuid();
    // Only the newest request counts. If A is begun and then B, the member holds B's id: calling
    // A's function does nothing, and B's works once.
    m_settingsFocusRequest = request;
    QPointer<HostAppDelegate> self(this);
    QPointer<HostSettingsWindow> target(window);
    return [self, target, request] {
        QMetaObject::invokeMethod(
            qApp,
            [self, target, request] {
                if (!self || self->m_settingsFocusRequest != request)
                    return;
                // The request is spent before the window is looked at, so a return that finds the
                // window hidden, minimized or behind a modal dialog is dropped, not tried again
                // later.
                self->m_settingsFocusRequest.reset();
                if (!target || !target->isVisible() || target->isMinimized() || QApplication::activeModalWidget())
                    return;
                if (self->m_notch)
                    self->m_notch->closeShelf();
                target->raise();
                target->activateWindow();
            },
            Qt::QueuedConnection);
    };
}

// Keeps a return for the time the desktop's settings are in front. noteActiveWindow finds out
// which program came forward, and watchActivation runs the return when the app becomes active
// again.
void HostAppDelegate::beginSettingsHandoff() {
    std::function<void()> settingsReturn = beginSettingsReturn(false);
    if (!settingsReturn)
        return;
    m_settingsHandoff.begin(std::move(settingsReturn));
    // The watcher is made at the first hand-off and kept for later ones, so its signal is
    // connected once. If it could not be opened, the next hand-off tries again.
    if (!m_activeWindow) {
        m_activeWindow = X11ActiveWindow::open();
        if (m_activeWindow)
            connect(m_activeWindow.get(), &X11ActiveWindow::activeChanged, this, &HostAppDelegate::noteActiveWindow);
    }
    if (!m_activeWindow || !m_activeWindow->active()) {
        // Without a window manager that names the active window the return waits for the app.
        m_settingsHandoff.activationSeen();
        // There is no process to check here, so the answer is given at once as if the desktop's
        // settings had been recognised.
        m_settingsHandoff.identified(true);
    }
}

void HostAppDelegate::noteActiveWindow() {
    if (m_settingsHandoff.state() != HostSettingsHandoff::State::watching)
        return;
    const std::optional<X11ActiveWindow::Client> client = m_activeWindow->active();
    // Windows that name no process are skipped, and so are the app's own.
    if (!client || !client->pid || *client->pid == QCoreApplication::applicationPid())
        return;
    if (!m_settingsHandoff.activationSeen())
        return;
    // The process's program is read from /proc off the UI thread.
    QPointer<HostAppDelegate> self(this);
    // The worker gets a copy of the number, since client is gone by the time it runs.
    const std::int64_t pid = *client->pid;
    QThreadPool::globalInstance()->start([self, pid] {
        const bool desktopSettings = ApplicationDirectory::isRunningAs(pid, "com.apple.systempreferences");
        // The answer goes back to the UI thread, where the delegate is checked and the hand-off is
        // touched.
        QMetaObject::invokeMethod(
            qApp,
            [self, desktopSettings] {
                if (self)
                    self->m_settingsHandoff.identified(desktopSettings);
            },
            Qt::QueuedConnection);
    });
}

void HostAppDelegate::watchActivation() {
    // Activation, step 1: the return kept by a hand-off to the desktop's settings.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            return;
        // An empty function means that no hand-off has a return ready, and the activation passes
        // without effect.
        if (std::function<void()> settingsReturn = m_settingsHandoff.take())
            settingsReturn();
    });
}

} // namespace brevold
