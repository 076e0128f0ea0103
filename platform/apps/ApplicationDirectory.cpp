/*
 * Maps bundle identifiers to candidate desktop entries, then uses GIO to find, launch or recognise
 * the matching application. Lookup and launch take the first usable candidate in table order,
 * whereas the process check compares the pid with the programs of all candidates that GIO can
 * load. Each GDesktopAppInfo belongs to the function that created it and is released there.
 */
#include "platform/apps/ApplicationDirectory.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace brevold::ApplicationDirectory {

namespace {

// Desktop entries of the common desktops (GNOME, KDE, Xfce, Cinnamon, MATE) and of Flatpak.
const std::map<std::string, std::vector<std::string>>& table() {
    // The order inside each list matters: installedDesktopId stops at the first usable entry, so
    // moving an id forward changes which application is launched.
    static const std::map<std::string, std::vector<std::string>> entries{
        {"com.apple.clock", {"org.gnome.clocks.desktop", "org.kde.kclock.desktop"}},
        {"com.apple.iCal",
         {"org.gnome.Calendar.desktop", "org.kde.korganizer.desktop", "org.kde.merkuro.calendar.desktop",
          "org.gnome.Evolution.desktop", "thunderbird.desktop"}},
        {"com.apple.reminders",
         {"org.gnome.Todo.desktop", "org.kde.korganizer.desktop", "org.gnome.Evolution.desktop", "thunderbird.desktop"}},
        {"com.apple.systempreferences",
         {"org.gnome.Settings.desktop", "gnome-control-center.desktop", "systemsettings.desktop",
          "kdesystemsettings.desktop", "xfce-settings-manager.desktop", "cinnamon-settings.desktop",
          "mate-control-center.desktop"}},
        {"com.apple.Music", {"org.gnome.Rhythmbox3.desktop", "rhythmbox.desktop", "org.kde.elisa.desktop"}},
        {"com.spotify.client", {"spotify.desktop", "com.spotify.Client.desktop"}},
    };
    return entries;
}

} // namespace

const std::vector<std::string>& desktopIds(const std::string& bundleIdentifier) {
    // The result is returned by reference, so the empty list has to outlive the call just as the
    // table does.
    static const std::vector<std::string> none;
    const auto it = table().find(bundleIdentifier);
    return it == table().end() ? none : it->second;
}

std::optional<std::string> installedDesktopId(const std::string& bundleIdentifier) {
    for (const std::string& id : desktopIds(bundleIdentifier)) {
        GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
        if (!info)
            continue;
        // An entry passes unless it is marked NoDisplay; one that is merely limited to another
        // desktop environment still counts.
        const bool usable = g_app_info_should_show(G_APP_INFO(info)) || !g_desktop_app_info_get_nodisplay(info);
        g_object_unref(info);
        if (usable)
            return id;
    }
    return std::nullopt;
}

namespace {

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The first line, or the text up to the first NUL, of a /proc file.
std::string firstField(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    // Arguments in cmdline are separated by NUL, so this stops after the first one. comm holds no
    // NUL and ends in a newline, which is cut below. A file that cannot be opened gives an empty
    // text.
    std::getline(in, text, '\0');
    if (const auto newline = text.find('\n'); newline != std::string::npos)
        text.resize(newline);
    return text;
}

} // namespace

bool isRunningAs(std::int64_t pid, const std::string& bundleIdentifier) {
    if (pid <= 0)
        return false;
    std::vector<std::string> programs;
    for (const std::string& id : desktopIds(bundleIdentifier)) {
        GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
        if (!info)
            continue;
        // The string belongs to `info`, so its base name is copied out before the unref below.
        if (const char* executable = g_app_info_get_executable(G_APP_INFO(info)))
            programs.push_back(baseName(executable));
        g_object_unref(info);
    }
    if (programs.empty())
        return false;
    const std::filesystem::path process = std::filesystem::path("/proc") / std::to_string(pid);
    std::error_code error;
    // On failure the link target is empty, and so is the name; empty program names are skipped in
    // the loop, so this cannot match by accident.
    const std::string executable = baseName(std::filesystem::read_symlink(process / "exe", error).string());
    const std::string argument = baseName(firstField(process / "cmdline"));
    // The kernel keeps the first 15 bytes of the command name.
    const std::string command = firstField(process / "comm");
    for (const std::string& program : programs) {
        if (program.empty())
            continue;
        // The exe link names the resolved file, while the first argument can keep the name of a
        // symlink it was started through. Command names are compared after cutting the program to
        // 15 bytes: "gnome-control-center" matches a comm of "gnome-control-c".
        if (program == executable || program == argument || (!command.empty() && program.substr(0, 15) == command))
            return true;
    }
    return false;
}

LaunchResult launch(const std::string& bundleIdentifier) {
    const std::optional<std::string> id = installedDesktopId(bundleIdentifier);
    if (!id)
        return LaunchResult::notFound;
    GDesktopAppInfo* info = g_desktop_app_info_new(id->c_str());
    // The entry is loaded anew from its id, so one that vanished since the lookup is reported as
    // not found.
    if (!info)
        return LaunchResult::notFound;
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    // GIO hands over ownership of the error, so it is freed here; callers learn only that the
    // launch failed.
    if (error)
        g_error_free(error);
    g_object_unref(info);
    return ok ? LaunchResult::launched : LaunchResult::failed;
}

bool openWithDefaultApplication(const std::string& uri) {
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error)
        g_error_free(error);
    return launched;
}

} // namespace brevold::ApplicationDirectory
