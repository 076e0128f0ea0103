#include "app/main/TrayClipboard.h"

#include <QMimeData>

namespace brevold {

std::optional<std::vector<QUrl>> clipboardFileUrls(const QMimeData* data) {
    // File managers put the files as a URI list (and their paths as text beside it); a clipboard
    // without a URI list holds no files.
    if (!data || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return std::nullopt;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile() || !url.host().isEmpty())
            return std::nullopt;
    }
    return std::vector<QUrl>(urls.begin(), urls.end());
}

} // namespace brevold
