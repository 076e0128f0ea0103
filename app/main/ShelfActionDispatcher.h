#pragma once

#include "app/agenda/model/AgendaRecords.h"
#include "app/core/NotchShelfAction.h"
#include "app/core/widgets/ShelfPhotoWidget.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace brevold {

class Defaults;
class ShelfPhotoLibrary;

// What performing a shelf action needs of the app (the app delegate implements it; tests record).
class ShelfActionHost {
public:
    virtual ~ShelfActionHost() = default;

    virtual Defaults& defaults() = 0;
    virtual const ShelfPhotoLibrary& photoLibrary() = 0;
    // Redraws the shelf from a fresh state.
    virtual void refreshShelf() = 0;
    // The refresh that runs when the shelf shows dashboard or usage content.
    virtual void refreshOnShelfOpen() = 0;
    virtual void chooseWidgetPhoto(const std::optional<ShelfPhotoWidget>& photo, bool fromSettings) = 0;
    virtual void chooseFiles() = 0;
    virtual void storeClipboardFiles() = 0;
    // Opens another application; without one installed, opens `fallbackPage` when given.
    virtual void openApplication(const QString& bundleIdentifier, const QString& displayName,
                                 const std::optional<QUrl>& fallbackPage = std::nullopt) = 0;
    // Opens a web page in the user's browser, reporting failure under the display name.
    virtual void openWebPage(const QUrl& page, const QString& displayName) = 0;
    virtual void copyColorCode(const QString& code) = 0;
    // The language tools in the shelf (Ask AI opens only while it is switched on).
    virtual void openAskAI() = 0;
    virtual void openTranslator() = 0;
    // The calendar or reminders tool panel.
    virtual void openAgendaPanel(AgendaKind kind) = 0;
    // The AI usage details panel for these providers (none: the settings window's usage pane).
    virtual void openUsageDetails(const QList<ShelfProvider>& providers) = 0;
    // The weather page (or, without a weather source, where to choose one) and the map tool
    // (only while it is switched on).
    virtual void openWeatherPanel() = 0;
    virtual bool openMapPanel() = 0;
    // The small tools: quick note, teleprompter, checklist, mirror, unit converter, screen
    // capture and the colour sampler.
    virtual void openSmallTool(NotchShelfAction::Kind kind) = 0;
    // The tray's file browser panel, and the packing list (only while it is switched on).
    virtual void openTray() = 0;
    virtual void openPackingList() = 0;
    // Something the app cannot do yet: one line in the log.
    virtual void reportUnwired(const QString& what) = 0;
    // The settings window; on the usage pane with `provider` chosen.
    virtual void showSettings() = 0;
    virtual void showUsageSettings(ShelfProvider provider) = 0;
};

// Carries out one action reported by the shelf. Main thread only.
void performShelfAction(const NotchShelfAction& action, ShelfActionHost& host);

} // namespace brevold
