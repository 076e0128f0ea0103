// The language tools: Ask AI and the translator, opened as tool panels in the shelf.

#include "app/main/HostAppDelegate.h"

#include "app/settings/HostSettingsWindow.h"
#include "app/settings/model/HostSettingsPane.h"

#include "app/ai/Announcer.h"
#include "app/ai/ShelfAskAISettings.h"
#include "app/ai/ShelfAskAIView.h"
#include "app/ai/ShelfTranslatorView.h"
#include "app/ai/model/ShelfLanguageLabs.h"
#include "app/notch/NotchBayController.h"
#include "app/shelf/ShelfToolSession.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/clock/TimeoutScheduler.h"
#include "platform/defaults/Defaults.h"
#include "platform/translation/TranslationEngine.h"

namespace brevold {

namespace {

// Keeps the tool's session as long as its view exists.
void tieSession(QWidget* view, std::shared_ptr<ShelfToolSession> session) {
    QObject::connect(view, &QObject::destroyed, [session] {});
}

} // namespace

std::function<void()> HostAppDelegate::languageToolsOpenConnections() {
    // The shelf closes and the settings window shows its connections pane.
    QPointer<HostAppDelegate> self(this);
    return [self] {
        if (!self) return;
        self->notch().closeShelf();
        self->settingsSelection().setPane(HostSettingsPane::connections);
        self->showSettings();
    };
}

HostAppDelegate::ToolPanel HostAppDelegate::askAIPanel() {
    // Ask AI grows and shrinks with its answer from its own height: it keeps neither the shelf's
    // height nor its width.
    ToolPanel panel =
        toolPanel(NotchShelfTool::askAI, QSizeF(460, ShelfAskAIPanel::initialContentHeight + ShelfToolSession::chromeHeight), true);
    panel.keepsHeight = false;
    panel.keepsWidth = false;
    return panel;
}

void HostAppDelegate::openAskAI() { presentAskAI(); }

bool HostAppDelegate::presentAskAI() {
    if (!ShelfLanguageLabs::askAIEnabled(defaults())) return false;
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(460);
    std::weak_ptr<ShelfToolSession> weak = session;
    static ContinuousTimeoutScheduler scheduler;
    // Ask AI's settings open on its provider picker: the first step of a fresh install.
    QPointer<HostAppDelegate> self(this);
    auto openConnections = [self, open = languageToolsOpenConnections()] {
        open();
        if (self && self->m_settingsWindow)
            self->m_settingsWindow->handOver(HostSettingsPane::connections, QStringLiteral("askAIProvider"));
    };
    auto* view = new ShelfAskAIView(
        ShelfAskAIView::Host{openConnections,
                             [weak](double height) {
                                 if (auto s = weak.lock()) s->resize(height);
                             },
                             [weak](bool keep) {
                                 if (auto s = weak.lock()) s->setKeepsWorkVisible(keep);
                             }},
        ShelfAskAIPanel::Services{&defaults(), &OnDeviceModel::standard(), &scheduler,
                                  ShelfAskAIPanel::defaultAnswerQuestion(), &SystemPasteboard::general()},
        Announcer::system());
    tieSession(view, session);
    if (presentToolPanel(*session, view, askAIPanel())) return true;
    delete view;
    return false;
}

void HostAppDelegate::openTranslator() {
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(490);
    // The translator's settings open on its own section, its language picker in view with the
    // keyboard, wherever an earlier visit left the pane scrolled.
    QPointer<HostAppDelegate> self(this);
    auto openConnections = [self, open = languageToolsOpenConnections()] {
        open();
        if (self && self->m_settingsWindow)
            self->m_settingsWindow->handOver(HostSettingsPane::connections, QString(),
                                             ShelfTranslationConnectionSettings::sectionName);
    };
    auto* view = new ShelfTranslatorView(openConnections, defaults(), TranslationEngine::standard(),
                                         SystemPasteboard::general(), Announcer::system());
    tieSession(view, session);
    if (!presentToolPanel(*session, view, toolPanel(NotchShelfTool::translator, QSizeF(490, 320), true))) delete view;
}

} // namespace brevold
