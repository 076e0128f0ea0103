// The settings window: made once on the first request, its callbacks into the app, and the return
// to it after a system surface or the desktop's settings took the focus.

#include "app/main/HostAppDelegate.h"

#include "app/core/MainThread.h"
#include "app/core/text/Localization.h"
#include "app/files/ShelfPackingListView.h"
#include "app/notch/NotchBayController.h"
#include "app/settings/HostSettingsWindow.h"
#include "app/settings/model/HostSettingsPane.h"
#include "app/tray/HostSessionModel.h"
#include "app/weather/model/ShelfWeatherTransport.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>

namespace brevold {

void HostAppDelegate::buildMainMenu() {
    assertMainThread();
    // The menu is the settings window's menu bar: it exists with the window. (The shelf answers
    // Ctrl+, itself.)
    if (m_settingsWindow)
        m_settingsWindow->buildMenuBar();
}

void HostAppDelegate::showSettings() {
    if (!m_settingsWindow) {
        QPointer<HostAppDelegate> self(this);
        HostSettingsWindow::Callbacks callbacks;
        callbacks.refreshDrop = [self] {
            if (!self)
                return;
            self->notch().refresh();
            if (self->m_notch->isShowingDashboard())
                self->refreshOnShelfOpen();
        };
        callbacks.openShelf = [self] {
            if (!self)
                return;
            self->notch().openShelfForKeyboard(std::nullopt, true);
            if (self->m_notch->isShelfOpen() && self->m_settingsWindow)
                self->m_settingsWindow->hide();
        };
        callbacks.openShelfMap = [self] {
            if (self && self->openMapPanel() && self->m_settingsWindow)
                self->m_settingsWindow->hide();
        };
        callbacks.openAskAI = [self] {
            if (!self)
                return;
            self->openAskAI();
            if (self->m_notch && self->m_notch->isShelfOpen() && self->m_settingsWindow)
                self->m_settingsWindow->hide();
        };
        callbacks.chooseWidgetPhoto = [self](const std::optional<ShelfPhotoWidget>& photo) {
            if (self)
                self->chooseWidgetPhoto(photo, true);
        };
        callbacks.beginSettingsReturn = [self] {
            return self ? self->beginSettingsReturn(false) : std::function<void()>();
        };
        callbacks.beginSettingsHandoff = [self] {
            if (self)
                self->beginSettingsHandoff();
        };
        callbacks.weatherGet = m_weatherTransport->function();
        callbacks.makePackingListView = [self](QWidget* parent) -> QWidget* {
            if (!self)
                return new QWidget(parent);
            return new ShelfPackingListView(*self->m_model, SystemPasteboard::general(), false, parent);
        };
        callbacks.quit = [] { QCoreApplication::quit(); };
        callbacks.showSettings = [self] {
            if (self)
                self->showSettings();
        };
        HostSettingsWindow::Stores stores{*m_model,     *m_usage,     *m_agenda, *m_weather, *m_claude,
                                          *m_antigravity, *m_settingsSelection, m_calendars.get()};
        m_settingsWindow = std::make_unique<HostSettingsWindow>(stores, std::move(callbacks), Defaults::standard());
        connect(m_settingsWindow.get(), &HostSettingsWindow::closed, this, [this] {
            m_settingsFocusRequest.reset();
            m_settingsHandoff = nullptr;
        });
    }
    m_settingsWindow->present();
}

void HostAppDelegate::showUsageSettings(ShelfProvider provider) {
    if (m_notch)
        m_notch->closeShelf();
    m_settingsSelection->setUsageProvider(ShelfUsageProvider(provider));
    m_settingsSelection->setPane(HostSettingsPane::usage);
    showSettings();
}

std::function<void()> HostAppDelegate::beginSettingsReturn(bool whenActive) {
    HostSettingsWindow* window = m_settingsWindow.get();
    if (!window || !window->isVisible())
        return {};
    if (!window->isActiveWindow() && (!whenActive || QGuiApplication::applicationState() != Qt::ApplicationActive))
        return {};
    const QUuid request = QUuid::createUuid();
    m_settingsFocusRequest = request;
    QPointer<HostAppDelegate> self(this);
    QPointer<HostSettingsWindow> target(window);
    return [self, target, request] {
        QMetaObject::invokeMethod(
            qApp,
            [self, target, request] {
                if (!self || self->m_settingsFocusRequest != request)
                    return;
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

void HostAppDelegate::beginSettingsHandoff() {
    std::function<void()> settingsReturn = beginSettingsReturn(false);
    if (!settingsReturn)
        return;
    // The desktop's settings take the focus; the window comes back when the app is next active.
    m_settingsHandoff = std::move(settingsReturn);
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive || !m_settingsHandoff)
            return;
        std::function<void()> settingsReturn = std::move(m_settingsHandoff);
        m_settingsHandoff = nullptr;
        settingsReturn();
    });
}

} // namespace brevold
