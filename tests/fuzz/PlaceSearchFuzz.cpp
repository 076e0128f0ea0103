// The map's place-search answer.
#include "tests/fuzz/FuzzTarget.h"

#include "app/weather/model/ShelfMapSearch.h"

// The decoded places are discarded, since the run only has to survive the decoding.
BREVOLD_FUZZ_TARGET(PlaceSearch) {
    (void)brevold::ShelfMapSearch::decodePlaces(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
