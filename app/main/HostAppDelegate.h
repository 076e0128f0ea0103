#pragma once

#include "app/core/NotchShelfAction.h"
#include "app/core/NotchShelfState.h"
#include "app/main/FocusTimer.h"
#include "app/main/LaunchDecisions.h"
#include "app/main/ShelfActionDispatcher.h"
#include "app/main/StatusMenuModel.h"
#include "app/settings/model/HostSettingsHandoff.h"
#include "platform/clock/Clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QSizeF>
#include <QUrl>
#include <QUuid>

#include <functional>

#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace brevold {

class CalendarStore;
class ConsentStore;
class AntigravityUsageStore;
class ClaudeUsageStore;
class CodexUsageStore;
class HostSessionModel;
class HostSettingsSelection;
class HostSettingsWindow;
class NotchBayController;
class QtConsentPrompter;
class ShelfAgendaStore;
class ShelfWeatherStore;
class ShelfWeatherTransport;
class SessionMonitor;
class ShelfToolSession;
class ShelfFileBrowserPreparation;
class ShelfFileSnapshot;
struct SessionFile;
enum class ShelfImageFormat;
class StatusItem;
class X11ActiveWindow;

// The app's one delegate: owns every store the app keeps for its life, the notch controller and
// the status item; builds the shelf's state, performs its actions and runs the launch sequence.
// Main thread only.
//
// Its work is split by concern: launch and answers to the desktop (HostAppDelegate.cpp), the
// notch controller and shelf refreshes (HostAppDelegateNotch.cpp), shelf actions and tool panels
// (HostAppDelegateActions.cpp), the status item and tray actions (HostAppDelegateTray.cpp), the
// widget photo chooser (HostAppDelegatePhoto.cpp), the AI usage stores and their panel
// (HostAppDelegateUsage.cpp).
class HostAppDelegate : public QObject, private ShelfActionHost {
    Q_OBJECT
public:
    struct Options {
        // Started by the session as a login item.
        bool asLoginItem = false;
    };

    explicit HostAppDelegate(Options options, QObject* parent = nullptr);
    ~HostAppDelegate() override;

    // The launch sequence; run once, right after construction, inside the event loop's thread.
    void applicationDidFinishLaunching();
    // Launch step 1: the update service of the release build.
    void startDistribution();

    // Answers to the desktop: a start without documents, a start while running, links, files.
    bool applicationOpenUntitledFile();
    bool applicationShouldHandleReopen();
    void openURLs(const QList<QUrl>& urls);
    // Files handed to the app at its first start; the answer is shown in the shelf.
    void addLaunchFiles(const QStringList& items);
    // The end of the launch, once its requests (files, links, a start without documents) are
    // answered: `afterFrame` and the launch's held work run once the shelf that the launch opened
    // has painted its first frame, or from the event loop when it opened none. The shelf is
    // prepared in idle time when the launch did not open it.
    void finishLaunch(std::function<void()> afterFrame);
    // Runs `work` once the shelf that the launch opens has painted its first frame (or from the
    // event loop once the launch has finished without opening one); may be called before
    // applicationDidFinishLaunching. The launch's session-bus work waits so.
    void afterLaunchFrame(std::function<void()> work);

    // Before the process ends (the quit item, SIGINT, SIGTERM): preferences reach the disk and
    // the tray's session store is closed.
    void prepareToQuit();

    HostSessionModel& model() const { return *m_model; }
    // The access answers per kind (calendar, reminders, location, camera), shared by every store
    // that asks the user.
    ConsentStore& consent() const { return *m_consent; }
    ShelfAgendaStore& agenda() const { return *m_agenda; }
    ShelfWeatherStore& weather() const { return *m_weather; }
    CalendarStore& calendars() const { return *m_calendars; }
    // Where the access answers are kept: "consent.json" beside the app's preferences.
    static QString consentPath();
    // The notch controller, made on first use and replaced on a language change.
    NotchBayController& notch();
    NotchBayController* notchIfCreated() const { return m_notch.get(); }
    StatusItem* statusItem() const { return m_statusItem.get(); }

    NotchShelfState makeShelfState() const;
    // "<page> <feedback or ->" of the shelf, for the trace.
    QString traceShelfDetails() const;
    // Hover waits for the pointer to leave the notch before it opens the shelf (for the trace).
    bool traceHoverIgnoring() const;
    void perform(const NotchShelfAction& action);
    void refreshOnShelfOpen() override;
    void applyLanguage();
    void updateStatusItem();
    void restoreTimer();

    // Menu entry points.
    void openShelf();
    void showUsage();
    void openClock();
    void cancelLegacyTimer();
    void runStatusCommand(StatusMenuCommand command, const QString& argument);
    StatusMenuInputs statusMenuInputs() const;

