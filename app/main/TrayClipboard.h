#pragma once

#include <QUrl>

#include <optional>
#include <vector>

class QMimeData;

namespace brevold {

// The files copied in a file manager: every item on the clipboard a local file URL. None when the
// clipboard is empty or holds anything else (text, a remote URL), which is refused as a whole.
std::optional<std::vector<QUrl>> clipboardFileUrls(const QMimeData* data);

} // namespace brevold
