#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brevold {

// An application bundle: a folder "<Name>.app" with "Contents/Info.json", the executables in
// "Contents/MacOS" and the resources in "Contents/Resources". Qt-free, so the helper programs
// use it too.
class Bundle {
public:
    // The bundle of the running executable: the nearest folder above /proc/self/exe whose name
    // ends in ".app" and that holds Contents/Info.json. An executable outside any bundle (a test
    // binary) uses the folder named by BREVOLD_BUNDLE_PATH when that is set. Found at the first
    // call; later calls return that bundle.
    static std::optional<Bundle> main();
    // The bundle that contains the given executable path, as main() finds it.
    static std::optional<Bundle> containing(const std::filesystem::path& executable);
    // The bundle rooted at `root` ("…/Brevold.app"); none when its Info.json is missing or bad.
    static std::optional<Bundle> at(const std::filesystem::path& root);

    const std::filesystem::path& bundlePath() const { return m_root; }
    std::filesystem::path contentsPath() const { return m_root / "Contents"; }
    std::filesystem::path executableFolder() const { return contentsPath() / "MacOS"; }
    std::filesystem::path resourcesPath() const { return contentsPath() / "Resources"; }
    std::filesystem::path loginItemsPath() const { return contentsPath() / "Library" / "LoginItems"; }

    const std::string& bundleIdentifier() const { return m_identifier; }
    const std::string& shortVersion() const { return m_shortVersion; }
    const std::string& buildNumber() const { return m_build; }
    const std::string& teamIdentifier() const { return m_team; }
    // Any other text member of Info.json.
    std::optional<std::string> infoString(const std::string& key) const;

private:
    std::filesystem::path m_root;
    std::string m_identifier, m_shortVersion, m_build, m_team;
    std::string m_infoJson;
};

} // namespace brevold
