#include "platform/clipboard/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace brevold {

bool SystemPasteboard::clearAndWriteText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data);
    return clipboard->text() == text;
}

SystemPasteboard& SystemPasteboard::general() {
    static SystemPasteboard pasteboard;
    return pasteboard;
}

} // namespace brevold
