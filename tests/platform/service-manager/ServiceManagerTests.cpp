/*
 * Tests the registration of a background agent, from its descriptor in the bundle to the running
 * process. Descriptors are read or refused, then turned into systemd unit text or an autostart
 * entry, and the state found there is mapped back to a ServiceStatus. The autostart test runs the
 * real agent in a temporary directory and uses the lock on the agent's lock file to tell whether
 * it lives. The last test covers the scripted fake.
 */
#include "platform/service-manager/ServiceManager.h"
#include "usage/control/AgentChannel.h"
#include "usage/control/UsageControl.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brevold;
using namespace brevold::usage_test;

namespace {

const std::string kName = "app.brevold.Brevold.UsageSetup.UsageQueries";

// Joins the pieces into a JSON object in which kName is both the label and the only Mach service.
// The program goes in unescaped, so it must hold no quotes or backslashes.
std::string descriptorText(const std::string& program = "Contents/MacOS/tally-agent") {
    return R"({"Label":")" + kName + R"(","MachServices":{")" + kName + R"(":true},"BundleProgram":")" + program + "\"}";
}

TEST(LaunchAgentDescriptor, ReadsAndRefuses) {
    TempDir dir;
    const auto item = dir / "Brevold Usage.app";
    const auto agents = item / "Contents/Library/LaunchAgents";
    EXPECT_FALSE(LaunchAgentDescriptor::read(item, kName + ".plist"));
    writeFile(agents / (kName + ".plist"), descriptorText());
    const auto descriptor = LaunchAgentDescriptor::read(item, kName + ".plist");
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->label, kName);
    EXPECT_EQ(descriptor->serviceName, kName);
    EXPECT_EQ(descriptor->program, item / "Contents/MacOS/tally-agent");
    // Refused here are a program path that climbs out of the bundle, an absolute one, a document
    // that is not an object, and a descriptor whose label holds a space.
    for (const std::string& bad : {descriptorText("../../evil"), descriptorText("/usr/bin/evil"), std::string("[]"),
                                   std::string(R"({"Label":"a b","MachServices":{"x":true},"BundleProgram":"p"})")}) {
        writeFile(agents / "bad.plist", bad);
        EXPECT_FALSE(LaunchAgentDescriptor::read(item, "bad.plist")) << bad;
    }
    EXPECT_FALSE(LaunchAgentDescriptor::read(item, "../x.plist"));
}

TEST(SystemdUnits, StateMappingAndUnitText) {
    EXPECT_EQ(statusFromUnitFileState("enabled"), ServiceStatus::enabled);
    EXPECT_EQ(statusFromUnitFileState("enabled-runtime"), ServiceStatus::enabled);
    EXPECT_EQ(statusFromUnitFileState("masked"), ServiceStatus::requiresApproval);
    EXPECT_EQ(statusFromUnitFileState("disabled"), ServiceStatus::notRegistered);
    EXPECT_EQ(statusFromUnitFileState("linked"), ServiceStatus::notRegistered);
    // The percent sign and the spaces matter: systemd expands % specifiers in ExecStart, so a
    // literal one must be doubled, and a path with spaces has to be quoted to stay one word.
    const LaunchAgentDescriptor descriptor{kName, kName, "/opt/B 100%/Brevold Usage.app/Contents/MacOS/tally-agent"};
    const auto service = systemdServiceUnit(descriptor);
    EXPECT_NE(service.find("ExecStart=\"/opt/B 100%%/Brevold Usage.app/Contents/MacOS/tally-agent\"\n"), std::string::npos)
        << service;
    EXPECT_NE(service.find("\nRestart=on-failure\n"), std::string::npos) << "an agent that was killed is started again";
    const auto socket = systemdSocketUnit(descriptor);
    // %t is systemd's own specifier for the runtime directory, so it stays single here, unlike the
    // percent sign in the program path.
    EXPECT_NE(socket.find("ListenSequentialPacket=%t/" + kName + "/agent.sock\n"), std::string::npos);
    EXPECT_NE(socket.find("SocketMode=0600\n"), std::string::npos);
    EXPECT_NE(socket.find("DirectoryMode=0700\n"), std::string::npos);
}

TEST(AutostartEntries, SwitchedOffMeansAwaitingApproval) {
    const LaunchAgentDescriptor descriptor{kName, kName, "/opt/Brevold.app/x/tally-agent"};
    const auto entry = autostartEntry(descriptor);
    EXPECT_EQ(statusFromAutostartEntry(entry), ServiceStatus::enabled);
    EXPECT_NE(entry.find("Exec=\"/opt/Brevold.app/x/tally-agent\"\n"), std::string::npos);
    EXPECT_EQ(statusFromAutostartEntry(entry + "Hidden=true\n"), ServiceStatus::requiresApproval);
    // Spaces around the equals sign do not hide the key. The next text has Hidden=true in another
    // group, where it has no effect, so it still counts as enabled.
    EXPECT_EQ(statusFromAutostartEntry("[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n"),
              ServiceStatus::requiresApproval);
    EXPECT_EQ(statusFromAutostartEntry("[Other]\nHidden=true\n"), ServiceStatus::enabled);
}

