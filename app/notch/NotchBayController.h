#pragma once

#include "app/core/NotchShelfAction.h"
#include "app/core/NotchShelfState.h"
#include "app/core/ShelfAdvancedPreferences.h"
#include "app/core/ShelfVocabulary.h"
#include "app/notch/NotchBayGeometry.h"
#include "app/notch/NotchPanel.h"
#include "app/notch/NotchPlatform.h"
#include "app/notch/NotchShelfViewInterface.h"
#include "app/notch/ShelfSystemSurface.h"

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
    // Put dropped files into the tray; an error text or nothing.
    std::function<std::optional<QString>(const QList<QUrl>&)> onStore;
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
class NotchBayController : public QObject, private NotchPlatformSink {
    Q_OBJECT
public:
    NotchBayController(NotchBayCallbacks callbacks, std::shared_ptr<NotchPlatform> platform,
                       NotchShelfViewFactory makeShelfView, QObject* parent = nullptr);
    ~NotchBayController() override;

    void start();
    void refresh();

    bool isShelfOpen() const;
    bool isShowingDashboard() const { return isShowingPage(NotchShelfPage::dashboard); }
    bool isShowingUsagePage() const { return isShowingPage(NotchShelfPage::codex); }
    bool hasInlineDetail() const;
    void closeShelf();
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
    bool hasDeferredFeedback() const { return m_deferredFeedback.has_value(); }
    bool ignoresTriggerUntilExit() const { return m_ignoreTriggerUntilExit; }
    bool requiresFreshHoverAfterSystemSurface() const { return m_requiresFreshHoverAfterSystemSurface; }
    bool systemSurfaceWasBlockingHover() const { return m_systemSurfaceWasBlockingHover; }
    bool hasRivozePress() const { return m_rivozePress.has_value(); }
    bool isHoverTimerRunning() const { return m_hoverTimer != 0; }
    // The hover timer's interval: 1/30 s, or the idle rate while nothing can start without input.
    double hoverInterval() const { return m_hoverTimerInterval; }
    bool isWaitingForPointer() const;
    ShelfSessionAvailability availability() const { return m_availability; }
    ShelfHoverPlacement hoverPlacement() const { return m_hoverPlacement; }
    // Measuring hooks: a presentation of the hidden shelf begins; its panel painted for the first
    // time.
    std::function<void()> onShelfWillShow;
    std::function<void()> onShelfShown;

private:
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
    };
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
    void beginRivozePress(QPointF point, QPointF pointer);
    void cancelRivozePress();
    void prepareShelf();
    void endRivozePress(QPointF point);
    void rivozeClickFired(QPointF release, std::optional<std::int64_t> foregroundPID, PressOpen openState);
    void closeOnClickElsewhere(QPointF point);
    void setPinned(bool pinned);

    // Pages and feedback.
    void selectPage(NotchShelfPage page);
    void dismissShelf();
    void handleEscape();
    void showDeferredFeedback();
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
    int m_idleDragChangeCount = 0;
    std::optional<int> m_pressDragChangeCount; // drag tracking is not built yet: stays empty
    NotchScheduler::Handle m_hoverTimer = 0;
    double m_hoverTimerInterval = 0;
    bool m_pointerInTrigger = false;
    NotchScheduler::Handle m_dragHideTask = 0;
    NotchScheduler::Handle m_shelfHoldTask = 0;
    ShelfHoverPlacement m_hoverPlacement = ShelfHoverPlacement::notch;
    std::optional<double> m_hoverStarted;
    std::optional<double> m_outsideSince;
    std::optional<PageRegion> m_previousPageRegion;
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
    bool m_nativeToolSession = false; // tool sessions in their own window are not built yet
    bool m_firstPaintPending = false;

    std::unique_ptr<NotchShelfViewInterface> m_shelfView;
    NotchShelfPanelRoot* m_shelfContainer = nullptr;
    NotchPanel* m_shelfPanel = nullptr;
};

} // namespace brevold
