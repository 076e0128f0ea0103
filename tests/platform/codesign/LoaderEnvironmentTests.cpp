#include "platform/codesign/LoaderEnvironment.h"

#include <gtest/gtest.h>

#include <string>

namespace LE = brevold::codesign::LoaderEnvironment;
using namespace std::string_literals;

// What the launcher passes and what the agent refuses, name by name: every loader variable but the
// judged library path, the toolkit's folder and module variables, and those of the libraries below
// it are refused; the session's names pass.
TEST(LoaderEnvironment, NamesThatPassAndNamesThatAreRefused) {
    struct Case {
        const char* name;
        bool passes;
        bool refused;
    } cases[] = {
        {"HOME", true, false},
        {"XDG_RUNTIME_DIR", true, false},
        {"XDG_DATA_DIRS", true, false},
        {"LC_ALL", true, false},
        {"BREVOLD_TRACE", true, false},
        {"DISPLAY", true, false},
        {"DBUS_SESSION_BUS_ADDRESS", true, false},
        {"DESKTOP_STARTUP_ID", true, false},
        {"XCURSOR_SIZE", true, false},
        {"QT_QPA_PLATFORM", true, false},
        {"QT_SCALE_FACTOR", true, false},
        {"LD_LIBRARY_PATH", true, false},  // judged by its folders
        {"LD_PRELOAD", false, true},
        {"LD_AUDIT", false, true},
        {"LD_BIND_NOW", false, true},
        {"LD_ANYTHING_NEW", false, true},
        {"GLIBC_TUNABLES", false, true},
        {"GCONV_PATH", false, true},
        {"QT_PLUGIN_PATH", false, true},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", false, true},
        {"QT_XCB_GL_INTEGRATION", false, true},
        {"QT_SOMETHING_LATER", false, true},
        {"QML2_IMPORT_PATH", false, true},
        {"GST_REGISTRY", false, true},
        {"GST_REGISTRY_1_0", false, true},
        {"GST_REGISTRY_UPDATE", false, true},
        {"GST_REGISTRY_FORK", false, true},
        {"GST_PLUGIN_PATH_1_0", false, true},
        {"GIO_EXTRA_MODULES", false, true},
        {"GSETTINGS_BACKEND", false, true},
        {"GTK_MODULES", false, true},
        {"GTK3_MODULES", false, true},
        {"GDK_PIXBUF_MODULE_FILE", false, true},
        {"OPENSSL_MODULES", false, true},
        {"__EGL_VENDOR_LIBRARY_DIRS", false, true},
        {"VK_ICD_FILENAMES", false, true},
        {"LIBVA_DRIVERS_PATH", false, true},
        {"ALSA_CONFIG_PATH", false, true},
        {"SPA_PLUGIN_DIR", false, true},
        {"FOO", false, false},  // dropped by the launcher, harmless to the agent
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LE::passes(c.name), c.passes) << c.name;
        EXPECT_EQ(LE::refused(c.name), c.refused) << c.name;
    }
}

// The launcher's environment for the app: the passing entries in their order, pointing into the
// given array, and nothing the agent would refuse.
TEST(LoaderEnvironment, TheLaunchersEnvironmentKeepsOnlyWhatPasses) {
    std::string entries[] = {"HOME=/h", "LD_PRELOAD=/tmp/x.so", "QT_PLUGIN_PATH=/tmp", "DISPLAY=:1",
                             "GST_REGISTRY=/tmp/r.bin", "NOEQUALS", "FOO=1", "XDG_RUNTIME_DIR=/run/u",
                             "LD_LIBRARY_PATH=/usr/lib", "=nameless"};
    std::vector<char*> environment;
    for (auto& e : entries)
        environment.push_back(e.data());
    environment.push_back(nullptr);
    const auto kept = LE::passing(environment.data());
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0], entries[0].data());
    EXPECT_EQ(kept[1], entries[3].data());
    EXPECT_EQ(kept[2], entries[7].data());
    EXPECT_EQ(kept[3], entries[8].data());
    std::string block;
    for (char* entry : kept)
        block += std::string(entry) + '\0';
    EXPECT_EQ(LE::firstRefused(block), std::nullopt);
    EXPECT_TRUE(LE::passing(nullptr).empty());
}

TEST(LoaderEnvironment, FirstRefusedNameOfAnEnvironmentBlock) {
    struct Case {
        std::string block;
        std::optional<std::string> refused;
    } cases[] = {
        {""s, std::nullopt},
        {"HOME=/h\0A=1\0"s, std::nullopt},
        {"HOME=/h\0LD_PRELOAD=/x.so\0GST_REGISTRY=/r\0"s, "LD_PRELOAD"},
        {"GST_REGISTRY_FORK=no"s, "GST_REGISTRY_FORK"},
        {"LD_PRELOAD=\0"s, "LD_PRELOAD"},  // a name outside the list is refused whatever its value
        {"XLD_PRELOAD=/x\0A=LD_PRELOAD=/x\0"s, std::nullopt},
        {"LD_AUDIT\0"s, "LD_AUDIT"},  // no '=': refused all the same
        {"QT_QPA_PLATFORM=xcb\0QT_PLUGIN_PATH=/tmp\0"s, "QT_PLUGIN_PATH"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LE::firstRefused(c.block), c.refused) << c.block;
}

// Every listed name passes and none of them is refused: the launcher never builds an environment
// the agent turns away for its names.
TEST(LoaderEnvironment, TheListIsConsistent) {
    for (std::string_view name : LE::passingNames()) {
        EXPECT_TRUE(LE::passes(name)) << name;
        EXPECT_FALSE(LE::refused(name)) << name;
    }
    for (std::string_view prefix : LE::passingPrefixes())
        EXPECT_FALSE(LE::loadsCode(prefix)) << prefix;
}
