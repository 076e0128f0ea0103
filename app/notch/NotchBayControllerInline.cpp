// The notch controller's drop panel, inline details, keyboard sessions, tool sessions and the
// shelf's own details (the hover, click and close machine is in NotchBayController.cpp).

#include "app/notch/NotchBayController.h"

#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfCatalogView.h"
#include "app/shelf/ShelfSurface.h"
#include "app/shelf/ShelfUsageSummary.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QThread>
#include <QWindow>

namespace brevold {

namespace {
// With no application object there is no main thread to compare with, so the check passes.
// Q_ASSERT does nothing in builds that define QT_NO_DEBUG.
void assertControllerMainThread() {
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
}
// How often a shelf back from a tool takes the keyboard back from a window nobody chose: enough
// for a window manager's one move after the tool's window went, never a fight with one that keeps on.
constexpr int kKeyboardClaims = 2;
} // namespace

// MARK: - Lazily created parts

NotchDragBoard& NotchBayController::dragBoard() {
    if (NotchDragBoard* board = m_platform->dragBoard())
        return *board;
    if (!m_fallbackBoard) {
        // A desktop whose drags cannot be observed: no drag ever carries files.
        struct NoDrags final : NotchDragBoard {
            // The count never moves, so a caller that compares two readings sees no change.
            int changeCount() const override { return 0; }
            bool offersFileURLs() const override { return false; }
            int fileItemCount() const override { return 0; }
        };
        m_fallbackBoard = std::make_unique<NoDrags>();
    }
    return *m_fallbackBoard;
}

// Creates the panel on first use. Its callbacks reach the controller through a QPointer and the
// platform through a weak pointer, and fall back to a neutral answer once either is gone. They
// call dragTracker() only when they run: dragTracker() itself calls dropPanel(), so a direct call
// here would recurse.
NotchFileDropPanel& NotchBayController::dropPanel() {
    if (!m_dropPanel) {
        QPointer<NotchBayController> self(this);
        m_dropPanel = std::make_unique<NotchFileDropPanel>(
            [self](QWidget* window, bool store) -> NotchFileDropView::DropCompletion {
                // The ticket is taken at the moment of the drop and travels in the completion, so
                // the tracker can tie files that arrive later to the drop it admitted. A refused
                // drop gives back an empty function.
                const std::optional<NotchDragTracker::DropTicket> ticket =
                    self ? self->dragTracker().admitDrop(window, store) : std::nullopt;
                if (!ticket)
                    return {};
                // The files come back from a worker: a controller gone by then lets them go.
                return [self, ticket = *ticket](const std::optional<QList<QUrl>>& urls,
                                                NotchDragTracker::DropAnswer answered) {
                    if (self)
                        self->dragTracker().completeDrop(ticket, urls, std::move(answered));
                    else if (answered)
                        answered(false);
                };
            },
            [self] {
                if (self)
                    self->dragTracker().dragFinished();
            },
            [self](QPointF point) { return self && self->dragTracker().canCommitDrop(point); },
            [self] { return self ? self->m_platform->primaryScreenHeight() : 0.0; });
        std::shared_ptr<NotchPlatform> platform = m_platform;
        std::weak_ptr<NotchPlatform> weakPlatform = platform;
        m_dropPanel->setModifierSource(
            [weakPlatform] {
                auto p = weakPlatform.lock();
                return p && p->optionKeyHeld();
            },
            [weakPlatform] {
                auto p = weakPlatform.lock();
                // Only the lowest bit counts: a mask of 3 gives true, a mask of 2 gives false.
                return p && (p->pressedMouseButtons() & 1u);
            });
        m_dropPanel->setShapeHandler([weakPlatform](QWidget* window, const QPainterPath& input, const QPainterPath& visible) {
            if (auto p = weakPlatform.lock())
                p->setWindowShape(window, input, visible);
        });
        m_dropPanel->setDisplayOptionsSource([weakPlatform] {
            auto p = weakPlatform.lock();
            return p ? p->displayOptions() : ShelfDisplayOptions{};
        });
    }
    return *m_dropPanel;
}

// Creates the panel if need be, so an inspector can be set before the first drag.
void NotchBayController::setDroppedFileInspector(DroppedFileInspector fileInspector) {
    dropPanel().setDroppedFileInspector(std::move(fileInspector));
}

// The tracker works on the board and panel handed to it here, so asking for it also creates the
// panel.
NotchDragTracker& NotchBayController::dragTracker() {
    if (!m_dragTracker)
        m_dragTracker.reset(new NotchDragTracker(static_cast<NotchDragHost&>(*this), dragBoard(), dropPanel()));
    return *m_dragTracker;
}

// Looks at the member instead of calling dragTracker(), so the question does not create a tracker
// and a panel. No tracker means not busy.
bool NotchBayController::dragBusy() const {
    return m_dragTracker && (m_dragTracker->isTracking() || m_dragTracker->isHidePending());
}

bool NotchBayController::dropPanelVisible() const {
    return m_dropPanel && m_dropPanel->isVisible();
}

// Creates the detail view on first use and places it over the whole shelf container, which owns it
// from then on as its Qt parent. The back action, theme and display options are looked up when
// needed, so the view holds no copy that could go stale.
NotchInlineDetailView& NotchBayController::inlineView() {
    if (!m_inlineView) {
        QPointer<NotchBayController> self(this);
        m_inlineView = new NotchInlineDetailView([self] {
            if (self)
                self->popInlineDetail();
        });
        m_inlineView->setThemeSource([self] { return self ? self->currentState().theme : NotchShelfTheme(NotchShelfTheme::rivoze); });
        std::weak_ptr<NotchPlatform> weakPlatform = m_platform;
        m_inlineView->setDisplayOptionsSource([weakPlatform] {
            auto p = weakPlatform.lock();
            return p ? p->displayOptions() : ShelfDisplayOptions{};
        });
        // An explicitly hidden child stays hidden when its parent is shown, so the view does not
        // appear with the shelf before a detail needs it.
        m_inlineView->hide();
        m_inlineView->setParent(&shelfContainer());
        m_inlineView->setGeometry(shelfContainer().rect());
    }
    return *m_inlineView;
}

NotchInlineStack& NotchBayController::inlineStack() {
    if (!m_inlineStack) {
        // Called for its side effect: it fills m_inlineView, which the next line dereferences.
        inlineView();
        m_inlineStack.reset(new NotchInlineStack(static_cast<NotchInlineHost&>(*this), *m_inlineView));
    }
    return *m_inlineStack;
}

// A detail counts only on a visible shelf that is not closing. One that is on its way back to the
// shelf, with the stack already empty, does not count here but does in inlineShowsOrReturns().
bool NotchBayController::hasInlineDetail() const {
    return shelfPanelVisible() && !m_isShelfClosing && m_inlineStack && !m_inlineStack->isEmpty();
}

// The return motion counts by itself, whatever the state of the panel. The shelf has to be visible
// and not closing only for a detail that is still in the stack.
bool NotchBayController::inlineShowsOrReturns() const {
    return m_inlineStack && ((!m_inlineStack->isEmpty() && shelfPanelVisible() && !m_isShelfClosing) ||
                             m_inlineStack->isReturning());
}

bool NotchBayController::inlineReadingOrHeld() const {
    return m_inlineStack && (m_inlineStack->topReading() || m_inlineStack->topHeld());
}

bool NotchBayController::inlineKeepsWorkVisible() const {
    return m_inlineStack && m_inlineStack->topKeepsWorkVisible();
}

// Reads the theme straight from the stored preferences. Both rivoze and dark ask for a dark panel,
// and the second argument tells them apart. A theme that is none of the three leaves prefersDark
// unset.
void NotchBayController::applyDropTheme() {
    const NotchShelfTheme theme = NotchShelfPreferences::theme(Defaults::standard());
    std::optional<bool> prefersDark;
    if (theme == NotchShelfTheme::rivoze || theme == NotchShelfTheme::dark)
        prefersDark = true;
    else if (theme == NotchShelfTheme::light)
        prefersDark = false;
    dropPanel().applyTheme(prefersDark, theme == NotchShelfTheme::rivoze);
}

// Tells whether an open detail can stay exactly where it is when the geometry changes. That takes
// the same display, a top detail in reading state and an unblocked frame.
bool NotchBayController::canKeepInline(const std::optional<NotchBayGeometry>& newGeometry) {
    if (!gateOpen() || !m_geometry || !newGeometry || m_geometry->displayID != newGeometry->displayID)
        return false;
    if (!m_inlineStack || !m_inlineStack->topReading())
        return false;
    // top() is used without a null check on the strength of topReading() above. The frames must be
    // equal: a new geometry that shifts or resizes the detail at all gives false.
    const QRectF frame = newGeometry->shelfFrame(m_inlineStack->top()->size, false);
    if (frame != currentTargetFrame(*m_geometry))
        return false;
    return !isBlockedBySystem(*newGeometry, frame, std::nullopt, true);
}

// Brings the open or returning detail up to date with the state. False means there was no detail
// and nothing was laid out, so the shelf page is still the caller's to handle.
bool NotchBayController::relayoutInline(const NotchShelfState& state) {
    if (!m_inlineStack || (m_inlineStack->isEmpty() && !m_inlineStack->isReturning()))
        return false;
    inlineView().applyStateTheme();
    if (const NotchInlineDetail* top = m_inlineStack->top()) {
        QWidget* view = top->view;
        if (auto* catalog = qobject_cast<ShelfCatalogView*>(view)) {
            catalog->update(catalog->kind().entries(state));
        } else if (auto* summary = qobject_cast<ShelfUsageSummary*>(view)) {
            // The summary is updated before its preferred size is read, because the size is to fit
            // the providers just given. A catalogue keeps its size.
            summary->update(state, state.usageProviders());
            resizeInline(summary, summary->preferredSize());
        }
    }
    // During the return the shelf page is refreshed along with the detail. The page goes through
    // effectivePage() first, so the member and the view agree on what is shown.
    if (m_inlineStack->isReturning()) {
        m_shelfPage = state.effectivePage(m_shelfPage);
        shelfView().update(state, m_shelfPage, m_feedback, false);
    }
    // The frame is left alone while a motion runs, since setting it here would cut across the
    // animation. Without motion, it is set only if it differs.
    if (const NotchInlineDetail* top = m_inlineStack->top(); top && !m_inlineStack->hasMotion() && m_geometry) {
        const QRectF frame = m_geometry->shelfFrame(top->size, false);
        if (shelfPanel().frame() != frame)
            setShelfPanelFrame(frame);
    }
    // Runs even when the frame has not changed, because the refreshed contents may need a new
    // layout and input shape.
    shelfContainer().layoutChildren();
    updateInputShape();
    return true;
}

// MARK: - Focus and applications

QWidget* NotchBayController::currentFocusedControl() {
    if (!m_shelfPanel)
        return nullptr;
    // Qt remembers a window's focus widget while the window is inactive, so a control returned
    // here does not prove that the panel has the keyboard.
    return m_shelfPanel->focusWidget();
}

// Tells whether the keyboard is with this app, in the shelf panel, the given window or no known
// window. Another active window of the app gives false at once. Then the frontmost application
// decides, and only when the desktop names none does having an active window settle it. With
// neither a frontmost application nor an active window the answer is false.
bool NotchBayController::ownsKeyFocusBesides(QWidget* window) const {
    QWidget* active = QApplication::activeWindow();
    if (active && active != m_shelfPanel && active != window)
        return false;
    const ShelfToolSessionWorkspace::Application front = ShelfToolSessionWorkspace::current().frontmostApplication();
    if (front)
        return front->isCurrentApplication();
    return active != nullptr;
}

// Null has two meanings here: the desktop names no application, or it names this one. Callers that
// remember an application therefore keep their old value on null.
ShelfToolSessionWorkspace::Application NotchBayController::otherFrontmostApplication() const {
    ShelfToolSessionWorkspace::Application front = ShelfToolSessionWorkspace::current().frontmostApplication();
    if (front && !front->isCurrentApplication())
        return front;
    return nullptr;
}

// Hands the keyboard on only while this app still has it. If the user has already gone to a third
// application, that one is in front, the ownership test fails and nothing is activated.
void NotchBayController::activateIfStillOwned(const ShelfToolSessionWorkspace::Application& application) {
    if (application && !application->isTerminated() && ownsKeyFocusBesides(nullptr))
        application->activate();
}

void NotchBayController::makeShelfPanelKey(bool orderFront) {
    if (!m_shelfPanel)
        return;
    // Raising and taking the keyboard are separate steps: with orderFront false the panel keeps
    // its place in the window order and still asks for the keyboard.
    if (orderFront)
        m_shelfPanel->raise();
    ShelfToolSessionWorkspace::current().makeKeyWindow(m_shelfPanel);
}

// MARK: - Drag tracking host

bool NotchBayController::dragFeatureEnabled() {
    return Defaults::standard().boolean(enabledKey);
}

bool NotchBayController::dragGateOpen() {
    return gateOpen();
}

bool NotchBayController::dragToolSessionRunning() {
    return m_nativeToolSession.has_value();
}

std::optional<NotchBayGeometry> NotchBayController::dragGeometry() {
    return m_geometry;
}

unsigned NotchBayController::dragPressedButtons() {
    return m_platform->pressedMouseButtons();
}

QPointF NotchBayController::dragPointerLocation() {
    return m_platform->mouseLocation();
}

bool NotchBayController::dragOptionKeyHeld() {
    return m_platform->optionKeyHeld();
}

// Any surface other than clear counts as an obstacle, whichever one it is.
bool NotchBayController::dragSystemSurfaceClear(bool force) {
    return systemSurface(force, false) == ShelfSystemSurface::clear;
}

bool NotchBayController::dragTopInlineReading() {
    return m_inlineStack && m_inlineStack->topReading();
}

bool NotchBayController::dragShelfVisible() {
    return shelfPanelVisible();
}

bool NotchBayController::dragShelfPinned() {
    return m_isShelfPinned;
}

void NotchBayController::dragCloseShelfDeferringFeedback() {
    closeDeferringFeedback();
}

void NotchBayController::dragApplyDropTheme() {
    applyDropTheme();
}

std::vector<QRectF> NotchBayController::dragOcclusionFrames() {
    return airDropPickerFrames();
}

void NotchBayController::dragPerformTargetHaptic() {
    ShelfHapticFeedback(ShelfHapticFeedback::dragTarget).performIfEnabled(m_callbacks.performHaptic);
}

// Without a handler the result is nullopt, which the caller cannot tell from a handler that
// returned nullopt itself.
std::optional<QString> NotchBayController::dragDropFiles(const QList<QUrl>& urls, QWidget* window) {
    return m_callbacks.onDrop ? m_callbacks.onDrop(urls, window) : std::nullopt;
}

// Without a store handler, done runs before this method returns, so callers must be ready for an
// immediate answer. Otherwise it runs when the handler reports back, and not at all if the
// controller has been destroyed by then.
void NotchBayController::dragStoreFiles(const QList<QUrl>& urls,
                                        std::function<void(const std::optional<QString>&)> done) {
    if (!m_callbacks.onStore)
        return done(std::nullopt);
    QPointer<NotchBayController> self(this);
    m_callbacks.onStore(urls, [self, done = std::move(done)](const std::optional<QString>& error) {
        if (self)
            done(error);
    });
}

void NotchBayController::dragQueueFeedback(const QString& message, std::optional<NotchShelfPage> page) {
    showFeedback(message, page);
}

NotchScheduler& NotchBayController::dragScheduler() {
    return m_platform->scheduler();
}

void NotchBayController::dragTrace(const QString& state) {
    if (onDragTrace)
        onDragTrace(state);
}

// MARK: - Inline stack host

bool NotchBayController::inlineShelfVisible() {
    return shelfPanelVisible();
}

bool NotchBayController::inlineShelfClosing() {
    return m_isShelfClosing;
}

bool NotchBayController::inlineSessionAvailable() {
    return gateOpen();
}

bool NotchBayController::inlineToolSessionRunning() {
    return m_nativeToolSession.has_value();
}

bool NotchBayController::inlineDropPanelVisible() {
    return dropPanelVisible();
}

std::optional<NotchBayGeometry> NotchBayController::inlineGeometry() {
    return m_geometry;
}

double NotchBayController::inlineBackingScale() {
    return m_shelfPanel ? m_shelfPanel->devicePixelRatioF() : 1.0;
}

bool NotchBayController::reduceMotion() {
    return m_platform->displayOptions().reduceMotion;
}

double NotchBayController::mediaTime() {
    return uptime();
}

NotchScheduler& NotchBayController::inlineScheduler() {
    return m_platform->scheduler();
}

// Without a geometry every frame counts as blocked, so no detail is placed on an unknown screen.
bool NotchBayController::inlineFrameBlocked(const QRectF& frame) {
    return !m_geometry || isBlockedBySystem(*m_geometry, frame, std::nullopt, true);
}

ShelfSystemSurface NotchBayController::forcedSystemSurface() {
    return systemSurface(true, false);
}

void NotchBayController::holdBackFor(ShelfSystemSurface surface) {
    holdBack(surface);
}

void NotchBayController::closeDeferringFeedbackForInline() {
    closeDeferringFeedback();
}

// Measures the shelf view itself through its preferred size, while currentPageShelfFrame() works
// from the page and the feedback. Both give an empty rectangle without a geometry.
QRectF NotchBayController::shelfViewFrame() {
    return m_geometry ? m_geometry->shelfFrame(shelfView().preferredSize(), showsFeedbackLine()) : QRectF();
}

QRectF NotchBayController::currentPageShelfFrame() {
    return m_geometry ? shelfFrame(*m_geometry, m_shelfPage, m_feedback.has_value()) : QRectF();
}

QRectF NotchBayController::shelfPanelFrame() {
    return shelfPanel().frame();
}

// The order matters: the container copies the panel's rectangle, so the panel is resized first,
// and the input shape is computed once both have their final size.
void NotchBayController::setShelfPanelFrame(const QRectF& frame) {
    shelfPanel().setFrame(frame, m_platform->primaryScreenHeight());
    shelfContainer().setGeometryNow(shelfPanel().rect());
    updateInputShape();
}

// Starts the new detail with clean timing: hover and outside times measured against the old layout
// are dropped, the pending hold is cancelled and the feedback line goes. The old frame is
// remembered with the pointer's position until pageRegionHold has passed.
void NotchBayController::inlineMountStarted(const QRectF& startFrame) {
    m_hoverStarted.reset();
    m_outsideSince.reset();
    m_previousPageRegion = PageRegion{startFrame, uptime() + pageRegionHold, m_platform->mouseLocation()};
    cancelTask(m_shelfHoldTask);
    m_feedback.reset();
}

// Keeps the same kind of record as inlineMountStarted(), but leaves the timers and the feedback as
// they are.
void NotchBayController::noteOldPageRegion(const QRectF& frame) {
    m_previousPageRegion = PageRegion{frame, uptime() + pageRegionHold, m_platform->mouseLocation()};
}

void NotchBayController::clearOutsideSince() {
    m_outsideSince.reset();
}

// Hiding or showing the view changes which part of the panel should take the pointer, so the input
// shape has to follow.
void NotchBayController::setShelfViewHidden(bool hidden) {
    shelfView().widget()->setHidden(hidden);
    updateInputShape();
}

void NotchBayController::setShelfViewAccessibilityHidden(bool) {
    // A hidden widget is already out of the accessibility tree; a visible one stays in it.
}

void NotchBayController::setShelfInlineReturnOpacity(std::optional<double> opacity) {
    shelfView().setInlineReturnOpacity(opacity);
}

void NotchBayController::setActiveDetailSurface(QWidget* surface) {
    shelfContainer().setActiveDetailSurface(surface);
}

void NotchBayController::setAcceptsShelfClicks(bool accepts) {
    shelfContainer().setAcceptsShelfClicks(accepts);
}

void NotchBayController::setShelfIgnoresMouseEvents(bool ignores) {
    shelfPanel().setIgnoresMouseEvents(ignores);
}

void NotchBayController::clearShelfFirstResponder() {
    if (m_shelfPanel)
        if (QWidget* focused = m_shelfPanel->focusWidget())
            focused->clearFocus();
}

void NotchBayController::recalculateKeyViewLoop() {
    // Qt keeps the focus chain in widget order; nothing to recalculate.
}

// One state snapshot serves both the page and the view. The page is passed through effectivePage()
// first, so a page the state replaces with another is not drawn.
void NotchBayController::updateShelfViewForReturn() {
    const NotchShelfState state = currentState();
    m_shelfPage = state.effectivePage(m_shelfPage);
    shelfView().update(state, m_shelfPage, m_feedback, false);
}

void NotchBayController::relayoutShelfNow() {
    relayoutShelf(false);
}

void NotchBayController::focusShelfDefaultControl() {
    shelfView().focusDefaultControl();
}

void NotchBayController::announceShelfLayoutChanged() {
    if (m_shelfView)
        m_platform->announceLayoutChanged(m_shelfView->widget());
}

bool NotchBayController::keyboardSession() {
    return m_keyboardSession;
}

void NotchBayController::setKeyboardSession(bool on) {
    m_keyboardSession = on;
}

// Ends the session without handing the keyboard to anyone. The remembered application is forgotten
// too, so a later returnKeyboardToPreviousApplication() has nothing to activate.
void NotchBayController::endKeyboardSessionAndResignKey() {
    m_keyboardSession = false;
    m_awaitingKeyboardHaptic = false;
    m_applicationBeforeKeyboardShelf = nullptr;
    clearShelfFirstResponder();
}

void NotchBayController::beginKeyboardSessionForInline() {
    // The remembered application is replaced only if another one is in front. If this app is
    // already in front, the one noted earlier stays. This has to come before the activation below,
    // after which this app would be the one found.
    if (ShelfToolSessionWorkspace::Application other = otherFrontmostApplication())
        m_applicationBeforeKeyboardShelf = other;
    m_keyboardSession = true;
    ShelfToolSessionWorkspace::current().activateCurrentApplication();
}

void NotchBayController::makeShelfKey(bool orderFront) {
    makeShelfPanelKey(orderFront);
}

bool NotchBayController::shelfIsKeyWindow() {
    return m_shelfPanel && m_shelfPanel->isActiveWindow();
}

bool NotchBayController::ownsKeyFocus() {
    return ownsKeyFocusBesides(nullptr);
}

// The member is emptied before the activation, so one remembered application gets the keyboard
// back at most once.
void NotchBayController::returnKeyboardToPreviousApplication() {
    ShelfToolSessionWorkspace::Application previous = std::exchange(m_applicationBeforeKeyboardShelf, nullptr);
    activateIfStillOwned(previous);
}

// isVisibleTo() asks whether the control would show if the panel did. A control on a hidden panel
// therefore passes, while one inside a hidden view of the panel does not.
bool NotchBayController::liesInShelfPanel(QWidget* control) {
    return control && m_shelfPanel && m_shelfPanel->isAncestorOf(control) && control->isVisibleTo(m_shelfPanel);
}

void NotchBayController::notifyShelfPresentedIfShowingContent() {
    if ((isShowingDashboard() || isShowingUsagePage()) && m_callbacks.onShelfPresented)
        m_callbacks.onShelfPresented();
}

// Only the usage summary brings its own insets; nullopt leaves the choice to the caller.
std::optional<QMarginsF> NotchBayController::insetsForDetail(QWidget* view) {
    if (auto* summary = qobject_cast<ShelfUsageSummary*>(view))
        return summary->inlineInsets();
    return std::nullopt;
}

bool NotchBayController::isToolFinder(QWidget* view) {
    auto* catalog = qobject_cast<ShelfCatalogView*>(view);
    return catalog && catalog->kind() == ShelfCatalogKind::toolFinder;
}

// A detail that was covered by another may have missed state changes, so it is refreshed when it
// shows again. As in relayoutInline(), the summary is updated before it is measured.
void NotchBayController::refreshRevealedDetail(QWidget* view) {
    const NotchShelfState state = currentState();
    if (auto* catalog = qobject_cast<ShelfCatalogView*>(view)) {
        catalog->update(catalog->kind().entries(state));
    } else if (auto* summary = qobject_cast<ShelfUsageSummary*>(view)) {
        summary->update(state, state.usageProviders());
        resizeInline(summary, summary->preferredSize());
    }
}

// MARK: - Inline details (tool sessions and the shelf's details)

bool NotchBayController::presentInline(QWidget* view, const QString& title, const QString& symbol, QSizeF size,
                                       const PresentOptions& options, std::function<void()> onDismiss) {
    // On this early exit onDismiss is dropped without being run, so the view is still the caller's
    // to dispose of.
    if (!m_geometry || !shelfPanelVisible())
        return false;
    NotchInlineStack::PushOptions push;
    push.focusesInput = options.focusesInput;
    push.stacked = options.stacked;
    push.keepsHeight = options.keepsHeight;
    push.keepsWidth = options.keepsWidth;
    const bool shown = inlineStack().presentInline(view, title, symbol, size, push, std::move(onDismiss));
    // Key monitoring is brought up to date only when the detail was accepted; a refused one leaves
    // it as it was.
    if (shown)
        updateKeyMonitoring();
    return shown;
}

// Only the top of the stack counts: a view covered by another detail gives false even though it is
// still in the stack.
bool NotchBayController::isShowingInline(const QWidget* view) const {
    return shelfPanelVisible() && !m_isShelfClosing && m_inlineStack && m_inlineStack->isTopView(view);
}

bool NotchBayController::isShowingInline(const QString& identifier) const {
    if (!shelfPanelVisible() || m_isShelfClosing || !m_inlineStack || !m_inlineStack->top())
        return false;
    const QWidget* view = m_inlineStack->top()->view;
    // The identifier is compared with the view's object name. An empty one is refused because Qt
    // objects have an empty name by default, so it would match any unnamed view.
    return view && !identifier.isEmpty() && view->objectName() == identifier;
}

// Does not look at whether the shelf is visible, unlike isShowingInline(). Nullopt means that the
// top detail is no usage summary, or that there is no detail.
std::optional<QList<ShelfProvider>> NotchBayController::inlineUsageProviders() const {
    if (!m_inlineStack || !m_inlineStack->top())
        return std::nullopt;
    if (auto* summary = qobject_cast<ShelfUsageSummary*>(m_inlineStack->top()->view.data()))
        return summary->providers();
    return std::nullopt;
}

void NotchBayController::setInlineReading(bool reading, QWidget* view) {
    if (m_inlineStack)
        m_inlineStack->setInlineReading(reading, view);
}

void NotchBayController::setInlineHeld(bool held, QWidget* view) {
    if (!m_inlineStack)
        return;
    // Has to be read before setInlineHeld() below, which changes what topHeld() returns. Only the
    // change from held to free on the top view counts as a release, so a repeated release does
    // nothing more.
    const bool released = !held && m_inlineStack->isTopView(view) && m_inlineStack->topHeld();
    m_inlineStack->setInlineHeld(held, view);
    if (!released || !m_keyboardSession || !shelfPanelVisible() || m_isShelfClosing)
        return;
    // A prompt of the app's own held the panel (the mirror's camera question) and has gone: the
    // keyboard comes back to the panel. A window manager does not give it to a panel it does not
    // manage but to a window of its own, now or right after: the shelf takes it back from there.
    m_keyboardClaims = kKeyboardClaims;
    QPointer<NotchBayController> self(this);
    QMetaObject::invokeMethod(this, [self] {
        // Runs from the event loop, so focus events already waiting are handled first. By then the
        // session may have ended, the shelf may be closing or a modal window may be up, so all of
        // it is tested again.
        if (self && self->m_keyboardSession && self->shelfPanelVisible() && !self->m_isShelfClosing &&
            QApplication::activeWindow() != self->m_shelfPanel && !QApplication::activeModalWidget())
            self->applicationBecameActive();
    }, Qt::QueuedConnection);
}

void NotchBayController::setInlineKeepsWorkVisible(bool keepsWorkVisible, QWidget* view) {
    if (m_inlineStack)
        m_inlineStack->setInlineKeepsWorkVisible(keepsWorkVisible, view);
}

void NotchBayController::resizeInline(QWidget* view, QSizeF size) {
    if (m_inlineStack)
        m_inlineStack->resizeInline(view, size);
}

void NotchBayController::popInlineDetail() {
    if (m_inlineStack)
        m_inlineStack->popInlineDetail();
}

void NotchBayController::routeShelfAction(const NotchShelfAction& action) {
    m_details.routeShelfAction(action);
}

void NotchBayController::showCatalog(ShelfCatalogKind kind) {
    m_details.showCatalog(kind);
}

void NotchBayController::showWorldClockPicker(const std::optional<ShelfWorldClock>& clock, bool stacked) {
    m_details.showWorldClockPicker(clock, stacked);
}

void NotchBayController::openUsageSummary() {
    m_details.openUsageSummary();
}

NotchShelfState NotchBayController::detailsState() {
    return currentState();
}

void NotchBayController::performShelfAction(const NotchShelfAction& action) {
    if (m_callbacks.onShelfAction)
        m_callbacks.onShelfAction(action);
}

void NotchBayController::closeShelfIgnoringTrigger() {
    // Set before close(), so the flag is already in force while the shelf goes away.
    m_ignoreTriggerUntilExit = true;
    close(false);
}

bool NotchBayController::shelfHiddenOrClosing() {
    return !shelfPanelVisible() || m_isShelfClosing;
}

void NotchBayController::openShelfForKeyboardWithoutPage() {
    openShelfForKeyboard(std::nullopt, false);
}

bool NotchBayController::pushDetail(QWidget* view, const QString& title, const QString& symbol, QSizeF size,
                                    const PresentOptions& options) {
    // The catalogues, the picker and the usage summary are the controller's own: they end when
    // they leave the stack.
    QPointer<QWidget> weak(view);
    // The weak pointer covers a view that was deleted before its dismissal. deleteLater() waits
    // for the event loop, so a view whose own event handler led to the dismissal is not destroyed
    // while that handler runs.
    return presentInline(view, title, symbol, size, options, [weak] {
        if (weak)
            weak->deleteLater();
    });
}

void NotchBayController::popDetail() {
    popInlineDetail();
}

// The stored pointer is emptied when its view is deleted, so null can also mean a detail whose
// view is gone.
QWidget* NotchBayController::topDetailView() {
    return m_inlineStack && m_inlineStack->top() ? m_inlineStack->top()->view.data() : nullptr;
}

void NotchBayController::resizeDetail(QWidget* view, QSizeF size) {
    resizeInline(view, size);
}

void NotchBayController::shelfPresented() {
    if (m_callbacks.onShelfPresented)
        m_callbacks.onShelfPresented();
}

// Takes the list by value, so a callback that changes the stack cannot disturb the loop.
void NotchBayController::dismissDetails(std::vector<NotchInlineDetail> details) {
    for (NotchInlineDetail& detail : details)
        if (detail.onDismiss)
            detail.onDismiss();
}

// MARK: - Keyboard session

void NotchBayController::openShelfForKeyboard(std::optional<NotchShelfPage> page, bool usesOpeningScreen) {
    assertControllerMainThread();
    // Refuses before anything has been changed, so a call during a tool session leaves the shelf
    // and its keyboard state as they were.
    if (m_nativeToolSession || !gateOpen() || !m_geometry)
        return;
    // A requested page replaces any open details, which are dismissed here. Without a page they
    // stay, and applicationBecameActive() gives the keyboard to the top one.
    if (page && m_inlineStack && (inlineShowsOrReturns()))
        dismissDetails(m_inlineStack->collapseForKeyboard());
    // The feedback is taken away for the presentation and put back only if that fails. After a
    // success it is gone.
    const std::optional<QString> savedFeedback = std::exchange(m_feedback, std::nullopt);
    const bool wasVisible = shelfPanelVisible();
    // A control left over from an earlier tool would otherwise attract the focus in
    // applicationBecameActive(), ahead of the shelf's default control.
    m_toolReturnControl = nullptr;
    m_toolReturnRing = false;
    if (!present(page, std::nullopt, true, false, usesOpeningScreen)) {
        m_feedback = savedFeedback;
        return;
    }
    // Stores m_shelfPage as present() left it, not the page asked for. Nothing is stored when no
    // page was requested.
    if (page)
        Defaults::standard().setValue(lastPageKey, m_shelfPage.rawValue());
    cancelTask(m_shelfHoldTask);
    // Has to run before activateCurrentApplication(), since from then on the frontmost application
    // is this one and the user's previous one could no longer be found.
    if (ShelfToolSessionWorkspace::Application other = otherFrontmostApplication())
        m_applicationBeforeKeyboardShelf = other;
    m_keyboardSession = true;
    m_keyboardClaims = kKeyboardClaims;
    // Only a shelf that was hidden owes the opening haptic; one that was already visible just
    // takes the keyboard.
    if (!wasVisible)
        m_awaitingKeyboardHaptic = true;
    ShelfToolSessionWorkspace::current().activateCurrentApplication();
    // Called directly as well, because an app that is already active may get no further activation
    // notice.
    applicationBecameActive();
}

// Puts the keyboard where it belongs in an open shelf: in the top detail, else on the control that
// started a tool, else on the default control. Outside a keyboard session, and while a detail is
// being read, held or returning, the focus is left alone.
void NotchBayController::applicationBecameActive() {
    if (!m_keyboardSession || !shelfPanelVisible() || m_isShelfClosing || inlineReadingOrHeld() ||
        (m_inlineStack && m_inlineStack->isReturning()))
        return;
    makeShelfPanelKey(true);
    if (m_inlineStack && !m_inlineStack->isEmpty()) {
        const NotchInlineDetail* top = m_inlineStack->top();
        // A control that already has the panel's focus is preferred to the one recorded in the
        // detail, so a repeated activation does not move the user back.
        QWidget* preferred = currentFocusedControl();
        if (!preferred)
            preferred = top->focusedControl;
        inlineView().focusDetail(top->focusesInput, preferred);
    } else if (m_toolReturnControl && liesInShelfPanel(m_toolReturnControl)) {
        // Back from a tool: the activation that follows leaves the keyboard on the control that
        // started it, or where the user has moved it since.
        QWidget* control = currentFocusedControl();
        if (!liesInShelfPanel(control))
            control = m_toolReturnControl;
        control->setFocus(Qt::OtherFocusReason);
    } else {
        shelfView().focusDefaultControl();
    }
    if (m_toolReturnRing)
        KeyboardGuide::showKeyboardFocus(m_shelfPanel, true);
    // The haptic waits until this app really has the keyboard. Until then the flag stays set, and
    // a later activation plays it once.
    if (m_awaitingKeyboardHaptic && ownsKeyFocusBesides(nullptr)) {
        m_awaitingKeyboardHaptic = false;
        ShelfHapticFeedback(ShelfHapticFeedback::opening).performIfEnabled(m_callbacks.performHaptic);
    }
}

void NotchBayController::applicationResignedActive() {
    if (!m_keyboardSession)
        return;
    if (m_keyboardClaims > 0 && shelfPanelVisible() && !m_isShelfClosing) {
        // Right after the shelf took the keyboard, it may go to a window of the desktop's own that
        // the user never chose: the shelf takes it back. Another application the user went to keeps it.
        const ShelfToolSessionWorkspace::Application front = ShelfToolSessionWorkspace::current().frontmostApplication();
        if (!front || front->isCurrentApplication()) {
            // Counts down from 2: the first two losses to no other application are answered by
            // taking the keyboard back, leaving 1 and then 0. A third falls through and is treated
            // as a real departure.
            --m_keyboardClaims;
            makeShelfPanelKey(true);
            return;
        }
    }
    // After a real departure no claims remain, so later losses in the same session are not
    // contested.
    m_keyboardClaims = 0;
    if (inlineReadingOrHeld())
        return;
    // A shelf that is neither pinned nor keeping work visible closes when the keyboard leaves. Any
    // other stays open and only its keyboard session ends.
    if (!m_isShelfPinned && !inlineKeepsWorkVisible()) {
        close(false);
        return;
    }
    // The application noted at the start is forgotten as well: the user has moved on, and closing
    // the shelf later must not bring it back.
    m_keyboardSession = false;
    m_awaitingKeyboardHaptic = false;
    m_applicationBeforeKeyboardShelf = nullptr;
}

// Each press removes one detail, and only an empty stack lets Escape close the shelf. A held
// detail swallows the key: it neither goes nor lets the shelf close.
void NotchBayController::handleEscape() {
    if (shelfPanelVisible() && !m_isShelfClosing && m_inlineStack && !m_inlineStack->isEmpty()) {
        if (!m_inlineStack->topHeld())
            m_inlineStack->popInlineDetail();
        return;
    }
    dismissShelf();
}

void NotchBayController::dismissShelf() {
    // Copied before close(), which may clear the member. The activation comes after it and only if
    // this app still has the keyboard.
    ShelfToolSessionWorkspace::Application previous = m_applicationBeforeKeyboardShelf;
    m_ignoreTriggerUntilExit = true;
    close(true);
    activateIfStillOwned(previous);
}

// MARK: - Native tool sessions

bool NotchBayController::beginNativeToolSession(ShelfToolSessionWorkspace::Application previousApplication,
                                                bool fromShelf) {
    if (m_nativeToolSession)
        return false;
    // Picks the application to return to: another application in front comes first, then the one
    // remembered by the keyboard shelf, and last the caller's suggestion. With this app in front
    // and nothing remembered, the caller's choice is used, even if null.
    ShelfToolSessionWorkspace::Application previous = ShelfToolSessionWorkspace::current().frontmostApplication();
    if (!previous || previous->isCurrentApplication())
        previous = m_applicationBeforeKeyboardShelf ? m_applicationBeforeKeyboardShelf : previousApplication;
    NativeToolSession session;
    const bool openShelf = shelfPanelVisible() && !m_isShelfClosing;
    // A tool started from the shelf always leads back to it. Otherwise the shelf comes back if it
    // was open in a keyboard session, or open with a detail showing. An open shelf without either
    // returns only if it was pinned, which endNativeToolSession() checks separately.
    if (fromShelf) {
        session.returnsToShelf = true;
        session.restoresDashboardEditing = m_shelfView && m_shelfView->isEditingDashboard();
    } else if (m_keyboardSession && openShelf) {
        session.returnsToShelf = true;
    } else {
        session.returnsToShelf = openShelf && m_inlineStack && !m_inlineStack->isEmpty();
    }
    if (session.returnsToShelf && openShelf && m_inlineStack && !m_inlineStack->isEmpty()) {
        // Started from a detail (a panel's button, a catalogue's row): the detail steps aside with
        // the shelf and comes back with it, the keyboard on the control that started the tool.
        session.focusedControl = currentFocusedControl();
        // The focused control was noted first, because the views stepping aside may move the
        // focus. The loop comes before the stack gives up its details, which the session then
        // holds until they are restored or dismissed.
        for (const NotchInlineDetail& detail : m_inlineStack->details())
            setToolViewSetAside(detail.view, true);
        session.setAside = m_inlineStack->setAsideForToolWindow(&session.setAsideReturn);
    } else {
        // A control the stack remembers for its return is preferred to the current focus, which
        // may be on something that is about to go.
        QWidget* remembered = m_inlineStack ? m_inlineStack->inlineReturnControl() : nullptr;
        session.focusedControl = remembered ? remembered : currentFocusedControl();
    }
    session.previousApplication = std::move(previous);
    session.wasPinned = m_isShelfPinned;
    // Read now, while the shelf is still open, so the ring can be shown again on the way back.
    session.keyboardFocusShown = openShelf && m_shelfPanel && m_shelfPanel->keyboardFocusVisible();
    // The watch starts from whether this app has the keyboard at this moment. Its test for a
    // window uses this directly; the watch belongs to the session, which the controller holds.
    session.keyboard = std::make_unique<ToolSessionKeyboardWatch>(
        ShelfToolSessionWorkspace::current(), ownsKeyFocusBesides(nullptr), [this](QWindow* window) {
            if (!window->isVisible())
                return false;
            // The shelf's window may stay mapped while the shelf is closed.
            return !m_shelfPanel || window != m_shelfPanel->windowHandle() || (shelfPanelVisible() && !m_isShelfClosing);
        });
    // Stored before the drag ends and the shelf closes, so code reached from either already finds
    // a tool session running.
    m_nativeToolSession = std::move(session);
    m_ignoreTriggerUntilExit = true;
    if (m_dragTracker)
        m_dragTracker->endDragTracking(false);
    close(false);
    return true;
}

void NotchBayController::endNativeToolSession(QWidget* toolWindow, bool returnToShelf) {
    if (!m_nativeToolSession)
        return;
    // The session moves to a local and the member is cleared first. Code reached from here then
    // sees no running tool, and a nested call returns at once.
    NativeToolSession session = std::move(*m_nativeToolSession);
    m_nativeToolSession.reset();
    // If the session may not restore focus, the gate is closed or the keyboard has gone elsewhere,
    // nothing is brought forward. The details set aside still have to be dismissed, or their
    // onDismiss would not run.
    if (!session.mayRestoreFocus || !gateOpen() || !toolSessionKeptKeyFocus(session, toolWindow)) {
        dismissSetAsideDetails(session);
        return;
    }
    // present() is tried only if the shelf should come back. If it fails, control goes on below
    // and the previous application gets its chance.
    if (returnToShelf && (session.returnsToShelf || session.wasPinned) &&
        present(std::nullopt, std::nullopt, true, false, false)) {
        setPinned(session.wasPinned);
        if (session.restoresDashboardEditing)
            shelfView().resumeDashboardEditing();
        // A shelf that returns only because it was pinned skips this block: it shows again without
        // taking the keyboard.
        if (session.returnsToShelf) {
            m_keyboardSession = true;
            m_applicationBeforeKeyboardShelf = session.previousApplication;
            // The claims start afresh, because the window manager may move the keyboard once more
            // as the tool's window disappears.
            m_keyboardClaims = kKeyboardClaims;
            makeShelfPanelKey(true);
            QWidget* control = session.focusedControl;
            if (restoreSetAsideDetails(session)) {
                // The detail shows again and gives the keyboard to the control in it.
            } else if (control && liesInShelfPanel(control)) {
                control->setFocus(Qt::OtherFocusReason);
                // Remembered so that the activation which follows keeps the keyboard here instead
                // of moving it to the default control.
                m_toolReturnControl = control;
            } else {
                shelfView().focusDefaultControl();
            }
            // A tool pressed with the keyboard: the control it comes back to shows its ring.
            m_toolReturnRing = session.keyboardFocusShown;
            if (m_toolReturnRing)
                KeyboardGuide::showKeyboardFocus(m_shelfPanel, true);
        }
        // Details the session still holds end here; with an empty list this does nothing.
        dismissSetAsideDetails(session);
        return;
    }
    dismissSetAsideDetails(session);
    // The keyboard is checked a second time, since the dismissals and the attempt to present the
    // shelf may have moved it since the first check.
    if (session.previousApplication && !session.previousApplication->isTerminated() &&
        toolSessionKeptKeyFocus(session, toolWindow))
        session.previousApplication->activate();
}

// Opens a session marked as a launcher, which endLauncherSession() looks for. If another session
// is already running, that one is left untouched and the shelf only closes.
void NotchBayController::stepAsideForLauncher() {
    if (beginNativeToolSession(nullptr, false))
        m_nativeToolSession->launcher = true;
    else
        closeShelfIgnoringTrigger();
}

void NotchBayController::endLauncherSession(bool started) {
    if (!m_nativeToolSession || !m_nativeToolSession->launcher)
        return;
    // When something was started, neither the shelf nor the previous application is brought
    // forward, so the keyboard is left where the launch put it. Otherwise the session ends like
    // any tool's and the shelf may return.
    if (started) {
        NativeToolSession session = std::move(*m_nativeToolSession);
        m_nativeToolSession.reset();
        dismissSetAsideDetails(session);
        return;
    }
    endNativeToolSession(nullptr, true);
}

void NotchBayController::nativeToolTookKeyboard() {
    if (m_nativeToolSession && m_nativeToolSession->keyboard)
        m_nativeToolSession->keyboard->keyboardTaken();
}

// False tells the caller to place the keyboard itself. The views are released from their set-aside
// state before the stack takes them back, and the saved return data is moved out, so a session can
// restore only once.
bool NotchBayController::restoreSetAsideDetails(NativeToolSession& session) {
    if (session.setAside.empty() || !m_inlineStack)
        return false;
    for (const NotchInlineDetail& detail : session.setAside)
        setToolViewSetAside(detail.view, false);
    return m_inlineStack->restoreAfterToolWindow(session.setAside, std::move(session.setAsideReturn),
                                                 session.focusedControl);
}

void NotchBayController::dismissSetAsideDetails(NativeToolSession& session) {
    // The list is emptied before any callback runs, so a second call finds nothing and each
    // onDismiss runs once. The views leave their set-aside state first, so callbacks meet them in
    // their normal state.
    std::vector<NotchInlineDetail> details = std::exchange(session.setAside, {});
    for (const NotchInlineDetail& detail : details)
        setToolViewSetAside(detail.view, false);
    dismissDetails(std::move(details));
}

// Decides whether this app may still move the keyboard. Another visible active window of the app
// rules it out, and this app in front settles it. Otherwise the watch decides: with no application
// named in front, an untouched keyboard gives true, while one that was taken and is no longer with
// the app gives false.
bool NotchBayController::toolSessionKeptKeyFocus(const NativeToolSession& session, QWidget* toolWindow) const {
    QWidget* active = QApplication::activeWindow();
    if (active && active->isVisible() && active != m_shelfPanel && active != toolWindow)
        return false;
    // The desktop's word now counts only when it names this app: once the tool's window has gone,
    // the window manager may name another client that the user never chose, or nothing at all.
    const ShelfToolSessionWorkspace::Application front = ShelfToolSessionWorkspace::current().frontmostApplication();
    if (front && front->isCurrentApplication())
        return true;
    // A tool that failed before anything took the keyboard leaves it where the user had it.
    return session.keyboard && (session.keyboard->keyboardWithApp() || session.keyboard->untouched());
}

} // namespace brevold
