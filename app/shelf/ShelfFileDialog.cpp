/*
 * Prepares a QFileDialog before it is shown: start folder, size, column widths and an optional
 * message. The dialog opens in the home folder while a pool thread looks for the nearest existing
 * folder, because checking a path can block on a slow disk or mount. The result is applied back on
 * the main thread, unless the dialog has gone or has moved elsewhere by then. Accepting a dialog
 * records its folder under its kind, which later dialogs of that kind start from.
 */
#include "app/shelf/ShelfFileDialog.h"

#include "core/text/Localization.h"
#include "app/shelf/ShelfLabel.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QTreeView>

#include <algorithm>
#include <memory>

namespace brevold {

namespace {

// The folder each kind of dialog was last accepted in, for this run.
QHash<QString, QString>& lastFolders() {
    static QHash<QString, QString> folders;
    return folders;
}

// Wide enough for the detail view's four columns with a name of some length beside them.
constexpr QSize kPreferredSize(880, 560);

// The detail view's size, type and date columns at widths that show a usual value whole; the
// name takes what is left (Qt's fixed default widths cut the type and date short).
void fitDetailColumns(QFileDialog& dialog) {
    // Finds the tree by the object name Qt gives it in its own dialog. Without such a tree, or
    // with fewer than four columns, the widths are left alone.
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree || tree->header()->count() < 4)
        return;
    QHeaderView* header = tree->header();
    const QFontMetrics metrics(tree->font());
    // Room for cell margins: with an average character width of 7 pixels, 2 * 7 + 16 = 30.
    const int pad = 2 * metrics.averageCharWidth() + 16;
    // Day, month, hour and minute all have two digits, so the sample is about as long as a short
    // date gets.
    const QDateTime sample(QDate(2026, 12, 28), QTime(22, 58));
    const int date = std::max(metrics.horizontalAdvance(QLocale().toString(sample, QLocale::ShortFormat)),
                              metrics.horizontalAdvance(QLocale::system().toString(sample, QLocale::ShortFormat)));
    const int widths[] = {metrics.horizontalAdvance(QStringLiteral("1,023.9 KiB")),
                          metrics.horizontalAdvance(QStringLiteral("OpenDocument Text")), date};
    // Otherwise the date column, being last, would take spare width that is meant for the name.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column <= 3; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        // The column title counts as well as the sample, so a long translated title still fits.
        header->resizeSection(column, std::max(widths[column - 1], metrics.horizontalAdvance(
                                                                     header->model()->headerData(column, Qt::Horizontal).toString())) + pad);
    }
}

} // namespace

void setShelfImageTypeFilter(QFileDialog& dialog) {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.push_back(QStringLiteral("*.") + QString::fromLatin1(format));
    // The filter then shows only its name, without the long list of patterns in brackets.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(QStringLiteral("%1 (%2)").arg(localized(QStringLiteral("이미지")), patterns.join(QLatin1Char(' '))));
}

// Climbs from the given folder to the first one that exists. If only /home/a exists, /home/a/x/y
// is tried, then /home/a/x, then /home/a is returned. Empty and relative paths give the home
// folder. This touches the file system, so the dialog code calls it from a worker.
QString nearestExistingFolder(const QString& folder) {
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        return QDir::homePath();
    QString path = QDir::cleanPath(folder);
    for (;;) {
        if (QFileInfo(path).isDir())
            return path;
        const QString parent = QFileInfo(path).path();
        // The root is its own parent, so this test ends the loop.
        if (parent == path || parent.isEmpty())
            return QDir::homePath();
        path = parent;
    }
}

QString shelfFileDialogFolder(const QString& kind) {
    const QString last = lastFolders().value(kind);
    return last.isEmpty() ? QDir::homePath() : last;
}

void prepareShelfFileDialog(QFileDialog& dialog, const QString& kind, const std::optional<QString>& startFolder,
                            const QString& message) {
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Qt opens a dialog whose folder is gone in the app's working folder: the home folder stands
    // in until the worker has found where to open.
    const QString wanted = startFolder && !startFolder->isEmpty() ? *startFolder : shelfFileDialogFolder(kind);
    const QString home = QDir::homePath();
    dialog.setDirectory(home);
    if (QDir::cleanPath(wanted) != home) {
        // Set once the dialog enters a folder. The worker only passes the pointer along; reading
        // and writing both happen on the main thread.
        auto moved = std::make_shared<bool>(false);
        QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [moved] { *moved = true; });
        QPointer<QFileDialog> target(&dialog);
        QThreadPool::globalInstance()->start([target, wanted, home, moved] {
            const QString folder = nearestExistingFolder(wanted);
            // Posted to the application, not the dialog, because the dialog may be destroyed
            // before the worker finishes. The QPointer is tested only once back on the main
            // thread.
            QMetaObject::invokeMethod(qApp, [target, folder, home, moved] {
                // A late result must not pull the user away from a folder already chosen, so it
                // applies only while the dialog still stands in the home folder.
                if (target && !*moved && target->directory().absolutePath() == home)
                    target->setDirectory(folder);
            }, Qt::QueuedConnection);
        });
    }

    QSize size = kPreferredSize;
    const QWidget* anchor = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    const QScreen* screen = anchor && anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // At most nine tenths of the free screen area: 900 by 600 leaves 810 by 540, which trims
        // the preferred 880 by 560. The dialog's minimum size still wins over this limit.
        const QSize room = screen->availableGeometry().size() * 9 / 10;
        size = size.boundedTo(room);
    }
    dialog.resize(size.expandedTo(dialog.minimumSizeHint()));
    fitDetailColumns(dialog);

    if (!message.isEmpty()) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* line = plainLabel(message, &dialog);
            line->setObjectName(QStringLiteral("fileDialogMessage"));
            line->setWordWrap(true);
            // Adds a new row below the existing ones, across all columns.
            grid->addWidget(line, grid->rowCount(), 0, 1, grid->columnCount());
        }
        dialog.setToolTip(plainToolTip(message));
    }

    // Runs on acceptance only, so a cancelled dialog leaves the remembered folder as it was.
    QObject::connect(&dialog, &QFileDialog::accepted, &dialog, [&dialog, kind] {
        lastFolders().insert(kind, dialog.directory().absolutePath());
    });
}

} // namespace brevold
