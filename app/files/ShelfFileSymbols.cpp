#include "app/files/ShelfFileSymbols.h"

#include "app/shelf/ShelfSymbols.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace brevold {

QIcon symbolIcon(const QString& name, const QColor& color, int size) {
    if (!shelfHasSymbol(name)) {
        // Icon themes without symbolic icons: the style's own pictures.
        static const QHash<QString, QStyle::StandardPixmap> fallback = {
            {QStringLiteral("eye"), QStyle::SP_FileDialogContentsView},
            {QStringLiteral("folder"), QStyle::SP_DirIcon},
            {QStringLiteral("doc"), QStyle::SP_FileIcon},
            {QStringLiteral("document.on.document"), QStyle::SP_FileLinkIcon},
            {QStringLiteral("arrow.triangle.2.circlepath"), QStyle::SP_BrowserReload},
        };
        return fallback.contains(name) ? QApplication::style()->standardIcon(fallback.value(name)) : QIcon();
    }
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintShelfSymbol(painter, name, QRectF(0, 0, size * 2, size * 2), color);
    painter.end();
    pixmap.setDevicePixelRatio(2);
    return QIcon(pixmap);
}

QFrame* separatorLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace brevold
