#include "app/notch/NotchBayController.h"

#include "app/core/MainThread.h"
#include "app/core/NotchShelfPreferences.h"
#include "app/shelf/ShelfCatalogView.h"
#include "app/shelf/ShelfDisplayOptionsNotice.h"
#include "app/shelf/ShelfSurface.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QBackingStore>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <utility>

namespace brevold {

namespace {
const QString kLastDetailKey = QStringLiteral("lastNotchShelfDetail");
constexpr double kHoverInterval = 1.0 / 30.0;
constexpr double kHoverTolerance = 0.008;
constexpr double kClickConfirm = 0.09;
constexpr double kClickSlop = 5;
constexpr double kIndicatorHold = 1.4;
constexpr double kFeedbackHold = 5;
// Tick times are sums of 1/30 s; without a little slack, rounding would cost a whole tick.
constexpr double kTimeSlack = 1e-6;

double distance(QPointF a, QPointF b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}
} // namespace

NotchBayController::NotchBayController(NotchBayCallbacks callbacks, std::shared_ptr<NotchPlatform> platform,
                                       NotchShelfViewFactory makeShelfView, QObject* parent)
    : QObject(parent), m_callbacks(std::move(callbacks)), m_platform(std::move(platform)),
      m_makeShelfView(std::move(makeShelfView)) {
    assertMainThread();
    if (!m_callbacks.shareInProgress)
        m_callbacks.shareInProgress = [] { return false; };
    if (!m_callbacks.performHaptic)
        m_callbacks.performHaptic = [](ShelfHapticFeedback feedback) { feedback.perform(); };
    if (!m_callbacks.shelfState)
        m_callbacks.shelfState = [] { return NotchShelfState(); };
    Defaults& defaults = Defaults::standard();
    m_hoverPlacement = storedPlacement();
    if (const auto saved = defaults.stringValue(lastPageKey))
        m_shelfPage = NotchShelfPage::fromRawValue(*saved).value_or(NotchShelfPage::dashboard);
    defaults.remove(kLastDetailKey);
    defaults.registerDefaults({{enabledKey, true}});
}

NotchBayController::~NotchBayController() {
    assertMainThread();
    if (m_monitoring)
        m_platform->stopMonitoring();
    auto& scheduler = m_platform->scheduler();
    scheduler.cancel(m_hoverTimer);
    scheduler.cancel(m_rivozeClickTask);
    scheduler.cancel(m_shelfHoldTask);
    scheduler.cancel(m_finderNoticeTask);
    if (m_audioObserving)
        m_platform->stopAudioObservation();
    m_platform->setKeyMonitoring(false);
    m_platform->setSettingsKeyTaken(false);
    m_dragTracker.reset();
    if (m_nativeToolSession) {
        dismissSetAsideDetails(*m_nativeToolSession);
        m_nativeToolSession.reset();
    }
    if (m_inlineStack) {
        std::vector<NotchInlineDetail> details = m_inlineStack->takeAllForClose();
        m_inlineStack.reset();
        dismissDetails(std::move(details));
    }
    m_dropPanel.reset();
    m_shelfView.reset();
    if (m_shelfPanel) {
        // The panel owns the container and the view; the controller may go away inside one of the
        // view's own callbacks, so the widgets are released once that call has returned. Their
        // callbacks hold the controller weakly and do nothing from here on.
        m_shelfPanel->hide();
        m_shelfPanel->deleteLater();
    }
}

// MARK: - Lazily created objects

ShelfHoverPlacement NotchBayController::storedPlacement() const {
    // Without a global pointer (Wayland) hover cannot be followed: the manual placement applies.
    if (!m_platform->hasGlobalPointer())
        return ShelfHoverPlacement::manual;
    return ShelfHoverPlacement::stored(Defaults::standard());
}

NotchShelfViewInterface& NotchBayController::shelfView() {
    if (!m_shelfView) {
        QPointer<NotchBayController> self(this);
        NotchShelfViewCallbacks callbacks;
        callbacks.onAction = [self](const NotchShelfAction& action) {
            if (self)
                self->routeShelfAction(action);
        };
        callbacks.onShowCatalog = [self](ShelfCatalogKind kind) {
            if (self)
                self->showCatalog(kind);
        };
        callbacks.onConfigureWorldClock = [self](const ShelfWorldClock& clock) {
            if (self)
                self->showWorldClockPicker(clock, false);
        };
        callbacks.onPage = [self](NotchShelfPage page) {
            if (self)
                self->selectPage(page);
        };
        callbacks.onDismiss = [self] {
            if (self)
                self->dismissShelf();
        };
        callbacks.onTogglePin = [self] {
            if (self)
                self->togglePin();
        };
        callbacks.onSurfaceChanged = [self] {
            if (self)
                self->updateInputShape();
        };
        m_shelfView = m_makeShelfView(std::move(callbacks));
        m_shelfView->setPinned(m_isShelfPinned);
        // The shelf a launch opens paints its surface first: its controls and pages are made
        // right after that frame, while the surface grows and before the content shows.
        if (m_holdingForFrame) {
            m_afterFrame.insert(m_afterFrame.begin(), [self] {
                if (self && self->m_shelfView)
                    self->m_shelfView->buildContent();
            });
        } else {
            m_shelfView->buildContent();
        }
    }
    return *m_shelfView;
}

NotchShelfPanelRoot& NotchBayController::shelfContainer() {
    if (!m_shelfContainer) {
        m_shelfContainer = new NotchShelfPanelRoot();
        m_shelfContainer->setObjectName(QStringLiteral("NotchShelfContent"));
        shelfView().widget()->setParent(m_shelfContainer);
    }
    return *m_shelfContainer;
}

NotchPanel& NotchBayController::shelfPanel() {
    if (!m_shelfPanel) {
        QPointer<NotchBayController> self(this);
        auto& container = shelfContainer();
        m_shelfPanel = new NotchPanel(
            &container, 3, true, [self] { return self && self->m_inlineView && self->m_inlineView->handleBacktab(); },
            [self] {
                if (!self || !self->isShelfVisible() || self->m_isShelfClosing)
                    return false;
                self->handleEscape();
                return true;
            });
        m_shelfPanel->setObjectName(QStringLiteral("NotchShelfPanel"));
        m_shelfPanel->setOnSettings([self] {
            if (!self || !self->isShelfVisible() || self->m_isShelfClosing)
                return false;
            self->routeShelfAction(NotchShelfAction::openSettings);
            return true;
        });
        // Where the window can be hidden by its shape, it stays mapped while the shelf is closed:
        // opening then waits for no answer of the X server.
        m_shelfPanel->setStaysMapped(m_platform->hidesWindowsByShape());
        m_shelfPanel->installEventFilter(this);
    }
    return *m_shelfPanel;
}

bool NotchBayController::shelfPanelVisible() const {
    return m_shelfPanel && m_shelfPanel->isShown();
}

bool NotchBayController::isShelfVisible() const {
    return shelfPanelVisible();
}

double NotchBayController::uptime() const {
    return m_platform->uptime().now();
}

NotchShelfState NotchBayController::currentState() const {
    return m_callbacks.shelfState();
}

bool NotchBayController::showsFeedbackLine() const {
    return m_feedback.has_value() && m_shelfPage != NotchShelfPage::tools;
}

// MARK: - Queries

bool NotchBayController::isShelfOpen() const {
    return shelfPanelVisible() && !m_isShelfClosing;
}

bool NotchBayController::isShowingPage(NotchShelfPage page) const {
    return shelfPanelVisible() && !m_isShelfClosing && !inlineShowsOrReturns() && m_shelfPage == page;
}

bool NotchBayController::isWaitingForPointer() const {
    return m_pressOpen && m_pressOpen->waitingForPointer;
}

void NotchBayController::closeShelf() {
    assertMainThread();
    m_ignoreTriggerUntilExit = true;
    close(false);
}

// MARK: - Start

void NotchBayController::start() {
    assertMainThread();
    if (m_started)
        return;
    m_started = true;
    m_geometry = NotchBayGeometry::measure(m_platform->screens());
    QPointer<NotchBayController> self(this);
    // The drag watch opens its own X connection and the drop panel: not before the launch's first
    // frame. A press that comes first makes the tracker, which then has its own starting point.
    afterShelfFrame([self] {
        if (self && !self->m_dragTracker)
            self->dragTracker().rememberIdleChangeCount();
    });
    // The watch loads the sound server's library on a worker: not before the launch's first frame.
    afterShelfFrame([self] {
        if (!self)
            return;
        self->m_platform->startAudioObservation([self] {
            if (self)
                self->noteSystemIndicator();
        });
        self->m_audioObserving = true;
    });
    m_platform->startMonitoring(this);
    m_monitoring = true;
    // Connecting to the buses waits for them: not before the launch's first frame.
    afterShelfFrame([self] {
        if (self && self->m_monitoring)
            self->m_platform->startBusMonitoring();
    });
    updateHoverTimer();
}

bool NotchBayController::hoverIsIdle() const {
    return !shelfPanelVisible() && !m_pointerInTrigger && !m_deferredFeedback && !m_hoverStarted &&
           !m_systemSurfaceWasBlockingHover && !m_requiresFreshHoverAfterSystemSurface && !dragBusy() && m_rivozeClickTask == 0 && m_platform->deliversPointerMotion();
}

void NotchBayController::updateHoverTimer() {
    auto& scheduler = m_platform->scheduler();
    m_hoverWatching = m_started && gateOpen() && m_geometry.has_value();
    // While the shelf is hidden and the pointer rests away from the notch, the monitors report
    // every device movement: nothing needs a tick until one arrives, so the app sleeps. A pointer
    // warped by another program (which moves no device) is seen at the next device movement.
    if (m_hoverWatching && !hoverIsIdle()) {
        if (m_hoverTimer != 0)
            return; // an existing timer is reused
        QPointer<NotchBayController> self(this);
        m_hoverTimerInterval = kHoverInterval;
        m_hoverTimer = scheduler.repeat(kHoverInterval, kHoverTolerance, [self] {
            if (self)
                self->evaluateHover();
        });
    } else if (m_hoverTimer != 0) {
        scheduler.cancel(m_hoverTimer);
        m_hoverTimer = 0;
        m_hoverTimerInterval = 0;
    }
}

void NotchBayController::updateKeyMonitoring() {
    // Keys are observed only while the shelf is on screen: that is the only time they matter.
    m_platform->setKeyMonitoring(m_started && shelfPanelVisible());
    // The settings' key is taken from other applications only while the shelf is open; it goes
    // back as soon as the shelf starts closing.
    m_platform->setSettingsKeyTaken(m_started && isShelfOpen());
}

void NotchBayController::cancelTask(NotchScheduler::Handle& handle) {
    if (handle != 0) {
        m_platform->scheduler().cancel(handle);
        handle = 0;
    }
}

// MARK: - Event routing

void NotchBayController::handle(const NotchEvent& event) {
    assertMainThread();
    if (!gateOpen() || !m_geometry)
        return;
    // An event may end the idle state (a press, a drag): the hover tick follows at once.
    struct Rearm {
        NotchBayController* controller;
        ~Rearm() {
            if (controller->m_hoverWatching)
                controller->updateHoverTimer();
        }
    } rearm{this};
    const QPointF point = event.location;
    switch (event.type) {
    case NotchEvent::Type::leftMouseDown: {
        // The user acts: wherever the keyboard goes from now, they chose it. A press on the shelf
        // itself (or its popup) chooses the shelf: a window nobody chose that takes the keyboard
        // right after is still no choice of theirs.
        if (!isShelfOpen() || !(overShelf(point) || shelfPopup()))
            m_keyboardClaims = 0;
        const bool noModifiers = (event.modifierFlags & NotchModifier::deviceIndependentMask) == 0;
        if (m_geometry->isInPhysicalRivoze(point) && noModifiers)
            beginRivozePress(point, m_platform->mouseLocation());
        else
            cancelRivozePress();
        if (!m_geometry)
            return;
        if (m_hoverPlacement == ShelfHoverPlacement::wideRivoze &&
            m_geometry->triggerContains(point, ShelfHoverPlacement::wideRivoze, false) &&
            !m_geometry->triggerContains(point, ShelfHoverPlacement::notch, false)) {
            m_ignoreTriggerUntilExit = true;
            m_hoverStarted.reset();
        }
        closeOnClickElsewhere(point);
        dragTracker().leftMouseDown(event.serverTime);
        break;
    }
    case NotchEvent::Type::leftMouseUp: {
        // Taken before the drag ends: a drop panel on screen or a new drag since the press.
        const std::optional<int> pressCount = m_dragTracker ? m_dragTracker->pressDragChangeCount() : std::nullopt;
        const bool dragSeen = dropPanelVisible() || (pressCount && *pressCount != dragBoard().changeCount());
        dragTracker().leftMouseUp(event.modifierFlags & NotchModifier::option);
        if (dragSeen)
            cancelRivozePress();
        else
            endRivozePress(point);
        break;
    }
    case NotchEvent::Type::mouseMoved:
        evaluateHover();
        break;
    case NotchEvent::Type::leftMouseDragged:
        cancelRivozePress();
        dragTracker().leftMouseDragged();
        break;
    case NotchEvent::Type::systemDefined:
        if (isSystemMediaKeyEvent(event) && gateOpen() && m_geometry) {
            m_transientIndicatorUntil = uptime() + kIndicatorHold;
            m_systemPriority = ShelfSystemPriority();
            holdBack(ShelfSystemSurface::indicator);
        }
        break;
    case NotchEvent::Type::keyDown:
        // Escape seen while another application is active.
        if (event.keyCode == 53 && (event.modifierFlags & NotchModifier::deviceIndependentMask) == 0 &&
            isShelfOpen() && (m_isShelfPinned || m_pressOpen) && !inlineReadingOrHeld())
            handleEscape();
        // Ctrl+, taken from another application while the open shelf does not have the keyboard:
        // the settings open as from the shelf's own keyboard.
        if (event.keyCode == 43 &&
            (event.modifierFlags & NotchModifier::deviceIndependentMask) == NotchModifier::control && isShelfOpen())
            routeShelfAction(NotchShelfAction::openSettings);
        break;
    }
}

bool NotchBayController::isSystemMediaKeyEvent(const NotchEvent& event) {
    if (event.type != NotchEvent::Type::systemDefined || event.subtype != 8)
        return false;
    if ((event.data1 & 0xFE00) != 0x0A00)
        return false;
    const std::int64_t pid = event.sourcePID.value_or(-1);
    if (pid != 0) {
        if (pid < 0 || pid > 0x7fffffff || !m_platform->isSystemProcess(pid))
            return false;
    }
    const std::int64_t code = event.data1 >> 16;
    return code < 8 && (code == 0 || code == 1 || code == 2 || code == 3 || code == 7);
}

void NotchBayController::environmentChanged(NotchEnvironmentChange change) {
    assertMainThread();
    switch (change) {
    case NotchEnvironmentChange::screenParameters:
    case NotchEnvironmentChange::activeSpace:
        resetForEnvironmentChange(true);
        break;
    case NotchEnvironmentChange::systemClock:
    case NotchEnvironmentChange::calendarDay:
    case NotchEnvironmentChange::systemTimeZone:
        if (isShowingDashboard()) {
            refresh();
            if (isShowingDashboard() && m_callbacks.onShelfPresented)
                m_callbacks.onShelfPresented();
        }
        break;
    case NotchEnvironmentChange::screensDidSleep:
    case NotchEnvironmentChange::screensDidWake:
        m_availability.screensAwake = change == NotchEnvironmentChange::screensDidWake;
        resetForEnvironmentChange(false);
        break;
    case NotchEnvironmentChange::systemWillSleep:
    case NotchEnvironmentChange::systemDidWake:
        m_availability.systemAwake = change == NotchEnvironmentChange::systemDidWake;
        resetForEnvironmentChange(false);
        break;
    case NotchEnvironmentChange::sessionDidResignActive:
    case NotchEnvironmentChange::sessionDidBecomeActive:
        m_availability.sessionActive = change == NotchEnvironmentChange::sessionDidBecomeActive;
        resetForEnvironmentChange(false);
        break;
    case NotchEnvironmentChange::accessibilityDisplayOptions:
        ShelfDisplayOptionsNotice::shared().announce();
        if (m_dropPanel)
            m_dropPanel->applyAppearance();
        if (m_shelfView)
            m_shelfView->applyAppearance();
        if (m_inlineView && inlineShowsOrReturns()) {
            m_inlineView->applyStateTheme();
            if (m_platform->displayOptions().reduceMotion && m_inlineStack->hasMotion())
                m_inlineStack->finishInlineMotion();
        }
        break;
    case NotchEnvironmentChange::applicationDidBecomeActive:
        applicationBecameActive();
        break;
    case NotchEnvironmentChange::applicationDidResignActive:
        applicationResignedActive();
        break;
    }
}

void NotchBayController::resetForEnvironmentChange(bool screenChanged) {
    const auto newGeometry = NotchBayGeometry::measure(m_platform->screens());
    m_systemPriority = ShelfSystemPriority();
    m_transientIndicatorUntil = 0;
    m_ignoreTriggerUntilExit = false;
    m_requiresFreshHoverAfterSystemSurface = false;
    m_systemSurfaceWasBlockingHover = false;
    cancelRivozePress();
    if (m_nativeToolSession)
        m_nativeToolSession->mayRestoreFocus = false;
    // Only a reading inline detail whose place did not change survives a screen or space change.
    if (screenChanged && canKeepInline(newGeometry)) {
        dragTracker().endDragTracking(false);
    } else {
        m_deferredFeedback.reset();
        dragTracker().endDragTracking(false);
        close(false);
    }
    m_geometry = newGeometry;
    updateHoverTimer();
}

// MARK: - System surfaces

ShelfSystemSurface NotchBayController::systemSurface(bool force, bool fast) {
    if (!m_geometry)
        return ShelfSystemSurface::clear;
    const NotchBayGeometry& geometry = *m_geometry;
    const double now = uptime();
    ShelfSystemSurface surface = m_systemPriority.resolve(force, fast, now, [&] {
        return classifySystemSurface(geometry, collectSystemWindows(geometry, *m_platform));
    });
    if (surface == ShelfSystemSurface::clear && now < m_transientIndicatorUntil)
        surface = ShelfSystemSurface::indicator;
    return surface;
}

QRectF NotchBayController::shelfFrame(const NotchBayGeometry& geometry, NotchShelfPage page, bool showsFeedback) const {
    const NotchShelfState state = currentState();
    auto* self = const_cast<NotchBayController*>(this);
    const bool line = showsFeedback && page != NotchShelfPage::tools;
    return geometry.shelfFrame(geometry.cappedShelfSize(self->shelfView().size(state, page), line), line);
}

QRectF NotchBayController::currentTargetFrame(const NotchBayGeometry& geometry) const {
    if (m_inlineStack && m_inlineStack->top())
        return geometry.shelfFrame(m_inlineStack->top()->size, false);
    return shelfFrame(geometry, m_shelfPage, m_feedback.has_value());
}

std::vector<QRectF> NotchBayController::airDropPickerFrames() const {
    std::vector<QRectF> frames;
    if (!m_callbacks.shareInProgress())
        return frames;
    const double H = m_platform->primaryScreenHeight();
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->title() == QLatin1String("KDE Connect")) {
            const QRect g = window->frameGeometry();
            frames.emplace_back(g.x(), H - (g.y() + g.height()), g.width(), g.height());
        }
    }
    return frames;
}

