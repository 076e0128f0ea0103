// A test host for file drags towards the notch: the real X11 drag watch, press-time drag tracking
// and drop panel, with recording callbacks. Standard output, one line per event:
//   ready <pid>
//   drag <change-count> <file-count>        the drag clipboard changed or its files arrived
//   drop-shown <x> <y> <width> <height>      the drop panel mapped (X pixels)
//   drop-hidden
//   dropped <store 0|1> <url>...             the drop callback received files
//   toast <text>
//   haptic
//   services <url>...                        the file hand-over handler received files
//   forwarded <answer>                       (second launch) what the running instance answered
// Options: --store-error <text> makes the tray refuse; --services publishes the file hand-over
// entry on the session bus; --add-files FILE... forwards the files to the running instance and
// exits (0 when an instance answered, 1 when none did).

#include "app/core/text/BVLanguage.h"
#include "app/notch/NotchDragTracker.h"
#include "app/notch/NotchDropPanel.h"
#include "app/notch/SystemNotchPlatform.h"
#include "app/notch/finder/FinderInputBridge.h"
#include "app/notch/finder/FinderInputService.h"
#include "platform/defaults/Defaults.h"
#include "platform/x11/X11DragWatch.h"

#include <QApplication>
#include <QEvent>

#include <cstdio>
#include <unistd.h>

using namespace brevold;

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Host final : public NotchDragHost, public NotchPlatformSink {
public:
    explicit Host(std::shared_ptr<SystemNotchPlatform> platform) : m_platform(std::move(platform)) {}
    NotchDragTracker* tracker = nullptr;
    std::optional<QString> storeError;

    bool dragFeatureEnabled() override { return true; }
    bool dragGateOpen() override { return true; }
    bool dragToolSessionRunning() override { return false; }
    std::optional<NotchBayGeometry> dragGeometry() override { return NotchBayGeometry::measure(m_platform->screens()); }
    unsigned dragPressedButtons() override { return m_platform->pressedMouseButtons(); }
    QPointF dragPointerLocation() override { return m_platform->mouseLocation(); }
    bool dragOptionKeyHeld() override {
        const auto pointer = m_platform->x11() ? m_platform->x11()->queryPointer() : std::nullopt;
        return pointer && pointer->alt();
    }
    bool dragSystemSurfaceClear(bool) override { return true; }
    bool dragTopInlineReading() override { return false; }
    bool dragShelfVisible() override { return false; }
    bool dragShelfPinned() override { return false; }
    void dragCloseShelfDeferringFeedback() override {}
    void dragApplyDropTheme() override {}
    std::vector<QRectF> dragOcclusionFrames() override { return {}; }
    void dragPerformTargetHaptic() override { say(QStringLiteral("haptic")); }
    std::optional<QString> dragDropFiles(const QList<QUrl>& urls, QWidget*) override {
        say(QStringLiteral("dropped 0 ") + QUrl::toStringList(urls).join(QLatin1Char(' ')));
        return std::nullopt;
    }
    std::optional<QString> dragStoreFiles(const QList<QUrl>& urls) override {
        say(QStringLiteral("dropped 1 ") + QUrl::toStringList(urls).join(QLatin1Char(' ')));
        return storeError;
    }
    void dragQueueFeedback(const QString& message, std::optional<NotchShelfPage>) override {
        say(QStringLiteral("toast ") + message);
    }
    NotchScheduler& dragScheduler() override { return m_platform->scheduler(); }

    void handle(const NotchEvent& event) override {
        if (!tracker)
            return;
        switch (event.type) {
        case NotchEvent::Type::leftMouseDown:
            tracker->leftMouseDown();
            break;
        case NotchEvent::Type::leftMouseDragged:
            tracker->leftMouseDragged();
            break;
        case NotchEvent::Type::leftMouseUp:
            tracker->leftMouseUp(event.modifierFlags & NotchModifier::option);
            break;
        default:
            break;
        }
    }
    void environmentChanged(NotchEnvironmentChange) override {}

private:
    std::shared_ptr<SystemNotchPlatform> m_platform;
};

class VisibilityWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show) {
            const QRect g = w->geometry();
            say(QStringLiteral("drop-shown %1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
        } else if (event->type() == QEvent::Hide) {
            say(QStringLiteral("drop-hidden"));
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Defaults::setStandard(std::make_shared<Defaults>(QString()));
    // Texts in Korean, whatever the machine's language.
    Defaults::standard().setValue(BVLanguage::defaultsKey, BVLanguage(BVLanguage::korean).rawValue());
    const QStringList arguments = app.arguments();
    const qsizetype addAt = arguments.indexOf(QStringLiteral("--add-files"));
    if (addAt > 0) {
        // A second launch: hand the files to the running instance and end.
        const std::optional<QString> answer = FinderInputService::forward(arguments.mid(addAt + 1));
        say(QStringLiteral("forwarded ") + (answer ? (answer->isEmpty() ? QStringLiteral("ok") : *answer)
                                                   : QStringLiteral("none")));
        return answer ? 0 : 1;
    }
    if (arguments.contains(QStringLiteral("--services"))) {
        FinderInputBridge::configure([](const QList<QUrl>& urls) -> std::optional<QString> {
            say(QStringLiteral("services ") + QUrl::toStringList(urls).join(QLatin1Char(' ')));
            return std::nullopt;
        });
        FinderInputBridge::markLaunched();
        if (!FinderInputBridge::shared().isInstalled()) {
            say(QStringLiteral("no-services"));
            return 1;
        }
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            say(QStringLiteral("ready %1").arg(::getpid()));
            return app.exec();
        }
    }
    auto platform = std::make_shared<SystemNotchPlatform>();
    platform->setSystemWatchersEnabled(false);
    Host host(platform);
    const QStringList args = app.arguments();
    const qsizetype errorAt = args.indexOf(QStringLiteral("--store-error"));
    if (errorAt > 0 && errorAt + 1 < args.size())
        host.storeError = args[errorAt + 1];

    std::unique_ptr<X11NotchDragBoard> board = X11NotchDragBoard::openDefault();
    if (!board->watch()) {
        say(QStringLiteral("no-drag-watch"));
        return 1;
    }
    const auto report = [&board] {
        say(QStringLiteral("drag %1 %2").arg(board->changeCount()).arg(board->fileItemCount()));
    };
    QObject::connect(board->watch(), &X11DragWatch::changeCountChanged, report);
    QObject::connect(board->watch(), &X11DragWatch::contentsChanged, report);

    NotchDropPanel panel(
        [&host](const QList<QUrl>& urls, QWidget* window, bool store) {
            return host.tracker && host.tracker->acceptDrop(urls, window, store);
        },
        [&host] {
            if (host.tracker)
                host.tracker->dragFinished();
        },
        [&host](QPointF p) { return host.tracker && host.tracker->canCommitDrop(p); },
        [&platform] { return platform->primaryScreenHeight(); });
    panel.setModifierSource([&host] { return host.dragOptionKeyHeld(); },
                            [&host] { return host.dragPressedButtons() & 1u; });
    VisibilityWatch watch;
    panel.panel()->installEventFilter(&watch);

    NotchDragTracker tracker(host, *board, panel);
    host.tracker = &tracker;
    platform->startMonitoring(&host);
    say(QStringLiteral("ready %1").arg(::getpid()));
    return app.exec();
}
