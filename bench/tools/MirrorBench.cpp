// The camera mirror's figures on a private Xvfb, run by hand:
//   1. 640×480 frames at 30 fps from a synthetic camera (YUYV frames turned into images off the
//      main thread, as the camera's are) shown in the mirror panel: main-thread time per frame,
//      and the CPU of the whole process against gst-launch-1.0 showing the same YUYV frames (read
//      from a file, so that making them costs it as little as the camera's cost the mirror) at the
//      same rate on the same server, turned, flipped and scaled to the mirror's picture size as the
//      mirror does: `multifilesrc ! rawvideoparse ! videoconvert ! videoflip ! aspectratiocrop !
//      videoscale ! ximagesink`. The two run alternately, one after the other, `rounds` times;
//   2. with no camera: how long the real camera path takes to say the camera is unavailable,
//      cold and warm, and the longest the main thread was kept from running meanwhile.
// Usage: build/bench/mirror_bench [seconds] [rounds]

#include "bench/tools/PaintCounter.h"
#include "XvfbServer.h"

#include "app/tools/ShelfMirror.h"
#include "platform/camera/ShelfMirrorCamera.h"
#include "platform/camera/ShelfMirrorFrameImage.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using brevold::bench::PaintCounter;

using namespace brevold;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 30;

// CPU time of the calling thread alone. Called on the main thread, it leaves out the work of the
// camera thread.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// User and system CPU of a whole process so far, from /proc.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process that is gone or cannot be read counts as 0, so callers must take their reading
    // while the process is still there.
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    // User and system time are fields 14 and 15 of the stat line. The list starts at field 3, the
    // state, so they are at 11 and 12. With 100 ticks a second, 250 + 50 ticks give 3.0 s.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

// The pid of the Xvfb this process started.
qint64 xvfbPid() {
    // Looks through the numeric directories of /proc for a process named Xvfb whose parent is this
    // one, so another Xvfb on the machine is not taken for ours.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile file(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process can end between the listing and this open; it is then passed over.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = file.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // Field 4 of the stat line, the parent's pid, is at index 1 here because the list starts
        // at field 3.
        if (line.contains("(Xvfb)") && fields.value(1).toLongLong() == getpid())
            return pid;
    }
    return -1;
}

// Takes the values by copy, as sorting must not disturb the caller's order. The index is the
// fraction of the size rounded down, held to the last element: of 50 values, 0.99 picks index 49,
// and 1.0 gives 50, held to 49, the maximum.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

// Times the main thread's handling of each window repaint (paint and flush to the server).
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    std::vector<double> repaints; // ms
    bool recording = false;

    bool notify(QObject* receiver, QEvent* event) override {
        // Qt delivers a window's pending repaint as an UpdateRequest, so timing that one event
        // covers painting and flushing. One arriving while another is being handled runs inside
        // the outer timing; the depth check keeps it from being counted twice.
        if (!recording || event->type() != QEvent::UpdateRequest || m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        repaints.push_back(timer.nsecsElapsed() / 1e6);
        --m_depth;
        return handled;
    }

private:
    int m_depth = 0;
};

// The longest the main thread went without running a 1 ms timer, while it runs.
class StallProbe : public QObject {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        // The timeout is delivered only when the main thread gets back to its event loop, so the
        // gap since the last one shows how long it was held up. An idle thread still reads about 1
        // ms, the interval itself.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, m_clock.nsecsElapsed() / 1e6);
            m_clock.restart();
        });
    }
    // Clears the last result, as one probe serves several runs in turn.
    void start() {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_longest = 0;
};

