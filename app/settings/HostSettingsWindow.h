#pragma once

#include "app/core/widgets/ShelfPhotoWidget.h"
#include "app/settings/model/CameraAccess.h"
#include "app/settings/model/HostSettingsPane.h"
#include "app/settings/model/WorldClockPickerRequest.h"
#include "app/weather/model/ShelfWeatherAPI.h"

#include <QMainWindow>
#include <QPointer>
#include <QSize>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QDialog>
#include <QMessageBox>
class QBoxLayout;
class QLabel;
class QListView;
class QStackedWidget;
class QStandardItemModel;

namespace brevold {

enum class ConsentKind;

class AntigravityUsageStore;
class CalendarStore;
class ClaudeUsageStore;
class CodexUsageStore;
class ConsentStore;
class Defaults;
class HostSessionModel;
class HostSettingsChangeRouter;
class HostSettingsForm;
class ShelfAgendaStore;
class ShelfPhotoLibrary;
class ShelfWeatherStore;

// The settings window: a sidebar of the ten panes and the selected pane's form. Every control
// writes one preference; the change router tells the app. The window is made once and kept; the
// selected pane lives in the shared selection. Main thread only.
class HostSettingsWindow : public QMainWindow {
    Q_OBJECT
public:
    // The stores it shows, owned by the app delegate.
    struct Stores {
        HostSessionModel& model;
        CodexUsageStore& usage;
        ShelfAgendaStore& agenda;
        ShelfWeatherStore& weather;
        ClaudeUsageStore& claude;
        AntigravityUsageStore& antigravity;
        HostSettingsSelection& selection;
        CalendarStore* calendars = nullptr;
        // The photo widgets' pictures; none: the shared library.
        const ShelfPhotoLibrary* photoLibrary = nullptr;
        // The answers to the app's access questions (the connections pane's "권한"); none: no section.
        ConsentStore* consent = nullptr;
    };
    // What the panes ask of the app.
    struct Callbacks {
        std::function<void()> refreshDrop;
        std::function<void()> openShelf;
        std::function<void()> openShelfMap;
        std::function<void()> openAskAI;
        std::function<void(const std::optional<ShelfPhotoWidget>&)> chooseWidgetPhoto;
        std::function<std::function<void()>()> beginSettingsReturn;
        std::function<void()> beginSettingsHandoff;
        // Weather city search requests (the app's weather transport).
        ShelfHttpGet weatherGet;
        // The packing-list view of the tray for the packing-list sheet; none: no sheet.
        std::function<QWidget*(QWidget* parent)> makePackingListView;
        // The general pane's update and statistics sections; empty: those of the app's shared
        // distribution service.
        std::function<QWidget*()> makeUpdateSection;
        std::function<QWidget*()> makeStatisticsSection;
        // Reads the camera access off the UI thread and reports the raw status on any thread;
        // empty: the video devices of /dev.
        std::function<void(std::function<void(CameraAccess::Reading)>)> readCameraAccess;
        // Opens a web page (the default browser when empty).
        std::function<void(const QUrl&)> openURL;
        // Ends the app (the general pane's quit button and the menu's "종료").
        std::function<void()> quit;
        // The menu's "설정…" (the app's own way of showing this window; empty: present()).
        std::function<void()> showSettings;
        // Asks whether the desktop has a tray that shows the icon and answers on the main thread;
        // empty: it has.
        std::function<void(QObject* context, std::function<void(bool)>)> probeTrayHost;
        // Runs a job off the UI thread (waiting for the preferences file, deleting pictures);
        // empty: the global thread pool.
        std::function<void(std::function<void()>)> runInBackground;
    };

    static constexpr QSize minimumContentSize{648, 460};
    static constexpr QSize initialContentSize{750, 540};
    // The sidebar column's widths.
    struct SidebarWidths {
        int minimum, ideal, maximum;
    };
    static constexpr SidebarWidths sidebarWidths{154, 174, 212};
    // The data key that keeps the window's frame.
    static const QString frameKey;

    HostSettingsWindow(Stores stores, Callbacks callbacks, Defaults& defaults, QWidget* parent = nullptr);
    ~HostSettingsWindow() override;

    // Brings the window to the front as the active window (placing it first when it was never
    // shown).
    void present();

    QListView* sidebar() const { return m_sidebar; }
    QStackedWidget* panes() const { return m_panes; }
    // The form of a pane (its scroll area).
    QWidget* paneWidget(HostSettingsPane pane) const;
    HostSettingsChangeRouter& router() const { return *m_router; }
    HostSettingsSelection& selection() const { return m_stores.selection; }

