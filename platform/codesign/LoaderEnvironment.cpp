#include "platform/codesign/LoaderEnvironment.h"

#include <algorithm>

namespace brevold::codesign::LoaderEnvironment {
namespace {

// Needed by the app or by the programs it hands work to, and naming no code.
const std::vector<std::string_view> kPassingNames = {
    // The session: who, where, which display and bus.
    "HOME", "USER", "LOGNAME", "SHELL", "PATH", "PWD", "TMPDIR", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
    "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
    "GNOME_DESKTOP_SESSION_ID", "XMODIFIERS", "AT_SPI_BUS_ADDRESS",
    // The launch's feedback and the pointer's look.
    "DESKTOP_STARTUP_ID", "XCURSOR_THEME", "XCURSOR_SIZE",
    // Language and time.
    "LANG", "LANGUAGE", "TZ",
    // The toolkit's settings that choose among the plugins of its installed folder by name (the app
    // pins its plugin folder to that one) or set sizes, accessibility and logging.
    "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_IM_MODULE", "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI", "QT_USE_PHYSICAL_DPI", "QT_ACCESSIBILITY",
    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_LOGGING_RULES", "QT_MESSAGE_PATTERN",
    // Judged by its folders where it is read.
    libraryPathVariable,
};

// Session folders (XDG_CONFIG_HOME, XDG_RUNTIME_DIR, ...), the locale categories and the app's own.
const std::vector<std::string_view> kPassingPrefixes = {"XDG_", "LC_", "BREVOLD_"};

// Families whose variables can name code or a registry of it. The toolkit's QT_ family is taken
// whole (QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH, QT_QPA_EGLFS_INTEGRATION, QT_XCB_GL_INTEGRATION,
// QT_MEDIA_BACKEND, QT_LOGGING_CONF ...); what passes of it is listed above.
const std::vector<std::string_view> kCodePrefixes = {
    "LD_",                                              // the dynamic loader
    "QT_", "QML", "QV4_", "QSG_",                       // the toolkit
    "GST_",                                             // GStreamer: plugin paths, scanner, registry
    "GIO_", "GSETTINGS_", "GI_", "GTK", "GDK_",        // GLib's modules, GTK and its pixbuf loaders
    "OPENSSL_",                                         // the TLS backend's modules and config
    "__EGL_", "__GLX_", "EGL_", "LIBGL_", "MESA_", "GALLIUM_", "GBM_", "VK_", "LIBVA_", "VDPAU_",
    "LIBDECOR_",                                        // graphics and video drivers, decorations
    "PIPEWIRE_", "SPA_", "ALSA_", "PULSE_", "JACK_",    // sound servers and their plugins
    "P11_KIT_", "SASL_",                                // security modules
};

// Single names of the same kind.
const std::vector<std::string_view> kCodeNames = {
    "GCONV_PATH", "GETCONF_DIR", "GLIBC_TUNABLES", "LOCPATH", "NLSPATH", "HOSTALIASES",
};

bool hasPrefix(std::string_view name, const std::vector<std::string_view>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

bool isOneOf(std::string_view name, const std::vector<std::string_view>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool passes(std::string_view name) {
    if (name.empty())
        return false;
    return isOneOf(name, kPassingNames) || (hasPrefix(name, kPassingPrefixes) && !loadsCode(name));
}

bool loadsCode(std::string_view name) { return hasPrefix(name, kCodePrefixes) || isOneOf(name, kCodeNames); }

std::string_view nameOf(std::string_view entry) { return entry.substr(0, std::min(entry.find('='), entry.size())); }

std::vector<char*> passing(char* const* environment) {
    std::vector<char*> kept;
    for (char* const* entry = environment; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        // An entry without '=' is no variable; the C library would not read it either.
        if (text.find('=') != std::string_view::npos && passes(nameOf(text)))
            kept.push_back(*entry);
    }
    return kept;
}

std::optional<std::string> firstRefused(std::string_view block) {
    while (!block.empty()) {
        const auto end = std::min(block.find('\0'), block.size());
        const std::string_view name = nameOf(block.substr(0, end));
        block.remove_prefix(std::min(end + 1, block.size()));
        if (refused(name))
            return std::string(name);
    }
    return std::nullopt;
}

const std::vector<std::string_view>& passingNames() { return kPassingNames; }
const std::vector<std::string_view>& passingPrefixes() { return kPassingPrefixes; }

} // namespace brevold::codesign::LoaderEnvironment
