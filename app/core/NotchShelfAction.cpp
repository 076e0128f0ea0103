#include "app/core/NotchShelfAction.h"

#include <stdexcept>

namespace brevold {

NotchShelfAction::NotchShelfAction(Kind kind) : m_kind(kind) {
    switch (kind) {
    case setMusicPlayer:
    case openUsageDetails:
    case chooseWidgetPhoto:
    case setWidgets:
    case setTools:
        throw std::invalid_argument("NotchShelfAction: this case needs its payload");
    default:
        break;
    }
}

NotchShelfAction NotchShelfAction::makeSetMusicPlayer(ShelfMusicPlayer player) { return {setMusicPlayer, player}; }

NotchShelfAction NotchShelfAction::makeOpenUsageDetails(const QList<ShelfProvider>& providers) {
    return {openUsageDetails, providers};
}

NotchShelfAction NotchShelfAction::makeChooseWidgetPhoto(const std::optional<ShelfPhotoWidget>& photo) {
    return {chooseWidgetPhoto, photo};
}

NotchShelfAction NotchShelfAction::makeSetWidgets(const QList<NotchShelfWidget>& widgets) { return {setWidgets, widgets}; }

NotchShelfAction NotchShelfAction::makeSetTools(const QList<NotchShelfTool>& tools) { return {setTools, tools}; }

std::optional<ShelfMusicPlayer> NotchShelfAction::musicPlayer() const {
    if (const auto* p = std::get_if<ShelfMusicPlayer>(&m_payload))
        return *p;
    return std::nullopt;
}

std::optional<QList<ShelfProvider>> NotchShelfAction::providers() const {
    if (const auto* p = std::get_if<QList<ShelfProvider>>(&m_payload))
        return *p;
    return std::nullopt;
}

std::optional<std::optional<ShelfPhotoWidget>> NotchShelfAction::widgetPhoto() const {
    if (const auto* p = std::get_if<std::optional<ShelfPhotoWidget>>(&m_payload))
        return *p;
    return std::nullopt;
}

std::optional<QList<NotchShelfWidget>> NotchShelfAction::widgets() const {
    if (const auto* p = std::get_if<QList<NotchShelfWidget>>(&m_payload))
        return *p;
    return std::nullopt;
}

std::optional<QList<NotchShelfTool>> NotchShelfAction::tools() const {
    if (const auto* p = std::get_if<QList<NotchShelfTool>>(&m_payload))
        return *p;
    return std::nullopt;
}

} // namespace brevold