    // Tray and file actions.
    void removeFile(const QString& fileID);
    void clearTray();
    void shareTray();
    // Sends tray files from a panel of the shelf: the shelf steps aside for the device picker and
    // comes back, with the panel and the keyboard on the pressed control, once the send is over.
    void shareFromShelf(const std::optional<UuidSet>& selection);
    void restoreActivity();
    void chooseFiles() override;
    void storeClipboardFiles() override;
    void revealFile(const QString& fileID);
    void copyAllNames();
    void copyFileNames(const QStringList& names);

    void chooseWidgetPhoto(const std::optional<ShelfPhotoWidget>& photo, bool fromSettings) override;
    void openApplication(const QString& bundleIdentifier, const QString& displayName,
                         const std::optional<QUrl>& fallbackPage = std::nullopt) override;
    void openWebPage(const QUrl& page, const QString& displayName) override;
    // The shelf, stepped aside while a program was started for its action, learns how that went.
    void endLauncherSession(bool started);
    void copyColorCode(const QString& code) override;
    void openAskAI() override;
    // Opens the Ask AI panel; whether it was presented.
    bool presentAskAI();
    void openTranslator() override;

    // The calendar or reminders tool panel.
    void openAgendaPanel(AgendaKind kind) override;
    // The weather page; without a weather source, the weather settings instead.
    void openWeatherPanel() override;
    void openTray() override;
    void openPackingList() override;
    // The file browser's image-copy step: a save panel, then the conversion on a worker.
    void saveConvertedImageCopy(const SessionFile& file, std::shared_ptr<ShelfFileSnapshot> snapshot,
                                ShelfImageFormat format);
    // The map tool while "shelfMapEnabled" is on; whether it was presented.
    bool openMapPanel() override;

    // The small tools (HostAppDelegateSmallTools.cpp).
    void openSmallTool(NotchShelfAction::Kind kind) override;
    // The quick-note panel (also the status menu's "빠른 메모").
    void showQuickNote();
    // The teleprompter panel; `stacked` puts it over the quick note, so going back returns there.
    void openPrompterPanel(bool stacked);
    void openChecklistPanel();
    void openMirrorPanel();
    void openUnitConverterPanel();
    // The desktop's colour picker; the picked colour's code is stored and copied.
    void runColorSampler();
    // The desktop's screen-capture tool, waited for until its capture window has come and gone.
    void launchScreenCapture();

    // A tool panel in the shelf, opened the way every tool panel opens.
    struct ToolPanel {
        QString title;
        QString symbol;
        QSizeF size;
        bool focusesInput = false;
        bool stacked = false;
        bool keepsHeight = false;
        bool keepsWidth = false;
    };
    // The keep-height and keep-width rule of a tool's panel.
    static ToolPanel toolPanel(NotchShelfTool tool, QSizeF size, bool focusesInput);
    // The panels whose options differ from that rule or from the tools opened by the dispatcher.
    static ToolPanel askAIPanel();
    static ToolPanel prompterPanel(bool stacked);
    static ToolPanel mirrorPanel(QSizeF size);
    // The calendar or reminders panel, opened `contentHeight` high (its tool height).
    static ToolPanel agendaPanel(AgendaKind kind, double contentHeight);
    // Steps before the view exists: the application to return to, the dashboard refresh cancelled,
    // the shelf opened by keyboard when closed, and the session over the panel width.
    std::shared_ptr<ShelfToolSession> beginToolPanel(double panelWidth);
    // Steps after: the view in the app language's locale, presented; false when the shelf refused.
    bool presentToolPanel(ShelfToolSession& session, QWidget* view, const ToolPanel& panel);

    // What the language tools' "connection settings" does.
    std::function<void()> languageToolsOpenConnections();

    // The settings window (HostAppDelegateSettings.cpp), made on the first request and kept.
    void showSettings() override;
    // The main menu in the current language: the settings window's menu bar (once the window
    // exists).
    void buildMainMenu();
    // The settings window on the usage pane with one provider chosen (the shelf closes first).
    void showUsageSettings(ShelfProvider provider) override;
    HostSettingsSelection& settingsSelection() const { return *m_settingsSelection; }
    HostSettingsWindow* settingsWindow() const { return m_settingsWindow.get(); }
    // A function that later brings the settings window back to the front after a system surface
    // took the focus; none when the window is not visible and active (with `whenActive`, a
    // visible window that is not active also counts while the app is active). Only the latest
    // such function acts, at most once.
    std::function<void()> beginSettingsReturn(bool whenActive);
    // Before a pane sends the user to the desktop's settings: the window comes back when the app
    // is next activated.
    void beginSettingsHandoff();
    // Activation, step 1 (made at construction).
    void watchActivation();

    // The AI usage details panel in the shelf for the given providers.
    void openUsageDetails(const QList<ShelfProvider>& providers) override;
    CodexUsageStore& codexUsage() const { return *m_usage; }
    ClaudeUsageStore& claudeUsage() const { return *m_claude; }
    AntigravityUsageStore& antigravityUsage() const { return *m_antigravity; }

signals:
    // The status item was just shown or removed.
    void statusItemChanged();

private:
    // ShelfActionHost
    Defaults& defaults() override;
    const ShelfPhotoLibrary& photoLibrary() override;
    void refreshShelf() override;
    void reportUnwired(const QString& what) override;

