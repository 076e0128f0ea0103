// The geocoder's answer to a place-name search.
#include "tests/fuzz/FuzzTarget.h"

#include "app/weather/model/ShelfWeatherAPI.h"

BREVOLD_FUZZ_TARGET(GeocoderAnswer) {
    (void)brevold::ShelfWeatherAPI::decodeLocations(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
