// A camera lookup as any GStreamer program makes one, with whatever registry and plugin folders
// its environment names: GStreamer's device monitor for video sources, started and stopped.
// Prints the providers it used.
#include <gst/gst.h>

#include <cstdio>

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    if (gst_device_monitor_start(monitor)) {
        gchar** providers = gst_device_monitor_get_providers(monitor);
        for (gchar** provider = providers; provider && *provider; ++provider)
            std::printf("provider %s\n", *provider);
        g_strfreev(providers);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
    return 0;
}
