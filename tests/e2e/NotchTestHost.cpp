// A test host for the notch controller: the real controller, shelf view, panels and X11 backend
// with recording callbacks. It reports what happens on standard output, one line per event:
//   ready <pid>
//   shown <x> <y> <width> <height> <latency-µs>   (first paint of an opened shelf, X pixels)
//   hidden
//   presented | haptic <n> | action
//   settled                                       (the opening motion came to rest)
//   prepared                                      (the shelf is built, nothing left to prepare)
//   pointer <x> <y>                               (where the app sees the pointer now, points, y up)
//   hover blocked=<0|1> fresh=<0|1>               (hover held back by a system surface; a fresh
//                                                  hover needed before the shelf opens again)
// Options: --placement <raw>, --physical-notch <width>, --page <raw>, --close-delay <raw>,
//          --language <raw>, --system-watchers

#include "app/core/ShelfAdvancedPreferences.h"
#include "core/text/BVLanguage.h"
#include "app/notch/NotchBayController.h"
#include "app/notch/NotchShelfViewAdapter.h"
#include "app/notch/SystemNotchPlatform.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace brevold;

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class VisibilityWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            say(QStringLiteral("hidden"));
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Defaults::setStandard(std::make_shared<Defaults>(QString()));
    Defaults& defaults = Defaults::standard();

    std::optional<double> physicalNotch;
    bool systemWatchers = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (arg == QLatin1String("--placement")) {
            defaults.setValue(ShelfHoverPlacement::defaultsKey, value);
            ++i;
        } else if (arg == QLatin1String("--physical-notch")) {
            physicalNotch = value.toDouble();
            ++i;
        } else if (arg == QLatin1String("--page")) {
            defaults.setValue(QStringLiteral("lastNotchShelfPage"), value);
            ++i;
        } else if (arg == QLatin1String("--close-delay")) {
            defaults.setValue(ShelfAdvancedPreferences::closeDelayKey, value);
            ++i;
        } else if (arg == QLatin1String("--language")) {
            defaults.setValue(BVLanguage::defaultsKey, value);
            ++i;
        } else if (arg == QLatin1String("--system-watchers")) {
            systemWatchers = true;
        }
    }

    auto platform = std::make_shared<SystemNotchPlatform>();
    platform->setSystemWatchersEnabled(systemWatchers);
    if (physicalNotch) {
        // A screen with a camera housing of the given width at its top centre.
        const double width = *physicalNotch;
        platform->setScreenOverride([width] {
            NotchScreenSnapshot snapshot = SystemNotchPlatform::qtScreens();
            if (!snapshot.screens.empty()) {
                auto& s = snapshot.screens.front();
                const double mid = midX(s.frame);
                const double top = maxY(s.frame);
                s.auxiliaryTopLeftArea = QRectF(minX(s.frame), top - 32, mid - width / 2 - minX(s.frame), 32);
                s.auxiliaryTopRightArea = QRectF(mid + width / 2, top - 32, maxX(s.frame) - mid - width / 2, 32);
                s.safeAreaTopInset = 32;
            }
            return snapshot;
        });
    }

    int haptics = 0;
    NotchBayCallbacks callbacks;
    callbacks.shelfState = [] {
        NotchShelfState state;
        state.trayCount = 3;
        state.canStoreClipboardFiles = true;
        return state;
    };
    callbacks.onShelfAction = [](const NotchShelfAction&) { say(QStringLiteral("action")); };
    callbacks.onShelfPresented = [] { say(QStringLiteral("presented")); };
    callbacks.performHaptic = [&haptics](ShelfHapticFeedback) { say(QStringLiteral("haptic %1").arg(++haptics)); };

    NotchBayController controller(callbacks, platform, makeNotchShelfViewFactory());
    VisibilityWatch watch;
    QElapsedTimer sinceWillShow;
    controller.onShelfWillShow = [&] { sinceWillShow.start(); };
    controller.onShelfShown = [&] {
        NotchPanel* panel = controller.shelfPanelIfCreated();
        // The shelf hides with its content (its window may stay mapped while it is closed).
        panel->contentView()->removeEventFilter(&watch);
        panel->contentView()->installEventFilter(&watch);
        const QRect g = panel->geometry();
        const qint64 latency = sinceWillShow.isValid() ? sinceWillShow.nsecsElapsed() / 1000 : -1;
        say(QStringLiteral("shown %1 %2 %3 %4 %5").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()).arg(latency));
    };
    controller.onShelfSettled = [] { say(QStringLiteral("settled")); };
    controller.start();
    controller.prepareWhileIdle();

    // What the app sees of the pointer and of the hover hold-back, as it changes.
    QString lastPointer;
    QString lastHover;
    bool prepared = false;
    QTimer watchState;
    QObject::connect(&watchState, &QTimer::timeout, [&] {
        if (!prepared && controller.isPrepared()) {
            prepared = true;
            say(QStringLiteral("prepared"));
        }
        const QPointF m = platform->mouseLocation();
        const QString pointer = QStringLiteral("pointer %1 %2").arg(qRound(m.x())).arg(qRound(m.y()));
        if (pointer != lastPointer)
            say(lastPointer = pointer);
        const QString hover = QStringLiteral("hover blocked=%1 fresh=%2")
                                  .arg(int(controller.systemSurfaceWasBlockingHover()))
                                  .arg(int(controller.requiresFreshHoverAfterSystemSurface()));
        if (hover != lastHover)
            say(lastHover = hover);
    });
    watchState.start(10);
    say(QStringLiteral("ready %1").arg(::getpid()));
    return app.exec();
}
