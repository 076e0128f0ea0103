#pragma once

#include <QString>

#include <optional>

class QFileDialog;

namespace brevold {

// Readies one of the app's Qt file dialogs before it is opened, so that every one opens the same
// way whatever folder the app was started from:
// - in `startFolder` when one is given, else in the folder where the user last accepted a dialog
//   of the same `kind` in this run, else in the home folder; a folder that is gone gives way to the
//   nearest one above it that exists (looked up on a worker: the dialog shows the home folder
//   until the answer comes, and keeps wherever the user or the caller moved it meanwhile);
// - at a size that shows the name, size, type and date columns whole (within the screen);
// - with `message`, when given, as a wrapped line under the dialog's controls, so that the
//   location box keeps its room.
// The dialog remembers its folder for `kind` when the user accepts it. Main thread only.
void prepareShelfFileDialog(QFileDialog& dialog, const QString& kind, const std::optional<QString>& startFolder = {},
                            const QString& message = {});

// Lets an open dialog show the image files the toolkit can read, under one named type ("이미지")
// whose list of patterns stays out of the type box, so that the box shows its name whole.
void setShelfImageTypeFilter(QFileDialog& dialog);

// The folder a dialog of `kind` opens in when it is given none.
QString shelfFileDialogFolder(const QString& kind);

// `folder` when it exists, else the nearest folder above it that does, else the home folder (also
// for a relative or empty path). It looks at the disk: call it on a worker for a folder that may
// sit on a slow or gone mount.
QString nearestExistingFolder(const QString& folder);

} // namespace brevold
