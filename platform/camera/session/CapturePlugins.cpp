/*
 * Loads a fixed list of GStreamer plugins by file path, once per process however many callers ask.
 * When GStreamer cannot start, nothing is loaded and later calls do not try again.
 */
#include "platform/camera/session/CapturePlugins.h"

#include <gst/gst.h>

#include <mutex>
#include <string>

namespace brevold {

void loadCapturePlugins() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gst_init_check(nullptr, nullptr, nullptr))
            return;
        // GStreamer 1.22 has video conversion and scaling in one plugin, earlier versions in two.
        for (const char* name : {"coreelements", "video4linux2", "videoconvertscale", "videoconvert", "videoscale", "jpeg", "app"}) {
            const std::string file = std::string(BREVOLD_GSTREAMER_PLUGIN_FOLDER "/libgst") + name + ".so";
            if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR))
                continue;
            GError* error = nullptr;
            // The returned reference is not needed: GStreamer's registry holds its own to the
            // loaded plugin.
            if (GstPlugin* plugin = gst_plugin_load_file(file.c_str(), &error))
                gst_object_unref(plugin);
            if (error)
                g_error_free(error);
        }
    });
}

} // namespace brevold
