// The small tools opened from the Tools page: quick note, teleprompter, checklist, camera mirror, unit
// converter, and the colour sampler that leaves the shelf for a moment.

#include "app/main/HostAppDelegate.h"
#include "app/main/MirrorPermissionPrompt.h"

#include "app/main/AppTrace.h"

#include "app/ai/Announcer.h"
#include "app/core/NotchShelfPreferences.h"
#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "app/notch/NotchBayController.h"
#include "app/shelf/ShelfToolSession.h"
#include "app/tools/ShelfChecklist.h"
#include "app/tools/ShelfPrompter.h"
#include "app/tools/ShelfColorSampler.h"
#include "app/tools/ShelfMirror.h"
#include "app/tools/ShelfQuickNote.h"
#include "app/tools/ShelfScreenCapture.h"
#include "app/tools/ShelfUnitConverter.h"
#include "platform/camera/ShelfMirrorCamera.h"
#include "platform/dbus/SessionMonitor.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"

namespace brevold {

namespace {

// The session lives as long as the tool's view.
void keepWhileShown(QWidget* view, std::shared_ptr<ShelfToolSession> session) {
    // The empty slot is there for its capture. Qt destroys the slot together with the view's
    // connections, and that releases this hold on the session.
    QObject::connect(view, &QObject::destroyed, [session] {});
}

const UptimeClock& displayClock() {
    // Static, so the reference stays valid for as long as a prompter may use it.
    static const UptimeClock clock;
    return clock;
}

} // namespace

// Starts the tool that belongs to the action's kind; a kind without a case here is ignored. The
// prompter opened this way is not stacked, unlike the one opened from the quick note.
void HostAppDelegate::openSmallTool(NotchShelfAction::Kind kind) {
    using Kind = NotchShelfAction::Kind;
    switch (kind) {
    case Kind::openQuickNote:
        showQuickNote();
        break;
    case Kind::openPrompter:
        openPrompterPanel(false);
        break;
    case Kind::openChecklist:
        openChecklistPanel();
        break;
    case Kind::openMirror:
        openMirrorPanel();
        break;
    case Kind::convertUnits:
        openUnitConverterPanel();
        break;
    case Kind::sampleColor:
        runColorSampler();
        break;
    case Kind::openSystemCapture:
        launchScreenCapture();
        break;
    default:
        break;
    }
}

// The panel tools here share one order. The session is begun first, because the view's callbacks
// need a weak pointer to it; the view is then made and tied to the session, and only then
// presented. The callbacks lock the weak pointer on each call, so one that arrives after the
// session has ended does nothing.
void HostAppDelegate::showQuickNote() {
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(436);
    std::weak_ptr<ShelfToolSession> weak = session;
    QPointer<HostAppDelegate> self(this);
    // The teleprompter opens over the note only while the note is still the shelf's panel.
    auto* view = new ShelfQuickNote(defaults(), SystemPasteboard::general(), [self, weak] {
        const std::shared_ptr<ShelfToolSession> own = weak.lock();
        if (self && own && own->isPresented())
            self->openPrompterPanel(true);
    });
    keepWhileShown(view, session);
    // A refused view is deleted here. Its destroyed signal also lets go of the session, so nothing
    // of the attempt is left behind.
    if (!presentToolPanel(*session, view, toolPanel(NotchShelfTool::quickNote, QSizeF(436, 190), true)))
        delete view;
}

HostAppDelegate::ToolPanel HostAppDelegate::prompterPanel(bool stacked) {
    // Takes typing: the prompter itself says whether its script takes the keyboard (an empty
    // one does, a written one does not).
    ToolPanel panel = toolPanel(NotchShelfTool::prompter, QSizeF(436, 260), true);
    // True when the quick note opens the prompter over itself, false when it is opened from an
    // action.
    panel.stacked = stacked;
    return panel;
}

HostAppDelegate::ToolPanel HostAppDelegate::mirrorPanel(QSizeF size) {
    return toolPanel(NotchShelfTool::mirror, size, true);
}

void HostAppDelegate::openPrompterPanel(bool stacked) {
    // The width given to the session is the width of the panel in prompterPanel; change both
    // together.
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(436);
    std::weak_ptr<ShelfToolSession> weak = session;
    auto* view = new ShelfPrompter(defaults(), [weak](bool reading) {
        if (const std::shared_ptr<ShelfToolSession> own = weak.lock())
            own->setReading(reading);
    }, displayClock());
    keepWhileShown(view, session);
    if (!presentToolPanel(*session, view, prompterPanel(stacked)))
        delete view;
}

void HostAppDelegate::openChecklistPanel() {
    // The height of the list alone. The panel is made taller by the session's chrome: a list of
    // 200 opens a panel of 200 plus chromeHeight. Later changes of the list arrive through the
    // callback, which passes the content height on.
    const int height = ShelfChecklistModel::preferredHeight(defaults());
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(436);
    std::weak_ptr<ShelfToolSession> weak = session;
    auto* view = new ShelfChecklist(defaults(), [weak](double contentHeight) {
        if (const std::shared_ptr<ShelfToolSession> own = weak.lock())
            own->resize(contentHeight);
    });
    keepWhileShown(view, session);
    const ToolPanel panel =
        toolPanel(NotchShelfTool::checklist, QSizeF(436, height + ShelfToolSession::chromeHeight), true);
    if (!presentToolPanel(*session, view, panel))
        delete view;
}

void HostAppDelegate::openMirrorPanel() {
    // Read once and used for both the session's width and the panel, so the two agree.
    const QSizeF size = ShelfMirror::panelSize(defaults());
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(size.width());
    std::weak_ptr<ShelfToolSession> weak = session;
    QPointer<HostAppDelegate> self(this);
    // The shelf stays open while camera access is being asked for; the settings window, when it
    // was in front, comes back afterwards only if the mirror went meanwhile.
    std::function<void(bool)> prompt = mirrorPermissionPrompt(
        [weak](bool held) {
            if (const std::shared_ptr<ShelfToolSession> own = weak.lock())
                own->setHeld(held);
        },
        [self] { return self ? self->beginSettingsReturn(true) : std::function<void()>(); },
        [weak] {
            const std::shared_ptr<ShelfToolSession> own = weak.lock();
            // A session that has gone or is no longer presented both count as the mirror having
            // left.
            return own && own->isPresented();
        });
    auto* view = new ShelfMirror(defaults(), std::make_unique<ShelfMirrorCamera>(QStringLiteral("/dev"), m_consent.get()),
                                 std::move(prompt), [weak](QSizeF next) {
        // The mirror can change its width as well as its height, whereas the checklist reports a
        // height only.
        if (const std::shared_ptr<ShelfToolSession> own = weak.lock())
            own->resize(next.width(), next.height());
    });
    view->watchSession(SessionMonitor::createDefault());
    keepWhileShown(view, session);
    if (!presentToolPanel(*session, view, mirrorPanel(size)))
        delete view;
}

void HostAppDelegate::openUnitConverterPanel() {
    // The same 350 is the panel's width below; the two have to stay equal.
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(350);
    auto* view = new ShelfUnitConverter(SystemPasteboard::general(), Announcer::system(),
                                        BVLanguage::current().formattingLocale());
    keepWhileShown(view, session);
    if (!presentToolPanel(*session, view, toolPanel(NotchShelfTool::unitConverter, QSizeF(350, 124), true)))
        delete view;
}

// Picks a colour from the screen inside a native tool session of the shelf. If the controller
// refuses the session, no pick is started. The result comes through a callback, by which time the
// delegate or the controller may have gone.
void HostAppDelegate::runColorSampler() {
    QPointer<NotchBayController> controller(&notch());
    if (!controller->beginNativeToolSession(nullptr, false))
        return;
    QPointer<HostAppDelegate> self(this);
    ShelfColorSampler::pick(
        this,
        [self, controller](ShelfColorSampler::Outcome outcome, std::optional<QColor> color) {
            if (!self)
                return;
            // A language change replaces the controller, and the session belonged to the old one.
            // The new controller never began it, so it must not be told to end it.
            if (controller && controller == self->notchIfCreated())
                controller->endNativeToolSession(nullptr, true);
            // Only an unavailable sampler is reported. A pick that ends without a colour for
            // another reason falls through to the check below and ends silently.
            if (outcome == ShelfColorSampler::Outcome::unavailable) {
                self->showFeedback(localized(QStringLiteral("화면 색상을 추출할 수 없습니다.")), NotchShelfPage::tools);
                return;
            }
            // Either a missing colour or one without a hex form gives no code, and then the last
            // sampled colour and the clipboard stay as they were.
            const std::optional<QString> code = color ? ShelfColorCode::hexString(*color) : std::nullopt;
            if (!code)
                return;
            self->defaults().setValue(NotchShelfPreferences::lastSampledColorKey, *code);
            self->copyColorCode(*code);
        },
        [self, controller] {
            // Our own pick holds the keyboard for the app until it ends.
            if (self && controller && controller == self->notchIfCreated())
                controller->nativeToolTookKeyboard();
            AppTrace::line(QStringLiteral("color-pick shown"));
        });
}

// Opens the desktop's capture tool inside a native tool session, as the colour sampler does, and
// ends the session once the start has succeeded or failed.
void HostAppDelegate::launchScreenCapture() {
    QPointer<NotchBayController> controller(&notch());
    if (!controller->beginNativeToolSession(nullptr, false))
        return;
    QPointer<HostAppDelegate> self(this);
    ShelfScreenCapture::present(this, [self, controller](bool succeeded) {
        // Unlike the sampler, a controller that was replaced meanwhile also drops the failure
        // message.
        if (!self || !controller || controller != self->notchIfCreated())
            return;
        // The flag depends on the result: false after a successful start, true after a failed one,
        // where the message then follows on the tools page.
        controller->endNativeToolSession(nullptr, !succeeded);
        if (!succeeded)
            self->showFeedback(localized(QStringLiteral("화면 캡처 도구를 열 수 없습니다.")), NotchShelfPage::tools);
    });
}

} // namespace brevold
