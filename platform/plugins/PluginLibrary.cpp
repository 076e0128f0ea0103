#include "platform/plugins/PluginLibrary.h"

#include "platform/bundle/Bundle.h"

#include <dlfcn.h>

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
            it->second.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!it->second.handle) {
                const char* error = dlerror();
                std::fprintf(stderr, "brevold: plugin %s: %s\n", name, error ? error : "cannot be loaded");
            }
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
