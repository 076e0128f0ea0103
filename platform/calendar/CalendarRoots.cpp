/*
 * Builds the list of calendar folders to read, the user's generic data location first and extra
 * roots after it, and a short form of the standard folder for showing on screen.
 */
#include "platform/calendar/CalendarReader.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace brevold {

std::vector<std::filesystem::path> CalendarReader::standardRoots(const std::vector<QString>& extraRoots) {
    std::vector<std::filesystem::path> roots;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        roots.emplace_back(QFile::encodeName(data + QStringLiteral("/calendars")).toStdString());
    for (const QString& extra : extraRoots) {
        if (!extra.isEmpty())
            roots.emplace_back(QFile::encodeName(extra).toStdString());
    }
    return roots;
}

QString CalendarReader::standardRootForDisplay() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QStringLiteral("~/.local/share");
    const QString home = QDir::homePath();
    // The added slash keeps a sibling from matching: with home /home/me, /home/me/.local/share
    // becomes ~/.local/share, while /home/me2/share stays whole.
    if (home.size() > 1 && (data == home || data.startsWith(home + QLatin1Char('/'))))
        data = QLatin1Char('~') + data.mid(home.size());
    return data + QStringLiteral("/calendars");
}

} // namespace brevold
