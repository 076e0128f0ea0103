// A map tile as the tile server answers it, decoded the way the map decodes every tile.
#include "tests/fuzz/FuzzTarget.h"

#include "app/weather/model/ShelfMapTiles.h"

BREVOLD_FUZZ_TARGET(MapTile) {
    brevold::fuzz::ensureQtApplication();
    (void)brevold::ShelfMapTiles::decodeTile(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
