#pragma once

#include "app/core/ShelfUsageRecords.h"
#include "app/core/ShelfVocabulary.h"
#include "app/core/widgets/NotchShelfWidget.h"
#include "app/core/widgets/NotchShelfWidgetContent.h"

#include <QHash>
#include <QList>

#include <optional>

namespace brevold {

// A complete snapshot of what the shelf shows. A plain value: built afresh for every update (the
// state builder), compared with ==, and only read by the views. Every derived value below is
// computed from the fields at each use.
struct NotchShelfState {
    ShelfMusicPlayer musicPlayer = ShelfMusicPlayer::appleMusic;
    bool showsCodexUsage = false;
    bool showsClaude = false;
    bool showsAntigravity = false;
    NotchCodexUsage codex = NotchCodexUsage::disconnected;
    std::optional<QString> codexIssue;
    qint64 trayCount = 0;
    bool canStoreClipboardFiles = false;
    // Why the tray cannot take files (its store was refused), in the user's words; none while
    // it can.
    std::optional<QString> trayIssue;
    std::optional<QString> lastSampledColor;
    NotchShelfDensity density = NotchShelfDensity::comfortable;
    NotchShelfTheme theme = NotchShelfTheme::rivoze;
    NotchShelfAccent accent = NotchShelfAccent::system;
    // Pinned tools in saved order; may hold repeats and tools that are switched off.
    QList<NotchShelfTool> tools{NotchShelfTool::quickNote, NotchShelfTool::prompter, NotchShelfTool::checklist};
    NotchShelfHomeColumns homeColumns = NotchShelfHomeColumns::two;
    NotchShelfToolColumns toolColumns = NotchShelfToolColumns::three;
    bool showsToolFinder = true;
    bool showsPackingList = false;
    bool showsMap = false;
    bool showsAskAI = false;
    bool showsPhotoWidgets = false;
    // Forces the AI usage tab on or off; none leaves it to the three `shows` flags.
    std::optional<bool> usageTabOverride;
    QList<ShelfProvider> connectedProviders;
    // Pinned Home widgets in saved order; may hold widgets that are switched off.
    QList<NotchShelfWidget> widgets = NotchShelfWidget::defaultWidgets();
    QHash<NotchShelfWidget, NotchShelfWidgetContent> widgetContent;
    NotchShelfProviderUsage claude = NotchShelfProviderUsage::makeStatus(QStringLiteral("계정에서 확인"));
    NotchShelfProviderUsage antigravity = NotchShelfProviderUsage::makeStatus(QStringLiteral("사용량 데이터 없음"));

    bool operator==(const NotchShelfState&) const = default;

    bool showsUsageTab() const;
    // [dashboard, tray, codex, tools], without codex when the usage tab is off.
    QList<NotchShelfPage> pages() const;
    // `codex` becomes `dashboard` while the usage tab is off; every other page stays.
    NotchShelfPage effectivePage(NotchShelfPage page) const;
    QList<NotchShelfTool> availableTools() const;
    QList<NotchShelfTool> visibleTools() const;
    QList<NotchShelfWidget> availableWidgets() const;
    bool allowsWidget(const NotchShelfWidget& widget, const QList<NotchShelfWidget>& available) const;
    QList<NotchShelfWidget> visibleWidgets() const;
    QList<ShelfProvider> shownProviders() const;
    QList<ShelfProvider> usageProviders() const;
    NotchShelfProviderUsage usage(ShelfProvider provider) const;
    NotchShelfProviderUsage codexProviderUsage() const;
    // Content of the `aiUsage` Home widget (texts in the current app language).
    NotchShelfWidgetContent aiUsageWidgetContent() const;
};

} // namespace brevold
