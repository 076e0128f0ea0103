#pragma once

#include "app/core/ReorderVisible.h"
#include "app/core/ShelfVocabulary.h"
#include "app/core/widgets/NotchShelfWidget.h"

#include <QList>
#include <QString>

#include <optional>

namespace brevold {

class Defaults;
class ShelfPhotoLibrary;

// The shelf's settings in the standard defaults, their fallbacks, and the codecs of the two lists
// the user edits on the shelf. Readers go to the store each time; nothing is cached. Enumeration
// texts compare exactly; a missing key, another type or an unknown text reads as the default.
namespace NotchShelfPreferences {

inline const QString openingScreenKey = QStringLiteral("shelfOpeningScreen");
inline const QString themeKey = QStringLiteral("shelfTheme");
inline const QString densityKey = QStringLiteral("shelfDensity");
inline const QString accentKey = QStringLiteral("shelfAccent");
inline const QString musicPlayerKey = QStringLiteral("shelfMusicPlayer");
inline const QString toolsKey = QStringLiteral("shelfControlTools");
inline const QString legacyToolsKey = QStringLiteral("shelfFavoriteTools"); // read only while toolsKey is absent
inline const QString lastSampledColorKey = QStringLiteral("shelfLastSampledColor");
inline const QString dashboardWidgetsKey = QStringLiteral("shelfDashboardWidgets");
inline const QString homeColumnsKey = QStringLiteral("shelfHomeColumns");
inline const QString toolColumnsKey = QStringLiteral("shelfToolColumns");
inline const QString showsToolFinderKey = QStringLiteral("shelfShowsToolFinder");
inline const QString packingListKey = QStringLiteral("shelfPackingListEnabled");
inline const QString openingHapticsKey = QStringLiteral("shelfOpeningHaptics"); // master switch of all feedback

inline constexpr ShelfOpeningScreen defaultOpeningScreen = ShelfOpeningScreen::last;
inline const QList<NotchShelfTool> defaultTools{NotchShelfTool::quickNote, NotchShelfTool::prompter,
                                                NotchShelfTool::checklist};

// The dashboard's shared photo library (ShelfPhotoLibrary::shared()).
const ShelfPhotoLibrary& photoLibrary();

// "home" gives `home`, anything else `last`; always the standard store.
ShelfOpeningScreen openingScreen();
NotchShelfTheme theme(const Defaults& defaults);             // else `rivoze`
ShelfMusicPlayer musicPlayer(const Defaults& defaults);      // else `appleMusic`
NotchShelfHomeColumns homeColumns(const Defaults& defaults); // integer 3 gives `three`, else `two`
NotchShelfToolColumns toolColumns(const Defaults& defaults); // integer 4 gives `four`, else `three`
bool showsToolFinder(const Defaults& defaults);              // a stored Bool, else true

// The pinned tools: "shelfControlTools", or while it is absent the legacy "shelfFavoriteTools".
QList<NotchShelfTool> tools(const Defaults& defaults);
// Absent primary: the legacy text; both absent: the default tools. Pieces split at ",", empty ones
// dropped; "screenshot" and "screenRecording" read as `screenCapture`; unknown pieces skipped;
// repeats dropped. The empty primary text means no tools.
QList<NotchShelfTool> decodeTools(const std::optional<QString>& text, const std::optional<QString>& legacy);
QString encodeTools(const QList<NotchShelfTool>& tools);
QList<NotchShelfTool> uniqueTools(const QList<NotchShelfTool>& tools);

// Absent: the default widgets. Otherwise pieces split at ",", empty and unreadable ones skipped,
// repeated identities dropped (the first stays). The empty text means no widgets.
QList<NotchShelfWidget> decodeWidgets(const std::optional<QString>& text);
QString encodeWidgets(const QList<NotchShelfWidget>& widgets);
QList<NotchShelfWidget> uniqueWidgets(const QList<NotchShelfWidget>& widgets);

// Stores the list (none removes the key, so the default widgets apply again), then deletes the
// images of the photo widgets that left the list. The images go only once the new list has
// reached the disk: a failed write keeps every image and returns false. It waits for the disk and
// deletes files, so it runs off the UI thread.
bool saveWidgets(const std::optional<QList<NotchShelfWidget>>& widgets, Defaults& defaults,
                 const ShelfPhotoLibrary& library);

// Launch clean-up: deletes the stored images that no photo widget of the stored list names, but
// only when the stored list is fully understood (absent or empty, or every piece parses with no
// repeated identity). It deletes nothing when the store's file could not be read: an unreadable
// store is not an empty one. Only the instance that holds the session store's lock may prune
// (`holdsSessionStoreLock`, from HostSessionModel::holdsStoreLock()): a second instance would
// delete a photo the first has just imported but not yet saved into the list.
void prunePhotoFiles(const Defaults& defaults, const ShelfPhotoLibrary& library, bool holdsSessionStoreLock);

// Whether the store's file reads as a JSON object now: true for an in-memory store and for a
// file that does not exist yet; false for a file that exists but is unreadable or not a JSON object.
bool storeIsReadable(const Defaults& defaults);

} // namespace NotchShelfPreferences

} // namespace brevold
