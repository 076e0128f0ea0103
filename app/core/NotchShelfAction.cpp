/*
 * Builds shelf actions and hands out their payloads. A plain kind goes through the public
 * constructor, which refuses the five kinds that need a payload; the named constructors get past
 * that check with the private PayloadCase tag and then fill the one matching field. Each accessor
 * tests the kind first, so a payload is readable only from its own case.
 */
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
    // A new kind with a payload must be added to the list above, or it would be accepted here
    // without one.
    default:
        break;
    }
}

NotchShelfAction NotchShelfAction::makeSetMusicPlayer(ShelfMusicPlayer player) {
    NotchShelfAction action(setMusicPlayer, PayloadCase{});
    action.m_musicPlayer = player;
    return action;
}

NotchShelfAction NotchShelfAction::makeOpenUsageDetails(const QList<ShelfProvider>& providers) {
    NotchShelfAction action(openUsageDetails, PayloadCase{});
    action.m_providers = providers;
    return action;
}

NotchShelfAction NotchShelfAction::makeChooseWidgetPhoto(const std::optional<ShelfPhotoWidget>& photo) {
    NotchShelfAction action(chooseWidgetPhoto, PayloadCase{});
    action.m_photo = photo;
    return action;
}

NotchShelfAction NotchShelfAction::makeSetWidgets(const QList<NotchShelfWidget>& widgets) {
    NotchShelfAction action(setWidgets, PayloadCase{});
    action.m_widgets = widgets;
    return action;
}

NotchShelfAction NotchShelfAction::makeSetTools(const QList<NotchShelfTool>& tools) {
    NotchShelfAction action(setTools, PayloadCase{});
    action.m_tools = tools;
    return action;
}

std::optional<ShelfMusicPlayer> NotchShelfAction::musicPlayer() const {
    return m_kind == setMusicPlayer ? m_musicPlayer : std::nullopt;
}

std::optional<QList<ShelfProvider>> NotchShelfAction::providers() const {
    if (m_kind != openUsageDetails)
        return std::nullopt;
    // An empty list is still a payload and differs from no value.
    return m_providers;
}

std::optional<std::optional<ShelfPhotoWidget>> NotchShelfAction::widgetPhoto() const {
    if (m_kind != chooseWidgetPhoto)
        return std::nullopt;
    // The outer optional says that the kind matches, the inner one whether a photo was given:
    // makeChooseWidgetPhoto(std::nullopt) yields a filled outer optional holding an empty one.
    return std::optional<std::optional<ShelfPhotoWidget>>(std::in_place, m_photo);
}

std::optional<QList<NotchShelfWidget>> NotchShelfAction::widgets() const {
    if (m_kind != setWidgets)
        return std::nullopt;
    return m_widgets;
}

std::optional<QList<NotchShelfTool>> NotchShelfAction::tools() const {
    if (m_kind != setTools)
        return std::nullopt;
    return m_tools;
}

} // namespace brevold