bool NotchBayController::isBlockedBySystem(const NotchBayGeometry& geometry, std::optional<QRectF> frame,
                                           std::optional<ShelfSystemSurface> surface, bool forceProbe) {
    const ShelfSystemSurface found = surface ? *surface : systemSurface(forceProbe, false);
    if (found != ShelfSystemSurface::clear)
        return true;
    std::optional<QRectF> current;
    if (!shelfPanelVisible() || m_isShelfClosing) {
        if (frame && !geometry.fitsVisibleFrame(*frame))
            return true;
    } else {
        current = m_inlineView && !m_inlineView->isHidden()
                      ? m_shelfPanel->frame()
                      : geometry.shelfFrame(geometry.cappedShelfSize(shelfView().preferredSize(), showsFeedbackLine()),
                                            showsFeedbackLine());
        if (!frame)
            frame = current;
        if (!geometry.fitsVisibleFrame(*frame))
            return true;
    }
    if (m_callbacks.shareInProgress()) {
        for (const QRectF& picker : airDropPickerFrames()) {
            if ((current && rectsIntersect(picker, *current)) || (frame && rectsIntersect(picker, *frame)))
                return true;
        }
    }
    return false;
}

void NotchBayController::holdBack(ShelfSystemSurface surface) {
    if (!m_systemSurfaceWasBlockingHover && m_geometry) {
        const QPointF m = m_platform->mouseLocation();
        m_requiresFreshHoverAfterSystemSurface =
            m_geometry->triggerContains(m, m_hoverPlacement, false) || m_geometry->isInPhysicalRivoze(m);
    }
    m_systemSurfaceWasBlockingHover = true;
    m_hoverStarted.reset();
    cancelRivozePress();
    if (m_nativeToolSession)
        m_nativeToolSession->wasPinned = false;
    if (dropPanelVisible())
        dragTracker().hideDropPanel();
    if (surface == ShelfSystemSurface::indicator) {
        m_deferredFeedback.reset();
        if (shelfPanelVisible()) {
            const ShelfToolSessionWorkspace::Application previous = m_applicationBeforeKeyboardShelf;
            close(false);
            activateIfStillOwned(previous);
        }
    } else if (surface == ShelfSystemSurface::priority) {
        if (shelfPanelVisible())
            closeDeferringFeedback();
    }
}

