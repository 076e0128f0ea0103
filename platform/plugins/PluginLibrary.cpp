#include "platform/plugins/PluginLibrary.h"

#include "platform/bundle/Bundle.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/SealedCopy.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace brevold::PluginLibrary {

namespace {

struct Loaded {
    void* handle = nullptr;
};

std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

// Plugins stay loaded for the life of the process: code and objects from them may be in use
// anywhere.
std::map<std::string, Loaded>& loaded() {
    static std::map<std::string, Loaded> plugins;
    return plugins;
}

// Loads the plugin file only when it carries the team's signature for this very plugin. The file
// is read once into a sealed memory copy, the copy is checked and the copy is loaded: rewriting the
// file at any moment changes nothing that was checked. The copy's descriptor stays open while the
// plugin is loaded: the loader knows each object by the name it was opened under
// (/proc/self/fd/N), and a number given back would make a later plugin opened under the same name
// come back as the earlier one.
void* openSigned(const std::filesystem::path& path, const std::string& name) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) {
        std::fprintf(stderr, "brevold: plugin %s: %s\n", name.c_str(),
                     std::generic_category().message(errno).c_str());
        return nullptr;
    }
    const std::string copyName = "brevold-" + name;
    const int copy = codesign::sealedCopy(file, copyName.c_str());
    const int copyError = errno;
    ::close(file);
    if (copy < 0) {
        std::fprintf(stderr, "brevold: plugin %s cannot be copied to be checked: %s\n", name.c_str(),
                     std::generic_category().message(copyError).c_str());
        return nullptr;
    }
    // Checked only in the sealed copy: what passes is what is loaded.
    const codesign::Requirement requirement{BREVOLD_PLUGIN_TEAM, BREVOLD_PLUGIN_IDENTIFIER_PREFIX + name, false};
    if (!codesign::satisfies(copy, requirement)) {
        std::fprintf(stderr, "brevold: plugin %s is not signed by the app's team; it is not loaded\n", name.c_str());
        ::close(copy);
        return nullptr;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(copy);
    void* handle = dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle)
        return handle; // its copy stays open with it
    const char* error = dlerror();
    std::fprintf(stderr, "brevold: plugin %s: %s\n", name.c_str(), error ? error : "cannot be loaded");
    ::close(copy);
    return nullptr;
}

} // namespace

std::optional<std::filesystem::path> folder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    const std::optional<Bundle> bundle = Bundle::containing(exe);
    if (!bundle)
        return std::nullopt;
    return bundle->contentsPath() / "PlugIns";
}

void* symbol(const char* name, const char* symbol) {
    const std::lock_guard<std::mutex> guard(lock());
    auto [it, first] = loaded().try_emplace(name);
    if (first) {
        const std::optional<std::filesystem::path> plugins = folder();
        if (!plugins) {
            std::fprintf(stderr, "brevold: plugin %s: the program is not inside its bundle\n", name);
        } else {
            const std::filesystem::path path = *plugins / ("brevold-" + std::string(name) + ".so");
            it->second.handle = openSigned(path, name);
        }
    }
    if (!it->second.handle)
        return nullptr;
    dlerror();
    void* address = dlsym(it->second.handle, symbol);
    if (!address)
        std::fprintf(stderr, "brevold: plugin %s has no %s\n", name, symbol);
    return address;
}

} // namespace brevold::PluginLibrary
