#include "platform/plugins/PluginLibrary.h"

#include "platform/bundle/Bundle.h"
#include "platform/codesign/CodeSignature.h"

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
// is opened once, checked through that descriptor and loaded through it, so it cannot be swapped
// between the check and the load. The descriptor of a loaded plugin stays open: the loader knows
// each object by the name it was opened under (/proc/self/fd/N), and a number given back would
// make a later plugin opened under the same name come back as the earlier one.
void* openSigned(const std::filesystem::path& path, const std::string& name) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "brevold: plugin %s: %s\n", name.c_str(),
                     std::generic_category().message(errno).c_str());
        return nullptr;
    }
    const codesign::Requirement requirement{BREVOLD_PLUGIN_TEAM, BREVOLD_PLUGIN_IDENTIFIER_PREFIX + name, false};
    void* handle = nullptr;
    if (!codesign::satisfies(fd, requirement)) {
        std::fprintf(stderr, "brevold: plugin %s is not signed by the app's team; it is not loaded\n", name.c_str());
    } else {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        handle = dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            return handle; // its descriptor stays open with it
        const char* error = dlerror();
        std::fprintf(stderr, "brevold: plugin %s: %s\n", name.c_str(), error ? error : "cannot be loaded");
    }
    ::close(fd);
    return handle;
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