// Eight colour bars drifting sideways, a luma ramp down the picture.
void paintPattern(uchar* bits, int stride, int index) {
    static constexpr uchar bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                         {106, 202, 222}, {81, 90, 240}, {41, 240, 110}, {16, 128, 128}};
    for (int y = 0; y < kHeight; ++y) {
        uchar* row = bits + y * stride;
        // The darkening grows from 0 in the top row to 20 at row 240 and 39 in the last, row 479.
        const int shade = y * 40 / kHeight;
        // YUYV packs two pixels into four bytes that share one pair of chroma values, hence the
        // step of 2 and the group's start at byte x * 2.
        for (int x = 0; x < kWidth; x += 2) {
            // Bars are 80 pixels wide and move 8 pixels a frame: at x = 0, frame 0 shows bar 0 and
            // frame 10 shows bar 1. The last % 8 wraps round to the first bar.
            const uchar* bar = bars[((x + index * 8) / (kWidth / 8)) % 8];
            // The floor of 16 also keeps the difference from going negative, which would wrap to a
            // bright value in the cast: 16 - 39 becomes 16, not 233.
            row[x * 2] = static_cast<uchar>(std::max(16, bar[0] - shade));
            row[x * 2 + 1] = bar[1];
            row[x * 2 + 2] = static_cast<uchar>(std::max(16, bar[0] - shade));
            row[x * 2 + 3] = bar[2];
        }
    }
}

// A camera that films a moving test pattern: YUYV frames at 30 fps made on a thread of their own,
// each turned into an image there and handed to the main thread one at a time, like the camera's.
class SyntheticCamera : public ShelfMirrorSource {
public:
    // Destroying a std::thread that is still joinable ends the program, so the thread has to be
    // joined here.
    ~SyntheticCamera() override { stop(); }
    int authorizationStatus() const override { return static_cast<int>(CameraAuthorization::authorized); }
    // Access counts as granted from the start, so the callback runs at once, before this returns.
    void requestAccess(std::function<void()> done) override { done(); }
    void start(std::function<void(QObject*)> completion) override {
        // A second start must first end the earlier run: assigning to a joinable std::thread would
        // end the program, and the old feed would leak.
        stop();
        m_feed = new ShelfMirrorFeed;
        // The target and the running flag are both set before the thread exists. The thread reads
        // the target without a lock, and would leave its loop at once if the flag were still
        // false.
        m_target = m_feed->target();
        m_running = true;
        QPointer<ShelfMirrorFeed> feed(m_feed);
        m_thread = std::thread([this, feed] { produce(feed); });
        // The feed is lent, not given: the camera keeps it and deletes it in stop().
        completion(m_feed);
    }
    void stop() override {
        // The order matters: clear the flag, wait for the thread, then delete the feed, which the
        // thread uses until its last frame. The wait can last about a frame, since the flag is
        // read once per turn. Without a running thread or a feed, this does nothing.
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        delete m_feed;
        m_feed = nullptr;
    }
    // Both counts run on across restarts, so a reader takes the difference between two moments.
    int produced() const { return m_produced; }
    int dropped() const { return m_dropped; }

private:
    void produce(QPointer<ShelfMirrorFeed> feed) {
        // A second of frames made beforehand: a camera's frames cost the process nothing to make.
        std::vector<QVideoFrame> frames;
        // The 30 pictures are used again in turn, by index modulo kFps, so the measured time holds
        // their conversion but not their drawing.
        for (int index = 0; index < kFps; ++index) {
            QVideoFrame frame(QVideoFrameFormat(QSize(kWidth, kHeight), QVideoFrameFormat::Format_YUYV));
            if (!frame.map(QVideoFrame::WriteOnly))
                return;
            paintPattern(frame.bits(0), frame.bytesPerLine(0), index);
            // The write mapping must be released before the frame can be mapped again for reading.
            frame.unmap();
            frames.push_back(frame);
        }
        // True while an image is on its way to the main thread. It is shared because the queued
        // call may outlive this function, and each run makes its own, so a call left over from an
        // earlier run cannot disturb a new one.
        auto pending = std::make_shared<std::atomic<bool>>(false);
        const ShelfMirrorFeed::Target target = m_target;
        auto next = std::chrono::steady_clock::now();
        for (int index = 0; m_running; ++index) {
            // The due time advances by 33333 µs from the last due time, not from now, so a late
            // wake-up does not slow the average rate.
            next += std::chrono::microseconds(1000000 / kFps);
            std::this_thread::sleep_until(next);
            ++m_produced;
            // exchange() sets the flag and returns its former value. If the main thread has not
            // yet taken the last image, this frame is counted as dropped before any conversion is
            // done, so images cannot pile up in the event queue.
            if (pending->exchange(true)) {
                ++m_dropped;
                continue;
            }
            // Conversion happens on this thread and to the size the target asks for, which keeps
            // that work out of the main thread's figure.
            const QImage image = mirrorFrameImage(frames[static_cast<size_t>(index % kFps)], ShelfMirrorFeed::targetSize(target));
            // The call is queued to the thread the feed belongs to, and Qt discards it if the feed
            // is deleted first. It clears the flag before setting the frame, so the next image can
            // be prepared meanwhile.
            QMetaObject::invokeMethod(feed.data(), [feed, image, pending] {
                *pending = false;
                if (feed)
                    feed->setFrame(image);
            }, Qt::QueuedConnection);
        }
    }

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_produced{0};
    std::atomic<int> m_dropped{0};
    // Owned here; made in start() and deleted in stop().
    ShelfMirrorFeed* m_feed = nullptr;
    ShelfMirrorFeed::Target m_target;
};

