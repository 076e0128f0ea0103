#pragma once

// Features that need large libraries (PDF and HEIC previews, calendars, the keyring, location, the
// camera) live in plugins of the app's bundle, so that launching the app maps none of them: each
// is loaded the first time its feature is used. A plugin is a shared module
// "Contents/PlugIns/brevold-<name>.so" of the bundle that holds the running executable; no path
// from the environment or the user is ever consulted. Qt-free.

#include <filesystem>
#include <optional>

namespace brevold::PluginLibrary {

// The bundle's plugin folder, from /proc/self/exe: none for an executable outside any bundle.
std::optional<std::filesystem::path> folder();

// The address of `symbol` in the plugin `name`, loading the plugin on the first call (any thread;
// later calls return the same answer at once). Null when the executable is in no bundle, or the
// plugin is missing, does not load, or has no such symbol; the cause is written to stderr once.
void* symbol(const char* name, const char* symbol);

} // namespace brevold::PluginLibrary
