/*
 * Stages the file first and exports from that copy, whose reference is dropped on return or on a
 * throw.
 */
#include "app/files/model/ShelfFilePromise.h"

namespace brevold {

void ShelfFilePromise::writePromise(const FileVault& vault, const SessionFile& file, const QUrl& destination,
                                    std::stop_token token) {
    const std::shared_ptr<ShelfFileSnapshot> snapshot = vault.snapshot(file, token);
    snapshot->exportTo(destination, token);
}

} // namespace brevold