void NotchBayController::closeDeferringFeedback() {
    if (m_feedback && !m_deferredFeedback)
        m_deferredFeedback = DeferredFeedback{*m_feedback, m_shelfPage};
    close(false);
}

// MARK: - Refresh, layout, close

void NotchBayController::refresh() {
    assertMainThread();
    const auto newGeometry = NotchBayGeometry::measure(m_platform->screens());
    if (m_inlineStack && m_inlineStack->topReading() && !canKeepInline(newGeometry))
        close(false);
    m_geometry = newGeometry;
    m_hoverPlacement = storedPlacement();
    applyDropTheme();
    updateHoverTimer();
    if (gateOpen() && m_geometry) {
        if (shelfPanelVisible()) {
            const bool wasDashboard = isShowingDashboard();
            const ShelfSystemSurface surface = systemSurface(true, false);
            if (surface == ShelfSystemSurface::clear) {
                if (isBlockedBySystem(*m_geometry, currentTargetFrame(*m_geometry), surface, false)) {
                    closeDeferringFeedback();
                } else {
                    relayoutShelf(true);
                    if (!wasDashboard && isShowingDashboard() && m_callbacks.onShelfPresented)
                        m_callbacks.onShelfPresented();
                }
            } else {
                holdBack(surface);
            }
        }
        if (Defaults::standard().boolean(enabledKey)) {
            if (m_dragTracker && m_dragTracker->isTracking())
                m_dragTracker->trackDrag();
        } else {
            dragTracker().endDragTracking(false);
        }
    } else {
        m_deferredFeedback.reset();
        dragTracker().endDragTracking(false);
        close(false);
    }
}

