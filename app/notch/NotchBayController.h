#pragma once

#include "app/core/NotchShelfAction.h"
#include "app/core/NotchShelfState.h"
#include "app/core/ShelfAdvancedPreferences.h"
#include "app/core/ShelfVocabulary.h"
#include "app/notch/NotchBayGeometry.h"
#include "app/notch/NotchDragTracker.h"
#include "app/notch/NotchFileDropPanel.h"
#include "app/notch/NotchInlineDetailView.h"
#include "app/notch/NotchInlineStack.h"
#include "app/notch/NotchShelfDetails.h"
#include "app/notch/NotchPanel.h"
#include "app/notch/NotchPlatform.h"
#include "app/notch/NotchShelfViewInterface.h"
#include "app/notch/ShelfSystemSurface.h"
#include "app/notch/ToolSessionKeyboardWatch.h"
#include "app/shelf/ShelfToolSession.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace brevold {

// The seven callbacks the app gives the controller.
struct NotchBayCallbacks {
    // Send dropped files from the drop panel's window; an error text or nothing.
    std::function<std::optional<QString>(const QList<QUrl>&, QWidget* window)> onDrop;
    // Put dropped files into the tray; calls back with an error text or nothing once the tray has
    // looked at the files (later, on the main thread, when a worker looks at them).
    std::function<void(const QList<QUrl>&, std::function<void(const std::optional<QString>&)>)> onStore;
    std::function<NotchShelfState()> shelfState;
    std::function<void(const NotchShelfAction&)> onShelfAction;
    // The shelf just showed dashboard or usage content.
    std::function<void()> onShelfPresented;
    // A share is running (default: never).
    std::function<bool()> shareInProgress;
    // Plays a haptic (default: ShelfHapticFeedback::perform()).
    std::function<void(ShelfHapticFeedback)> performHaptic;
};

