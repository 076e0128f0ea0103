// A test host for file drags towards the notch: the real notch controller with its X11 drag watch,
// press-time drag tracking and drop panel, with recording callbacks. Standard output, one line per
// event:
//   ready <pid>
//   drag <change-count> <file-count>        the drag clipboard changed or its files arrived
//   drop-shown <x> <y> <width> <height>      the drop panel mapped (X pixels)
//   drop-hidden
//   dropped <store 0|1> <url>...             the drop callback received files
//   settled <toast>                          the drop has been handled: "deferred" when a toast waits
//                                            for the shelf, else the shelf's feedback ("-" for none)
//   haptic
//   shelf-shown <feedback>                   the shelf panel mapped, with its feedback line ("-" for none)
//   services <url>...                        the file hand-over handler received files
//   forwarded <answer>                       (second launch) what the running instance answered
// Options: --store-error <text> makes the tray refuse; --services publishes the file hand-over
// entry on the session bus; --add-files FILE... forwards the files to the running instance and
// exits (0 when an instance answered, 1 when none did).

#include "core/text/BVLanguage.h"
#include "app/notch/NotchBayController.h"
#include "app/notch/NotchShelfViewAdapter.h"
#include "app/notch/SystemNotchPlatform.h"
#include "app/notch/finder/FinderInputBridge.h"
#include "app/notch/finder/FinderInputService.h"
#include "platform/defaults/Defaults.h"
#include "platform/x11/X11DragWatch.h"

#include <QApplication>
#include <QGuiApplication>
#include <QEvent>
#include <functional>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

using namespace brevold;

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Reports the drop panel's Show and Hide events, and the shelf panel showing with its feedback.
class DropPanelWatch : public QObject {
public:
    std::function<QString()> feedback;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("NotchShelfContent"))
            say(QStringLiteral("shelf-shown ") + (feedback ? feedback() : QString()));
        if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && w->windowTitle() == QLatin1String("Brevold Drop")) {
                if (event->type() == QEvent::Show) {
                    const QRect g = w->geometry();
                    say(QStringLiteral("drop-shown %1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
                } else {
                    say(QStringLiteral("drop-hidden"));
                }
            }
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
        FinderInputBridge::configure([](const QList<QUrl>& urls, const FinderInputBridge::Completion& done) {
            say(QStringLiteral("services ") + QUrl::toStringList(urls).join(QLatin1Char(' ')));
            done(std::nullopt);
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
    std::optional<QString> storeError;
    const qsizetype errorAt = arguments.indexOf(QStringLiteral("--store-error"));
    if (errorAt > 0 && errorAt + 1 < arguments.size())
        storeError = arguments[errorAt + 1];

    auto platform = std::make_shared<SystemNotchPlatform>();
    platform->setSystemWatchersEnabled(false);
    NotchDragBoard* board = platform->dragBoard();
    auto* watch = board ? static_cast<X11NotchDragBoard*>(board)->watch() : nullptr;
    if (!watch) {
        say(QStringLiteral("no-drag-watch"));
        return 1;
    }
    const auto report = [board] {
        say(QStringLiteral("drag %1 %2").arg(board->changeCount()).arg(board->fileItemCount()));
    };
    QObject::connect(watch, &X11DragWatch::changeCountChanged, report);
    QObject::connect(watch, &X11DragWatch::contentsChanged, report);

    NotchBayController* controllerPointer = nullptr;
    // Once the controller is through with the drop (the callbacks run inside its handling), what
    // it left for the shelf to show.
    const auto reportSettled = [&controllerPointer] {
        QTimer::singleShot(0, [&controllerPointer] {
            const NotchBayController* c = controllerPointer;
            if (!c)
                return;
            say(QStringLiteral("settled ") + (c->hasDeferredFeedback() ? QStringLiteral("deferred")
                                                                        : c->feedback().value_or(QStringLiteral("-"))));
        });
    };
    NotchBayCallbacks callbacks;
    callbacks.shelfState = [] { return NotchShelfState(); };
    callbacks.onDrop = [reportSettled](const QList<QUrl>& urls, QWidget*) -> std::optional<QString> {
        say(QStringLiteral("dropped 0 ") + QUrl::toStringList(urls).join(QLatin1Char(' ')));
        reportSettled();
        return std::nullopt;
    };
    callbacks.onStore = [&storeError, reportSettled](const QList<QUrl>& urls,
                                                    std::function<void(const std::optional<QString>&)> done) {
        say(QStringLiteral("dropped 1 ") + QUrl::toStringList(urls).join(QLatin1Char(' ')));
        reportSettled();
        done(storeError);
    };
    callbacks.performHaptic = [](ShelfHapticFeedback feedback) {
        if (feedback == ShelfHapticFeedback::dragTarget)
            say(QStringLiteral("haptic"));
    };
    NotchBayController controller(callbacks, platform, makeNotchShelfViewFactory());
    controllerPointer = &controller;
    controller.start();

    // The drop panel's visibility, as lines (it is made on first use, so the whole app is watched).
    DropPanelWatch dropWatch;
    dropWatch.feedback = [&controller] { return controller.feedback().value_or(QStringLiteral("-")); };
    app.installEventFilter(&dropWatch);
    say(QStringLiteral("ready %1").arg(::getpid()));
    return app.exec();
}
