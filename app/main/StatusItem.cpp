/*
 * Keeps one icon in the desktop's tray with one menu attached to it. The menu stays empty until it
 * is about to open: aboutToShow then runs rebuild, which asks m_makeItems for the current items
 * and has fill turn them into actions and nested menus. A chosen action calls m_run with the
 * command and argument it was built with, so what a command does is decided by whoever passed
 * m_run.
 */
#include "app/main/StatusItem.h"

#include "app/main/AppTrace.h"

#include <QBuffer>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

namespace brevold {

namespace {

// QMenu takes a single & as the mark of a mnemonic and hides it, so it is doubled: "R&D" goes in
// as "R&&D".
QString menuText(const QString& title) {
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Fallback for when markIcon gives nothing. The font's pixel size is 9/16 of the icon's in whole
// pixels, so 9 at 16 and 12 at 22.
QIcon lettersIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(size * 9 / 16);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("BV"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// Read through the toolkit's image plugin, so the SVG library loads only when a tray icon is made
// rather than with every launch. The file is read once and rendered at each size.
QIcon StatusItem::markIcon(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    const QByteArray format = QFileInfo(path).suffix().toLatin1();
    QIcon icon;
    for (int size : {16, 18, 22, 24, 32, 36, 48}) {
        // Each size reads the same bytes from the start through a buffer of its own.
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, format);
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        // One size that fails voids the whole icon, so the constructor falls back to the letters
        // rather than show a partial set.
        if (image.isNull())
            return {};
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

StatusItem::StatusItem(const QString& markPath, std::function<std::vector<StatusMenuItem>()> makeItems, Command run,
                       QObject* parent)
    : QObject(parent), m_makeItems(std::move(makeItems)), m_run(std::move(run)), m_menu(std::make_unique<QMenu>()) {
    QIcon icon = markIcon(markPath);
    if (icon.isNull())
        icon = lettersIcon();
    m_icon = new QSystemTrayIcon(icon, this);
    m_icon->setToolTip(QStringLiteral("Brevold"));
    // The menu takes the keyboard when it opens: it is named as the app it belongs to.
    m_menu->setTitle(QStringLiteral("Brevold"));
    m_menu->setAccessibleName(QStringLiteral("Brevold"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_menu.get(), &QMenu::aboutToShow, this, &StatusItem::rebuild);
    // popup emits aboutToShow, so this path gets a rebuilt menu as well.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_menu->popup(QCursor::pos());
    });
    m_icon->show();
}

StatusItem::~StatusItem() {
    // m_menu is destroyed before the icon, which goes later as a child of this QObject; hiding the
    // icon first takes it off the tray while its menu still exists.
    m_icon->hide();
}

void StatusItem::rebuild() {
    const std::vector<StatusMenuItem> items = m_makeItems();
    fill(m_menu.get(), items, m_run);
    if (AppTrace::enabled()) {
        QStringList titles;
        for (const StatusMenuItem& item : items)
            titles << (item.separator ? QStringLiteral("-") : item.title);
        AppTrace::line(QStringLiteral("menu ") + titles.join(QLatin1Char('|')));
        // The menu is about to open: it is shown and holds the keyboard once control comes back.
        QTimer::singleShot(0, this, [] { AppTrace::line(QStringLiteral("menu-open")); });
    }
}

void StatusItem::fill(QMenu* menu, const std::vector<StatusMenuItem>& items, const Command& run) {
    menu->clear();
    // Submenus are child widgets that clear() leaves behind.
    qDeleteAll(menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
    for (const StatusMenuItem& item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        if (item.hasSubmenu) {
            QMenu* sub = menu->addMenu(menuText(item.title));
            sub->setTitle(menuText(item.title));
            // The accessible name is plain text without mnemonics, so the title goes in undoubled.
            sub->setAccessibleName(item.title);
            sub->setEnabled(item.enabled);
            fill(sub, item.submenu, run);
            continue;
        }
        QAction* action = menu->addAction(menuText(item.title));
        action->setEnabled(item.enabled);
        // The item holds the bare key: "q" becomes Ctrl+Q.
        if (!item.shortcut.isEmpty())
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + item.shortcut.toUpper()));
        if (item.command) {
            // Copied because the items are a local of rebuild and are gone by the time an action
            // is triggered.
            const StatusMenuCommand command = *item.command;
            const QString argument = item.argument;
            QObject::connect(action, &QAction::triggered, menu, [run, command, argument] { run(command, argument); });
        }
    }
}

} // namespace brevold
