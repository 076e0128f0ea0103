// GLib headers use the word "signals", which Qt defines: this file includes no Qt header.
#include "app/weather/ShelfMapsApp.h"

#include <gio/gio.h>

namespace brevold::ShelfMapsApp {

bool openGeoURI(const std::string& uri) {
    if (uri.rfind("geo:", 0) != 0)
        return false;
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error)
        g_error_free(error);
    return launched;
}

} // namespace brevold::ShelfMapsApp