// Waits while events go on being handled, so the frames keep arriving and being painted, which a
// plain sleep would prevent.
void runEventLoop(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time limit, so one that already holds succeeds at once.
    // Events are handled between the tests, since the awaited state changes come through this
    // thread's event loop.
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Child: the mirror panel over the synthetic camera. Prints "ready" once frames show, then after
// `seconds` the main thread's figures and "done".
int framesChild(int argc, char** argv, int seconds) {
    TimingApplication app(argc, argv);
    Defaults store{QString()};
    auto camera = std::make_unique<SyntheticCamera>();
    // The view takes over the camera, so this plain pointer is kept for reading the counters and
    // is valid as long as the view.
    SyntheticCamera* source = camera.get();
    ShelfMirror view(store, std::move(camera), {}, {});
    view.resize(ShelfMirror::panelSize(store).toSize());
    view.show();
    view.activateWindow(); // the camera runs only while the application is active
    if (!waitFor([&] { return view.model().state() == ShelfMirrorModel::State::preview; }, 20000)) {
        std::printf("error: the mirror never showed the synthetic camera\n");
        return 1;
    }
    // A second of running before measuring keeps the start-up work out of the figures.
    runEventLoop(1000);
    QWidget* surface = view.findChild<ShelfMirrorSurface*>();
    PaintCounter counter;
    surface->installEventFilter(&counter);
    // The picture's size in device pixels, for the reference pipeline.
    const QSize target = (QSizeF(surface->size()) * surface->devicePixelRatioF()).toSize();
    // The size must be printed before "ready", because the driver stops reading at that word and
    // then looks for the size among the lines it has.
    std::printf("target %dx%d\n", target.width(), target.height());
    std::printf("ready\n");
    // Standard output is a pipe here and would be buffered; without the flush the driver would go
    // on waiting for "ready".
    std::fflush(stdout);

    // Starting values, since the counters and the CPU clock already include the warm-up.
    const int produced0 = source->produced();
    const int dropped0 = source->dropped();
    const double mainCpu0 = threadCpuSeconds();
    app.recording = true;
    runEventLoop(seconds * 1000);
    app.recording = false;
    const double mainCpu = threadCpuSeconds() - mainCpu0;
    // At least 1, so that a run with no paint does not divide by zero. As an example of the
    // figures below, 0.6 s of CPU over 300 paints in 10 s is 2 ms per frame and 6 % of a core.
    const int painted = std::max(counter.paints, 1);
    std::printf("frames: %d made, %d dropped before the main thread, %d painted (%.1f/s)\n",
                source->produced() - produced0, source->dropped() - dropped0, counter.paints,
                counter.paints / static_cast<double>(seconds));
    std::printf("main thread: %.3f ms CPU per painted frame (%.1f %% of a core); repaint and flush p50 %.3f ms, "
                "p99 %.3f ms, max %.3f ms\n",
                1000 * mainCpu / painted, 100 * mainCpu / seconds, percentile(app.repaints, 0.5),
                percentile(app.repaints, 0.99), percentile(app.repaints, 1.0));
    std::printf("done\n");
    std::fflush(stdout);
    // Stay until the parent has read the CPU figure.
    runEventLoop(60000);
    return 0;
}

// Child: the real camera path with no camera, opened `runs` times.
int unavailableChild(int argc, char** argv, int runs) {
    QApplication app(argc, argv);
    Defaults store{QString()};
    StallProbe probe;
    std::vector<double> warm;
    double worstStall = 0;
    for (int run = 0; run < runs; ++run) {
        auto view = std::make_unique<ShelfMirror>(store, nullptr, std::function<void(bool)>(), std::function<void(QSizeF)>());
        view->resize(ShelfMirror::panelSize(store).toSize());
        QElapsedTimer timer;
        // Both clocks start after the view is constructed, so the time runs from show() until the
        // model reports the camera unavailable.
        probe.start();
        timer.start();
        view->show();
        view->activateWindow();
        const bool said = waitFor([&] { return view->model().state() == ShelfMirrorModel::State::unavailable; }, 30000);
        const double ms = timer.nsecsElapsed() / 1e6;
        const double stall = probe.stop();
        if (!said) {
            std::printf("error: no camera, yet the mirror never said it is unavailable\n");
            return 1;
        }
        std::printf("no camera, %s open: unavailable after %.1f ms; longest main-thread stall %.1f ms\n",
                    run == 0 ? "cold" : "warm", ms, stall);
        // The first run is the cold one; it is printed but left out of the warm median and
        // maximum.
        if (run > 0) {
            warm.push_back(ms);
            worstStall = std::max(worstStall, stall);
        }
        view.reset();
        // Gives the closed view's remaining events time to run, so they do not count towards the
        // next opening.
        runEventLoop(200);
    }
    std::printf("no camera, warm: unavailable median %.1f ms, max %.1f ms; longest main-thread stall %.1f ms\n",
                percentile(warm, 0.5), percentile(warm, 1.0), worstStall);
    return 0;
}

// Starts a program on the display; returns false when it does not start.
bool startProgram(QProcess& process, const QString& display, const QString& program, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    // Settings inherited from the user's session could send a child to another platform or to a
    // Wayland compositor; without them it uses the X display given above.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(env);
    // Error output joins the normal output, so the error messages printed from readAll() include
    // it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    return process.waitForStarted(10000);
}

// Reads whole lines until one starts with the word and leaves later ones for the next call, so
// "ready" and then "done" can be awaited in turn. Lines are also collected if a list is given.
// False means the time ran out or the process ended without the word.
bool readUntil(QProcess& process, const QByteArray& word, int milliseconds, bool echo, QList<QByteArray>* lines = nullptr) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            if (lines)
                lines->push_back(line.trimmed());
            if (echo && !line.startsWith("ready") && !line.startsWith("done"))
                std::printf("  %s", line.constData());
            if (line.startsWith(word))
                return true;
        }
        // A process that has ended may still have unread lines, so both conditions are needed
        // before giving up.
        if (process.state() == QProcess::NotRunning && !process.canReadLine())
            return false;
        process.waitForReadyRead(50);
    }
    return false;
}