    // The packing-list sheet and the purge alert.
    void showPackingListSheet();
    void closePackingListSheet();
    QDialog* packingListSheet() const { return m_packingListSheet; }
    // The world-clock sheet around the editor that `makeEditor` makes for the request; a request
    // with another identity replaces the sheet, the same one keeps it. Dismissing it ends the
    // request.
    static constexpr int worldClockSheetWidth = 436;
    void showWorldClockSheet(const WorldClockPickerRequest& request,
                             const std::function<QWidget*(QWidget* parent)>& makeEditor);
    void closeWorldClockSheet();
    QDialog* worldClockSheet() const { return m_worldClockSheet; }
    // The identity of the request the world-clock sheet shows; none while no sheet is shown.
    const std::optional<QString>& worldClockRequest() const { return m_worldClockRequest; }
    void confirmPurge();
    QMessageBox* purgeAlert() const { return m_purgeAlert; }

    // Scrolls the selected pane so that its section named `objectName` is in view ("agendaAccess"
    // for the calendar and reminders access, "consentAccess" for the answers to access questions).
    void revealSection(const QString& objectName);
    // Selects the connections pane, shows its "권한" section and gives the keyboard to the row of
    // `kind`, where its answer and "다시 허용…" are.
    void showPermissions(ConsentKind kind);
    // Every hand-over into the settings: selects `pane`, scrolls it to `section` (the control
    // itself when none is named) and gives the keyboard to its control named `objectName`, in
    // view ("askAIProvider" for Ask AI's provider picker; with no name, to the first control of
    // `row` inside `section`, or of `section` itself: "agendaAccess-reminders" of "agendaAccess"
    // for the reminders panel): the keyboard lands on what the hint that led here names, never on
    // a control left out of view, and its ring shows at once, as after a Tab.
    void handOver(HostSettingsPane pane, const QString& objectName, const QString& section = {},
                  const QString& row = {});

    // Opens a page of the About pane through the opener.
    void openURL(const QUrl& page);

    // Builds every pane again in the current language; the selected pane stays.
    void rebuild();
    // Installs a new main menu in the current language: "Brevold" (설정… Ctrl+,, 서비스, 종료
    // Ctrl+Q), the Edit menu and "윈도우" (윈도우 닫기 Ctrl+W). Each call replaces the last one.
    void buildMenuBar();

signals:
    // The window was closed by the user (pending returns to it end).
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A window-modal sheet over this window, deleted once closed.
    QDialog* makeSheet(const QString& objectName);
    void buildSidebar();
    void showSelection();
    void placeInitially();
    // Shrinks and moves the window so that it lies whole, its frame with it, in the free area of
    // its screen (the work area the window manager gives, else the whole screen).
    void fitIntoScreen();
    // Once the window manager has framed the window, the frame is known and counted.
    void fitOnceFramed();
    void saveFrame();

    QWidget* makeGeneralPane();
    QWidget* makeAppearancePane();
    QWidget* makeDashboardPane();
    QWidget* makeFilesPane();
    QWidget* makeUsagePane();
    QWidget* makeToolsPane();
    QWidget* makeConnectionsPane();
    QWidget* makeLabsPane();
    QWidget* makeAdvancedPane();
    QWidget* makeAboutPane();
    // The haptic test in `row`, drawn again whenever the master switch changes.
    // Adds the haptic test to `row`; each time it is drawn anew it takes its Tab stop right after
    // `focusBefore` (the switch that sits before it), not at the end of the window's chain.
    void addHapticTest(QBoxLayout* row, QWidget* context, QWidget* focusBefore);

    Stores m_stores;
    Callbacks m_callbacks;
    Defaults& m_defaults;
    std::unique_ptr<HostSettingsChangeRouter> m_router;
    HostSettingsForm* m_form = nullptr;
    QListView* m_sidebar = nullptr;
    QStandardItemModel* m_sidebarModel = nullptr;
    QStackedWidget* m_panes = nullptr;
    QLabel* m_paneTitle = nullptr;
    std::map<HostSettingsPane::Case, QWidget*> m_paneWidgets;
    QPointer<QDialog> m_packingListSheet;
    QPointer<QDialog> m_worldClockSheet;
    std::optional<QString> m_worldClockRequest;
    QPointer<QMessageBox> m_purgeAlert;
    std::function<void(std::function<void(CameraAccess::Reading)>)> m_cameraReader;
    bool m_placed = false;
    // Placed, but not yet fitted with the frame the window manager gave it.
    bool m_fitPending = false;
    bool m_rebuilding = false;
};

} // namespace brevold
