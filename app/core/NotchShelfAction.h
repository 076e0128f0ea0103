#pragma once

#include "app/core/ShelfVocabulary.h"
#include "app/core/widgets/NotchShelfWidget.h"
#include "app/core/widgets/ShelfPhotoWidget.h"

#include <QList>

#include <optional>

namespace brevold {

// Everything a shelf surface can ask the app to do. Five cases carry a payload (made with the
// named constructors); the others convert from their case: `NotchShelfAction(NotchShelfAction::openTray)`.
// Equal when the case and the payload are equal.
class NotchShelfAction {
public:
    enum class Kind {
        setMusicPlayer, openUsageDetails, chooseWidgetPhoto, setWidgets, setTools,
        openTray, chooseFiles, openSettings, storeClipboardFiles, openQuickNote, openPrompter, openChecklist,
        openMirror, openCalendar, openWeather, openReminders, openShortcuts, openClock, openMusic,
        openSystemCapture, sampleColor, copyLastColor, convertUnits, openCodex, openClaude, openAntigravity,
        openUsageSummary, openPackingList, openShelfMap, openTranslator, openAskAI
    };
    using enum Kind;

    // A case without payload. Throws std::invalid_argument for the five payload cases.
    NotchShelfAction(Kind kind);

    static NotchShelfAction makeSetMusicPlayer(ShelfMusicPlayer player);
    static NotchShelfAction makeOpenUsageDetails(const QList<ShelfProvider>& providers);
    static NotchShelfAction makeChooseWidgetPhoto(const std::optional<ShelfPhotoWidget>& photo);
    static NotchShelfAction makeSetWidgets(const QList<NotchShelfWidget>& widgets);
    static NotchShelfAction makeSetTools(const QList<NotchShelfTool>& tools);

    Kind kind() const { return m_kind; }
    // The payload of the case, none for every other case.
    std::optional<ShelfMusicPlayer> musicPlayer() const;              // setMusicPlayer
    std::optional<QList<ShelfProvider>> providers() const;            // openUsageDetails
    std::optional<std::optional<ShelfPhotoWidget>> widgetPhoto() const; // chooseWidgetPhoto (inner none: a new photo)
    std::optional<QList<NotchShelfWidget>> widgets() const;           // setWidgets
    std::optional<QList<NotchShelfTool>> tools() const;               // setTools

    bool operator==(const NotchShelfAction&) const = default;

private:
    struct PayloadCase {}; // selects the private constructor of the payload cases
    NotchShelfAction(Kind kind, PayloadCase) : m_kind(kind) {}

    // Only the payload of `m_kind` is ever set; the others keep their empty values, so the
    // defaulted equality compares the case and its payload.
    Kind m_kind;
    std::optional<ShelfMusicPlayer> m_musicPlayer;
    QList<ShelfProvider> m_providers;
    std::optional<ShelfPhotoWidget> m_photo;
    QList<NotchShelfWidget> m_widgets;
    QList<NotchShelfTool> m_tools;
};

} // namespace brevold
