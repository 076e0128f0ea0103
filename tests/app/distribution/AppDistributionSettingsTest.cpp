#include "app/distribution/AppDistributionSettings.h"
#include "app/distribution/AppDistributionShared.h"
#include "app/distribution/model/AppDistribution.h"
#include "platform/defaults/Defaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

using namespace brevold;
namespace Keys = brevold::DistributionKeys;

namespace {

struct Sections {
    QTemporaryDir dir;
    Defaults defaults{QDir(dir.path()).filePath("defaults.json")};
    QDateTime clock = QDateTime(QDate(2026, 3, 7), QTime(12, 0), Qt::UTC);
    std::vector<std::function<void(DistributionOutcome)>> pending;
    std::unique_ptr<AppDistribution> service;

    explicit Sections(bool upgraded = false) {
        if (upgraded)
            defaults.setValue(Keys::highestBuild, 3);
        AppDistributionServices s;
        s.defaults = &defaults;
        s.now = [this] { return clock; };
        s.base = QUrl("https://updates.brevold.test");
        s.fetch = [this](const DistributionRequest& r, qint64, QObject*, std::function<void(DistributionOutcome)> done) {
            if (r.method == "GET")
                pending.push_back(std::move(done));
            return HttpCall();
        };
        service = std::make_unique<AppDistribution>(s);
    }
};

} // namespace

TEST(AppUpdateSettings, ButtonProgressAndStatusFollowTheCheck) {
    Sections s;
    AppUpdateSettings section(*s.service, s.defaults);
    section.show();
    EXPECT_TRUE(section.automaticSwitch()->isChecked());
    EXPECT_TRUE(section.statusLabel()->isHidden()); // no check yet in this run
    section.checkButton()->click();
    EXPECT_FALSE(section.checkButton()->isEnabled());
    EXPECT_TRUE(section.progress()->isVisible());
    ASSERT_EQ(s.pending.size(), 1u);
    DistributionOutcome noRelease;
    noRelease.reply.status = 204;
    s.pending[0](noRelease);
    EXPECT_TRUE(section.checkButton()->isEnabled());
    EXPECT_FALSE(section.progress()->isVisible());
    EXPECT_TRUE(section.statusLabel()->isVisible());
    EXPECT_EQ(section.statusLabel()->text(), s.service->statusText());

    // Switching automatic checks off and on within 24 hours starts nothing.
    const QString before = section.statusLabel()->text();
    section.automaticSwitch()->click();
    EXPECT_EQ(s.defaults.boolValue(Keys::automaticChecks), false);
    section.automaticSwitch()->click();
    EXPECT_EQ(s.defaults.boolValue(Keys::automaticChecks), true);
    EXPECT_EQ(s.pending.size(), 1u);
    EXPECT_EQ(section.statusLabel()->text(), before);
    // A day later, switching on checks.
    section.automaticSwitch()->click();
    s.clock = s.clock.addDays(1);
    section.automaticSwitch()->click();
    EXPECT_EQ(s.pending.size(), 2u);
}

TEST(AppStatisticsSettings, SwitchGoesThroughTheServiceAndFollowsTheKey) {
    Sections fresh;
    AppStatisticsSettings section(*fresh.service, fresh.defaults);
    section.show();
    EXPECT_TRUE(section.shareSwitch()->isChecked());
    EXPECT_FALSE(section.details()->isVisible());
    section.disclosure()->click();
    EXPECT_TRUE(section.details()->isVisible());
    fresh.service->sendActivity();
    EXPECT_TRUE(fresh.defaults.contains(Keys::activitySecret));
    section.shareSwitch()->click();
    EXPECT_EQ(fresh.defaults.boolValue(Keys::shareStatistics), false);
    EXPECT_FALSE(fresh.defaults.contains(Keys::activitySecret));
    fresh.defaults.setValue(Keys::shareStatistics, true);
    QApplication::processEvents();
    EXPECT_TRUE(section.shareSwitch()->isChecked());

    Sections upgraded(true);
    AppStatisticsSettings off(*upgraded.service, upgraded.defaults);
    EXPECT_FALSE(off.shareSwitch()->isChecked());
}

TEST(AppDistributionShared, DevelopmentBuildsAreNeverTheRelease) {
    EXPECT_FALSE(isReleaseBundle(QStringLiteral("app.brevold.Brevold")));
    EXPECT_FALSE(isReleaseBundle(QString()));
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