void NotchBayController::relayoutShelf(bool animated) {
    if (!m_geometry)
        return;
    const NotchShelfState state = currentState();
    auto& view = shelfView();
    auto& panel = shelfPanel();
    if (relayoutInline(state))
        return;
    panel.setFrame(m_geometry->shelfFrame(m_geometry->cappedShelfSize(view.maximumSize(), false), false),
                   m_platform->primaryScreenHeight());
    view.setHeightLimit(m_geometry->shelfHeightLimit());
    m_shelfPage = state.effectivePage(m_shelfPage);
    view.update(state, m_shelfPage, m_feedback, animated);
    updateInputShape();
}

void NotchBayController::updateInputShape() {
    if (!m_shelfPanel || !m_shelfView)
        return;
    // The panel is cut to the surface as drawn, frame by frame while it opens, closes or changes
    // size: clicks beside it fall through to the windows below, and without a compositor nothing
    // beside it shows.
    QPainterPath body;
    if (std::optional<QPainterPath> drawn = m_shelfView->drawnSurface()) {
        QWidget* view = m_shelfView->widget();
        body = view ? drawn->translated(QPointF(view->mapTo(m_shelfPanel, QPoint(0, 0)))) : *drawn;
    } else {
        QSizeF size = m_shelfView->preferredSize();
        if (showsFeedbackLine())
            size.setHeight(size.height() + kShelfFeedbackHeight);
        const double panelWidth = m_shelfPanel->width();
        body = shelfSurfacePath(QRectF((panelWidth - size.width()) / 2, 0, size.width(), size.height()));
    }
    if (m_inlineView && !m_inlineView->isHidden()) {
        // An inline detail fills the panel: its rounded surface takes the clicks.
        const QPainterPath detail = shelfSurfacePath(QRectF(m_shelfPanel->rect()));
        body = m_shelfView->drawnSurface() ? detail.united(body) : detail;
    }
    m_platform->setWindowShape(m_shelfPanel, body);
}