// The notch controller: decides, from pointer, screen, session and system-overlay events, when the
// shelf panel shows, and holds everything back while a system surface occupies the notch. Main
// thread only.
class NotchBayController : public QObject,
                          public ShelfToolSessionHost,
                          private NotchPlatformSink,
                          private NotchDragHost,
                          private NotchInlineHost,
                          private NotchShelfDetailsHost {
    Q_OBJECT
public:
    NotchBayController(NotchBayCallbacks callbacks, std::shared_ptr<NotchPlatform> platform,
                       NotchShelfViewFactory makeShelfView, QObject* parent = nullptr);
    ~NotchBayController() override;

    void start();
    // Work that the shelf's first frame of a launch does not need (the shelf's content, the sound
    // server's watch, the dashboard's data, the window icon) waits for that frame: after
    // holdUntilShelfFrame, afterShelfFrame keeps its work until the shelf's panel has painted the
    // frame it shows (or was hidden before it painted), or until releaseAfterShelfFrame when the
    // launch opened no shelf. The held work then runs from the event loop, in the order given, one
    // piece per turn (the shelf's content first); work given meanwhile queues behind it. Without a
    // hold, afterShelfFrame runs its work at once.
    void holdUntilShelfFrame();
    void afterShelfFrame(std::function<void()> work);
    void releaseAfterShelfFrame();
    bool isHoldingUntilShelfFrame() const { return m_holdingForFrame; }
    // Whether the shelf is on screen with its first frame not yet painted.
    bool isShelfFramePending() const { return m_firstPaintPending; }
    // Builds what the first opening shows while the app is idle after launch (fonts, the shelf's
    // widgets and their layout, the native window, its shape, cursor and backing store), one
    // short step per turn of the event loop and never while the pointer dwells at the notch, so
    // that the first hover paints at once.
    void prepareWhileIdle();
    // Whether the shelf is built and nothing is left to prepare (ahead of time or by an opening).
    bool isPrepared() const { return m_shelfPanel && m_idleStep < 0; }
    // Steps of that preparation are still to come.
    bool isPreparingWhileIdle() const { return m_idleStep >= 0; }
    void refresh();

    bool isShelfOpen() const;
    bool isShowingDashboard() const { return isShowingPage(NotchShelfPage::dashboard); }
    bool isShowingUsagePage() const { return isShowingPage(NotchShelfPage::codex); }
    bool hasInlineDetail() const;
    void closeShelf();

    // Keyboard session and tool windows of their own.
    void openShelfForKeyboard(std::optional<NotchShelfPage> page, bool usesOpeningScreen);
    bool beginNativeToolSession(ShelfToolSessionWorkspace::Application previousApplication, bool fromShelf);
    void endNativeToolSession(QWidget* toolWindow, bool returnToShelf);
    bool hasNativeToolSession() const { return m_nativeToolSession.has_value(); }
    // The running native tool, which has no window, holds the keyboard for the app (a grab of
    // its own): the app has the keyboard when the tool ends.
    void nativeToolTookKeyboard();
    // Ends the session the shelf stepped aside for while another program was started for one of its
    // actions: a program that started takes the keyboard itself; one that could not brings the
    // shelf back as it was. Nothing when no such session runs.
    void endLauncherSession(bool started);
    bool isKeyboardSession() const { return m_keyboardSession; }
    // The application that had the keyboard before the shelf's keyboard session took it.
    const ShelfToolSessionWorkspace::Application& applicationBeforeKeyboardShelf() const {
        return m_applicationBeforeKeyboardShelf;
    }
    void applicationBecameActive();
    void applicationResignedActive();

    // Inline details (the tool sessions' host).
    bool presentInline(QWidget* view, const QString& title, const QString& symbol, QSizeF size,
                       const PresentOptions& options, std::function<void()> onDismiss) override;
    bool isShowingInline(const QWidget* view) const override;
    // The top detail's view carries this identifier (its object name, e.g. "weatherDetail").
    bool isShowingInline(const QString& identifier) const;
    // The providers of an open usage-summary detail on top; none otherwise.
    std::optional<QList<ShelfProvider>> inlineUsageProviders() const;
    void setInlineReading(bool reading, QWidget* view) override;
    void setInlineHeld(bool held, QWidget* view) override;
    void setInlineKeepsWorkVisible(bool keepsWorkVisible, QWidget* view) override;
    void resizeInline(QWidget* view, QSizeF size) override;
    void popInlineDetail();

    // The shelf's own details and the routing of its actions.
    void routeShelfAction(const NotchShelfAction& action);
    void showCatalog(ShelfCatalogKind kind);
    void showWorldClockPicker(const std::optional<ShelfWorldClock>& clock, bool stacked);
    void openUsageSummary();
    void setWorldClockPickerFactory(NotchWorldClockPickerFactory factory) { m_details.setWorldClockPickerFactory(std::move(factory)); }

    // Drag tracking and the drop panel (made on first use).
    NotchDragTracker& dragTracker();
    NotchFileDropPanel* dropPanelIfCreated() const { return m_dropPanel.get(); }
    // Where dropped files are looked at (the shared thread pool unless set).
    void setDroppedFileInspector(DroppedFileInspector fileInspector);
    NotchInlineStack* inlineStackIfCreated() const { return m_inlineStack.get(); }
    NotchInlineDetailView* inlineViewIfCreated() const { return m_inlineView; }
    // One line of feedback in the open shelf; waits until the shelf may open, then holds 5 s.
    void showFeedback(const QString& message, std::optional<NotchShelfPage> page);

    // Hover and click machine (called by the timer and the monitors; public for tests).
    void evaluateHover();
    bool present(std::optional<NotchShelfPage> page, std::optional<QString> message, bool forceProbe, bool playsHaptic,
                 bool usesOpeningScreen);
    void togglePin();
    void noteSystemIndicator();
    void handle(const NotchEvent& event) override;
    void environmentChanged(NotchEnvironmentChange change) override;
    bool isSystemMediaKeyEvent(const NotchEvent& event);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Introspection for the app and tests.
    NotchPanel* shelfPanelIfCreated() const { return m_shelfPanel; }
    NotchShelfViewInterface* shelfViewIfCreated() const { return m_shelfView.get(); }
    const std::optional<NotchBayGeometry>& geometry() const { return m_geometry; }
    NotchShelfPage shelfPage() const { return m_shelfPage; }
    bool isShelfPinned() const { return m_isShelfPinned; }
    bool isShelfClosing() const { return m_isShelfClosing; }
    bool isShelfVisible() const;
    const std::optional<QString>& feedback() const { return m_feedback; }
    // The message the tool finder shows now (a tool chosen in it that could not be opened); empty
    // when none shows.
    QString toolFinderNotice();
    bool hasDeferredFeedback() const { return m_deferredFeedback.has_value(); }
    bool ignoresTriggerUntilExit() const { return m_ignoreTriggerUntilExit; }
    bool requiresFreshHoverAfterSystemSurface() const { return m_requiresFreshHoverAfterSystemSurface; }
    bool systemSurfaceWasBlockingHover() const { return m_systemSurfaceWasBlockingHover; }
    bool hasRivozePress() const { return m_rivozePress.has_value(); }
    bool isHoverTimerRunning() const { return m_hoverTimer != 0; }
    // Hover is followed (by the tick, or by motion reports while idle).
    bool isWatchingHover() const { return m_hoverWatching; }
    // The hover tick's interval: 1/30 s; 0 while idle with motion reports (no tick runs).
    double hoverInterval() const { return m_hoverTimerInterval; }
    bool isWaitingForPointer() const;
    ShelfSessionAvailability availability() const { return m_availability; }
    ShelfHoverPlacement hoverPlacement() const { return m_hoverPlacement; }
    // Measuring hooks: a presentation of the hidden shelf begins; its panel painted for the first
    // time.
    std::function<void()> onShelfWillShow;
    std::function<void()> onShelfShown;
    // The opening motion of the shelf has come to rest.
    std::function<void()> onShelfSettled;
    // The pin was set or taken off.
    std::function<void(bool)> onShelfPinned;
    // Drag tracking changed its state ("watching <count>" once drags are seen, "tracking <count>",
    // "waiting <why>", "showing <count>", "ended").
    std::function<void(const QString&)> onDragTrace;

private:
    void runNextAfterShelfFrame();
    struct PressOpen {
        bool waitingForPointer = false;
        QPointF at;
    };
    struct RivozePress {
        QPointF point;
        std::optional<std::int64_t> foregroundPID;
        PressOpen openState;
    };
    struct PageRegion {
        QRectF frame;
        double expires = 0;
        // Where the pointer rested when the shelf changed size; cleared once it moves. A pointer
        // that has not moved keeps the shelf while it lies in the old frame.
        std::optional<QPointF> restingPointer;
    };
    // Seconds an old page region keeps the shelf after the shelf changed size.
    static constexpr double pageRegionHold = 0.45;
    // The defaults keys of the drop bay's switch and of the page the shelf showed last.
    static inline const QString enabledKey = QStringLiteral("notchBayEnabled");
    static inline const QString lastPageKey = QStringLiteral("lastNotchShelfPage");
    struct DeferredFeedback {
        QString message;
        std::optional<NotchShelfPage> page;
    };

    bool isShowingPage(NotchShelfPage page) const;
    bool gateOpen() const { return m_availability.isAvailable(); }
    double uptime() const;
    NotchShelfState currentState() const;
    NotchShelfViewInterface& shelfView();
    NotchShelfPanelRoot& shelfContainer();
    NotchPanel& shelfPanel();
    bool shelfPanelVisible() const;
    bool showsFeedbackLine() const;

    // Lifecycle and routing.
    void resetForEnvironmentChange(bool screenChanged);
    void updateHoverTimer();
    void evaluateHoverNow();
    ShelfHoverPlacement storedPlacement() const;
    bool hoverIsIdle() const;
    void updateKeyMonitoring();

    // System surfaces and layout.
    ShelfSystemSurface systemSurface(bool force, bool fast);
    QRectF shelfFrame(const NotchBayGeometry& geometry, NotchShelfPage page, bool showsFeedback) const;
    QRectF currentTargetFrame(const NotchBayGeometry& geometry) const;
    std::vector<QRectF> airDropPickerFrames() const;
    bool isBlockedBySystem(const NotchBayGeometry& geometry, std::optional<QRectF> frame,
                           std::optional<ShelfSystemSurface> surface, bool forceProbe);
    void holdBack(ShelfSystemSurface surface);
    void closeDeferringFeedback();
    void relayoutShelf(bool animated);
    void close(bool animated);
    void updateInputShape();

    // Hover and click.
    bool overShelf(QPointF m) const;
    bool interactionRegionContains(QPointF m) const;
    // The open popup the shelf opened (a picker's list, a menu): it counts as part of the shelf.
    QWidget* shelfPopup() const;
    void beginRivozePress(QPointF point, QPointF pointer);
    void cancelRivozePress();
    void prepareShelf();
    void runIdlePreparation();
    void endRivozePress(QPointF point);
    void rivozeClickFired(QPointF release, std::optional<std::int64_t> foregroundPID, PressOpen openState);
    void closeOnClickElsewhere(QPointF point);
    void setPinned(bool pinned);

    // Pages and feedback.
    void selectPage(NotchShelfPage page);
    void dismissShelf();
    void handleEscape();

    // Drop panel, inline details, focus (NotchBayControllerInline.cpp).
    NotchDragBoard& dragBoard();
    NotchFileDropPanel& dropPanel();
    bool dragBusy() const;
    bool dropPanelVisible() const;
    void applyDropTheme();
    NotchInlineDetailView& inlineView();
    NotchInlineStack& inlineStack();
    bool inlineShowsOrReturns() const;
    bool inlineReadingOrHeld() const;
    bool inlineKeepsWorkVisible() const;
    void dismissDetails(std::vector<NotchInlineDetail> details);
    bool canKeepInline(const std::optional<NotchBayGeometry>& newGeometry);
    bool relayoutInline(const NotchShelfState& state);
    QWidget* currentFocusedControl() override;
    bool ownsKeyFocusBesides(QWidget* window) const;
    struct NativeToolSession;
    // The app kept the keyboard through the native tool session: no other window of the app has
    // it now, and the user did not go to another application while the tool was up.
    bool toolSessionKeptKeyFocus(const NativeToolSession& session, QWidget* toolWindow) const;
    bool restoreSetAsideDetails(NativeToolSession& session);
    void dismissSetAsideDetails(NativeToolSession& session);
    ShelfToolSessionWorkspace::Application otherFrontmostApplication() const;
    void activateIfStillOwned(const ShelfToolSessionWorkspace::Application& application);
    void makeShelfPanelKey(bool orderFront);

    // NotchDragHost
    bool dragFeatureEnabled() override;
    bool dragGateOpen() override;
    bool dragToolSessionRunning() override;
    std::optional<NotchBayGeometry> dragGeometry() override;
    unsigned dragPressedButtons() override;
    QPointF dragPointerLocation() override;
    bool dragOptionKeyHeld() override;
    bool dragSystemSurfaceClear(bool force) override;
    bool dragTopInlineReading() override;
    bool dragShelfVisible() override;
    bool dragShelfPinned() override;
    void dragCloseShelfDeferringFeedback() override;
    void dragApplyDropTheme() override;
    std::vector<QRectF> dragOcclusionFrames() override;
    void dragPerformTargetHaptic() override;
    std::optional<QString> dragDropFiles(const QList<QUrl>& urls, QWidget* window) override;
    void dragStoreFiles(const QList<QUrl>& urls, std::function<void(const std::optional<QString>&)> done) override;
    void dragQueueFeedback(const QString& message, std::optional<NotchShelfPage> page) override;
    NotchScheduler& dragScheduler() override;
    void dragTrace(const QString& state) override;

    // NotchInlineHost
    bool inlineShelfVisible() override;
    bool inlineShelfClosing() override;
    bool inlineSessionAvailable() override;
    bool inlineToolSessionRunning() override;
    bool inlineDropPanelVisible() override;
    std::optional<NotchBayGeometry> inlineGeometry() override;
    double inlineBackingScale() override;
    bool reduceMotion() override;
    double mediaTime() override;
    NotchScheduler& inlineScheduler() override;
    bool inlineFrameBlocked(const QRectF& frame) override;
    ShelfSystemSurface forcedSystemSurface() override;
    void holdBackFor(ShelfSystemSurface surface) override;
    void closeDeferringFeedbackForInline() override;
    QRectF shelfViewFrame() override;
    QRectF currentPageShelfFrame() override;
    QRectF shelfPanelFrame() override;
    void setShelfPanelFrame(const QRectF& frame) override;
    void inlineMountStarted(const QRectF& startFrame) override;
    void noteOldPageRegion(const QRectF& frame) override;
    void clearOutsideSince() override;
    void setShelfViewHidden(bool hidden) override;
    void setShelfViewAccessibilityHidden(bool hidden) override;
    void setShelfInlineReturnOpacity(std::optional<double> opacity) override;
    void setActiveDetailSurface(QWidget* surface) override;
    void setAcceptsShelfClicks(bool accepts) override;
    void setShelfIgnoresMouseEvents(bool ignores) override;
    void clearShelfFirstResponder() override;
    void recalculateKeyViewLoop() override;
    void updateShelfViewForReturn() override;
    void relayoutShelfNow() override;
    void focusShelfDefaultControl() override;
    void announceShelfLayoutChanged() override;
    bool keyboardSession() override;
    void setKeyboardSession(bool on) override;
    void endKeyboardSessionAndResignKey() override;
    void beginKeyboardSessionForInline() override;
    void makeShelfKey(bool orderFront) override;
    bool shelfIsKeyWindow() override;
    bool ownsKeyFocus() override;
    void returnKeyboardToPreviousApplication() override;
    bool liesInShelfPanel(QWidget* control) override;
    void notifyShelfPresentedIfShowingContent() override;
    std::optional<QMarginsF> insetsForDetail(QWidget* view) override;
    bool isToolFinder(QWidget* view) override;
    void refreshRevealedDetail(QWidget* view) override;

    // NotchShelfDetailsHost
    NotchShelfState detailsState() override;
    void performShelfAction(const NotchShelfAction& action) override;
    void closeShelfIgnoringTrigger() override;
    void stepAsideForLauncher() override;
    bool shelfHiddenOrClosing() override;
    void openShelfForKeyboardWithoutPage() override;
    bool pushDetail(QWidget* view, const QString& title, const QString& symbol, QSizeF size,
                    const PresentOptions& options) override;
    void popDetail() override;
    QWidget* topDetailView() override;
    void resizeDetail(QWidget* view, QSizeF size) override;
    void shelfPresented() override;
    void showDeferredFeedback();
    // Shows the message in the tool finder when the finder is the top inline detail; false when
    // it is not.
    bool showInToolFinder(const QString& message);
    void feedbackHoldEnded();
    void cancelTask(NotchScheduler::Handle& handle);

    NotchBayCallbacks m_callbacks;
    std::shared_ptr<NotchPlatform> m_platform;
    NotchShelfViewFactory m_makeShelfView;

    bool m_awaitingKeyboardHaptic = false;
    bool m_started = false;
    ShelfSessionAvailability m_availability;
    std::optional<NotchBayGeometry> m_geometry;
    bool m_monitoring = false;
    NotchScheduler::Handle m_hoverTimer = 0;
    double m_hoverTimerInterval = 0;
    bool m_hoverWatching = false;
    bool m_pointerInTrigger = false;
    NotchScheduler::Handle m_shelfHoldTask = 0;
    NotchScheduler::Handle m_finderNoticeTask = 0;
    ShelfHoverPlacement m_hoverPlacement = ShelfHoverPlacement::notch;
    std::optional<double> m_hoverStarted;
    std::optional<double> m_outsideSince;
    std::optional<PageRegion> m_previousPageRegion;
    std::optional<QRectF> m_shelfPopupFrame; // the shelf's open popup, global points (y up)
    // Where the shelf's popup was, until the pointer leaves that place: a press there that reaches
    // us late (the popup already gone) picked from it.
    std::optional<QRectF> m_closedPopupFrame;
    std::optional<RivozePress> m_rivozePress;
    std::optional<PressOpen> m_pressOpen;
    NotchScheduler::Handle m_rivozeClickTask = 0;
    bool m_isShelfPinned = false;
    bool m_keyboardSession = false;
    bool m_ignoreTriggerUntilExit = false;
    bool m_requiresFreshHoverAfterSystemSurface = false;
    bool m_systemSurfaceWasBlockingHover = false;
    ShelfSystemPriority m_systemPriority;
    double m_transientIndicatorUntil = 0;
    bool m_audioObserving = false;
    NotchShelfPage m_shelfPage = NotchShelfPage::dashboard;
    bool m_isShelfClosing = false;
    std::optional<QString> m_feedback;
    std::optional<DeferredFeedback> m_deferredFeedback;
    // The control a tool session ended on, which keeps the keyboard when the app's activation
    // follows; cleared when the shelf closes or opens afresh for the keyboard.
    QPointer<QWidget> m_toolReturnControl;
    // That control was reached with the keyboard: its ring shows through the activation too.
    bool m_toolReturnRing = false;
    struct NativeToolSession {
        bool returnsToShelf = false;
        ShelfToolSessionWorkspace::Application previousApplication;
        bool restoresDashboardEditing = false;
        QPointer<QWidget> focusedControl;
        bool wasPinned = false;
        bool mayRestoreFocus = true;
        bool launcher = false; // begun for another program started by a shelf action
        bool keyboardFocusShown = false; // the shelf showed the keyboard's ring as the tool began
        std::unique_ptr<ToolSessionKeyboardWatch> keyboard;
        // The inline details the tool was started from (top first) and the shelf view's focus
        // under them: they come back with the shelf, else they are dismissed.
        std::vector<NotchInlineDetail> setAside;
        std::optional<NotchInlineReturn> setAsideReturn;
    };
    std::optional<NativeToolSession> m_nativeToolSession;
    // After a keyboard shelf was opened, or a tool session gave the keyboard back to it: how many
    // more times the shelf takes the keyboard back from a window that nobody chose (a window
    // manager's own may take the focus after the shelf did: once the tool's window went, or while
    // it settles a launch). Ends with the shelf, or with a press of the user's.
    int m_keyboardClaims = 0;
    ShelfToolSessionWorkspace::Application m_applicationBeforeKeyboardShelf;
    bool m_firstPaintPending = false;
    bool m_holdingForFrame = false;
    std::vector<std::function<void()>> m_afterFrame; // held, or waiting for their turn
    int m_idleStep = -1; // the next step of prepareWhileIdle; -1 while none is due

    std::unique_ptr<NotchShelfViewInterface> m_shelfView;
    NotchShelfPanelRoot* m_shelfContainer = nullptr;
    NotchPanel* m_shelfPanel = nullptr;
    std::unique_ptr<NotchDragBoard> m_fallbackBoard;
    std::unique_ptr<NotchFileDropPanel> m_dropPanel;
    std::unique_ptr<NotchDragTracker> m_dragTracker;
    NotchInlineDetailView* m_inlineView = nullptr; // a child of the shelf container
    std::unique_ptr<NotchInlineStack> m_inlineStack;
    NotchShelfDetails m_details{*this};
};

} // namespace brevold
