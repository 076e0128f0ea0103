/*
 * Presents the pinned tools as rows and edits their list. Nothing is cached: a query decodes the
 * list from the store, and an edit decodes it, changes the copy and writes the whole list back.
 * Edits belong on the main thread, because reading and writing back are separate steps.
 */
#include "app/settings/model/HostToolsPaneModel.h"

#include "app/core/MainThread.h"
#include "app/core/NotchShelfPreferences.h"
#include "app/core/NotchShelfState.h"
#include "core/text/Localization.h"
#include "app/settings/model/HostPinnedList.h"
#include "platform/defaults/Defaults.h"

namespace brevold {

namespace {

const QString kMapKey = QStringLiteral("shelfMapEnabled");
const QString kAskAIKey = QStringLiteral("shelfAskAIEnabled");

} // namespace

bool HostToolsPaneModel::flag(const QString& key) const { return m_defaults.boolValue(key).value_or(false); }

// The legacy text is only read here; edits store their result under toolsKey alone.
QList<NotchShelfTool> HostToolsPaneModel::tools() const {
    return NotchShelfPreferences::decodeTools(m_defaults.stringValue(NotchShelfPreferences::toolsKey),
                                              m_defaults.stringValue(NotchShelfPreferences::legacyToolsKey));
}

// Fills a temporary shelf state with the stored switches and the last colour, so that the shelf's
// own rule decides which tools are available.
QList<NotchShelfTool> HostToolsPaneModel::availableTools() const {
    NotchShelfState state;
    state.showsPackingList = flag(NotchShelfPreferences::packingListKey);
    state.showsMap = flag(kMapKey);
    state.showsAskAI = flag(kAskAIKey);
    state.lastSampledColor = m_defaults.stringValue(NotchShelfPreferences::lastSampledColorKey);
    return state.availableTools();
}

// A tool that is switched off can still be in the pinned list; the note names the settings pane
// where it was turned off.
std::optional<QString> HostToolsPaneModel::availabilityNote(NotchShelfTool tool) const {
    if ((tool == NotchShelfTool::askAI && !flag(kAskAIKey)) || (tool == NotchShelfTool::map && !flag(kMapKey)))
        return localized(QStringLiteral("실험실에서 꺼짐"));
    if (tool == NotchShelfTool::packingList && !flag(NotchShelfPreferences::packingListKey))
        return localized(QStringLiteral("파일 설정에서 꺼짐"));
    return std::nullopt;
}

QList<HostToolRow> HostToolsPaneModel::rows() const {
    const QList<NotchShelfTool> list = tools();
    const bool hasColor = m_defaults.stringValue(NotchShelfPreferences::lastSampledColorKey).has_value();
    QList<HostToolRow> rows;
    for (NotchShelfTool tool : list) {
        HostToolRow row{tool, availabilityNote(tool)};
        row.lacksSampledColor = tool == NotchShelfTool::copyLastColor && !hasColor;
        row.choosesMusicService = tool == NotchShelfTool::music;
        // The ends are found by comparing values, so a single tool can move neither way. An empty
        // list skips the loop, which keeps front() and back() from being called on it.
        row.canMoveEarlier = tool != list.front();
        row.canMoveLater = tool != list.back();
        rows.push_back(row);
    }
    return rows;
}

// The comparison includes order, so the default tools in another order also offer the restore.
bool HostToolsPaneModel::showsRestore() const { return tools() != NotchShelfPreferences::defaultTools; }

bool HostToolsPaneModel::addTool(NotchShelfTool tool) {
    assertMainThread();
    // A refused tool leaves the store untouched; an accepted one goes to the end of the list.
    if (!availableTools().contains(tool))
        return false;
    QList<NotchShelfTool> list = tools();
    list.push_back(tool);
    write(list);
    return true;
}

void HostToolsPaneModel::removeTool(NotchShelfTool tool) {
    assertMainThread();
    QList<NotchShelfTool> list = tools();
    list.removeAll(tool);
    write(list);
}

void HostToolsPaneModel::moveTool(NotchShelfTool tool, int offset) {
    assertMainThread();
    // A move past either end writes nothing: offset -1 on the first tool gives the target -1 and
    // so no list.
    if (const auto moved = swappedWithNeighbour(tools(), tool, offset))
        write(*moved);
}

void HostToolsPaneModel::restoreDefaultTools() {
    assertMainThread();
    write(NotchShelfPreferences::defaultTools);
}

void HostToolsPaneModel::write(const QList<NotchShelfTool>& tools) {
    m_defaults.setValue(NotchShelfPreferences::toolsKey, NotchShelfPreferences::encodeTools(tools));
}

} // namespace brevold
