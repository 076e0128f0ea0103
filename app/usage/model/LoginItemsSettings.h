#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace brevold::LoginItemsSettings {

// A program and its arguments.
struct Command {
    QString program;
    QStringList arguments;
    bool operator==(const Command&) const = default;
};

// What opens the desktop's own startup-applications settings for the desktop named by
// XDG_CURRENT_DESKTOP (a colon-separated list), or, where that desktop has none we know, what
// shows the autostart folder that holds the agent's entry. `hasProgram` tells whether a program
// is installed.
Command command(const QString& currentDesktop, const QString& autostartFolder,
                const std::function<bool(const QString&)>& hasProgram);

// Runs the command for this session, detached, off the main thread. Nothing is edited.
void open();

} // namespace brevold::LoginItemsSettings
