#pragma once

#include "app/core/NotchShelfState.h"
#include "app/main/ShelfStateSources.h"

#include <QHash>

namespace brevold {

// What each pinned Home widget shows, keyed by widget: the kinds that occur in `state.widgets`
// (each world clock by itself; photo widgets never, their tiles load their own picture).
QHash<NotchShelfWidget, NotchShelfWidgetContent> makeWidgetContent(const NotchShelfState& state,
                                                                   const ShelfStateSources& sources);

// "보관 파일 1개", else "보관 파일 %d개" with the count.
QString trayCountText(qint64 count);

// The first non-blank line of a note, trimmed and cut to 90 characters; none for a blank note.
std::optional<QString> quickNoteTitle(const QString& note);

} // namespace brevold
