// The file browser's closing figures (run by hand, offscreen: build/bench/files_bench [rounds]):
//   - an 8000×8000 JPEG to PNG and PNG to JPEG as the app saves a converted copy (a worker thread
//     while the main thread keeps drawing frames), against ImageMagick's convert on the same file
//     in the same run: wall time, the peak RSS of the converting process, the longest gap between
//     two frames of the main thread;
//   - the eye button to the first painted preview of a 6000×4000 JPEG, staging included;
//   - 500 tray files: the packing list built against `ls -l` of the same files; the file browser
//     panel's first open in a running app (a panel shown before it, the browser prepared while
//     idle as the app does, or built at the click as it did before) to its first painted frame,
//     each round in fresh processes; and, apart, the browser as the first window of a bare process
//     beside a bare Qt panel as the first window of a bare process.
// Each conversion runs in a child process of its own (this program with "convert"), so its peak RSS
// is its own. Scratch files live in the build tree and are removed at the end.

#include "app/files/ShelfFileBrowser.h"
#include "app/files/ShelfFileBrowserPreparation.h"
#include "app/files/ShelfPackingListView.h"
#include "app/files/model/ShelfImageConversion.h"
#include "platform/clipboard/Pasteboard.h"

#include "../../tests/app/tray/TrayTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <vector>