// The autostart backend with the real agent: registering writes the entry and starts the agent,
// unregistering removes the entry and stops that agent (found by its socket lock).
TEST(AutostartServiceManager, RegisterStartsAndUnregisterStopsTheAgent) {
    TempDir dir;
    const auto bundle = makeFixtureBundle(dir.path());
    const auto item = bundle.macOS.parent_path().parent_path();
    std::filesystem::copy_file(tallyAgentPath(), bundle.macOS / "tally-agent");
    ::chmod((bundle.macOS / "tally-agent").c_str(), 0755);
    // The runtime directory has to be in place before the endpoint is computed and the agent
    // starts, because both must arrive at the same lock and socket paths.
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);  // inherited by the started agent
    const auto endpoint = UsageAgent::Endpoint::standard();
    ASSERT_TRUE(endpoint);
    const std::string plist = UsageControl::machServiceName() + ".plist";
    const ServiceManager::AgentProcess agent{endpoint->lockPath(), UsageControl::agentIdentifier()};
    auto manager = makeAutostartServiceManager(item, plist, agent, dir / "config");

    // The bundle has no descriptor yet, which is notFound. Once it is written the status becomes
    // notRegistered, as there is still no autostart entry.
    EXPECT_EQ(manager->status(), ServiceStatus::notFound);
    writeFile(item / "Contents/Library/LaunchAgents" / plist, R"({"Label":")" + UsageControl::machServiceName() +
                                                                   R"(","MachServices":{")" + UsageControl::machServiceName() +
                                                                   R"(":true},"BundleProgram":"Contents/MacOS/tally-agent"})");
    EXPECT_EQ(manager->status(), ServiceStatus::notRegistered);
    std::string error;
    ASSERT_TRUE(manager->registerService(&error)) << error;
    EXPECT_EQ(manager->status(), ServiceStatus::enabled);
    const auto entry = dir / "config/autostart" / (UsageControl::machServiceName() + ".desktop");
    EXPECT_TRUE(std::filesystem::exists(entry));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(endpoint->socketPath()); }));

    // An entry whose agent ended is not enabled: registering it again starts the agent.
    const auto holder = [&]() -> pid_t {
        // F_GETLK takes no lock, it only asks whether a write lock could be placed. If another
        // process is in the way, the kernel fills fl with that lock and its pid; otherwise it sets
        // l_type to F_UNLCK. Zero stands for no holder, or for a file that could not be opened.
        const int fd = ::open(endpoint->lockPath().c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
        ::close(fd);
        return held ? fl.l_pid : 0;
    };
    ASSERT_GT(holder(), 0);
    // SIGKILL leaves the agent no chance to clean up, but the kernel drops its lock when it dies,
    // so the holder falls to 0 while the autostart entry stays.
    ASSERT_EQ(::kill(holder(), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return holder() == 0; }));
    EXPECT_EQ(manager->status(), ServiceStatus::notRegistered);
    ASSERT_TRUE(manager->registerService(&error)) << error;
    EXPECT_EQ(manager->status(), ServiceStatus::enabled);

    writeFile(entry, readFile(entry) + "Hidden=true\n");
    EXPECT_EQ(manager->status(), ServiceStatus::requiresApproval);

    ASSERT_TRUE(manager->unregisterService(&error)) << error;
    EXPECT_EQ(manager->status(), ServiceStatus::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // The agent ended: its lock is free again.
    EXPECT_TRUE(waitUntil([&] {
        // Unlike holder, this needs the lock file to exist: an open that fails gives false, not a
        // free lock.
        const int fd = ::open(endpoint->lockPath().c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        const bool free = fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
        ::close(fd);
        return free;
    }));
}

TEST(FakeServiceManager, ScriptedTransitions) {
    FakeServiceManager fake;
    fake.current = ServiceStatus::notRegistered;
    fake.afterRegister = ServiceStatus::requiresApproval;
    EXPECT_TRUE(fake.registerService());
    EXPECT_EQ(fake.status(), ServiceStatus::requiresApproval);
    // The failing call is still logged but must leave the status as it was.
    fake.failCalls = true;
    EXPECT_FALSE(fake.unregisterService());
    EXPECT_EQ(fake.status(), ServiceStatus::requiresApproval);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"register", "unregister"}));
}

} // namespace