void stopProgram(QProcess& process) {
    // Asks the program to end and kills it only if it is still there after 5 s. The last wait
    // collects the killed process, and returns at once if it had already ended.
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(2000);
}

// Shares of one core over the same stretch of time: the program itself, and the Xvfb drawing for
// it.
struct CpuFigure {
    double process = 0; // % of a core
    double server = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: of four, the one at index 2.
    return values.empty() ? 0 : values[values.size() / 2];
}

// Writes the synthetic camera's second of YUYV frames into one file, frame after frame.
bool writeFrames(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Rows follow each other without padding, 1280 bytes each and 614400 bytes a frame, because
    // the raw file has no header and the reader works out frame limits from width, height and
    // format alone.
    QByteArray frame(kWidth * kHeight * 2, Qt::Uninitialized);
    for (int index = 0; index < kFps; ++index) {
        paintPattern(reinterpret_cast<uchar*>(frame.data()), kWidth * 2, index);
        if (file.write(frame) != frame.size())
            return false;
    }
    return true;
}

// Each round runs the mirror child and then gst-launch-1.0, never both at once, on one Xvfb, so
// the server's CPU in each stretch belongs to the program being measured. The no-camera child
// comes after all rounds.
int driver(const QString& self, int seconds, int rounds) {
    test::XvfbServer xvfb;
    if (!xvfb.start(1280, 800)) {
        std::printf("error: %s\n", qPrintable(xvfb.error()));
        return 1;
    }
    const qint64 server = xvfbPid();
    std::printf("Xvfb %s, %d s per run, %d rounds, %dx%d at %d fps\n", qPrintable(xvfb.display()), seconds, rounds, kWidth,
                kHeight, kFps);
    QTemporaryDir scratch;
    const QString frames = scratch.filePath(QStringLiteral("frames.yuv"));
    if (!scratch.isValid() || !writeFrames(frames)) {
        std::printf("error: cannot write the frames for gst-launch-1.0\n");
        return 1;
    }

    // One entry per round in each. The final ratio is the median of the rounds' own ratios, each
    // comparing two runs made close together, not the ratio of two medians.
    std::vector<double> mirrorProcess, mirrorTotal, gstProcess, gstTotal, ratios, totalRatios;
    for (int round = 0; round < rounds; ++round) {
        // 1. The mirror over the synthetic camera.
        CpuFigure mirror;
        QSize target(kWidth, kHeight);
        {
            QProcess child;
            QList<QByteArray> lines;
            // The limit of 30 s is longer than the 20 s the child itself waits for its first
            // picture, so the child's own error message can arrive before the driver gives up.
            if (!startProgram(child, xvfb.display(), self, {QStringLiteral("--frames"), QString::number(seconds)})
                || !readUntil(child, "ready", 30000, round == 0, &lines)) {
                std::printf("error: the mirror child did not start\n%s", child.readAll().constData());
                return 1;
            }
            for (const QByteArray& line : lines) {
                if (line.startsWith("target ")) {
                    // "target 400x300" loses its first 7 characters and splits at the x into 400
                    // and 300. The reference pipeline below then produces a picture of that size.
                    const QList<QByteArray> size = line.mid(7).split('x');
                    target = QSize(size.value(0).toInt(), size.value(1).toInt());
                }
            }
            // Read right after "ready", when the child begins its own measurement. The child's
            // start-up is thus left out.
            const double cpu0 = processCpuSeconds(child.processId());
            const double server0 = processCpuSeconds(server);
            QElapsedTimer wall;
            wall.start();
            readUntil(child, "done", (seconds + 30) * 1000, true);
            const double elapsed = wall.nsecsElapsed() / 1e9;
            // CPU seconds over the measured wall time: 1.2 s used in 10 s gives 12 %. The child
            // must still be alive for this reading, so it is stopped only afterwards.
            mirror = {100 * (processCpuSeconds(child.processId()) - cpu0) / elapsed,
                      100 * (processCpuSeconds(server) - server0) / elapsed};
            stopProgram(child);
        }

        // 2. The same frames, rate and picture through GStreamer.
        CpuFigure reference;
        {
            QProcess gst;
            // The file holds bare pixels, so rawvideoparse is told size, format and rate; the rate
            // lets ximagesink show 30 frames a second instead of running as fast as it can.
            // Cropping to the target's aspect ratio comes before scaling, so the picture is not
            // stretched.
            const QStringList pipeline{
                QStringLiteral("-q"), QStringLiteral("multifilesrc"), QStringLiteral("location=") + frames,
                QStringLiteral("loop=true"), QStringLiteral("!"), QStringLiteral("rawvideoparse"),
                QStringLiteral("width=%1").arg(kWidth), QStringLiteral("height=%1").arg(kHeight), QStringLiteral("format=yuy2"),
                QStringLiteral("framerate=%1/1").arg(kFps), QStringLiteral("!"), QStringLiteral("videoconvert"), QStringLiteral("!"),
                QStringLiteral("videoflip"), QStringLiteral("method=horizontal-flip"), QStringLiteral("!"),
                QStringLiteral("aspectratiocrop"), QStringLiteral("aspect-ratio=%1/%2").arg(target.width()).arg(target.height()),
                QStringLiteral("!"), QStringLiteral("videoscale"), QStringLiteral("!"),
                QStringLiteral("video/x-raw,width=%1,height=%2").arg(target.width()).arg(target.height()), QStringLiteral("!"),
                QStringLiteral("ximagesink")};
            if (!startProgram(gst, xvfb.display(), QStringLiteral("gst-launch-1.0"), pipeline)) {
                std::printf("error: gst-launch-1.0 did not start (gstreamer1.0-tools, -plugins-base, -plugins-good, -x)\n");
                return 1;
            }
            // Two seconds pass before the first reading, so that loading the plugins and opening
            // the window stay out of the figure.
            QThread::msleep(2000); // start-up
            if (gst.state() != QProcess::Running) {
                std::printf("error: gst-launch-1.0 ended: %s\n", gst.readAll().constData());
                return 1;
            }
            const double cpu0 = processCpuSeconds(gst.processId());
            const double server0 = processCpuSeconds(server);
            QElapsedTimer wall;
            wall.start();
            QThread::msleep(static_cast<unsigned long>(seconds) * 1000);
            const double elapsed = wall.nsecsElapsed() / 1e9;
            reference = {100 * (processCpuSeconds(gst.processId()) - cpu0) / elapsed,
                         100 * (processCpuSeconds(server) - server0) / elapsed};
            stopProgram(gst);
        }
        // The floor of 0.01 avoids a division by zero when the reference shows no CPU use. A
        // mirror at 12 % against 8 % gives 1.5.
        const double ratio = mirror.process / std::max(reference.process, 0.01);
        const double total = (mirror.process + mirror.server) / std::max(reference.process + reference.server, 0.01);
        std::printf("round %d, picture %dx%d: mirror process %.1f %% of a core (Xvfb %.1f %%), gst-launch-1.0 %.1f %% "
                    "(Xvfb %.1f %%): %.2f× (with Xvfb %.2f×)\n",
                    round + 1, target.width(), target.height(), mirror.process, mirror.server, reference.process,
                    reference.server, ratio, total);
        std::fflush(stdout);
        mirrorProcess.push_back(mirror.process);
        mirrorTotal.push_back(mirror.process + mirror.server);
        gstProcess.push_back(reference.process);
        gstTotal.push_back(reference.process + reference.server);
        ratios.push_back(ratio);
        totalRatios.push_back(total);
    }
    // The minimum and maximum are read straight from the lists, which needs at least one round;
    // main() sees to that.
    std::printf("mirror / gst-launch-1.0, medians of %d rounds: process %.1f %% vs %.1f %% of a core, %.2f× (rounds "
                "%.2f-%.2f×; goal <= 1.5×); with Xvfb %.2f× (rounds %.2f-%.2f×)\n",
                rounds, median(mirrorProcess), median(gstProcess), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                median(totalRatios), *std::min_element(totalRatios.begin(), totalRatios.end()),
                *std::max_element(totalRatios.begin(), totalRatios.end()));

    // 3. No camera.
    {
        QProcess child;
        // Six openings: one cold and five warm.
        if (!startProgram(child, xvfb.display(), self, {QStringLiteral("--unavailable"), QStringLiteral("6")})) {
            std::printf("error: the no-camera child did not start\n");
            return 1;
        }
        child.waitForFinished(120000);
        std::printf("%s", child.readAll().constData());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The program starts itself again for its children, so these two modes are checked before the
    // arguments are read as seconds and rounds.
    if (argc > 2 && std::strcmp(argv[1], "--frames") == 0)
        return framesChild(argc, argv, std::max(1, std::atoi(argv[2])));
    // At least two runs, because the first is cold and the warm figures need one more.
    if (argc > 2 && std::strcmp(argv[1], "--unavailable") == 0)
        return unavailableChild(argc, argv, std::max(2, std::atoi(argv[2])));
    // The driver shows no window, so a core application is enough and needs no display of its own;
    // it must exist before applicationFilePath() is asked for.
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to the minimum, here 2 seconds and below
    // 1 round.
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    return driver(QCoreApplication::applicationFilePath(), seconds, rounds);
}
