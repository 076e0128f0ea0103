/*
 * Finds the application bundle around an executable and reads its Info.json. The search walks up
 * from the executable and tries each ".app" folder until one holds a usable Info.json. The usual
 * members are taken out once, and the raw text is kept so that other members can be looked up
 * later.
 */
#include "platform/bundle/Bundle.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace brevold {

namespace {
// A larger Info.json counts as missing, which bounds what is read into memory.
constexpr std::size_t kMaxInfoBytes = 64 * 1024;

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxInfoBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A missing member and one that is not text both give an empty string, so neither makes the bundle
// invalid.
std::string textMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
} // namespace

std::optional<Bundle> Bundle::at(const std::filesystem::path& root) {
    auto text = readSmallFile(root / "Contents" / "Info.json");
    if (!text)
        return std::nullopt;
    // Parsing without exceptions gives a discarded value for bad JSON, which is no object and so
    // fails the next test.
    const auto info = nlohmann::json::parse(*text, nullptr, false);
    if (!info.is_object())
        return std::nullopt;
    Bundle bundle;
    bundle.m_root = root;
    bundle.m_identifier = textMember(info, "CFBundleIdentifier");
    bundle.m_shortVersion = textMember(info, "CFBundleShortVersionString");
    bundle.m_build = textMember(info, "CFBundleVersion");
    bundle.m_team = textMember(info, "BrevoldTeamIdentifier");
    bundle.m_infoJson = std::move(*text);
    return bundle;
}

std::optional<Bundle> Bundle::containing(const std::filesystem::path& executable) {
    for (auto dir = executable.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        const std::string name = dir.filename().string();
        // A folder named just ".app" does not count. A matching folder without a usable Info.json
        // is passed over, and the walk goes on to an outer bundle.
        if (name.size() > 4 && name.ends_with(".app"))
            if (auto bundle = at(dir))
                return bundle;
    }
    return std::nullopt;
}

std::optional<Bundle> Bundle::main() {
    // The running program's bundle stays where it is while the program runs: it is read once.
    static const std::optional<Bundle> bundle = []() -> std::optional<Bundle> {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec)
            if (auto found = containing(exe))
                return found;
        if (const char* path = std::getenv("BREVOLD_BUNDLE_PATH"); path && *path)
            return at(path);
        return std::nullopt;
    }();
    return bundle;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    // The text is parsed anew at each call.
    const auto info = nlohmann::json::parse(m_infoJson, nullptr, false);
    if (!info.is_object())
        return std::nullopt;
    auto it = info.find(key);
    if (it == info.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace brevold
