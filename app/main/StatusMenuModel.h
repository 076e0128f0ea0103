#pragma once

#include "core/sessions/SessionRecords.h"

#include <QString>

#include <optional>
#include <vector>

namespace brevold {

// What an item of the status menu or the tray submenu does.
enum class StatusMenuCommand {
    openShelf, showUsage, showQuickNote, openClock, cancelLegacyTimer, showSettings, quit,
    revealFile, copyFileName, removeFile, chooseFiles, storeClipboardFiles, shareTray, copyAllNames, clearTray,
    restoreActivity, showTrayPage
};

// The tray submenu lists this many files at most, then one entry for the rest (a menu taller than
// the screen would spread over it in columns).
inline constexpr int kTrayMenuFileRows = 12;
// A file's title in a menu is cut in its middle to this many characters (grapheme clusters).
inline constexpr int kMenuTitleCharacters = 48;

// `title` cut in its middle with "…" to at most `characters` grapheme clusters (a joined emoji or
// a Korean syllable is never split); a shorter title comes back unchanged.
QString menuElided(const QString& title, int characters = kMenuTitleCharacters);

// One menu entry, built afresh every time a menu opens. Titles are final (looked up) texts.
struct StatusMenuItem {
    QString title;
    std::optional<StatusMenuCommand> command;
    bool enabled = true;
    bool separator = false;
    // The key of the shortcut ("q"), empty for none.
    QString shortcut;
    // The file an item acts on: its id for reveal and remove, its plain name for copying the name.
    QString argument;
    // A submenu's title and items (hasSubmenu tells an empty submenu from none).
    bool hasSubmenu = false;
    QString submenuTitle;
    std::vector<StatusMenuItem> submenu;

    static StatusMenuItem makeSeparator() {
        StatusMenuItem item;
        item.separator = true;
        return item;
    }
};

// What the menus show, read from the tray model and the preferences when a menu opens.
struct StatusMenuInputs {
    std::optional<ShareSession> session;
    std::optional<QString> storageError;
    std::optional<QString> feedback;
    std::optional<QString> statusMessage;
    bool canShare = false;
    // The Bool "nativeActivityEnabled".
    bool nativeActivityEnabled = false;
    // A focus-timer end date is stored.
    bool hasFocusTimer = false;
};

// The status item's menu, top to bottom.
std::vector<StatusMenuItem> makeStatusMenu(const StatusMenuInputs& inputs);
// The tray submenu ("파일 보관함"): status line, one item per file (the first kTrayMenuFileRows,
// then "파일 %d개 더 보기…" for the rest, which opens the shelf's Files page), then the tray commands.
StatusMenuItem makeTrayMenu(const StatusMenuInputs& inputs);

} // namespace brevold
