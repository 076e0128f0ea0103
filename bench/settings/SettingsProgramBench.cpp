// The settings window of the whole program on a private Xvfb (run inside dbus-run-session), each
// run against qt6ct in the same X server:
//   Brevold: Ctrl+, pressed in the shelf (opened for the keyboard by a second launch) until the
//            settings window's first frame (its trace line; the window is made on this request);
//   qt6ct:   the process started until its window is mapped (MapNotify on the root window).
// The Ctrl+, figure includes xdotool's start; the bench reports that start apart.
// Usage: dbus-run-session -- build/bench/settings_program_bench [runs]

#include "AppEnvironment.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace brevold::test;

namespace {

const QString kBuild = QStringLiteral(BREVOLD_BUILD_DIR);
const QString kApp = kBuild + QStringLiteral("/Brevold.app/Contents/MacOS/Brevold");

struct Figures {
    std::vector<double> ms;
    double median() const {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : s[s.size() / 2];
    }
    void print(const char* what) const {
        if (ms.empty())
            return;
        std::printf("%-50s median %7.1f ms  (min %.1f, max %.1f, n=%zu)\n", what, median(),
                    *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), ms.size());
    }
};

// Reads the program's lines until one starts with `word` (20 s at most); false when none came.
bool waitLine(QProcess& process, const QString& word) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        while (process.canReadLine())
            if (QString::fromUtf8(process.readLine()).startsWith(word))
                return true;
        process.waitForReadyRead(5);
    }
    return false;
}

void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(2000);
}

int run(const QProcessEnvironment& env, const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    process.waitForFinished(20000);
    return process.exitCode();
}

// Milliseconds from starting `program` until a top-level window of the X server is mapped.
double startToMap(const QString& display, const QProcessEnvironment& env, const QString& program) {
    xcb_connection_t* x = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(x))
        return -1;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    double ms = -1;
    pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
    while (timer.elapsed() < 20000 && ms < 0) {
        ::poll(&fd, 1, 20);
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && ms < 0)
                ms = timer.nsecsElapsed() / 1e6;
            std::free(event);
        }
    }
    xcb_disconnect(x);
    stop(process);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "run inside dbus-run-session\n");
        return 1;
    }
    XvfbServer x;
    if (!x.start(1280, 800)) {
        std::fprintf(stderr, "%s\n", qPrintable(x.error()));
        return 1;
    }
    Figures brevold, qt6ct, xdotool, net;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir home;
        QProcessEnvironment env = brevoldEnvironment(home.path());
        env.insert(QStringLiteral("DISPLAY"), x.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QDir().mkpath(home.filePath(QStringLiteral("config/app.brevold.Brevold")));
        QFile defaults(home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
        if (defaults.open(QIODevice::WriteOnly))
            defaults.write(R"({"bvApplicationLanguage": "korean"})");
        defaults.close();

        QProcessEnvironment plain = env;
        plain.remove(QStringLiteral("BREVOLD_TRACE"));
        const double reference = startToMap(x.display(), plain, QStringLiteral("qt6ct"));
        if (reference >= 0)
            qt6ct.ms.push_back(reference);

        QProcess owner;
        owner.setProcessEnvironment(env);
        owner.start(kApp, {});
        if (!waitLine(owner, QStringLiteral("ready"))) {
            std::fprintf(stderr, "the app did not start\n");
            return 1;
        }
        run(env, kApp, {}); // a second launch opens the shelf for the keyboard
        if (!waitLine(owner, QStringLiteral("shelf-key"))) {
            std::fprintf(stderr, "the shelf did not take the keyboard\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        run(env, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+comma")});
        const double sent = timer.nsecsElapsed() / 1e6;
        if (waitLine(owner, QStringLiteral("window-painted settingsWindow"))) {
            brevold.ms.push_back(timer.nsecsElapsed() / 1e6);
            xdotool.ms.push_back(sent);
            net.ms.push_back(brevold.ms.back() - sent);
        }
        stop(owner);
    }
    brevold.print("Brevold: Ctrl+, to the settings window painted");
    xdotool.print("  of which xdotool's own run");
    net.print("  without xdotool's run (it sends the key last)");
    qt6ct.print("qt6ct: start to its window mapped");
    if (!qt6ct.ms.empty())
        std::printf("Brevold / qt6ct: %.2fx with xdotool, %.2fx without (goal <= 1x and <= 300 ms)\n",
                    brevold.median() / qt6ct.median(), net.median() / qt6ct.median());
    return 0;
}
