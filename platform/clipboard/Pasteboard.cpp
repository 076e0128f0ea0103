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

SystemPasteboard::SystemPasteboard() {
    // Every change of the clipboard, by this process or another, counts.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, [this] { ++m_changes; });
}

qint64 SystemPasteboard::changeCount() const {
    return m_changes;
}

SystemPasteboard& SystemPasteboard::general() {
    static SystemPasteboard pasteboard;
    return pasteboard;
}

} // namespace brevold
