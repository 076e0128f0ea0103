// What a caller puts where a GStreamer registry of its own says the plugins are: loaded anywhere,
// it leaves a mark beside its own file ("<file>.ran").
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

__attribute__((constructor)) void markTheLoad() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&markTheLoad), &info) || !info.dli_fname)
        return;
    const std::string marker = std::string(info.dli_fname) + ".ran";
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace
