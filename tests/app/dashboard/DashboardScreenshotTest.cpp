// Runs the screenshot program on a private X server (the xcb platform, as on a desktop) and checks
// the pictures: both appearances drawn, the dark one darker, the photo tile showing its photo.

#include "tests/support/XvfbServer.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

double meanLightness(const QImage& image) {
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4, ++count)
            sum += QColor(image.pixel(x, y)).lightnessF();
    return count ? sum / count : 0;
}

} // namespace

TEST(DashboardScreenshot, HomePageInLightAndDarkUnderX) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    brevold::test::XvfbServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), server.display());
    program.setProcessEnvironment(env);
    program.start(QString::fromLocal8Bit(DASHBOARD_SCREENSHOT_PROGRAM), {out.path()});
    ASSERT_TRUE(program.waitForFinished(60000));
    ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    const QImage light(out.filePath(QStringLiteral("dashboard-light.png")));
    const QImage dark(out.filePath(QStringLiteral("dashboard-dark.png")));
    const QImage editing(out.filePath(QStringLiteral("dashboard-dark-editing.png")));
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    ASSERT_FALSE(editing.isNull());
    EXPECT_EQ(light.size(), dark.size());
    EXPECT_GT(meanLightness(light), 0.6);
    EXPECT_LT(meanLightness(dark), 0.35);
    EXPECT_NE(editing, dark) << "edit mode adds borders, remove buttons and the add button";

    // The photo tile (second column, second row of a 480-point board with three columns) shows
    // the picture's sunset orange and sea blue.
    const QColor top(dark.pixel(12 + 240, 12 + 74 + 14));
    const QColor bottom(dark.pixel(12 + 240, 12 + 74 + 60));
    EXPECT_GT(top.red(), 200);
    EXPECT_GT(bottom.blue(), bottom.red());
}
