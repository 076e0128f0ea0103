/*
 * Turns a snapshot of the app's state into plain StatusMenuItem trees, without touching any menu
 * widget. makeStatusMenu lists the top level and nests the result of makeTrayMenu in it;
 * makeTrayMenu in turn gives each listed file a submenu of its own. Nothing is kept between calls,
 * so a menu is only as current as the inputs it was built from.
 */
#include "app/main/StatusMenuModel.h"

#include "core/text/Localization.h"
#include "core/text/ShownName.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <vector>

namespace brevold {

namespace {

// The Korean text is the key that localized looks up. A line that only informs passes no command.
StatusMenuItem item(const QString& korean, std::optional<StatusMenuCommand> command, bool enabled = true) {
    StatusMenuItem entry;
    entry.title = localized(korean);
    entry.command = command;
    entry.enabled = enabled;
    return entry;
}

// With sharesName the folder follows the name to tell equal names apart. Each part is cut on its
// own, so such a title can reach 48 + 3 + 48 characters.
StatusMenuItem fileItem(const SessionFile& file, bool sharesName) {
    StatusMenuItem entry;
    entry.title = menuElided(shownFileName(file.name));
    if (sharesName)
        entry.title += QStringLiteral(" — ") + menuElided(shownFileName(QString::fromStdString(file.folderPath())));
    entry.hasSubmenu = true;
    entry.submenuTitle = entry.title;
    const QString id = QString::fromStdString(file.id.toString());
    StatusMenuItem reveal = item(QStringLiteral("파일 관리자에서 보기"), StatusMenuCommand::revealFile);
    reveal.argument = id;
    StatusMenuItem copyName = item(QStringLiteral("파일 이름 복사"), StatusMenuCommand::copyFileName);
    // This is the name as stored, not the title, which may have been cut in its middle.
    copyName.argument = file.name;
    StatusMenuItem remove = item(QStringLiteral("보관함에서 제거"), StatusMenuCommand::removeFile);
    remove.argument = id;
    entry.submenu = {reveal, copyName, StatusMenuItem::makeSeparator(), remove};
    return entry;
}

} // namespace

// Counts grapheme clusters, then joins the first and last of them around the ellipsis. With 12
// letters "abcdefghijkl" and a limit of 5, kept is 4, head and tail are 2 each, and the result is
// "ab…kl".
QString menuElided(const QString& title, int characters) {
    std::vector<qsizetype> bounds; // the start of each grapheme cluster, then the end
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    // The loop stops at the end of the text or at the finder's -1, so bounds holds starts only and
    // its size is the cluster count.
    for (qsizetype at = 0; at >= 0 && at < title.size(); at = finder.toNextBoundary())
        bounds.push_back(at);
    const qsizetype count = qsizetype(bounds.size());
    // Below 3 there is no room for a character on both sides of the ellipsis, so the title comes
    // back whole even when it is over the limit.
    if (count <= characters || characters < 3)
        return title;
    bounds.push_back(title.size());
    const qsizetype kept = characters - 1; // one for the ellipsis
    // An odd remainder goes to the tail: the default of 48 keeps 23 in front and 24 behind.
    const qsizetype head = kept / 2;
    const qsizetype tail = kept - head;
    return title.left(bounds[std::size_t(head)]) + QChar(0x2026) + title.mid(bounds[std::size_t(count - tail)]);
}

StatusMenuItem makeTrayMenu(const StatusMenuInputs& inputs) {
    StatusMenuItem tray;
    tray.hasSubmenu = true;
    tray.submenuTitle = localized(QStringLiteral("파일 보관함"));
    std::vector<StatusMenuItem>& items = tray.submenu;
    // Gives files something to refer to when there is no session, and avoids copying the list when
    // there is one.
    const std::vector<SessionFile> none;
    const std::vector<SessionFile>& files = inputs.session ? inputs.session->files : none;

    // Only one status is shown: a storage error hides feedback, and feedback hides the ordinary
    // message.
    if (const std::optional<QString>& status =
            inputs.storageError ? inputs.storageError : (inputs.feedback ? inputs.feedback : inputs.statusMessage)) {
        StatusMenuItem line;
        line.title = *status;
        line.enabled = false;
        items.push_back(line);
    }
    // Names compare as canonically equivalent text, as the tray compares them.
    QHash<QString, int> nameCounts;
    // Counts the whole list, not just the listed rows, so a file whose namesake falls behind the
    // "more" entry still shows its folder.
    for (const SessionFile& file : files)
        ++nameCounts[file.name.normalized(QString::NormalizationForm_C)];
    // With 15 files, 12 get rows and the entry below them stands for the other 3.
    const std::size_t listed = std::min<std::size_t>(files.size(), kTrayMenuFileRows);
    for (std::size_t i = 0; i < listed; ++i)
        items.push_back(fileItem(files[i], nameCounts.value(files[i].name.normalized(QString::NormalizationForm_C)) > 1));
    if (files.size() > listed) {
        StatusMenuItem more;
        more.title = localizedCountFormat(QStringLiteral("파일 %d개 더 보기…"), std::int64_t(files.size() - listed));
        more.command = StatusMenuCommand::showTrayPage;
        items.push_back(more);
    }
    if (files.empty())
        items.push_back(item(QStringLiteral("보관함이 비어 있습니다"), std::nullopt, false));
    items.push_back(StatusMenuItem::makeSeparator());
    // Without a session these two entries stay in place but are disabled, while the ones that need
    // files are left out when there are none.
    const bool hasSession = inputs.session.has_value();
    items.push_back(item(QStringLiteral("파일 선택해 담기…"), StatusMenuCommand::chooseFiles, hasSession));
    items.push_back(item(QStringLiteral("복사한 파일 담기"), StatusMenuCommand::storeClipboardFiles, hasSession));
    items.push_back(item(QStringLiteral("보관함 파일 KDE Connect…"), StatusMenuCommand::shareTray, inputs.canShare));
    if (!files.empty()) {
        items.push_back(item(QStringLiteral("파일 이름 목록 복사"), StatusMenuCommand::copyAllNames));
        items.push_back(item(QStringLiteral("보관함 비우기"), StatusMenuCommand::clearTray));
    }
    if (hasSession && inputs.session->activityHidden && inputs.nativeActivityEnabled)
        items.push_back(item(QStringLiteral("보관함 활동 다시 표시"), StatusMenuCommand::restoreActivity));
    return tray;
}

std::vector<StatusMenuItem> makeStatusMenu(const StatusMenuInputs& inputs) {
    std::vector<StatusMenuItem> items;
    items.push_back(item(QStringLiteral("선반 열기"), StatusMenuCommand::openShelf));
    StatusMenuItem tray = makeTrayMenu(inputs);
    // The title counts all files, including those beyond the listed rows, and shows 0 without a
    // session.
    const long long count = inputs.session ? static_cast<long long>(inputs.session->files.size()) : 0;
    tray.title = localizedFormat(QStringLiteral("보관함 (%d)"), {count});
    items.push_back(tray);
    items.push_back(item(QStringLiteral("AI 사용량 보기"), StatusMenuCommand::showUsage));
    items.push_back(item(QStringLiteral("빠른 메모"), StatusMenuCommand::showQuickNote));
    items.push_back(item(QStringLiteral("시계 열기"), StatusMenuCommand::openClock));
    if (inputs.hasFocusTimer)
        items.push_back(item(QStringLiteral("이전 타이머 취소"), StatusMenuCommand::cancelLegacyTimer));
    items.push_back(StatusMenuItem::makeSeparator());
    StatusMenuItem settings = item(QStringLiteral("설정…"), StatusMenuCommand::showSettings);
    settings.shortcut = QStringLiteral(",");
    items.push_back(settings);
    StatusMenuItem quit = item(QStringLiteral("종료"), StatusMenuCommand::quit);
    quit.shortcut = QStringLiteral("q");
    items.push_back(quit);
    return items;
}

} // namespace brevold