namespace brevold::testing {
namespace {

// A frame clock on the main thread: the longest gap between two ticks while it ran.
class FrameWatch : public QObject {
public:
    FrameWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(4);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double longestGapMs() const { return double(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

long peakRssKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Child: one conversion on a worker while the main thread ticks. Prints "wall_ms rss_kb gap_ms ok".
int convertChild(const QString& source, const QString& target, const QString& format) {
    ShelfImageConversion::installAllocationLimit();
    FrameWatch frames;
    QEventLoop loop;
    bool ok = false;
    QElapsedTimer wall;
    wall.start();
    QThreadPool::globalInstance()->start([&] {
        try {
            ShelfImageConversion::writeConvertedImage(source.toStdString(), QUrl::fromLocalFile(target),
                                                      format == QLatin1String("png") ? ShelfImageFormat::png
                                                                                    : ShelfImageFormat::jpeg);
            ok = true;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "conversion failed: %s\n", error.what());
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    const qint64 elapsed = wall.elapsed();
    std::printf("%lld %ld %.1f %d\n", static_cast<long long>(elapsed), peakRssKb(), frames.longestGapMs(), ok ? 1 : 0);
    return ok ? 0 : 1;
}

// Child: the frame clock alone for `ms`, for the machine's own scheduling gaps. Prints "gap_ms".
int idleChild(int ms) {
    FrameWatch frames;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("%.1f\n", frames.longestGapMs());
    return 0;
}

struct Range {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    QString text(int decimals = 0) const {
        if (values.empty())
            return QStringLiteral("-");
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        return QStringLiteral("%1-%2 (median %3)")
            .arg(sorted.front(), 0, 'f', decimals)
            .arg(sorted.back(), 0, 'f', decimals)
            .arg(median, 0, 'f', decimals);
    }
};

void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

double runTimed(const QString& program, const QStringList& args) {
    QElapsedTimer wall;
    wall.start();
    QProcess process;
    process.start(program, args);
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
    return double(wall.elapsed());
}

// A picture with detail everywhere, so that neither format compresses it to nothing.
QImage bigPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 255 / width) ^ (y & 0x1f), (y * 255 / height) ^ (x & 0x0f), ((x + y) / 37) & 0xff);
    }
    return image;
}

struct Bench : TrayFixture {
    void TestBody() override {}
};

void conversions(const QString& self, const std::string& scratch, int rounds) {
    const QString jpeg = QString::fromStdString(scratch + "/big.jpeg");
    const QString png = QString::fromStdString(scratch + "/big.png");
    {
        const QImage picture = bigPicture(8000, 8000);
        QImageWriter jpegWriter(jpeg, "jpeg");
        jpegWriter.setQuality(92);
        jpegWriter.write(picture);
        QImageWriter(png, "png").write(picture);
    }
    struct Direction {
        const char* name;
        QString source;
        const char* format;
    } directions[] = {{"JPEG→PNG", jpeg, "png"}, {"PNG→JPEG", png, "jpeg"}};
    for (const Direction& d : directions) {
        Range ours, magick, rss, gap;
        for (int round = 0; round < rounds; ++round) {
            const QString target = QString::fromStdString(scratch + "/out." + d.format);
            QFile::remove(target);
            QProcess child;
            child.start(self, {QStringLiteral("convert"), d.source, target, QString::fromLatin1(d.format)});
            child.waitForFinished(-1);
            const QStringList figures = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
            if (figures.value(3) != QLatin1String("1")) {
                print(QStringLiteral("%1: the conversion failed: %2").arg(QString::fromUtf8(d.name), QString::fromUtf8(child.readAllStandardError())));
                return;
            }
            ours.add(figures.value(0).toDouble());
            rss.add(figures.value(1).toDouble() / 1024.0);
            gap.add(figures.value(2).toDouble());
            QFile::remove(target);
            magick.add(runTimed(QStringLiteral("convert"), {d.source, target}));
            QFile::remove(target);
        }
        // The same wait with nothing converting: what the loaded machine alone does to the frames.
        Range idle;
        for (int round = 0; round < rounds; ++round) {
            QProcess child;
            child.start(self, {QStringLiteral("idle"), QString::number(int(ours.values[std::size_t(round)]))});
            child.waitForFinished(-1);
            idle.add(QString::fromUtf8(child.readAllStandardOutput()).trimmed().toDouble());
        }
        print(QStringLiteral("%1 8000×8000: ours %2 ms, ImageMagick %3 ms; peak RSS %4 MB; longest frame gap %5 ms "
                             "(the same time with nothing converting: %6 ms)")
                  .arg(QString::fromUtf8(d.name), ours.text(), magick.text(), rss.text(), gap.text(1), idle.text(1)));
    }
    QFile::remove(jpeg);
    QFile::remove(png);
}

void previewLatency(int rounds) {
    Bench fixture;
    fixture.SetUp();
    auto tray = fixture.makeModel();
    const std::string photo = fixture.dir / "src/photo.jpeg";
    bigPicture(6000, 4000).save(QString::fromStdString(photo), "JPEG", 90);
    fixture.addFiles(*tray, {url(photo)});
    FakePasteboard pasteboard;
    ShelfFileBrowser browser(*tray, pasteboard, {}, true);
    bool painted = false;
    browser.setTrace([&](const QString& line) {
        if (line.startsWith(QLatin1String("files-preview")))
            painted = true;
    });
    browser.resize(400, 300);
    browser.show();
    processPending();
    Range latency;
    for (int round = 0; round < rounds; ++round) {
        auto* eye = browser.findChild<QToolButton*>(QStringLiteral("preview"));
        painted = false;
        QElapsedTimer timer;
        timer.start();
        eye->click();
        while (!painted && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        latency.add(double(timer.nsecsElapsed()) / 1e6);
        browser.model().closePreview();
        processPending();
    }
    print(QStringLiteral("Eye button → first painted preview of a 6000×4000 JPEG (staging included): %1 ms").arg(latency.text(1)));
    fixture.TearDown();
}

// 500 small files in the fixture's tray; their paths.
QStringList fillTray(Bench& fixture, HostSessionModel& tray) {
    std::vector<QUrl> urls;
    QStringList paths;
    for (int i = 0; i < 500; ++i) {
        const std::string path = fixture.dir / ("src/file-" + std::to_string(i) + ".txt");
        writeFile(path, std::string(std::size_t(100 + i), 'x'));
        urls.push_back(url(path));
        paths << QString::fromStdString(path);
    }
    fixture.addFiles(tray, urls);
    return paths;
}

// Child: the file browser panel over a tray of 500 files, opened in a fresh process. Prints
// "<first window ms> <first open ms> <later opens median ms> <rows>".
//   process-cold: the browser is the process's first window, as a panel of its own;
//   built, prepared: a bare Qt panel (a label and a button) is shown first, standing for the shelf
//   of the running app, and the browser opens inside it as the shelf's tool panel does: built at
//   the click, or taken from ShelfFileBrowserPreparation once that has prepared it while idle.
int openChild(const QString& kind) {
    Bench fixture;
    fixture.SetUp();
    auto tray = fixture.makeModel();
    fillTray(fixture, *tray);
    FakePasteboard pasteboard;
    const auto frameAfter = [](QElapsedTimer& timer, QWidget& window) {
        QCoreApplication::processEvents();
        window.repaint();
        return double(timer.nsecsElapsed()) / 1e6;
    };
    if (kind == QLatin1String("process-cold")) {
        QElapsedTimer timer;
        timer.start();
        ShelfFileBrowser browser(*tray, pasteboard, {}, true);
        browser.resize(400, 278);
        browser.show();
        const double open = frameAfter(timer, browser);
        std::printf("0 %.2f 0 %d\n", open, int(browser.findChildren<QToolButton*>(QStringLiteral("preview")).size()));
        fixture.TearDown();
        return 0;
    }
    const bool prepared = kind == QLatin1String("prepared");
    QElapsedTimer firstShow;
    firstShow.start();
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* home = new QWidget(&host);
    auto* homeColumn = new QVBoxLayout(home);
    homeColumn->addWidget(new QLabel(QStringLiteral("파일 500개"), home));
    homeColumn->addWidget(new QPushButton(QStringLiteral("체크리스트 만들기"), home));
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(home);
    host.resize(400, 278);
    host.show();
    const double bare = frameAfter(firstShow, host);

    ShelfFileBrowserPreparation preparation(*tray, pasteboard);
    // The running app between the shelf's first showing and the click on the tray.
    const auto idle = [&] {
        if (prepared)
            preparation.prepareWhileIdle();
        QElapsedTimer waited;
        waited.start();
        while ((prepared && !preparation.isPrepared()) || waited.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    int rows = 0;
    const auto open = [&] {
        QElapsedTimer timer;
        timer.start();
        ShelfFileBrowser::Callbacks callbacks;
        callbacks.onEmbeddedSizeChange = [](QSizeF) {};
        ShelfFileBrowser* browser = prepared ? preparation.take(std::move(callbacks))
                                             : new ShelfFileBrowser(*tray, pasteboard, std::move(callbacks), true);
        home->hide();
        browser->setParent(&host);
        column->addWidget(browser);
        browser->show();
        const double ms = frameAfter(timer, host);
        rows = int(browser->findChildren<QToolButton*>(QStringLiteral("preview")).size());
        delete browser;
        home->show();
        return ms;
    };
    idle();
    const double first = open();
    std::vector<double> later;
    for (int i = 0; i < 5; ++i) {
        idle();
        later.push_back(open());
    }
    std::sort(later.begin(), later.end());
    std::printf("%.2f %.2f %.2f %d\n", bare, first, later[later.size() / 2], rows);
    fixture.TearDown();
    return 0;
}

void fiveHundredFiles(const QString& self, int rounds) {
    Bench fixture;
    fixture.SetUp();
    auto tray = fixture.makeModel();
    const QStringList paths = fillTray(fixture, *tray);
    FakePasteboard pasteboard;

    Range list, ls;
    for (int round = 0; round < rounds; ++round) {
        ShelfPackingListModel model(*tray, pasteboard);
        QElapsedTimer timer;
        timer.start();
        model.generate();
        while (!model.report() && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        list.add(double(timer.nsecsElapsed()) / 1e6);
        ls.add(runTimed(QStringLiteral("ls"), QStringList{QStringLiteral("-l")} + paths));
    }
    // The share of the vault's size checks: the list built on this thread from ready sources.
    Range sizes;
    std::vector<ShelfPackingList::Source> sources;
    for (const SessionFile& file : tray->session()->files)
        sources.push_back({file, tray->source(file.id).first});
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const ShelfPackingList built(sources);
        sizes.add(double(timer.nsecsElapsed()) / 1e6);
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    const double lsMedian = median(ls.values);
    print(QStringLiteral("500 files: packing list %1 ms (its size checks alone %2 ms), ls -l %3 ms; medians %4× ls -l (goal 1.5×)")
              .arg(list.text(1), sizes.text(1), ls.text(1))
              .arg(lsMedian > 0 ? median(list.values) / lsMedian : 0.0, 0, 'f', 2));

    Range listOpen;
    int listRows = 0;
    for (int round = 0; round < rounds; ++round) {
        ShelfPackingListView view(*tray, pasteboard, false);
        view.show();
        processPending();
        QElapsedTimer timer;
        timer.start();
        view.model().generate();
        while (!view.model().report() && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        view.repaint();
        listOpen.add(double(timer.nsecsElapsed()) / 1e6);
        listRows = int(view.findChildren<QWidget*>(QStringLiteral("packingRow")).size());
    }
    fixture.TearDown();

    // The browser panel's opening, each round in fresh processes of its own (a first open happens
    // once per process), the three kinds alternately.
    Range bareFirst, processCold, builtFirst, preparedFirst, preparedLater, builtLater;
    int browserRows = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const char* kind : {"process-cold", "built", "prepared"}) {
            QProcess child;
            child.start(self, {QStringLiteral("open"), QString::fromLatin1(kind)});
            child.waitForFinished(-1);
            const QStringList figures = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
            if (child.exitCode() != 0 || figures.size() < 4) {
                print(QStringLiteral("browser open (%1) failed: %2").arg(QString::fromLatin1(kind), QString::fromUtf8(child.readAllStandardError())));
                continue;
            }
            const QString which = QString::fromLatin1(kind);
            if (which == QLatin1String("process-cold")) {
                processCold.add(figures[1].toDouble());
            } else {
                bareFirst.add(figures[0].toDouble());
                (which == QLatin1String("built") ? builtFirst : preparedFirst).add(figures[1].toDouble());
                (which == QLatin1String("built") ? builtLater : preparedLater).add(figures[2].toDouble());
            }
            browserRows = figures[3].toInt();
        }
    }
    auto medianOf = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    const double firstMedian = medianOf(preparedFirst.values);
    print(QStringLiteral("500 files: file browser panel, first open in a running app (a panel shown before it, the browser "
                         "prepared while idle) to its first frame: %1 ms; median %2 ms (goal 16 ms: %3)")
              .arg(preparedFirst.text(1))
              .arg(firstMedian, 0, 'f', 1)
              .arg(firstMedian <= 16.0 ? QStringLiteral("met") : QStringLiteral("not met")));
    print(QStringLiteral("500 files: the same first open with the browser built at the click: %1 ms; later opens prepared %2 ms, "
                         "built at the click %3 ms")
              .arg(builtFirst.text(1), preparedLater.text(1), builtLater.text(1)));
    print(QStringLiteral("500 files: the browser panel as the first window of a bare process %1 ms, beside a bare Qt panel (a "
                         "label and a button) as the first window of a bare process %2 ms: both pay the toolkit's first-window set-up")
              .arg(processCold.text(1), bareFirst.text(1)));
    print(QStringLiteral("500 files: %1 browser rows built; packing list from its build button to the list drawn %2 ms (%3 rows built)")
              .arg(browserRows)
              .arg(listOpen.text(1))
              .arg(listRows));
}

} // namespace
} // namespace brevold::testing

int main(int argc, char** argv) {
    using namespace brevold::testing;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Large scratch files stay in the build tree.
    const std::string scratch = std::string(BREVOLD_BENCH_SCRATCH);
    std::filesystem::create_directories(scratch);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("convert"))
        return convertChild(args.value(2), args.value(3), args.value(4));
    if (args.value(1) == QLatin1String("open"))
        return openChild(args.value(2));
    if (args.value(1) == QLatin1String("idle"))
        return idleChild(args.value(2).toInt());
    const int rounds = std::max(1, args.value(1).toInt() > 0 ? args.value(1).toInt() : 3);
    const QString only = args.value(2);
    if (only.isEmpty() || only == QLatin1String("convert"))
        conversions(app.applicationFilePath(), scratch, rounds);
    if (only.isEmpty() || only == QLatin1String("preview"))
        previewLatency(rounds * 3);
    if (only.isEmpty() || only == QLatin1String("list"))
        fiveHundredFiles(app.applicationFilePath(), rounds);
    std::filesystem::remove_all(scratch);
    return 0;
}
