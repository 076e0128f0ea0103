#pragma once

#include <string>

namespace brevold::ShelfMapsApp {

// Opens a "geo:" URI with the desktop's default handler. Blocking (it looks through the
// desktop's application entries and starts a program): call it off the UI thread.
bool openGeoURI(const std::string& uri);

} // namespace brevold::ShelfMapsApp
