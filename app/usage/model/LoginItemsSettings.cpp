/*
 * Picks the program that shows startup applications and starts it detached. The environment is
 * read on the calling thread; creating the folder, searching for programs and launching happen on
 * a pool thread.
 */
#include "app/usage/model/LoginItemsSettings.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>

#include <functional>

namespace brevold::LoginItemsSettings {

Command command(const QString& currentDesktop, const QString& autostartFolder,
                const std::function<bool(const QString&)>& hasProgram) {
    struct Known {
        const char* desktop;
        Command command;
    };
    static const Known known[] = {
        {"KDE", {QStringLiteral("systemsettings"), {QStringLiteral("kcm_autostart")}}},
        {"XFCE", {QStringLiteral("xfce4-session-settings"), {}}},
        {"MATE", {QStringLiteral("mate-session-properties"), {}}},
        {"X-Cinnamon", {QStringLiteral("cinnamon-session-properties"), {}}},
        {"GNOME", {QStringLiteral("gnome-session-properties"), {}}},
        {"LXQt", {QStringLiteral("lxqt-config-session"), {}}},
    };
    // The session's order comes before the table's. "ubuntu:GNOME" finds nothing for the first
    // name, then tries GNOME; a known desktop whose program is not installed does not end the
    // search.
    for (const auto& name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        for (const auto& entry : known)
            if (name.compare(QLatin1String(entry.desktop), Qt::CaseInsensitive) == 0 && hasProgram(entry.command.program))
                return entry.command;
    return {QStringLiteral("xdg-open"), {autostartFolder}};
}

void open() {
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset, as the XDG base directory rules ask.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    const QString folder = config + QStringLiteral("/autostart");
    QThreadPool::globalInstance()->start([desktop, folder] {
        // Created before the launch so that the xdg-open fallback has a folder to show.
        QDir().mkpath(folder);
        const auto chosen = command(desktop, folder,
                                    [](const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); });
        QProcess::startDetached(chosen.program, chosen.arguments);
    });
}

} // namespace brevold::LoginItemsSettings
