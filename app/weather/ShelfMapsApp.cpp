/*
 * Passes a URI to the desktop's default application, refusing whatever does not start with "geo:".
 */
#include "app/weather/ShelfMapsApp.h"

#include "platform/apps/ApplicationDirectory.h"

namespace brevold::ShelfMapsApp {

bool openGeoURI(const std::string& uri) {
    if (uri.rfind("geo:", 0) != 0)
        return false;
    return ApplicationDirectory::openWithDefaultApplication(uri);
}

} // namespace brevold::ShelfMapsApp