void NotchBayController::close(bool animated) {
    m_keyboardClaims = 0;
    m_toolReturnControl = nullptr;
    m_toolReturnRing = false;
    if (m_isShelfPinned)
        setPinned(false);
    cancelRivozePress();
    m_pressOpen.reset();
    m_previousPageRegion.reset();
    m_closedPopupFrame.reset();
    if (animated && m_isShelfClosing)
        return;
    const bool wasVisible = shelfPanelVisible();
    m_isShelfClosing = wasVisible;
    updateKeyMonitoring();
    bool inlineWasShowing = false;
    std::vector<NotchInlineDetail> takenAside;
    if (m_inlineStack)
        takenAside = m_inlineStack->takeAllForClose(&inlineWasShowing);
    m_keyboardSession = false;
    m_applicationBeforeKeyboardShelf = nullptr;
    if (m_shelfPanel)
        m_shelfPanel->setKeyboardFocusVisible(false);
    m_awaitingKeyboardHaptic = false;
    m_hoverStarted.reset();
    m_outsideSince.reset();
    cancelTask(m_shelfHoldTask);
    m_feedback.reset();
    if (wasVisible) {
        QPointer<NotchBayController> self(this);
        m_shelfView->setExpanded(false, animated && !inlineWasShowing, [self] {
            if (!self)
                return;
            if (self->m_shelfPanel) {
                if (self->m_shelfPanel->staysMapped())
                    self->m_platform->setWindowHidden(self->m_shelfPanel, true);
                self->m_shelfPanel->orderOut();
            }
            // Hidden before it painted: nothing waits for that frame any more.
            self->releaseAfterShelfFrame();
            self->m_isShelfClosing = false;
            self->updateKeyMonitoring();
            if (self->m_hoverWatching)
                self->updateHoverTimer();
        });
    }
    dismissDetails(std::move(takenAside));
}

// MARK: - Present

bool NotchBayController::present(std::optional<NotchShelfPage> page, std::optional<QString> message, bool forceProbe,
                                 bool playsHaptic, bool usesOpeningScreen) {
    assertMainThread();
    if (m_nativeToolSession || !gateOpen() || !m_geometry || dropPanelVisible())
        return false;
    if (inlineShowsOrReturns()) {
        if (isBlockedBySystem(*m_geometry, currentTargetFrame(*m_geometry), std::nullopt, forceProbe))
            return false;
        m_outsideSince.reset();
        return true;
    }
    if (!shelfPanelVisible() && onShelfWillShow)
        onShelfWillShow();
    const bool hidden = !shelfPanelVisible() || m_isShelfClosing;
    NotchShelfPage chosen = m_shelfPage;
    bool byOpeningScreen = false;
    if (page) {
        chosen = *page;
    } else if (!usesOpeningScreen || !hidden) {
        chosen = m_shelfPage;
    } else {
        byOpeningScreen = true;
        if (NotchShelfPreferences::openingScreen() == ShelfOpeningScreen::home) {
            chosen = NotchShelfPage::dashboard;
        } else {
            const auto saved = Defaults::standard().stringValue(lastPageKey);
            chosen = saved ? NotchShelfPage::fromRawValue(*saved).value_or(m_shelfPage) : m_shelfPage;
        }
    }
    const NotchBayGeometry geometry = *m_geometry;
    const ShelfSystemSurface surface = systemSurface(forceProbe, false);
    const QRectF frame = shelfFrame(geometry, chosen, message.has_value() || m_feedback.has_value());
    if (isBlockedBySystem(geometry, frame, surface, forceProbe))
        return false;

    const NotchShelfPage previous = m_shelfPage;
    m_shelfPage = chosen;
    if (message)
        m_feedback = message;
    m_outsideSince.reset();

    const bool wasVisible = shelfPanelVisible();
    const bool wasClosing = m_isShelfClosing;
    m_isShelfClosing = false;
    relayoutShelf(wasVisible);
    auto& view = shelfView();
    auto& panel = shelfPanel();
    if (!wasVisible) {
        view.setExpanded(false, false, nullptr);
        m_firstPaintPending = true;
        panel.orderFront();
        if (panel.staysMapped())
            m_platform->setWindowHidden(&panel, false); // shows with the frame painted next
        updateInputShape(); // the native window exists from here on
        updateKeyMonitoring();
        if (m_hoverWatching)
            updateHoverTimer();
    } else if (wasClosing) {
        updateKeyMonitoring(); // open again: the settings' key is taken again
    }
    if (!wasVisible || wasClosing) {
        QPointer<NotchBayController> self(this);
        view.setExpanded(true, true, [self] {
            if (self && self->onShelfSettled)
                self->onShelfSettled();
        });
        if (!wasVisible && playsHaptic && panel.isShown())
            ShelfHapticFeedback(ShelfHapticFeedback::opening).performIfEnabled(m_callbacks.performHaptic);
    }
    if (byOpeningScreen)
        Defaults::standard().setValue(lastPageKey, m_shelfPage.rawValue());
    const bool contentPage = m_shelfPage == NotchShelfPage::dashboard || m_shelfPage == NotchShelfPage::codex;
    if (wasVisible && !wasClosing && (previous == m_shelfPage || !contentPage))
        return true;
    if (m_callbacks.onShelfPresented)
        m_callbacks.onShelfPresented();
    return true;
}

bool NotchBayController::eventFilter(QObject* watched, QEvent* event) {
    // A top-level window takes its new size when the X server confirms it, after the shape was
    // set for it: cut it again at that size, or a smaller panel keeps the larger outline and shows
    // black corners without a compositor.
    if (watched == m_shelfPanel && event->type() == QEvent::Resize)
        updateInputShape();
    if (watched == m_shelfPanel && event->type() == QEvent::Paint && m_firstPaintPending) {
        m_firstPaintPending = false;
        m_idleStep = -1; // on screen: nothing is left to prepare
        if (onShelfShown)
            onShelfShown();
        // The frame is painted and flushed once this event has been handled.
        if (m_holdingForFrame)
            releaseAfterShelfFrame();
    }
    return QObject::eventFilter(watched, event);
}

void NotchBayController::holdUntilShelfFrame() {
    m_holdingForFrame = true;
}

void NotchBayController::afterShelfFrame(std::function<void()> work) {
    // While held work still runs, new work waits its turn behind it.
    if (m_holdingForFrame || !m_afterFrame.empty())
        m_afterFrame.push_back(std::move(work));
    else
        work();
}

void NotchBayController::releaseAfterShelfFrame() {
    if (!m_holdingForFrame)
        return;
    m_holdingForFrame = false;
    runNextAfterShelfFrame();
}

void NotchBayController::runNextAfterShelfFrame() {
    if (m_afterFrame.empty())
        return;
    // One piece per turn of the event loop: the frames of the shelf's opening motion come in
    // between, rather than after all of it.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<NotchBayController>(this)] {
            if (!self || self->m_afterFrame.empty())
                return;
            const std::function<void()> work = std::move(self->m_afterFrame.front());
            self->m_afterFrame.erase(self->m_afterFrame.begin());
            work();
            if (self)
                self->runNextAfterShelfFrame();
        },
        Qt::QueuedConnection);
}

