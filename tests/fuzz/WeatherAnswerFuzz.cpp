// The weather service's forecast answer, and the weather and place records kept from it.
#include "tests/fuzz/FuzzTarget.h"

#include "app/weather/model/ShelfWeatherAPI.h"
#include "app/weather/model/ShelfWeatherRecords.h"

BREVOLD_FUZZ_TARGET(WeatherAnswer) {
    using namespace brevold;
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)ShelfWeatherAPI::decodeReading(body);
    (void)decodeCachedWeather(body);
    (void)decodeLocation(body);
    return 0;
}
