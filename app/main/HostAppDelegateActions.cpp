// Shelf actions, the tool panel recipe, and the openers of other applications and pages.

#include "app/main/HostAppDelegate.h"

#include "app/ai/Announcer.h"
#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "app/main/ColorCodeCopy.h"
#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "app/main/UnwiredActions.h"
#include "app/notch/NotchBayController.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/defaults/Defaults.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QThreadPool>
#include <QWidget>

namespace brevold {

// Carries out what the shelf and its tools ask for: it passes shelf actions on with this delegate
// as their receiver, sets up tool panels, copies colour codes and starts other applications or
// pages. A tool panel is made in a fixed order: beginToolPanel gives the session, the caller
// builds its view, and presentToolPanel places that view by a ToolPanel recipe. Launches run on
// the global thread pool and post their result to qApp, where the delegate is used again only if
// it still exists.
void HostAppDelegate::perform(const NotchShelfAction& action) {
    performShelfAction(action, *this);
}

Defaults& HostAppDelegate::defaults() {
    return Defaults::standard();
}

const ShelfPhotoLibrary& HostAppDelegate::photoLibrary() {
    return ShelfPhotoLibrary::shared();
}

void HostAppDelegate::reportUnwired(const QString& what) {
    UnwiredActions::report(what);
}

// Fills the recipe from the tool's own title and symbol and decides which shelf dimensions the
// panel keeps. The calendar and the mirror keep neither, while the unit converter keeps the width
// but not the height. Other tools keep both unless the caller changes the result, as askAIPanel
// does.
HostAppDelegate::ToolPanel HostAppDelegate::toolPanel(NotchShelfTool tool, QSizeF size, bool focusesInput) {
    ToolPanel panel;
    panel.title = tool.title();
    panel.symbol = tool.symbolName();
    panel.size = size;
    panel.focusesInput = focusesInput;
    panel.keepsHeight = tool != NotchShelfTool::calendar && tool != NotchShelfTool::mirror &&
                        tool != NotchShelfTool::unitConverter;
    panel.keepsWidth = tool != NotchShelfTool::calendar && tool != NotchShelfTool::mirror;
    return panel;
}

std::shared_ptr<ShelfToolSession> HostAppDelegate::beginToolPanel(double panelWidth) {
    NotchBayController& controller = notch();
    // Read before the shelf is opened below, because opening it for the keyboard can change which
    // application is in front. If this application is already in front, the one the controller
    // noted before the keyboard shelf is used instead.
    ShelfToolSessionWorkspace::Application previous = ShelfToolSessionWorkspace::current().frontmostApplication();
    if (previous && previous->isCurrentApplication())
        previous = controller.applicationBeforeKeyboardShelf();
    if (m_dashboardRefresh)
        *m_dashboardRefresh = true;
    // A shelf that is already open is left as it is, so a tool started from it doesn't open it a
    // second time.
    if (!controller.isShelfOpen())
        controller.openShelfForKeyboard(std::nullopt, false);
    return ShelfToolSession::make(&controller, std::move(previous), panelWidth);
}

// Returns false when the session did not take the view. The view then still belongs to the caller,
// which has to delete it.
bool HostAppDelegate::presentToolPanel(ShelfToolSession& session, QWidget* view, const ToolPanel& panel) {
    view->setLocale(QLocale(BVLanguage::current().formattingLocale()));
    // Any earlier object name is cleared here, so a caller that wants one sets it after this call
    // has succeeded, as openTray does.
    view->setObjectName(QString());
    return session.present(view, panel.title, panel.symbol, panel.size, panel.focusesInput, panel.stacked,
                           panel.keepsHeight, panel.keepsWidth);
}

void HostAppDelegate::openApplication(const QString& bundleIdentifier, const QString& displayName,
                                      const std::optional<QUrl>& fallbackPage) {
    // Finding and starting the application reads the desktop's entries and starts a process.
    QPointer<HostAppDelegate> self(this);
    const std::string identifier = bundleIdentifier.toStdString();
    QThreadPool::globalInstance()->start([self, identifier, displayName, fallbackPage] {
        const ApplicationDirectory::LaunchResult result = ApplicationDirectory::launch(identifier);
        // The pool thread only carries the QPointer along; it is tested and used on the thread of
        // qApp, where the delegate's session and feedback calls belong.
        QMetaObject::invokeMethod(qApp, [self, result, displayName, fallbackPage] {
            if (!self)
                return;
            switch (result) {
            case ApplicationDirectory::LaunchResult::launched:
                self->endLauncherSession(true);
                break;
            case ApplicationDirectory::LaunchResult::notFound:
                // The launcher session stays open on this path, since openWebPage ends it with its
                // own outcome. Only a missing application leads to the page; one that was found
                // but failed to start does not.
                if (fallbackPage) {
                    self->openWebPage(*fallbackPage, displayName);
                    break;
                }
                self->endLauncherSession(false);
                self->showFeedback(localizedFormat(QStringLiteral("%@ 앱을 찾을 수 없습니다."), {displayName}),
                                   std::nullopt);
                break;
            case ApplicationDirectory::LaunchResult::failed:
                self->endLauncherSession(false);
                self->showFeedback(localizedFormat(QStringLiteral("%@ 앱을 열 수 없습니다."), {displayName}),
                                   std::nullopt);
                break;
            }
        });
    });
}

void HostAppDelegate::openWebPage(const QUrl& page, const QString& displayName) {
    // The page goes to the desktop's own application for its scheme, found among the desktop's
    // entries and started here (a starter such as xdg-open reports success once it runs, even
    // when no browser is there to take the page). Both read the disk and start a process: off the
    // UI thread.
    QPointer<HostAppDelegate> self(this);
    // The encoded form is plain ASCII, so a space in the address travels as %20.
    const std::string uri = page.toString(QUrl::FullyEncoded).toStdString();
    QThreadPool::globalInstance()->start([self, uri, displayName] {
        const bool opened = ApplicationDirectory::openWithDefaultApplication(uri);
        QMetaObject::invokeMethod(qApp, [self, displayName, opened] {
            if (!self)
                return;
            self->endLauncherSession(opened);
            if (!opened)
                self->showFeedback(localizedFormat(QStringLiteral("%@ 앱을 열 수 없습니다."), {displayName}),
                                   std::nullopt);
        });
    });
}

void HostAppDelegate::endLauncherSession(bool started) {
    // An uncreated controller has no session to end, so none is built just for this call.
    if (NotchBayController* controller = notchIfCreated())
        controller->endLauncherSession(started);
}

void HostAppDelegate::copyColorCode(const QString& code) {
    // The new text replaces the clipboard in one step: a failed write leaves the old contents.
    const auto write = [](const QString& text) {
        auto* data = new QMimeData;
        data->setText(text);
        QClipboard* clipboard = QGuiApplication::clipboard();
        // The clipboard takes ownership of the data object, so it must not be deleted here.
        clipboard->setMimeData(data);
        // Success is judged by reading the text back, as setMimeData itself returns nothing.
        return clipboard->text() == text;
    };
    // The namespace is spelled out because the plain name would find this member function instead
    // of the free one.
    brevold::copyColorCode(
        code, write, Announcer::system(),
        [this](const QString& text) { showFeedback(text, NotchShelfPage::tools); },
        [this]() -> QWidget* { return m_notch ? m_notch->shelfPanelIfCreated() : nullptr; });
}

void HostAppDelegate::openShelf() {
    notch().openShelfForKeyboard(std::nullopt, true);
}

void HostAppDelegate::showUsage() {
    // The page is opened only when the current shelf state lists it; otherwise the usage summary
    // takes its place.
    if (makeShelfState().pages().contains(NotchShelfPage::codex))
        notch().openShelfForKeyboard(NotchShelfPage::codex, true);
    else
        notch().openUsageSummary();
}

void HostAppDelegate::openClock() {
    openApplication(QStringLiteral("com.apple.clock"), localized(QStringLiteral("시계")));
}

} // namespace brevold