// MARK: - Hover

bool NotchBayController::overShelf(QPointF m) const {
    if (!shelfPanelVisible() || !m_shelfView)
        return false;
    const QRectF frame = m_shelfPanel->frame();
    const QPointF local(m.x() - frame.x(), maxY(frame) - m.y());
    if (m_inlineView && !m_inlineView->isHidden())
        return m_inlineView->surfaceContains(local - QPointF(m_inlineView->pos()));
    return m_shelfView->shapeContains(local);
}

bool NotchBayController::interactionRegionContains(QPointF m) const {
    if (!m_geometry || !m_shelfView)
        return false;
    const QSizeF size = m_inlineStack && m_inlineStack->top() ? m_inlineStack->top()->size : m_shelfView->preferredSize();
    return m_geometry->interactionRegionContains(m, size, showsFeedbackLine());
}

QWidget* NotchBayController::shelfPopup() const {
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup || !m_shelfPanel)
        return nullptr;
    // A popup belongs to the widget that opened it, or at least names its window as parent.
    for (QWidget* w = popup->parentWidget(); w; w = w->parentWidget())
        if (w == m_shelfPanel)
            return popup;
    const QWindow* shelfWindow = m_shelfPanel->windowHandle();
    for (const QWindow* w = popup->windowHandle(); w && shelfWindow; w = w->transientParent())
        if (w == shelfWindow)
            return popup;
    return nullptr;
}

void NotchBayController::evaluateHover() {
    assertMainThread();
    evaluateHoverNow();
    if (m_hoverWatching)
        updateHoverTimer();
}

void NotchBayController::evaluateHoverNow() {
    if (!gateOpen() || !m_geometry)
        return;
    const QPointF m = m_platform->mouseLocation();
    const bool inTrigger = m_geometry->triggerContains(m, m_hoverPlacement, false);
    const bool onRivoze = m_geometry->isInPhysicalRivoze(m);
    m_pointerInTrigger = inTrigger || onRivoze;
    const bool visible = shelfPanelVisible();
    if (!inTrigger && !onRivoze) {
        if (!(m_isShelfClosing && visible && interactionRegionContains(m)))
            m_ignoreTriggerUntilExit = false;
        m_requiresFreshHoverAfterSystemSurface = false;
    }
    if (m_nativeToolSession)
        return;

    bool hot = false;
    ShelfSystemSurface surface = ShelfSystemSurface::clear;
    if (visible) {
        hot = m_geometry->triggerContains(m, m_hoverPlacement, true);
        surface = systemSurface(false, true);
    } else if (m_systemSurfaceWasBlockingHover) {
        hot = inTrigger;
        surface = systemSurface(false, false);
    } else if (!inTrigger) {
        hot = false;
    } else if (m_requiresFreshHoverAfterSystemSurface) {
        hot = true;
    } else {
        hot = true;
        surface = systemSurface(false, false);
    }
    if (surface != ShelfSystemSurface::clear) {
        holdBack(surface);
        return;
    }
    m_systemSurfaceWasBlockingHover = false;

    if (visible) {
        m_requiresFreshHoverAfterSystemSurface = false;
        if (isBlockedBySystem(*m_geometry, currentTargetFrame(*m_geometry), ShelfSystemSurface::clear, false)) {
            closeDeferringFeedback();
            return;
        }
    } else if (m_requiresFreshHoverAfterSystemSurface) {
        return;
    }

    const bool leftDown = (m_platform->pressedMouseButtons() & 1u) != 0;
    if (leftDown || dragBusy()) {
        m_hoverStarted.reset();
        m_outsideSince.reset();
        return;
    }

    showDeferredFeedback();

    const bool shown = shelfPanelVisible();
    if (hot) {
        if (!shown && m_ignoreTriggerUntilExit)
            return;
    } else {
        m_hoverStarted.reset();
        if (!shown)
            return;
    }

    if (!inlineShowsOrReturns() && m_shelfView && m_shelfView->isTrackingInteraction()) {
        m_outsideSince.reset();
        return;
    }
    if (QWidget* popup = shown ? shelfPopup() : nullptr) {
        const QRect g = popup->frameGeometry();
        m_shelfPopupFrame = QRectF(g.x(), m_platform->primaryScreenHeight() - g.y() - g.height(), g.width(), g.height());
        m_outsideSince.reset();
        return;
    }
    if (m_shelfPopupFrame) {
        // The pointer rests where the list was (a unit just chosen): it has to move away first.
        noteOldPageRegion(*m_shelfPopupFrame);
        m_closedPopupFrame = m_shelfPopupFrame;
        m_shelfPopupFrame.reset();
    } else if (m_closedPopupFrame && !rectContains(*m_closedPopupFrame, m)) {
        m_closedPopupFrame.reset();
    }

    const double now = uptime();
    const bool over = overShelf(m);

    if (m_pressOpen && m_pressOpen->waitingForPointer && m != m_pressOpen->at && (inTrigger || onRivoze || over))
        m_pressOpen = PressOpen{false, {}};

    if (!shown) {
        if (!m_hoverStarted) {
            m_hoverStarted = now;
            prepareShelf(); // the dwell leaves time to build what the first opening needs
        }
        const double delay = ShelfAdvancedPreferences::hoverSensitivity(Defaults::standard()).openDelay();
        if (now - *m_hoverStarted >= delay - kTimeSlack)
            present(std::nullopt, std::nullopt, true, true, true);
        return;
    }

    const bool inside = over || hot;
    if (m_isShelfClosing) {
        if (!m_ignoreTriggerUntilExit && inside)
            present(std::nullopt, std::nullopt, true, false, false);
        return;
    }

    if (m_keyboardSession || m_isShelfPinned || inlineReadingOrHeld() || inlineKeepsWorkVisible() ||
        (m_inlineStack && m_inlineStack->isReturning()) || isWaitingForPointer()) {
        m_outsideSince.reset();
        return;
    }
    if (m_shelfHoldTask != 0)
        return;
    if (m_previousPageRegion && m_previousPageRegion->restingPointer) {
        // A detail or page that shrank away from under a pointer at rest does not close the shelf
        // by itself: the pointer has to move first.
        if (*m_previousPageRegion->restingPointer == m && rectContains(m_previousPageRegion->frame, m)) {
            m_outsideSince.reset();
            return;
        }
        m_previousPageRegion->restingPointer.reset();
    }
    if (m_previousPageRegion && now < m_previousPageRegion->expires) {
        if (inside || rectContains(m_previousPageRegion->frame, m)) {
            m_outsideSince.reset();
            return;
        }
    } else if (inside) {
        m_outsideSince.reset();
        return;
    }
    if (interactionRegionContains(m)) {
        m_outsideSince.reset();
        return;
    }
    if (!m_outsideSince)
        m_outsideSince = now;
    const bool near = rectContains(insetRect(currentTargetFrame(*m_geometry), 54, 48), m);
    const double delay = ShelfAdvancedPreferences::closeDelay(Defaults::standard()).duration(near);
    if (now - *m_outsideSince >= delay - kTimeSlack)
        close(true);
}

