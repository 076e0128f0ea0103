// The app's exchanges come from the bundle's signed "http" plugin: a program built as the app is,
// in a bundle of its own, reaches a loopback server through it, and without the plugin it gets
// `unreachable` without a byte sent (never a crash).

#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string run(const fs::path& program, const std::string& url) {
    const std::string command = "'" + program.string() + "' '" + url + "' 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

TEST(HttpPlugin, TheAppsExchangesGoThroughTheBundlesPlugin) {
    using namespace brevold::test;
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::json(200, "{\"ok\":1}"); });
    const fs::path root = fs::temp_directory_path() / ("http-plugin-test-" + std::to_string(::getpid()));
    const fs::path contents = root / "Probe.app" / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "PlugIns");
    fs::copy_file(BREVOLD_TEST_BUNDLE_INFO, contents / "Info.json");
    fs::copy_file(BREVOLD_TEST_HTTP_PROBE, contents / "MacOS" / "probe");
    const std::string url = server.baseUrl() + "/v1";

    EXPECT_EQ(run(contents / "MacOS" / "probe", url), "result 2 0 \n") << "no plugin: unreachable";
    EXPECT_EQ(server.requestCount(), 0u);

    fs::copy_file(BREVOLD_TEST_HTTP_PLUGIN, contents / "PlugIns" / "brevold-http.so");
    EXPECT_EQ(run(contents / "MacOS" / "probe", url), "result 0 200 {\"ok\":1}\n");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests().back().target, "/v1");
    fs::remove_all(root);
}

} // namespace
