#include "platform/plugins/PluginLibrary.h"

#include "platform/codesign/CodeSignature.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace brevold;

// A test binary lives outside any bundle: plugins are found only beside the running executable,
// never through a path from the environment (ctest sets BREVOLD_BUNDLE_PATH to the build's bundle,
// which does hold the plugins).
TEST(PluginLibrary, AProgramOutsideABundleLoadsNoPluginWhateverTheEnvironmentSays) {
    ASSERT_NE(std::getenv("BREVOLD_BUNDLE_PATH"), nullptr);
    EXPECT_FALSE(PluginLibrary::folder().has_value());
    EXPECT_EQ(PluginLibrary::symbol("preview", "brevold_preview_codecs_v1"), nullptr);
    // A failed load is remembered and answered again without a crash.
    EXPECT_EQ(PluginLibrary::symbol("preview", "brevold_preview_codecs_v1"), nullptr);
}

namespace {

std::string runProbe(const std::filesystem::path& probe) {
    const std::string command = "'" + probe.string() + "' probe brevold_probe_v1 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

} // namespace

// Inside a bundle, a plugin loads only with the team's signature for exactly that plugin.
TEST(PluginLibrary, OnlyAPluginSignedByTheTeamForItsOwnNameIsLoaded) {
    using namespace brevold::codesign;
    namespace fs = std::filesystem;
    const SecretKey team = *readSecretKey(BREVOLD_TEST_TEAM_KEY);
    const SecretKey other = *readSecretKey(BREVOLD_TEST_OTHER_TEAM_KEY);
    const fs::path root = fs::temp_directory_path() / ("plugin-test-" + std::to_string(::getpid()));
    const fs::path contents = root / "Probe.app" / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "PlugIns");
    fs::copy_file(BREVOLD_TEST_BUNDLE_INFO, contents / "Info.json");
    fs::copy_file(BREVOLD_TEST_PROBE, contents / "MacOS" / "probe");
    const fs::path plugin = contents / "PlugIns" / "brevold-probe.so";

    struct Case {
        const char* what;
        const SecretKey* key; // null: left unsigned
        std::string identifier;
        const char* expected;
    };
    const std::string prefix = BREVOLD_TEST_PLUGIN_PREFIX;
    const Case cases[] = {
        {"signed by the team for this plugin", &team, prefix + "probe", "found\n"},
        {"unsigned", nullptr, "", "none\n"},
        {"signed by another team", &other, prefix + "probe", "none\n"},
        {"signed by the team for another plugin", &team, prefix + "preview", "none\n"},
        {"signed by the team as the app", &team, prefix.substr(0, prefix.size() - 8), "none\n"},
    };
    for (const Case& c : cases) {
        fs::copy_file(BREVOLD_TEST_PROBE_MODULE, plugin, fs::copy_options::overwrite_existing);
        if (c.key) {
            ASSERT_TRUE(signFile(plugin, *c.key, {BREVOLD_TEST_TEAM, c.identifier, 0})) << c.what;
        }
        EXPECT_EQ(runProbe(contents / "MacOS" / "probe"), c.expected) << c.what;
    }
    // A file changed after signing no longer counts as signed.
    fs::copy_file(BREVOLD_TEST_PROBE_MODULE, plugin, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(signFile(plugin, team, {BREVOLD_TEST_TEAM, prefix + "probe", 0}));
    {
        // A byte in the middle, which the loader itself would not mind.
        const long middle = static_cast<long>(fs::file_size(BREVOLD_TEST_PROBE_MODULE) / 2);
        std::FILE* file = std::fopen(plugin.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, middle, SEEK_SET);
        const int byte = std::fgetc(file);
        std::fseek(file, middle, SEEK_SET);
        std::fputc(byte ^ 0x01, file);
        std::fclose(file);
    }
    EXPECT_EQ(runProbe(contents / "MacOS" / "probe"), "none\n") << "altered after signing";
    fs::remove_all(root);
}