// MARK: - Rivoze press and click

void NotchBayController::beginRivozePress(QPointF point, QPointF pointer) {
    m_rivozePress.reset();
    if (!m_nativeToolSession && m_geometry && systemSurface(true, false) == ShelfSystemSurface::clear &&
        !systemWindowContains(*m_geometry, collectSystemWindows(*m_geometry, *m_platform), point)) {
        PressOpen openState;
        if (distance(pointer, point) > kClickSlop)
            openState = PressOpen{true, pointer};
        m_rivozePress = RivozePress{point, m_platform->frontmostProcessID(), openState};
        prepareShelf();
        return;
    }
    cancelRivozePress();
}

void NotchBayController::prepareShelf() {
    if (m_shelfPanel)
        return;
    shelfPanel().winId(); // builds the view, the panel and its native window, still hidden
}

void NotchBayController::prepareWhileIdle() {
    if (m_idleStep >= 0 || m_shelfPanel)
        return;
    m_idleStep = 0;
    // The font database is read on a worker: it takes the longest, and the shelf's text needs it.
    QPointer<NotchBayController> self(this);
    QThreadPool::globalInstance()->start([self] {
        QFontDatabase::families();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    self->runIdlePreparation();
            },
            Qt::QueuedConnection);
    });
}

void NotchBayController::runIdlePreparation() {
    if (m_idleStep < 0)
        return;
    const auto next = [this](int delayMs) {
        QPointer<NotchBayController> self(this);
        QTimer::singleShot(delayMs, this, [self] {
            if (self)
                self->runIdlePreparation();
        });
    };
    // The pointer dwelling at the notch prepares the shelf itself; the steps wait until it leaves.
    if (m_hoverStarted || m_pointerInTrigger || m_rivozePress || m_isShelfClosing) {
        next(200);
        return;
    }
    if (shelfPanelVisible()) {
        m_idleStep = -1; // opened meanwhile: everything is built
        return;
    }
    switch (m_idleStep++) {
    case 0:
        shelfView(); // the shelf's widgets (step 2 builds the page a hover opens, if not built yet)
        break;
    case 1:
        shelfPanel().winId(); // the panel and its native window, still hidden
        break;
    case 2: {
        // The page the next hover opens, laid out at its size; the window cut to it.
        std::optional<NotchShelfPage> page;
        if (NotchShelfPreferences::openingScreen() == ShelfOpeningScreen::home) {
            page = NotchShelfPage::dashboard;
        } else if (const auto saved = Defaults::standard().stringValue(lastPageKey)) {
            page = NotchShelfPage::fromRawValue(*saved);
        }
        const NotchShelfState state = currentState();
        if (m_geometry) {
            shelfPanel().setFrame(m_geometry->shelfFrame(m_geometry->cappedShelfSize(shelfView().maximumSize(), false), false),
                                  m_platform->primaryScreenHeight());
            shelfView().setHeightLimit(m_geometry->shelfHeightLimit());
        }
        shelfView().update(state, state.effectivePage(page.value_or(m_shelfPage)), std::nullopt, false);
        updateInputShape();
        break;
    }
    case 3:
        // The cursor theme is read from disk the first time a window shows the arrow.
        if (QWindow* window = shelfPanel().windowHandle())
            window->setCursor(shelfPanel().cursor());
        break;
    case 4:
        // The native window placed and raised while still hidden (a hidden widget keeps its frame
        // to itself until it shows): the server reports the change now, and Qt asks where the
        // window is and how wide its frame is (four round trips) now rather than at the first
        // showing, which then finds the window where it goes and on top already.
        if (QWindow* window = shelfPanel().windowHandle()) {
            window->setGeometry(shelfPanel().geometry());
            window->raise();
        }
        if (shelfPanel().staysMapped()) {
            // Mapped from now on, hidden by its shape: the first opening only shows the content.
            m_platform->setWindowHidden(&shelfPanel(), true);
            shelfPanel().prepareMapped();
        }
        break;
    case 5:
    case 6:
    case 7:
    case 8: {
        // The first paint otherwise clears a fresh backing store page by page: a quarter a turn.
        const int quarter = m_idleStep - 6;
        QBackingStore* store = shelfPanel().backingStore();
        const QRect rect = shelfPanel().rect();
        if (store && !rect.isEmpty()) {
            if (store->size() != rect.size())
                store->resize(rect.size());
            const int band = (rect.height() + 3) / 4;
            store->beginPaint(QRegion(QRect(rect.x(), rect.y() + quarter * band, rect.width(), band) & rect));
            store->endPaint();
        }
        break;
    }
    case 9:
        // The keyboard mapping the open shelf's key monitor needs.
        m_platform->prepareKeyMonitoring();
        break;
    default:
        m_idleStep = -1;
        return;
    }
    next(0);
}

void NotchBayController::cancelRivozePress() {
    m_rivozePress.reset();
    cancelTask(m_rivozeClickTask);
}

void NotchBayController::endRivozePress(QPointF point) {
    if (!m_rivozePress)
        return;
    const RivozePress press = *m_rivozePress;
    m_rivozePress.reset();
    if (!m_geometry || !m_geometry->isInPhysicalRivoze(point) || distance(point, press.point) > kClickSlop ||
        m_rivozeClickTask != 0)
        return;
    QPointer<NotchBayController> self(this);
    m_rivozeClickTask = m_platform->scheduler().schedule(kClickConfirm, [self, point, press] {
        if (self)
            self->rivozeClickFired(point, press.foregroundPID, press.openState);
    });
}

