// A GStreamer plugin as a caller puts it where GStreamer looks for plugins of the user's own
// ($XDG_DATA_HOME/gstreamer-1.0/plugins, ~/.local/share/gstreamer-1.0/plugins): it offers a camera
// (a device provider of class "Video/Source"), so that a camera lookup loads it, and as it is
// loaded it appends "<program> <pid>" to "<its file>.ran". Written against GStreamer's stable
// interface through the loaded libraries, so that it builds without their development files.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using GType = unsigned long;
struct GTypeQuery {
    GType type;
    const char* typeName;
    unsigned classSize;
    unsigned instanceSize;
};
struct GTypeInfo {
    std::uint16_t classSize;
    void* baseInit;
    void* baseFinalize;
    void (*classInit)(void* klass, void* data);
    void* classFinalize;
    const void* classData;
    std::uint16_t instanceSize;
    std::uint16_t preallocs;
    void* instanceInit;
    const void* valueTable;
};

void* function(const char* library, const char* name) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    return handle ? ::dlsym(handle, name) : nullptr;
}

void classInit(void* klass, void*) {
    using SetMetadata = void (*)(void*, const char*, const char*, const char*, const char*);
    if (auto set = reinterpret_cast<SetMetadata>(
            function("libgstreamer-1.0.so.0", "gst_device_provider_class_set_static_metadata")))
        set(klass, "Brevold test camera", "Video/Source", "A camera of the caller's", "Brevold tests");
}

int pluginInit(void* plugin) {
    using GetType = GType (*)();
    using Query = void (*)(GType, GTypeQuery*);
    using RegisterStatic = GType (*)(GType, const char*, const GTypeInfo*, int);
    using RegisterProvider = int (*)(void*, const char*, unsigned, GType);
    auto parentType = reinterpret_cast<GetType>(function("libgstreamer-1.0.so.0", "gst_device_provider_get_type"));
    auto query = reinterpret_cast<Query>(function("libgobject-2.0.so.0", "g_type_query"));
    auto registerStatic = reinterpret_cast<RegisterStatic>(function("libgobject-2.0.so.0", "g_type_register_static"));
    auto registerProvider =
        reinterpret_cast<RegisterProvider>(function("libgstreamer-1.0.so.0", "gst_device_provider_register"));
    if (!parentType || !query || !registerStatic || !registerProvider)
        return 0;
    const GType parent = parentType();
    GTypeQuery sizes{};
    query(parent, &sizes);
    const GTypeInfo info{static_cast<std::uint16_t>(sizes.classSize), nullptr, nullptr, classInit, nullptr, nullptr,
                         static_cast<std::uint16_t>(sizes.instanceSize), 0, nullptr, nullptr};
    const GType type = registerStatic(parent, "BrevoldTestCameraProvider", &info, 0);
    return type != 0 && registerProvider(plugin, "brevoldtestcamera", 256 /* primary */, type);
}

__attribute__((constructor)) void markTheLoad() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&markTheLoad), &info) || !info.dli_fname)
        return;
    char program[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    const std::string name = n > 0 ? std::string(program, static_cast<std::size_t>(n)) : std::string("?");
    const std::string line = name.substr(name.rfind('/') + 1) + " " + std::to_string(::getpid()) + "\n";
    const int fd = ::open((std::string(info.dli_fname) + ".ran").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

} // namespace

// GStreamer's plugin description (GstPluginDesc), found by this name in a plugin file.
extern "C" {
struct PluginDescription {
    int majorVersion;
    int minorVersion;
    const char* name;
    const char* description;
    int (*init)(void*);
    const char* version;
    const char* license;
    const char* source;
    const char* package;
    const char* origin;
    const char* releaseDatetime;
    void* reserved[4];
};
__attribute__((visibility("default"))) extern const PluginDescription gst_plugin_desc;
const PluginDescription gst_plugin_desc = {1,      0,      "brevoldtestcamera", "A camera of the caller's", pluginInit, "1.0",
                                           "LGPL", "test", "Brevold tests",     "https://example.invalid",  nullptr,    {}};
}
