// The background usage switch with the real login item (the Brevold Usage fixture, whose
// service manager keeps its state in a file), and its availability check.
#include "UsageFixtures.h"

#include "usage/control/UsageControl.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

using namespace brevold;
using namespace brevold::usage_fixtures;
using namespace brevold::usage_test;
using Status = UsageControl::Status;

namespace {

class UsageSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        defaults = freshDefaults();
        bundle = makeFixtureBundle(dir.path());
        const auto item = bundle.macOS / "Brevold Usage";
        std::filesystem::copy_file(usageSetupFixturePath(), item);
        ::chmod(item.c_str(), 0755);
        std::filesystem::copy_file(usageSetupFixturePath().parent_path().parent_path() / "Info.json",
                                   bundle.macOS.parent_path() / "Info.json");
        container = UsageControl::containerURL();
        ASSERT_TRUE(container);
        std::filesystem::remove(*container / "usage-request.json");
        std::filesystem::remove(*container / "usage-response.json");
        ::setenv("BREVOLD_TEST_SERVICE_STATE", (dir / "service.json").c_str(), 1);
        serviceState({{"status", "notRegistered"}, {"afterRegister", "enabled"}});
    }

    void serviceState(const nlohmann::json& state) { std::ofstream(dir / "service.json", std::ios::trunc) << state.dump(); }
    nlohmann::json serviceCalls() {
        std::ifstream in(dir / "service.json");
        const auto state = nlohmann::json::parse(in, nullptr, false);
        return state.is_object() && state.contains("calls") ? state["calls"] : nlohmann::json::array();
    }

    std::unique_ptr<BundledUsageService> makeService(const Clock* wall = nullptr) {
        BundledUsageService::Environment environment;
        environment.defaults = defaults.get();
        environment.mainBundleIdentifier = UsageControl::appBundleIdentifier();
        environment.mainBundlePath = bundle.appBundle;
        environment.container = [] { return UsageControl::containerURL(); };
        environment.isAgentAvailable = [this] { return agentAnswers.load(); };
        environment.agentRefusal = [this] {
            std::lock_guard lock(refusalLock);
            return refusal;
        };
        environment.wall = wall ? wall : &realClock;
        return std::make_unique<BundledUsageService>(environment);
    }

    void runSwitch(BundledUsageService& service, bool enabled) {
        service.setEnabled(enabled);
        EXPECT_TRUE(service.isChanging());
        ASSERT_TRUE(processUntil([&] { return !service.isChanging(); }, 15000));
    }

    bool controlFilesGone() const {
        return !std::filesystem::exists(*container / "usage-request.json") &&
               !std::filesystem::exists(*container / "usage-response.json");
    }

    TempDir dir;
    FixtureBundle bundle;
    std::shared_ptr<Defaults> defaults;
    std::optional<std::filesystem::path> container;
    WallClock realClock;
    std::atomic<bool> agentAnswers{true};
    std::mutex refusalLock;
    std::optional<UsageAgent::OwnRefusal> refusal;
};

} // namespace

TEST_F(UsageSwitch, TurnsTheAgentOnThroughTheLoginItem) {
    auto service = makeService();
    std::vector<Status> stored;
    QObject::connect(service.get(), &BundledUsageService::statusStored, [&](Status s) { stored.push_back(s); });
    runSwitch(*service, true);
    EXPECT_EQ(service->status(), Status::enabled);
    EXPECT_EQ(stored, std::vector<Status>{Status::enabled});
    EXPECT_EQ(defaults->stringValue(BundledUsageService::statusKey), QStringLiteral("enabled"));
    EXPECT_EQ(serviceCalls(), nlohmann::json::array({"register"}));
    EXPECT_TRUE(controlFilesGone());
    EXPECT_FALSE(service->message());
    // The login item was reaped.
    EXPECT_TRUE(waitUntil([] { return childProcesses().empty(); }));

    serviceState({{"status", "enabled"}, {"afterUnregister", "notRegistered"}});
    runSwitch(*service, false);
    EXPECT_EQ(service->status(), Status::disabled);
    EXPECT_EQ(serviceCalls(), nlohmann::json::array({"unregister"}));
}

TEST_F(UsageSwitch, ApprovalAndItsStatusLine) {
    serviceState({{"status", "notRegistered"}, {"afterRegister", "requiresApproval"}});
    auto service = makeService();
    service->setEnabled(true);
    EXPECT_EQ(service->message(), QStringLiteral("사용량 백그라운드 항목을 설정하는 중…"));
    service->setEnabled(false);  // ignored while a run is in progress
    ASSERT_TRUE(processUntil([&] { return !service->isChanging(); }, 15000));
    EXPECT_EQ(service->status(), Status::approval);
    EXPECT_EQ(service->message(), QStringLiteral("로그인 항목에서 Brevold의 백그라운드 실행을 허용해 주세요."));
    EXPECT_EQ(serviceCalls(), nlohmann::json::array({"register"}));
}

