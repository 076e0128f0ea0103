// The file browser's closing figures (run by hand, offscreen: build/bench/files_bench [rounds]):
//   - an 8000×8000 JPEG to PNG and PNG to JPEG as the app saves a converted copy (a worker thread
//     while the main thread keeps drawing frames), against ImageMagick's convert on the same file
//     in the same run: wall time, the peak RSS of the converting process, the longest gap between
//     two frames of the main thread;
//   - the eye button to the first painted preview of a 6000×4000 JPEG, staging included;
//   - 500 tray files: the packing list built against `ls -l` of the same files, and the time the
//     panels take from construction to their first painted frame, with the rows they built (the
//     browser's first, cold open beside a bare Qt panel shown first in the process).
// Each conversion runs in a child process of its own (this program with "convert"), so its peak RSS
// is its own. Scratch files live in the build tree and are removed at the end.

#include "app/files/ShelfFileBrowser.h"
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

void fiveHundredFiles(int rounds) {
    Bench fixture;
    fixture.SetUp();
    auto tray = fixture.makeModel();
    std::vector<QUrl> urls;
    QStringList paths;
    for (int i = 0; i < 500; ++i) {
        const std::string path = fixture.dir / ("src/file-" + std::to_string(i) + ".txt");
        writeFile(path, std::string(std::size_t(100 + i), 'x'));
        urls.push_back(url(path));
        paths << QString::fromStdString(path);
    }
    fixture.addFiles(*tray, urls);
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

    // The peer of the cold open: a bare Qt panel (a label and a button) shown the same way, first
    // in this process, so the toolkit's own first-show set-up (fonts, style) is paid by it.
    double bareOpen = 0;
    {
        QElapsedTimer timer;
        timer.start();
        QWidget bare;
        auto* column = new QVBoxLayout(&bare);
        column->addWidget(new QLabel(QStringLiteral("파일 500개"), &bare));
        column->addWidget(new QPushButton(QStringLiteral("체크리스트 만들기"), &bare));
        bare.resize(400, 278);
        bare.show();
        QCoreApplication::processEvents();
        bare.repaint();
        bareOpen = double(timer.nsecsElapsed()) / 1e6;
    }
    Range browserOpen, listOpen;
    double browserCold = 0;
    int browserRows = 0;
    int listRows = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            QElapsedTimer timer;
            timer.start();
            ShelfFileBrowser browser(*tray, pasteboard, {}, true);
            browser.resize(400, 278);
            browser.show();
            QCoreApplication::processEvents();
            browser.repaint();
            if (round == 0)
                browserCold = double(timer.nsecsElapsed()) / 1e6;
            else
                browserOpen.add(double(timer.nsecsElapsed()) / 1e6);
            browserRows = int(browser.findChildren<QToolButton*>(QStringLiteral("preview")).size());
        }
        {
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
    }
    print(QStringLiteral("500 files: file browser panel to its first frame: cold %1 ms (goal 16 ms; a bare Qt panel shown first "
                         "in this process %2 ms), later %3 ms")
              .arg(browserCold, 0, 'f', 1)
              .arg(bareOpen, 0, 'f', 1)
              .arg(browserOpen.text(1)));
    print(QStringLiteral("500 files: %1 rows built; packing list from its build button to the list drawn %2 ms (%3 rows built)")
              .arg(browserRows)
              .arg(listOpen.text(1))
              .arg(listRows));
    fixture.TearDown();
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
    if (args.value(1) == QLatin1String("idle"))
        return idleChild(args.value(2).toInt());
    const int rounds = std::max(1, args.value(1).toInt() > 0 ? args.value(1).toInt() : 3);
    const QString only = args.value(2);
    if (only.isEmpty() || only == QLatin1String("convert"))
        conversions(app.applicationFilePath(), scratch, rounds);
    if (only.isEmpty() || only == QLatin1String("preview"))
        previewLatency(rounds * 3);
    if (only.isEmpty() || only == QLatin1String("list"))
        fiveHundredFiles(rounds);
    std::filesystem::remove_all(scratch);
    return 0;
}
