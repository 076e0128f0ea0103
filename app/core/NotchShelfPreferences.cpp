/*
 * Reads the shelf's preferences from Defaults, replacing absent or unknown values with a fallback,
 * and turns tool and widget lists into comma-separated text and back. Lists lose their duplicates
 * in both directions. Widgets can refer to photo files, so saving a list also removes the photos
 * it dropped, and pruning hands the library the photos still in use. Both delete only after
 * establishing what the store holds.
 */
#include "app/core/NotchShelfPreferences.h"

#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "platform/defaults/Defaults.h"

#include <QFile>
#include <QSet>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <sys/stat.h>

namespace brevold::NotchShelfPreferences {

const ShelfPhotoLibrary& photoLibrary() { return ShelfPhotoLibrary::shared(); }

// Reads the standard store, unlike the functions below that are given one; any value but "home"
// means the last screen.
ShelfOpeningScreen openingScreen() {
    return Defaults::standard().stringValue(openingScreenKey) == QLatin1String("home") ? ShelfOpeningScreen::home
                                                                                        : ShelfOpeningScreen::last;
}

NotchShelfTheme theme(const Defaults& defaults) {
    return NotchShelfTheme::fromRawValue(defaults.stringValue(themeKey).value_or(QString())).value_or(NotchShelfTheme::rivoze);
}

ShelfMusicPlayer musicPlayer(const Defaults& defaults) {
    return ShelfMusicPlayer::fromRawValue(defaults.stringValue(musicPlayerKey).value_or(QString()))
        .value_or(ShelfMusicPlayer::appleMusic);
}

NotchShelfHomeColumns homeColumns(const Defaults& defaults) {
    // Only a stored 3 selects three columns; an absent or different number gives two.
    return defaults.integer(homeColumnsKey) == 3 ? NotchShelfHomeColumns::three : NotchShelfHomeColumns::two;
}

NotchShelfToolColumns toolColumns(const Defaults& defaults) {
    return defaults.integer(toolColumnsKey) == 4 ? NotchShelfToolColumns::four : NotchShelfToolColumns::three;
}

bool showsToolFinder(const Defaults& defaults) { return defaults.boolValue(showsToolFinderKey).value_or(true); }

QList<NotchShelfTool> tools(const Defaults& defaults) {
    return decodeTools(defaults.stringValue(toolsKey), defaults.stringValue(legacyToolsKey));
}

QList<NotchShelfTool> decodeTools(const std::optional<QString>& text, const std::optional<QString>& legacy) {
    // The legacy text counts only when the new key is absent. An empty new text is a choice of no
    // tools and does not bring back the defaults.
    const std::optional<QString> chosen = text ? text : legacy;
    if (!chosen)
        return defaultTools;
    QList<NotchShelfTool> result;
    for (const QString& piece : chosen->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Both older names become one tool, so "screenshot,screenRecording" decodes to a single
        // screenCapture once duplicates are removed. Unknown names are skipped.
        if (piece == QLatin1String("screenshot") || piece == QLatin1String("screenRecording"))
            result.push_back(NotchShelfTool::screenCapture);
        else if (auto tool = NotchShelfTool::fromRawValue(piece))
            result.push_back(*tool);
    }
    return uniqueTools(result);
}

QString encodeTools(const QList<NotchShelfTool>& tools) {
    QStringList pieces;
    for (NotchShelfTool tool : uniqueTools(tools))
        pieces.push_back(tool.rawValue());
    return pieces.join(QLatin1Char(','));
}

QList<NotchShelfTool> uniqueTools(const QList<NotchShelfTool>& tools) {
    QList<NotchShelfTool> result;
    for (NotchShelfTool tool : tools)
        if (!result.contains(tool))
            result.push_back(tool);
    return result;
}

QList<NotchShelfWidget> decodeWidgets(const std::optional<QString>& text) {
    if (!text)
        return NotchShelfWidget::defaultWidgets();
    QList<NotchShelfWidget> result;
    for (const QString& piece : text->split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (auto widget = NotchShelfWidget::fromRawValue(piece))
            result.push_back(*widget);
    return uniqueWidgets(result);
}

QString encodeWidgets(const QList<NotchShelfWidget>& widgets) {
    QStringList pieces;
    for (const NotchShelfWidget& widget : uniqueWidgets(widgets))
        pieces.push_back(widget.rawValue());
    return pieces.join(QLatin1Char(','));
}

// Widgets are the same when their ids match; the first one stays, and the order is kept.
QList<NotchShelfWidget> uniqueWidgets(const QList<NotchShelfWidget>& widgets) {
    QList<NotchShelfWidget> result;
    QSet<QString> seen;
    for (const NotchShelfWidget& widget : widgets) {
        const QString id = widget.id();
        if (seen.contains(id))
            continue;
        seen.insert(id);
        result.push_back(widget);
    }
    return result;
}

// No list means going back to the defaults by removing the key, while an empty list is stored as
// such. On false, no photo has been removed.
bool saveWidgets(const std::optional<QList<NotchShelfWidget>>& widgets, Defaults& defaults,
                 const ShelfPhotoLibrary& library) {
    // Must be read before the write, which replaces the only record of the photos used so far.
    const QList<NotchShelfWidget> previous = decodeWidgets(defaults.stringValue(dashboardWidgetsKey));

    bool written = true;
    if (widgets) {
        written = defaults.setValue(dashboardWidgetsKey, encodeWidgets(*widgets)) && defaults.flush();
    } else if (defaults.object(dashboardWidgetsKey).isValid()) {
        defaults.remove(dashboardWidgetsKey);
        written = defaults.flush();
    }
    // Images go only once the new list is on disk: after a failed write the old list stays there,
    // and it still names them.
    if (!written)
        return false;

    // Compared by asset id: if the old list has photos A and B and the new one only B, A is
    // removed. Without a new list nothing is kept, and every photo in the previous one goes.
    QSet<QUuid> kept;
    if (widgets)
        for (const NotchShelfWidget& widget : uniqueWidgets(*widgets))
            if (const auto photo = widget.photoValue())
                kept.insert(photo->assetID());
    for (const NotchShelfWidget& widget : previous)
        if (const auto photo = widget.photoValue(); photo && !kept.contains(photo->assetID()))
            library.removePhoto(*photo);
    return true;
}

// Tells a store that is really empty from one that could not be read. No path or a missing file
// counts as readable; an existing file must parse to a JSON object. With exceptions off, a parse
// error gives a discarded value, which is no object.
bool storeIsReadable(const Defaults& defaults) {
    if (defaults.loadFailed())
        return false;
    const QString path = defaults.filePath();
    if (path.isEmpty())
        return true;
    bool missing = false;
    const std::optional<std::string> bytes = Defaults::readStoreFile(path, &missing);
    if (!bytes)
        return missing;
    return nlohmann::json::parse(*bytes, nullptr, false).is_object();
}

// Stricter than decodeWidgets on purpose of deletion: skipping an unknown piece would leave its
// photo out of the kept set. A value that is not text, an unknown piece or a duplicate therefore
// ends the function before anything is pruned.
void prunePhotoFiles(const Defaults& defaults, const ShelfPhotoLibrary& library, bool holdsSessionStoreLock) {
    if (!holdsSessionStoreLock || !storeIsReadable(defaults))
        return;
    // The raw value separates an absent key, which means the default widgets, from one whose value
    // cannot be read as text.
    const QVariant stored = defaults.object(dashboardWidgetsKey);
    QList<NotchShelfWidget> list;
    if (!stored.isValid()) {
        list = NotchShelfWidget::defaultWidgets();
    } else {
        const std::optional<QString> text = defaults.stringValue(dashboardWidgetsKey);
        if (!text)
            return;
        // An empty text is a valid list of no widgets; splitting it with KeepEmptyParts would give
        // one empty piece instead.
        if (!text->isEmpty()) {
            const QStringList pieces = text->split(QLatin1Char(','), Qt::KeepEmptyParts);
            for (const QString& piece : pieces) {
                const auto widget = NotchShelfWidget::fromRawValue(piece);
                if (!widget)
                    return;
                list.push_back(*widget);
            }
            if (uniqueWidgets(list).size() != list.size())
                return;
        }
    }
    QSet<QUuid> kept;
    for (const NotchShelfWidget& widget : list)
        if (const auto photo = widget.photoValue())
            kept.insert(photo->assetID());
    library.prune(kept);
}

} // namespace brevold::NotchShelfPreferences
