// The checklist's stored list.
#include "tests/fuzz/FuzzTarget.h"

#include "app/tools/model/ShelfChecklistModel.h"

BREVOLD_FUZZ_TARGET(Checklist) {
    using brevold::ShelfChecklistModel;
    // A list that decodes is encoded and decoded once more; the second result is not compared with
    // the first.
    if (const auto items = ShelfChecklistModel::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        (void)ShelfChecklistModel::decode(ShelfChecklistModel::encode(*items));
    return 0;
}