    std::unique_ptr<NotchBayController> makeNotchController();
    // Builds the tray's next file browser while the app is idle, so that its panel opens at once.
    void prepareTrayBrowser();
    ShelfFileBrowserPreparation& trayBrowser();
    void showFeedback(const QString& message, std::optional<NotchShelfPage> page);
    // Files given to the tray: the refusal, else the tray's note, else that they were stored.
    void showStoredFilesOutcome(const std::optional<QString>& refusal);
    // Redraws the open shelf one run-loop turn after a store's change notice (notices while the
    // shelf is closed are dropped). Stores that feed the shelf connect their change signal here.
    template <class Store, class Signal>
    void refreshWhileOpen(Store* store, Signal signal) {
        connect(store, signal, this, &HostAppDelegate::noteStoreChange, Qt::QueuedConnection);
    }
    void noteStoreChange();
    // With the trace on, says how many tray files, widgets, tools and checklist items there are
    // whenever one of them changes ("store-counts ...").
    void traceStoreCounts();
    void startDashboardRefresh();
    void makeAgendaStore();
    // The dashboard refresh's agenda part: access, then the pinned calendar and reminders widgets'
    // data; `done` runs unless the refresh was cancelled.
    void refreshAgendaForDashboard(std::shared_ptr<bool> cancelled, std::function<void()> done);
    // The agenda's access settings: the settings window on its connections pane.
    // The connections pane with the keyboard on the row of the panel's kind.
    void showAgendaConnections(AgendaKind kind);
    void makeWeatherStore();
    // The weather source settings: the settings window on its dashboard pane.
    void showWeatherSettings();
    // A non-forced weather refresh when the saved widget list holds the weather widget.
    void refreshWeatherIfPinned();
    // The world-clock picker of the shelf.
    void installWorldClockPicker(NotchBayController& controller);
    void respond(LaunchResponse response);
    // The active window changed during a hand-off: the first other application decides it.
    void noteActiveWindow();
    void installFinderInputHandler();
    // Launch steps of the usage monitor: marks in the shelf, store notices, the agent's status.
    void makeUsageStores();
    void wireUsage();
    // The usage part of the shelf-open refresh; `usageWidget`: the dashboard shows that widget.
    void refreshUsageOnShelfOpen(bool usageWidget);
    // Shows a file dialog inside the controller's native tool session; once it closed, the session
    // ended and the settings window came back, `done` gets the chosen files (none when cancelled),
    // provided the delegate still exists.
    void runFileDialog(QFileDialog* dialog, QPointer<NotchBayController> controller,
                       std::function<void()> settingsReturn, std::function<void(const QList<QUrl>&)> done);
    // Stores the chosen picture; a failure shows in an alert over `parent` while it is visible,
    // else on the shelf's Home page.
    void importWidgetPhoto(const QUrl& file, const std::optional<ShelfPhotoWidget>& replacing, QPointer<QWidget> parent);

    Options m_options;
    WallClock m_wall;
    std::unique_ptr<HostSessionModel> m_model;
    std::unique_ptr<ConsentStore> m_consent;
    std::unique_ptr<QtConsentPrompter> m_consentPrompter;
    std::unique_ptr<CalendarStore> m_calendars;
    std::unique_ptr<ShelfAgendaStore> m_agenda;
    std::unique_ptr<CodexUsageStore> m_usage;
    std::unique_ptr<ClaudeUsageStore> m_claude;
    std::unique_ptr<AntigravityUsageStore> m_antigravity;
    // Weather and map requests: no redirects, cookies or cache; the map's name the app.
    std::unique_ptr<ShelfWeatherTransport> m_weatherTransport;
    std::unique_ptr<ShelfWeatherTransport> m_mapTransport;
    std::unique_ptr<ShelfWeatherStore> m_weather;
    std::unique_ptr<NotchBayController> m_notch;
    // The tray's next file browser, built ahead of its panel.
    std::unique_ptr<ShelfFileBrowserPreparation> m_trayBrowser;
    std::unique_ptr<SessionMonitor> m_sessionMonitor;
    QTimer m_usageTick;
    // Cancels the running dashboard refresh task when set.
    std::shared_ptr<bool> m_dashboardRefresh;
    bool m_refreshAfterFrame = false; // a store changed before the launch's first frame
    bool m_choosingWidgetPhoto = false;
    std::unique_ptr<StatusItem> m_statusItem;
    FocusTimer m_focusTimer;
    std::unique_ptr<HostSettingsSelection> m_settingsSelection;
    std::unique_ptr<HostSettingsWindow> m_settingsWindow;
    // The only return request that may still act.
    std::optional<QUuid> m_settingsFocusRequest;
    // The return to run when the app is next active after a hand-off to the desktop's settings.
    HostSettingsHandoff m_settingsHandoff;
    // The window manager's active window, watched from the first hand-off on.
    std::unique_ptr<X11ActiveWindow> m_activeWindow;
};

} // namespace brevold