TEST_F(UsageSwitch, NoAnswerFailsAfterEightyReadsIgnoringOtherAnswers) {
    // A request issued 20 s ago is refused by the login item, which then answers nothing; an
    // answer left from an earlier run carries another id and is not taken.
    const UsageControl::Response leftover{Uuid::random(), Status::enabled};
    ASSERT_TRUE(UsageControl::writeFileAtomically(*container / "usage-response.json", leftover.encode()));
    FakeClock skewed(realClock.now() - 20);
    auto service = makeService(&skewed);
    runSwitch(*service, true);
    EXPECT_EQ(service->status(), Status::failed);
    EXPECT_EQ(service->message(), QStringLiteral("사용량 백그라운드 항목을 설정할 수 없습니다. 다시 시도해 주세요."));
    EXPECT_TRUE(controlFilesGone());
    EXPECT_EQ(serviceCalls(), nlohmann::json::array());
}

TEST_F(UsageSwitch, RefusesAnUntrustedLoginItem) {
    signWithOtherTeam(bundle.macOS / "Brevold Usage", UsageControl::teamIdentifier(), UsageControl::setupBundleIdentifier());
    auto service = makeService();
    runSwitch(*service, true);
    EXPECT_EQ(service->status(), Status::failed);
    EXPECT_TRUE(controlFilesGone());  // nothing was written
    EXPECT_EQ(serviceCalls(), nlohmann::json::array());  // nor started

    // Run under another bundle identifier: refused the same way.
    std::filesystem::copy_file(usageSetupFixturePath(), bundle.macOS / "Brevold Usage",
                               std::filesystem::copy_options::overwrite_existing);
    BundledUsageService::Environment environment;
    environment.defaults = defaults.get();
    environment.mainBundleIdentifier = "org.example.Other";
    environment.mainBundlePath = bundle.appBundle;
    environment.container = [] { return UsageControl::containerURL(); };
    BundledUsageService other(environment);
    runSwitch(other, true);
    EXPECT_EQ(other.status(), Status::failed);
    EXPECT_EQ(serviceCalls(), nlohmann::json::array());
}

