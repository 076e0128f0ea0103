/*
 * Writes text or a file reference to Qt's clipboard and reads it back to tell whether the write
 * took hold. A connection made in the constructor counts clipboard changes and passes each on to
 * the observers.
 */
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
    // Setting the data returns no result, so success is judged by what the clipboard holds now.
    return clipboard->text() == text;
}

bool SystemPasteboard::clearAndWriteFileUrl(const QUrl& file) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !file.isLocalFile()) return false;
    // Percent-encoded, so a name holding a line feed or "%2F" stays one path.
    const QByteArray encoded = file.toEncoded(QUrl::FullyEncoded);
    clipboard->clear();
    auto* data = new QMimeData;
    // The same URL goes out in three formats, so that the receiving program can pick the one it
    // knows; the read-back below checks the URI list alone.
    data->setData(QStringLiteral("text/uri-list"), encoded + "\r\n");
    data->setData(QStringLiteral("x-special/gnome-copied-files"), QByteArray("copy\n") + encoded);
    data->setText(QString::fromLatin1(encoded));
    clipboard->setMimeData(data);
    const QMimeData* now = clipboard->mimeData();
    return now && now->data(QStringLiteral("text/uri-list")) == encoded + "\r\n";
}

SystemPasteboard::SystemPasteboard() {
    // Every change of the clipboard, by this process or another (losing ownership included), counts.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, [this] {
            ++m_changes;
            notifyChanged();
        });
}

qint64 SystemPasteboard::changeCount() const {
    return m_changes;
}

SystemPasteboard& SystemPasteboard::general() {
    // Built on first use, which must come after QGuiApplication exists, or there is no clipboard
    // to connect to.
    static SystemPasteboard pasteboard;
    return pasteboard;
}

} // namespace brevold
