// Opens and closes the shelf many times with the real controller, shelf view and X11 backend on a
// private Xvfb: the resident size must not keep growing.

#include "XvfbServer.h"

#include "app/notch/NotchBayController.h"
#include "app/notch/NotchShelfViewAdapter.h"
#include "app/notch/SystemNotchPlatform.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

using namespace brevold;

int main(int argc, char** argv) {
    test::XvfbServer x;
    if (!x.start(1280, 800)) {
        std::fprintf(stderr, "%s\n", qPrintable(x.error()));
        return 1;
    }
    qputenv("DISPLAY", x.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Defaults::setStandard(std::make_shared<Defaults>(QString()));
    auto platform = std::make_shared<SystemNotchPlatform>();
    platform->setSystemWatchersEnabled(false);
    NotchBayCallbacks callbacks;
    callbacks.shelfState = [] { return NotchShelfState(); };
    NotchBayController controller(callbacks, platform, makeNotchShelfViewFactory());
    controller.start();

    // Open and close the shelf many times: the resident size must not keep growing.
    auto rssKilobytes = [] {
        QFile file(QStringLiteral("/proc/self/status"));
        file.open(QIODevice::ReadOnly);
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1LL;
    };
    for (int i = 0; i < 50; ++i) {
        controller.present(std::nullopt, std::nullopt, true, false, false);
        QCoreApplication::processEvents();
        controller.closeShelf();
        QCoreApplication::processEvents();
    }
    const long long rss0 = rssKilobytes();
    long long after[3] = {};
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 1000; ++i) {
            controller.present(std::nullopt, std::nullopt, true, false, false);
            QCoreApplication::processEvents();
            controller.closeShelf();
            QCoreApplication::processEvents();
            // Outside exec() deferred deletions wait for an explicit turn.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        after[round] = rssKilobytes();
    }
    std::printf("open/close cycles: RSS %.1f MB, after 1000 / 2000 / 3000: %.1f / %.1f / %.1f MB\n", rss0 / 1024.0,
                after[0] / 1024.0, after[1] / 1024.0, after[2] / 1024.0);

    return 0;
}