void NotchBayController::rivozeClickFired(QPointF release, std::optional<std::int64_t> foregroundPID,
                                          PressOpen openState) {
    m_rivozeClickTask = 0;
    if (!gateOpen() || m_nativeToolSession || m_platform->frontmostProcessID() != foregroundPID || !m_geometry ||
        !m_geometry->isInPhysicalRivoze(release))
        return;
    if (systemSurface(true, false) != ShelfSystemSurface::clear ||
        systemWindowContains(*m_geometry, collectSystemWindows(*m_geometry, *m_platform), release))
        return;
    const bool wasHiddenOrClosing = !shelfPanelVisible() || m_isShelfClosing;
    if (present(std::nullopt, std::nullopt, true, true, true)) {
        if (wasHiddenOrClosing)
            m_pressOpen = openState;
        m_systemSurfaceWasBlockingHover = false;
        m_ignoreTriggerUntilExit = false;
        m_requiresFreshHoverAfterSystemSurface = false;
    }
}

void NotchBayController::closeOnClickElsewhere(QPointF point) {
    if (!isShelfOpen() || m_isShelfPinned || inlineReadingOrHeld() || inlineKeepsWorkVisible() || !m_geometry ||
        m_geometry->isInPhysicalRivoze(point))
        return;
    if (rectContains(m_shelfPanel->frame(), point))
        return;
    // A click while the shelf's popup is open picks from it or only closes it (the popup may
    // already be gone when the press reaches us, and a hover step may have seen it go).
    if (shelfPopup() || (m_shelfPopupFrame && rectContains(*m_shelfPopupFrame, point)) ||
        (m_closedPopupFrame && rectContains(*m_closedPopupFrame, point)))
        return;
    // The monitor sees presses on this application's own windows too (its tray icon and the menu
    // that opens there, its settings): only a press in another application is one elsewhere.
    if (m_platform->ownWindowAt(point))
        return;
    m_ignoreTriggerUntilExit = true;
    close(true);
}

void NotchBayController::setPinned(bool pinned) {
    const bool changed = m_isShelfPinned != pinned;
    m_isShelfPinned = pinned;
    if (m_shelfView)
        m_shelfView->setPinned(pinned);
    if (changed && onShelfPinned)
        onShelfPinned(pinned);
}

void NotchBayController::togglePin() {
    assertMainThread();
    if (m_isShelfPinned) {
        setPinned(false);
        m_outsideSince.reset();
        return;
    }
    if (present(std::nullopt, std::nullopt, true, true, false)) {
        m_systemSurfaceWasBlockingHover = false;
        m_ignoreTriggerUntilExit = false;
        m_requiresFreshHoverAfterSystemSurface = false;
        setPinned(true);
    }
}

void NotchBayController::noteSystemIndicator() {
    assertMainThread();
    if (!gateOpen() || !m_geometry)
        return;
    m_transientIndicatorUntil = uptime() + kIndicatorHold;
    m_systemPriority = ShelfSystemPriority();
    holdBack(ShelfSystemSurface::indicator);
}

// MARK: - Pages, dismissal and feedback

void NotchBayController::selectPage(NotchShelfPage page) {
    assertMainThread();
    if (page == m_shelfPage || !m_geometry || inlineShowsOrReturns())
        return;
    const ShelfSystemSurface surface = systemSurface(false, false);
    if (surface != ShelfSystemSurface::clear) {
        holdBack(surface);
        return;
    }
    const NotchBayGeometry geometry = *m_geometry;
    if (isBlockedBySystem(geometry, shelfFrame(geometry, page, m_feedback.has_value()), std::nullopt, false)) {
        closeDeferringFeedback();
        return;
    }
    m_previousPageRegion = PageRegion{geometry.shelfFrame(shelfView().preferredSize(), false), uptime() + pageRegionHold,
                                      m_platform->mouseLocation()};
    m_outsideSince.reset();
    m_shelfPage = page;
    Defaults::standard().setValue(lastPageKey, page.rawValue());
    relayoutShelf(true);
    if ((isShowingDashboard() || isShowingUsagePage()) && m_callbacks.onShelfPresented)
        m_callbacks.onShelfPresented();
}

void NotchBayController::showFeedback(const QString& message, std::optional<NotchShelfPage> page) {
    assertMainThread();
    m_deferredFeedback = DeferredFeedback{message, page};
    showDeferredFeedback();
    if (m_hoverWatching)
        updateHoverTimer();
}

void NotchBayController::showDeferredFeedback() {
    if (!m_deferredFeedback || !m_geometry)
        return;
    // The shelf's own line for a message lies under an inline detail. The tool finder has one of
    // its own: a tool chosen there that could not be opened says so in the finder at once.
    if (inlineShowsOrReturns() && showInToolFinder(m_deferredFeedback->message)) {
        m_deferredFeedback.reset();
        return;
    }
    if (m_requiresFreshHoverAfterSystemSurface || (m_platform->pressedMouseButtons() & 1u) || dragBusy() ||
        inlineShowsOrReturns())
        return;
    const DeferredFeedback toast = *m_deferredFeedback;
    if (!present(toast.page, toast.message, false, false, false))
        return;
    m_deferredFeedback.reset();
    cancelTask(m_shelfHoldTask);
    QPointer<NotchBayController> self(this);
    m_shelfHoldTask = m_platform->scheduler().schedule(kFeedbackHold, [self] {
        if (self)
            self->feedbackHoldEnded();
    });
}

bool NotchBayController::showInToolFinder(const QString& message) {
    auto* finder = qobject_cast<ShelfCatalogView*>(topDetailView());
    if (!finder || finder->kind() != ShelfCatalogKind::toolFinder)
        return false;
    finder->showNotice(message);
    cancelTask(m_finderNoticeTask);
    QPointer<NotchBayController> self(this);
    QPointer<ShelfCatalogView> weak(finder);
    m_finderNoticeTask = m_platform->scheduler().schedule(kFeedbackHold, [self, weak] {
        if (self)
            self->m_finderNoticeTask = 0;
        if (weak)
            weak->showNotice(QString());
    });
    return true;
}

QString NotchBayController::toolFinderNotice() {
    auto* finder = qobject_cast<ShelfCatalogView*>(topDetailView());
    return finder && finder->kind() == ShelfCatalogKind::toolFinder ? finder->notice() : QString();
}

void NotchBayController::feedbackHoldEnded() {
    m_shelfHoldTask = 0;
    if (m_isShelfPinned || (m_keyboardSession && m_shelfPanel && m_shelfPanel->isActiveWindow())) {
        m_feedback.reset();
        relayoutShelf(true);
        return;
    }
    const bool keep = interactionRegionContains(m_platform->mouseLocation());
    m_feedback.reset();
    if (keep)
        relayoutShelf(true);
    else
        close(true);
}

} // namespace brevold
