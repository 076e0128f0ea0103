#pragma once

#include "app/core/NotchShelfAction.h"

#include <QString>

#include <optional>

namespace brevold::UnwiredActions {

// The case's name when it is listed in UnwiredActions.def; none for a wired case.
std::optional<QString> name(NotchShelfAction::Kind kind);

// Logs one line naming something the app cannot do yet ("not wired yet: <what>").
void report(const QString& what);

} // namespace brevold::UnwiredActions
