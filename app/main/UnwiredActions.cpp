/*
 * Maps action kinds to their names for those listed in UnwiredActions.def, and logs what is not
 * wired.
 */
#include "app/main/UnwiredActions.h"

#include <QDebug>

namespace brevold::UnwiredActions {

std::optional<QString> name(NotchShelfAction::Kind kind) {
    switch (kind) {
// Each entry of the .def file expands to one case that returns its own spelling; unlisted kinds
// reach default.
#define BREVOLD_UNWIRED_ACTION(kind)                                                                                   \
    case NotchShelfAction::Kind::kind:                                                                                 \
        return QStringLiteral(#kind);
#include "app/main/UnwiredActions.def"
#undef BREVOLD_UNWIRED_ACTION
    default:
        return std::nullopt;
    }
}

void report(const QString& what) {
    qInfo().noquote() << QStringLiteral("Brevold: not wired yet: %1").arg(what);
}

} // namespace brevold::UnwiredActions
