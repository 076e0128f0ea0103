/*
 * Makes the small pictures and lines that the file panels share. symbolIcon() fixes its colour
 * when it is called, while shelfRoleSymbol() returns a widget that looks its colour up at each
 * paint; the first suits icons handed to other widgets, the second rows whose surroundings may
 * still change.
 */
#include "app/files/ShelfFileSymbols.h"

#include "app/shelf/ShelfSymbols.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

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
        // The style's pictures keep their own colours: color and size have no effect on this path.
        // A name outside the table gives a null icon, which callers can test with isNull().
        return fallback.contains(name) ? QApplication::style()->standardIcon(fallback.value(name)) : QIcon();
    }
    // At least twice the size, so that it stays sharp where it is drawn a little larger.
    const qreal ratio = std::max<qreal>(2.0, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
    // A screen ratio of 1 is raised to 2, while a ratio of 3 stays 3.
    return QIcon(shelfSymbolPixmap(name, color, size, ratio));
}

namespace {

// Keeps the role rather than a colour, so that a repaint is enough to follow a change of
// surroundings.
class RoleSymbol : public QWidget {
public:
    RoleSymbol(const QString& name, ShelfColorRole role, int size, QWidget* parent)
        : QWidget(parent), m_name(name), m_role(role) {
        setFixedSize(size, size);
        // Presses and moves go to the widget underneath, so a symbol leaves no dead spot in a row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintShelfSymbol(painter, m_name, QRectF(rect()), resolveShelfColor(m_role, this));
    }

private:
    QString m_name;
    ShelfColorRole m_role;
};

} // namespace

// The parent owns the returned widget; with a null parent the caller does.
QWidget* shelfRoleSymbol(const QString& name, ShelfColorRole role, int size, QWidget* parent) {
    return new RoleSymbol(name, role, size, parent);
}

QFrame* separatorLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // A plain HLine frame draws with its foreground role, so this sets the line's colour from the
    // palette.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace brevold
