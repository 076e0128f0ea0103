#pragma once

#include "core/sessions/FileVault.h"

#include <QUrl>

#include <stop_token>

namespace brevold {

// Writing a promised tray file into a drop folder: a fresh private staged copy, exported to the
// destination without ever replacing an item there. Blocking; for a worker.
namespace ShelfFilePromise {
// Throws the vault's errors, CancellationError or PosixError (EEXIST when something is there).
void writePromise(const FileVault& vault, const SessionFile& file, const QUrl& destination, std::stop_token token = {});
} // namespace ShelfFilePromise

} // namespace brevold
