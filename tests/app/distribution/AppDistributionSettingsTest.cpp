/*
 * Drives the update and statistics settings sections as a user would, against a real
 * AppDistribution whose clock and network are replaced. Clicks go from a section to the service,
 * which hands its request to the fake fetch. The test then answers by calling the stored callback
 * and looks at the widgets again. Section and service share one Defaults store, so tests also
 * change or read keys there directly.
 */
#include "core/text/Localization.h"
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

// The service keeps a pointer to defaults and callbacks that capture this object, so it is
// declared last and destroyed first. The directory comes before defaults because the store's path
// is built from it.
struct Sections {
    QTemporaryDir dir;
    Defaults defaults{QDir(dir.path()).filePath("defaults.json")};
    QDateTime clock = QDateTime(QDate(2026, 3, 7), QTime(12, 0), Qt::UTC);
    std::vector<std::function<void(DistributionOutcome)>> pending;
    std::unique_ptr<AppDistribution> service;

    // Counts GET and POST alike, while pending holds only the GET callbacks.
    int requests = 0;

    explicit Sections(bool upgraded = false, QUrl base = QUrl("https://updates.brevold.test")) {
        // Must be written before the service is built, because its constructor decides from the
        // stored keys whether sharing starts on or off.
        if (upgraded)
            defaults.setValue(Keys::highestBuild, 3);
        AppDistributionServices s;
        s.defaults = &defaults;
        s.now = [this] { return clock; };
        s.base = base;
        s.fetch = [this](const DistributionRequest& r, qint64, QObject*, std::function<void(DistributionOutcome)> done) {
            ++requests;
            // Callbacks of other methods are dropped, so an activity record is counted but never
            // answered.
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
    // Runs the answer synchronously, so the widgets can be checked without waiting. The entry
    // stays in pending, which is why later sizes count each check started so far.
    s.pending[0](noRelease);
    EXPECT_TRUE(section.checkButton()->isEnabled());
    EXPECT_FALSE(section.progress()->isVisible());
    EXPECT_TRUE(section.statusLabel()->isVisible());
    EXPECT_EQ(section.statusLabel()->text(), s.service->statusText());

    // Switching automatic checks off and on within 24 hours starts nothing.
    const QString before = section.statusLabel()->text();
    // The first click turns the switch off, the second turns it on again. The clock has not moved
    // since the check above, so none is due.
    section.automaticSwitch()->click();
    EXPECT_EQ(s.defaults.boolValue(Keys::automaticChecks), false);
    section.automaticSwitch()->click();
    EXPECT_EQ(s.defaults.boolValue(Keys::automaticChecks), true);
    EXPECT_EQ(s.pending.size(), 1u);
    EXPECT_EQ(section.statusLabel()->text(), before);
    // A day later, switching on checks.
    section.automaticSwitch()->click();
    // The clock moves while the switch is off; turning it on then finds the last check 24 hours
    // old and starts the second request.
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
    // Creates the secret, so that its removal by the switch can be seen below.
    fresh.service->sendActivity();
    EXPECT_TRUE(fresh.defaults.contains(Keys::activitySecret));
    section.shareSwitch()->click();
    EXPECT_EQ(fresh.defaults.boolValue(Keys::shareStatistics), false);
    EXPECT_FALSE(fresh.defaults.contains(Keys::activitySecret));
    // Writes the key behind the section's back; the event loop then gets a turn, so that the
    // section can follow the change.
    fresh.defaults.setValue(Keys::shareStatistics, true);
    QApplication::processEvents();
    EXPECT_TRUE(section.shareSwitch()->isChecked());

    // A stored build number marks an existing install, and there sharing starts off.
    Sections upgraded(true);
    AppStatisticsSettings off(*upgraded.service, upgraded.defaults);
    EXPECT_FALSE(off.shareSwitch()->isChecked());
}

// Builds without a release service (every development build) say so: no check is offered,
// sharing reads off and cannot be switched on, and nothing is ever sent.
TEST(DistributionSections, WithoutAServiceTheySaySoAndOfferNothing) {
    // An empty base address is what makes hasService() false.
    Sections none(false, QUrl());
    ASSERT_FALSE(none.service->hasService());
    AppUpdateSettings update(*none.service, none.defaults);
    AppStatisticsSettings statistics(*none.service, none.defaults);
    update.show();
    statistics.show();
    EXPECT_TRUE(update.unavailableLabel()->isVisible());
    EXPECT_EQ(update.unavailableLabel()->text(),
              localized(QStringLiteral("이 빌드에는 업데이트 서비스가 설정되어 있지 않아 업데이트를 확인하지 않습니다.")));
    EXPECT_FALSE(update.checkButton()->isVisible());
    EXPECT_FALSE(update.automaticSwitch()->isVisible());
    // Both the user's check and the automatic one must leave the section unchanged.
    none.service->checkForUpdates(true);
    none.service->checkForUpdates(false);
    EXPECT_FALSE(update.progress()->isVisible());
    EXPECT_FALSE(update.statusLabel()->isVisible()) << "no 'try again later'";

    EXPECT_FALSE(statistics.shareSwitch()->isChecked());
    EXPECT_FALSE(statistics.shareSwitch()->isEnabled());
    EXPECT_FALSE(statistics.disclosure()->isVisible()) << "no explanation naming a missing host";
    EXPECT_FALSE(statistics.footer()->isVisible());
    EXPECT_TRUE(statistics.unavailableLabel()->isVisible());
    // Goes past the disabled switch straight to the service, which must refuse by itself.
    none.service->setShareStatistics(true);
    none.service->sendActivity();
    EXPECT_FALSE(none.service->sharesStatistics());
    EXPECT_FALSE(none.defaults.contains(Keys::activitySecret));
    // Covers the feed and the activity record, since the counter includes every method.
    EXPECT_EQ(none.requests, 0);

    // With a service both sections are as before, and say nothing of a missing one.
    Sections some;
    AppUpdateSettings offered(*some.service, some.defaults);
    AppStatisticsSettings sharing(*some.service, some.defaults);
    offered.show();
    sharing.show();
    EXPECT_FALSE(offered.unavailableLabel()->isVisible());
    EXPECT_TRUE(offered.checkButton()->isVisible());
    EXPECT_FALSE(sharing.unavailableLabel()->isVisible());
    EXPECT_TRUE(sharing.shareSwitch()->isEnabled());
    EXPECT_TRUE(sharing.disclosure()->isVisible());
}

TEST(AppDistributionShared, DevelopmentBuildsAreNeverTheRelease) {
    EXPECT_FALSE(isReleaseBundle(QStringLiteral("app.brevold.Brevold")));
    EXPECT_FALSE(isReleaseBundle(QString()));
}

// A main of its own is needed because widgets can only be created while a QApplication exists.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
