#include "platform/camera/ShelfMirrorCamera.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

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
// and its camera are gone no device descriptor and no worker thread are left.
TEST(MirrorCamera, WithoutACameraTheStartEndsUnavailableAndLeavesNothingRunning) {
    {
        ShelfMirrorModel model(std::make_unique<ShelfMirrorCamera>(), [](bool) {});
        model.setPresented(true);
        model.setSurfaceVisible(true);
        EXPECT_EQ(model.state(), ShelfMirrorModel::State::starting);
        QTRY_COMPARE_WITH_TIMEOUT(model.state(), ShelfMirrorModel::State::unavailable, 10000);
        EXPECT_FALSE(model.hasCapture());
        EXPECT_EQ(videoDescriptors(), 0);
        model.setPresented(false);
        EXPECT_EQ(model.state(), ShelfMirrorModel::State::paused);
    }
    // The worker has finished once the camera is gone; the system may take a moment to reap it.
    QTRY_COMPARE_WITH_TIMEOUT(mirrorThreads(), 0, 10000);
    EXPECT_EQ(videoDescriptors(), 0);
}

TEST(MirrorCamera, StopBeforeTheSetUpRunsReportsNothing) {
    ShelfMirrorCamera camera;
    int reports = 0;
    camera.start([&](QObject*) { ++reports; });
    camera.stop();
    camera.drain();
    QTest::qWait(20);
    EXPECT_EQ(reports, 0);
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
