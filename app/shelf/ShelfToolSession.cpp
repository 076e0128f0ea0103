/*
 * Carries one tool view through its time on the shelf: a size may be set beforehand, `present`
 * hands the view over once, and later calls reach the shelf only while it still shows that view.
 * Closing the view resets the session and deletes the view. For reading, the session gives the
 * focus back to the application used before, and takes it again when reading ends. What it knows
 * of other applications comes from a workspace shared by the whole process, which can be replaced.
 */
#include "app/shelf/ShelfToolSession.h"

#include "app/core/MainThread.h"

#include <QCoreApplication>
#include <QDrag>
#include <QPointer>
#include <QWidget>
#include <QThread>
#include <QVariant>

#include <cmath>
#include <mutex>

namespace brevold {

namespace {

// Without a desktop layer installed nothing is known about other applications; only this
// application's own windows can be brought forward.
class BuiltInWorkspace final : public ShelfToolSessionWorkspace {
public:
    Application frontmostApplication() const override { return nullptr; }
    std::unique_ptr<ShelfToolSessionSubscription> observeActivations(std::function<void(Application)>) override {
        // An empty subscription rather than a null pointer, so the caller holds an object in
        // either case.
        return std::make_unique<ShelfToolSessionSubscription>(nullptr);
    }
    void activateCurrentApplication() override {}
    void makeKeyWindow(QWidget* view) override {
        if (!view || !view->window())
            return;
        view->window()->raise();
        view->window()->activateWindow();
    }
};

// Guards the slot below, so call `workspaceSlot()` only with this mutex held.
std::mutex workspaceMutex;
std::shared_ptr<ShelfToolSessionWorkspace>& workspaceSlot() {
    static std::shared_ptr<ShelfToolSessionWorkspace> slot = std::make_shared<BuiltInWorkspace>();
    return slot;
}

// Whether the application can be returned to later: null, this application itself and one that has
// ended are all turned down.
bool usable(const ShelfToolSessionWorkspace::Application& application) {
    return application && !application->isCurrentApplication() && !application->isTerminated();
}

const char* const kSetAside = "brevoldToolViewSetAside";

} // namespace

// Clearing stores an invalid `QVariant`, which removes the dynamic property instead of leaving a
// false one behind.
void setToolViewSetAside(QWidget* view, bool aside) {
    if (view)
        view->setProperty(kSetAside, aside ? QVariant(true) : QVariant());
}

// The search starts at the widget itself and goes up through its parents, so one mark on a tool
// view covers everything inside it.
bool isToolViewSetAside(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w->property(kSetAside).toBool())
            return true;
    return false;
}

// The lock covers only the lookup. The reference stays valid while something owns the workspace,
// so keep what `setCurrent` returns for as long as a caller may still be using it.
ShelfToolSessionWorkspace& ShelfToolSessionWorkspace::current() {
    std::lock_guard lock(workspaceMutex);
    return *workspaceSlot();
}

// After the swap `workspace` holds the one installed before, which the caller can put back later.
// Null installs a fresh built-in workspace, so the slot is never empty.
std::shared_ptr<ShelfToolSessionWorkspace> ShelfToolSessionWorkspace::setCurrent(
    std::shared_ptr<ShelfToolSessionWorkspace> workspace) {
    std::lock_guard lock(workspaceMutex);
    if (!workspace)
        workspace = std::make_shared<BuiltInWorkspace>();
    std::swap(workspace, workspaceSlot());
    return workspace;
}

// The session has to be owned by a `shared_ptr`: its callbacks hold `weak_from_this()`, which
// would be empty otherwise, and closing the view would then not reset the session.
std::shared_ptr<ShelfToolSession> ShelfToolSession::make(QObject* shelfLifetime, ShelfToolSessionHost* shelf,
                                                         ShelfToolSessionWorkspace::Application previousApplication,
                                                         double panelWidth) {
    return std::shared_ptr<ShelfToolSession>(
        new ShelfToolSession(shelfLifetime, shelf, std::move(previousApplication), panelWidth));
}

ShelfToolSession::ShelfToolSession(QObject* shelfLifetime, ShelfToolSessionHost* shelf,
                                   ShelfToolSessionWorkspace::Application previousApplication, double panelWidth)
    : m_shelfLifetime(shelfLifetime)
    , m_shelf(shelf)
    , m_previousApplication(std::move(previousApplication))
    , m_panelWidth(panelWidth) {}

ShelfToolSession::~ShelfToolSession() = default;

// `m_shelf` may be used only while `m_shelfLifetime` is set; go through this method or
// `isPresented` before touching it.
ShelfToolSessionHost* ShelfToolSession::liveShelf() const {
    return m_shelfLifetime ? m_shelf : nullptr;
}

