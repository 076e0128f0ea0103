#include "platform/plugins/PluginLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
