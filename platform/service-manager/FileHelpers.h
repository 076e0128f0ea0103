#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brevold::service_files {

// $XDG_CONFIG_HOME, else the home folder + "/.config".
std::optional<std::filesystem::path> configHome();
// Writes through a temporary file in the same folder and renames it into place.
bool writeAtomically(const std::filesystem::path& path, const std::string& text);
// A small text file (at most 64 KiB), not followed through a symbolic link.
std::optional<std::string> readSmallFile(const std::filesystem::path& path);

} // namespace brevold::service_files
