/*
 * Checks how a bundle is found on disk and how its Info.json is read. The first three tests build
 * small bundle trees in a temporary folder and open them by exact path or from a path inside them.
 * The last uses the bundle that the test's environment points to.
 */
#include "platform/bundle/Bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace brevold;
namespace fs = std::filesystem;

namespace {

// A folder for one test, removed with the object. Process id and test name keep parallel runs
// apart. It must be created inside a running test, because current_test_info() is null elsewhere.
struct TempTree {
    fs::path root = fs::temp_directory_path() / ("bundle-test-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempTree() { fs::create_directories(root); }
    ~TempTree() { fs::remove_all(root); }
    void write(const fs::path& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before a bundle is opened.
        std::ofstream(root / relative) << text;
    }
};

TEST(Bundle, ReadsInfoJson) {
    TempTree tree;
    tree.write("Brevold.app/Contents/Info.json",
               R"({"CFBundleIdentifier":"app.x.Y","CFBundleShortVersionString":"1.2","CFBundleVersion":"7",)"
               R"("BrevoldTeamIdentifier":"ABCDEFGHIJ","Other":"o"})");
    auto bundle = Bundle::at(tree.root / "Brevold.app");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "app.x.Y");
    EXPECT_EQ(bundle->shortVersion(), "1.2");
    EXPECT_EQ(bundle->buildNumber(), "7");
    EXPECT_EQ(bundle->teamIdentifier(), "ABCDEFGHIJ");
    EXPECT_EQ(bundle->infoString("Other"), "o");
    EXPECT_EQ(bundle->resourcesPath(), tree.root / "Brevold.app/Contents/Resources");
}

TEST(Bundle, RejectsMissingOrMalformedInfo) {
    TempTree tree;
    tree.write("A.app/Contents/Info.json", "[1,2");
    // Valid JSON but not an object, unlike A.app's text, which breaks off before its closing
    // bracket.
    tree.write("B.app/Contents/Info.json", "[]");
    EXPECT_FALSE(Bundle::at(tree.root / "A.app"));
    EXPECT_FALSE(Bundle::at(tree.root / "B.app"));
    EXPECT_FALSE(Bundle::at(tree.root / "None.app"));
}

TEST(Bundle, ContainingFindsTheNearestBundle) {
    TempTree tree;
    tree.write("Brevold.app/Contents/Info.json", R"({"CFBundleIdentifier":"outer"})");
    tree.write("Brevold.app/Contents/Library/LoginItems/Brevold Usage.app/Contents/Info.json",
               R"({"CFBundleIdentifier":"inner"})");
    // The tally-agent file is never created, so the search has to work from the path alone. Both
    // bundles enclose it, and the inner one must win.
    auto inner = Bundle::containing(tree.root /
                                    "Brevold.app/Contents/Library/LoginItems/Brevold Usage.app/Contents/MacOS/tally-agent");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->bundleIdentifier(), "inner");
    auto outer = Bundle::containing(tree.root / "Brevold.app/Contents/MacOS/Brevold");
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->bundleIdentifier(), "outer");
    EXPECT_FALSE(Bundle::containing(tree.root / "elsewhere/bin/tool"));
}

TEST(Bundle, MainOfATestBinaryIsTheBuildTreeBundle) {
    auto bundle = Bundle::main();
    ASSERT_TRUE(bundle) << "BREVOLD_BUNDLE_PATH should name the build tree's bundle";
    EXPECT_FALSE(bundle->bundleIdentifier().empty());
    EXPECT_EQ(bundle->teamIdentifier().size(), 10u);
}

} // namespace