// Asks the shelf each time instead of keeping a flag, so a view the shelf has replaced no longer
// counts as presented.
bool ShelfToolSession::isPresented() const {
    assertMainThread();
    ShelfToolSessionHost* shelf = liveShelf();
    return m_view && shelf && shelf->isShowingInline(m_view);
}

bool ShelfToolSession::present(QWidget* view, const QString& title, const QString& symbol, QSizeF size,
                               bool focusesInput, bool stacked, bool keepsHeight, bool keepsWidth) {
    assertMainThread();
    ShelfToolSessionHost* shelf = liveShelf();
    if (!m_acceptsInitialSize || !shelf)
        return false;
    // A size set beforehand wins over the argument: after `resize(400, 300)`, a `size` of 360 ×
    // 200 is presented as 400 × 300. The state is settled before the shelf is called, so a resize
    // made during that call is not stored as an initial size.
    const QSizeF presented = m_initialSize.value_or(size);
    m_initialSize.reset();
    m_acceptsInitialSize = false;
    m_view = view;

    std::weak_ptr<ShelfToolSession> weakSelf = weak_from_this();
    ShelfToolSessionHost::PresentOptions options;
    options.focusesInput = focusesInput;
    options.stacked = stacked;
    options.keepsHeight = keepsHeight;
    options.keepsWidth = keepsWidth;
    QPointer<QWidget> shownView(view);
    const bool shown = shelf->presentInline(view, title, symbol, presented, options, [weakSelf, shownView] {
        if (auto self = weakSelf.lock())
            self->reset();
        // Closed, replaced or taken aside with the shelf: nothing shows the view again, and a
        // view left alive would go on following the stores it shows.
        // A drag begun in the view runs on after the panel has gone: the view goes once it ends.
        if (!shownView)
            return;
        if (QDrag* drag = shownView->findChild<QDrag*>())
            QObject::connect(drag, &QObject::destroyed, shownView, &QObject::deleteLater);
        else
            shownView->deleteLater();
    });
    // The reset leaves `m_acceptsInitialSize` false, so a session whose presentation failed turns
    // down a second `present` too.
    if (!shown)
        reset();
    return shown;
}

void ShelfToolSession::reset() {
    m_acceptsInitialSize = false;
    m_initialSize.reset();
    m_applicationObservation.reset();
    m_previousApplication.reset();
    m_view = nullptr;
}

void ShelfToolSession::setReading(bool reading) {
    assertMainThread();
    if (!isPresented())
        return;
    ShelfToolSessionWorkspace& workspace = ShelfToolSessionWorkspace::current();
    if (reading) {
        m_shelf->setInlineReading(true, m_view);
        // The observer holds the session weakly because the session owns the subscription; a
        // strong pointer in the callback could keep the session alive through its own member.
        std::weak_ptr<ShelfToolSession> weakSelf = weak_from_this();
        m_applicationObservation = workspace.observeActivations([weakSelf](ShelfToolSessionWorkspace::Application app) {
            auto self = weakSelf.lock();
            if (!self || !self->isPresented())
                return;
            // Follows the user from one application to another while reading, so that the next
            // time reading starts the focus goes to the one used last.
            if (usable(app))
                self->m_previousApplication = std::move(app);
        });
        if (m_previousApplication && !m_previousApplication->isTerminated())
            m_previousApplication->activate();
    } else {
        // Must be read before this application is activated below: afterwards the frontmost one
        // would be this application, which `usable` turns down, and the one to return to would be
        // missed.
        ShelfToolSessionWorkspace::Application front = workspace.frontmostApplication();
        if (usable(front))
            m_previousApplication = std::move(front);
        m_shelf->setInlineReading(false, m_view);
        m_applicationObservation.reset();
        workspace.activateCurrentApplication();
        workspace.makeKeyWindow(m_view);
    }
}

void ShelfToolSession::setHeld(bool held) {
    assertMainThread();
    if (isPresented())
        m_shelf->setInlineHeld(held, m_view);
}

void ShelfToolSession::setKeepsWorkVisible(bool keepsWorkVisible) {
    assertMainThread();
    if (isPresented())
        m_shelf->setInlineKeepsWorkVisible(keepsWorkVisible, m_view);
}

// Takes the height of the content alone: the width stays that of the panel and `chromeHeight` is
// added.
void ShelfToolSession::resize(double contentHeight) {
    resize(m_panelWidth, contentHeight + chromeHeight);
}

void ShelfToolSession::resize(double width, double height) {
    assertMainThread();
    const bool finite = std::isfinite(width) && std::isfinite(height);
    // Before presentation the last valid size is kept for `present`; one that is zero, negative or
    // not finite leaves the earlier size in place.
    if (m_acceptsInitialSize) {
        if (finite && width > 0 && height > 0)
            m_initialSize = QSizeF(width, height);
        return;
    }
    // The controller clamps what it gets; a non-number would slip through its comparisons.
    if (finite && isPresented())
        m_shelf->resizeInline(m_view, QSizeF(width, height));
}

} // namespace brevold
