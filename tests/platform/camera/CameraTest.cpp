#include "app/tools/model/ShelfMirrorModel.h"
#include "platform/camera/ShelfMirrorCamera.h"
#include "platform/camera/ShelfMirrorFrameImage.h"
#include "platform/consent/ConsentPrompter.h"
#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <functional>

using namespace brevold;

namespace {

// Open descriptors of this process on video device nodes.
int videoDescriptors() {
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds.filePath(fd)).startsWith(QStringLiteral("/dev/video")))
            ++count;
    return count;
}

// Threads of this process named like the camera's worker.
int mirrorThreads() {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "mirror")
            ++count;
    }
    return count;
}

} // namespace

// This machine has no camera: a start on the real camera ends unavailable, and once the model
// and its camera are gone no device descriptor and no thread of the capture are left. Threads
// started from the worker carry its name; the media back end keeps a few of its own for the
// process's life once loaded, so the first run sets the count every later run must return to.
TEST(MirrorCamera, WithoutACameraTheStartEndsUnavailableAndLeavesNothingRunning) {
    int lasting = -1;
    for (int run = 0; run < 2; ++run) {
        {
            ShelfMirrorModel model(std::make_unique<ShelfMirrorCamera>(), [](bool) {});
            model.setPresented(true);
            model.setSurfaceVisible(true);
            EXPECT_EQ(model.state(), ShelfMirrorModel::State::starting);
            ASSERT_TRUE(test::waitUntil([&] { return model.state() == ShelfMirrorModel::State::unavailable; }));
            EXPECT_FALSE(model.hasCapture());
            EXPECT_EQ(videoDescriptors(), 0);
            model.setPresented(false);
            EXPECT_EQ(model.state(), ShelfMirrorModel::State::paused);
        }
        EXPECT_EQ(videoDescriptors(), 0);
        if (run == 0) {
            // The camera joins its worker when it goes.
            lasting = mirrorThreads();
            continue;
        }
        ASSERT_TRUE(test::waitUntil([&] { return mirrorThreads() <= lasting; }))
            << mirrorThreads() << " threads of the capture left, " << lasting << " expected";
    }
}

// A stop reports nothing, whether it comes before the worker set the run up or after the worker's
// report left for the main thread (here: no camera to open) but before it arrived.
TEST(MirrorCamera, AStoppedRunReportsNothing) {
    for (const bool workerFirst : {false, true}) {
        SCOPED_TRACE(workerFirst ? "stopped with the report on its way" : "stopped before the set-up");
        ShelfMirrorCamera camera;
        int reports = 0;
        camera.start([&](QObject*) { ++reports; });
        if (workerFirst)
            camera.drain();
        camera.stop();
        camera.drain();
        QTest::qWait(20);
        EXPECT_EQ(reports, 0);
    }
}

// With the app's consent store, a camera this user can open is asked for once through it: the
// mirror offers its allow button, the answer is kept, and a refusal stays until it is allowed
// again. A folder without video devices asks nothing (the start then reports no camera).
TEST(MirrorCamera, ConsentIsAskedThroughTheStoreWhenACameraExists) {
    QTemporaryDir devices;
    ASSERT_TRUE(devices.isValid());
    ConsentStore consent{QString()};
    FakeConsentPrompter prompter;
    consent.setPrompter(&prompter);
    {
        ShelfMirrorCamera none(devices.path(), &consent);
        EXPECT_EQ(none.authorizationStatus(), int(CameraAuthorization::authorized));
    }
    QFile node(devices.filePath(QStringLiteral("video0")));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();

    bool prompting = false;
    ShelfMirrorModel model(std::make_unique<ShelfMirrorCamera>(devices.path(), &consent),
                           [&](bool on) { prompting = on; });
    model.setPresented(true);
    model.setSurfaceVisible(true);
    EXPECT_EQ(model.state(), ShelfMirrorModel::State::needsPermission);
    model.requestPermission();
    ASSERT_TRUE(test::waitUntil([&] { return prompter.openCount() == 1; }));
    EXPECT_TRUE(prompting);
    ASSERT_TRUE(prompter.answer(false));
    ASSERT_TRUE(test::waitUntil([&] { return model.state() == ShelfMirrorModel::State::denied; }));
    EXPECT_EQ(consent.status(ConsentKind::camera), ConsentStatus::denied);
    EXPECT_EQ(prompter.asked, std::vector<ConsentKind>{ConsentKind::camera});

    // Without the store the device nodes alone decide, as before.
    ShelfMirrorCamera plain(devices.path());
    EXPECT_EQ(plain.authorizationStatus(), int(CameraAuthorization::authorized));
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

struct Yuv {
    int y, u, v;
};

// A frame of `format` whose pixel (x, y) has the colour `at(x, y)`; chroma is taken at each
// shared sample's first pixel.
QVideoFrame yuvFrame(QVideoFrameFormat::PixelFormat format, QSize size, const std::function<Yuv(int, int)>& at,
                     QVideoFrameFormat::ColorRange range = QVideoFrameFormat::ColorRange_Video) {
    QVideoFrameFormat surface(size, format);
    surface.setColorRange(range);
    QVideoFrame frame(surface);
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const Yuv c = at(x, y);
            const Yuv shared = at(x & ~1, y & ~1);
            uchar* row0 = frame.bits(0) + y * frame.bytesPerLine(0);
            switch (format) {
            case QVideoFrameFormat::Format_YUYV:
                row0[x * 2] = static_cast<uchar>(c.y);
                row0[x * 2 + 1] = static_cast<uchar>(x % 2 ? at(x & ~1, y).v : c.u);
                break;
            case QVideoFrameFormat::Format_UYVY:
                row0[x * 2 + 1] = static_cast<uchar>(c.y);
                row0[x * 2] = static_cast<uchar>(x % 2 ? at(x & ~1, y).v : c.u);
                break;
            default: {
                row0[x] = static_cast<uchar>(c.y);
                if (x % 2 || y % 2)
                    break;
                const int cx = x / 2, cy = y / 2;
                uchar* p1 = frame.bits(1) + cy * frame.bytesPerLine(1);
                if (format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21) {
                    const bool nv12 = format == QVideoFrameFormat::Format_NV12;
                    p1[cx * 2] = static_cast<uchar>(nv12 ? shared.u : shared.v);
                    p1[cx * 2 + 1] = static_cast<uchar>(nv12 ? shared.v : shared.u);
                } else {
                    uchar* p2 = frame.bits(2) + cy * frame.bytesPerLine(2);
                    const bool i420 = format == QVideoFrameFormat::Format_YUV420P;
                    p1[cx] = static_cast<uchar>(i420 ? shared.u : shared.v);
                    p2[cx] = static_cast<uchar>(i420 ? shared.v : shared.u);
                }
            }
            }
        }
    }
    frame.unmap();
    return frame;
}

constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kBlue{41, 240, 110};
constexpr Yuv kGreen{145, 54, 34};

bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }
bool isBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; }

} // namespace

// The mirror's picture of each camera format: the frame flipped left to right (red on the
// frame's left shows on the picture's right), the colours where they belong.
TEST(MirrorFrameImage, EachFormatShowsFlippedWithItsColours) {
    const QSize size(8, 6);
    const auto halves = [](int x, int) { return x < 4 ? kRed : kBlue; };
    const std::vector<QVideoFrameFormat::PixelFormat> formats{
        QVideoFrameFormat::Format_YUYV, QVideoFrameFormat::Format_UYVY,    QVideoFrameFormat::Format_NV12,
        QVideoFrameFormat::Format_NV21, QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::Format_YV12};
    for (const auto format : formats) {
        const QImage image = mirrorFrameImage(yuvFrame(format, size, halves), size);
        const QString name = QVideoFrameFormat::pixelFormatToString(format);
        ASSERT_EQ(image.size(), size) << name.toStdString();
        EXPECT_TRUE(isBlue(image.pixel(1, 3))) << name.toStdString() << " left " << std::hex << image.pixel(1, 3);
        EXPECT_TRUE(isRed(image.pixel(6, 3))) << name.toStdString() << " right " << std::hex << image.pixel(6, 3);
    }

    // 32-bit RGB frames take the same way out.
    QVideoFrame rgb(QVideoFrameFormat(size, QVideoFrameFormat::Format_BGRA8888));
    ASSERT_TRUE(rgb.map(QVideoFrame::WriteOnly));
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            uchar* px = rgb.bits(0) + y * rgb.bytesPerLine(0) + x * 4;
            px[0] = x < 4 ? 0 : 255; // blue
            px[1] = 0;
            px[2] = x < 4 ? 255 : 0; // red
            px[3] = 255;
        }
    rgb.unmap();
    const QImage image = mirrorFrameImage(rgb, size);
    ASSERT_EQ(image.size(), size);
    EXPECT_TRUE(isBlue(image.pixel(1, 3))) << std::hex << image.pixel(1, 3);
    EXPECT_TRUE(isRed(image.pixel(6, 3))) << std::hex << image.pixel(6, 3);
}

// A wide frame in a 4:3 picture: the sides are cut off, the centre fills the picture at the
// picture's size; an empty target keeps the frame's size.
TEST(MirrorFrameImage, AspectFillCutsTheSidesAndScales) {
    const auto bands = [](int x, int) { return x < 4 || x >= 12 ? kGreen : x < 8 ? kRed : kBlue; };
    const QVideoFrame frame = yuvFrame(QVideoFrameFormat::Format_YUYV, QSize(16, 6), bands);
    for (const QSize target : {QSize(8, 6), QSize(4, 3), QSize(16, 12)}) {
        const QImage image = mirrorFrameImage(frame, target);
        ASSERT_EQ(image.size(), target);
        for (int x = 0; x < target.width(); ++x) {
            const QRgb c = image.pixel(x, target.height() / 2);
            EXPECT_FALSE(qGreen(c) > 100 && qRed(c) < 100) << "a cut-off side shows at x " << x;
        }
        EXPECT_TRUE(isBlue(image.pixel(0, 0)));
        EXPECT_TRUE(isRed(image.pixel(target.width() - 1, 0)));
    }
    EXPECT_EQ(mirrorFrameImage(frame, QSize()).size(), QSize(16, 6));
    EXPECT_TRUE(mirrorFrameImage(QVideoFrame(), QSize(8, 6)).isNull());
}

// Video range puts black at luma 16; full range at 0.
TEST(MirrorFrameImage, ColourRangeOfTheFrame) {
    const auto grey16 = [](int, int) { return Yuv{16, 128, 128}; };
    const QSize size(4, 2);
    EXPECT_EQ(mirrorFrameImage(yuvFrame(QVideoFrameFormat::Format_YUYV, size, grey16), size).pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(mirrorFrameImage(yuvFrame(QVideoFrameFormat::Format_YUYV, size, grey16, QVideoFrameFormat::ColorRange_Full), size)
                  .pixel(0, 0),
              qRgb(16, 16, 16));
}