TEST_F(UsageSwitch, StoredStatusAndAvailabilityCheck) {
    defaults->setValue(BundledUsageService::statusKey, QStringLiteral("paused"));
    EXPECT_EQ(makeService()->status(), Status::disabled);
    defaults->setValue(BundledUsageService::statusKey, QStringLiteral("approval"));
    auto service = makeService();
    EXPECT_EQ(service->status(), Status::approval);

    service->refreshStatus();  // approval, agent answers: enabled
    EXPECT_TRUE(service->isChecking());
    ASSERT_TRUE(processUntil([&] { return !service->isChecking(); }));
    EXPECT_EQ(service->status(), Status::enabled);

    // Enabled, and the agent does not answer (it ended, or the desktop never started it): the
    // login item registers it again, which starts it, and its answer is stored.
    agentAnswers = false;
    service->refreshStatus();
    ASSERT_TRUE(processUntil([&] { return !service->isChecking() && !service->isChanging(); }, 15000));
    EXPECT_EQ(serviceCalls(), nlohmann::json::array({"register"}));
    EXPECT_EQ(service->status(), Status::enabled);
    EXPECT_FALSE(service->message());
    // Where registering cannot start it, the run ends in failed, whose line offers to try again.
    serviceState({{"status", "notRegistered"}});
    service->refreshStatus();
    ASSERT_TRUE(processUntil([&] { return !service->isChecking() && !service->isChanging(); }, 15000));
    EXPECT_EQ(service->status(), Status::failed);
    EXPECT_EQ(serviceCalls(), nlohmann::json::array({"register"}));
    // Awaiting approval (the user switched the entry off): the login item is asked once per
    // session, and its answer stands after that.
    serviceState({{"status", "requiresApproval"}});
    defaults->setValue(BundledUsageService::statusKey, QStringLiteral("approval"));
    auto awaiting = makeService();
    int runs = 0;  // each switch run stores its answer
    QObject::connect(awaiting.get(), &BundledUsageService::statusStored, [&](Status) { ++runs; });
    for (int check = 0; check < 2; ++check) {
        awaiting->refreshStatus();
        ASSERT_TRUE(processUntil([&] { return !awaiting->isChecking() && !awaiting->isChanging(); }, 15000));
        EXPECT_EQ(awaiting->status(), Status::approval);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(serviceCalls(), nlohmann::json::array()) << "the login item found the entry switched off";

    defaults->setValue(BundledUsageService::statusKey, QStringLiteral("failed"));
    auto failed = makeService();
    failed->refreshStatus();
    EXPECT_FALSE(failed->isChecking());

    // A switch run started meanwhile wins over the check's answer.
    serviceState({{"status", "enabled"}});
    runSwitch(*service, true);
    ASSERT_EQ(service->status(), Status::enabled);
    agentAnswers = true;
    service->refreshStatus();
    service->setEnabled(true);
    ASSERT_TRUE(processUntil([&] { return !service->isChanging() && !service->isChecking(); }, 15000));
    EXPECT_EQ(service->status(), Status::enabled);
}

// An app started with a loader variable that can change its code, or with code mapped that the
// agent cannot vouch for, gets no answer from the agent; the status line says why and what to do,
// instead of asking for an approval that would change nothing.
TEST_F(UsageSwitch, SaysWhyTheAgentRefusesTheApp) {
    using Cause = UsageAgent::OwnRefusal::Cause;
    const struct Case {
        UsageAgent::OwnRefusal refusal;
        const char* line;
    } cases[] = {
        {{Cause::loaderVariable, "LD_LIBRARY_PATH"},
         "Brevold가 LD_LIBRARY_PATH 환경 변수와 함께 실행되어 사용량 에이전트가 연결을 거부했습니다. 이 변수 없이 Brevold를 "
         "다시 실행해 주세요."},
        {{Cause::replacedLibrary, "/usr/lib/x86_64-linux-gnu/libQt6Gui.so.6.4.2"},
         "시스템 업데이트로 Brevold가 쓰던 라이브러리(/usr/lib/x86_64-linux-gnu/libQt6Gui.so.6.4.2)가 바뀌어 사용량 에이전트가 "
         "연결을 거부했습니다. Brevold를 다시 시작해 주세요."},
        {{Cause::foreignCode, "/home/u/.local/share/gstreamer-1.0/plugins/libx.so"},
         "Brevold에 다른 프로그램이 바꿀 수 있는 코드(/home/u/.local/share/gstreamer-1.0/plugins/libx.so)가 로드되어 사용량 "
         "에이전트가 연결을 거부했습니다. 이 파일을 치우고 Brevold를 다시 실행해 주세요."},
    };
    for (const Case& c : cases) {
        defaults->setValue(BundledUsageService::statusKey, QStringLiteral("enabled"));
        auto service = makeService();
        agentAnswers = false;
        {
            std::lock_guard lock(refusalLock);
            refusal = c.refusal;
        }
        service->refreshStatus();
        ASSERT_TRUE(processUntil([&] { return !service->isChecking(); }));
        EXPECT_EQ(service->status(), Status::approval) << c.line;
        EXPECT_EQ(service->message(), QString::fromUtf8(c.line));

        // Started again without it: answered, and the line is gone.
        agentAnswers = true;
        {
            std::lock_guard lock(refusalLock);
            refusal.reset();
        }
        service->refreshStatus();
        ASSERT_TRUE(processUntil([&] { return !service->isChecking(); }));
        EXPECT_EQ(service->status(), Status::enabled) << c.line;
        EXPECT_FALSE(service->message()) << c.line;
    }
}

// A read found the switched-on agent gone: one login-item run registers it again (which starts
// it) for every store that asks meanwhile, and each learns whether it runs now. An agent that is
// not switched on is not started.
TEST_F(UsageSwitch, StartsAGoneAgentAgainForEveryoneWhoAsks) {
    defaults->setValue(BundledUsageService::statusKey, QStringLiteral("enabled"));
    serviceState({{"status", "notRegistered"}, {"afterRegister", "enabled"}});
    auto service = makeService();
    std::vector<bool> answers;
    service->startAgentAgain([&](bool running) { answers.push_back(running); });
    service->startAgentAgain([&](bool running) { answers.push_back(running); });
    EXPECT_TRUE(service->isChanging());
    ASSERT_TRUE(processUntil([&] { return answers.size() == 2; }, 15000));
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(serviceCalls(), nlohmann::json::array({"register"})) << "one run for both";
    EXPECT_EQ(service->status(), Status::enabled);

    // The service manager cannot start it: false, and the switch shows its failure.
    answers.clear();
    serviceState({{"status", "notRegistered"}, {"afterRegister", "notRegistered"}});
    service->startAgentAgain([&](bool running) { answers.push_back(running); });
    ASSERT_TRUE(processUntil([&] { return answers.size() == 1; }, 15000));
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(service->status(), Status::failed);

    // Failed (or disabled, or awaiting approval): not started, answered at once.
    answers.clear();
    service->startAgentAgain([&](bool running) { answers.push_back(running); });
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_FALSE(service->isChanging());
}
