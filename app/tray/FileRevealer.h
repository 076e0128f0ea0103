#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace brevold {

// Shows a file selected in the desktop's file manager.
class FileRevealer {
public:
    // Called once, on the main thread: nothing when the file manager took the request, else why
    // the file could not be shown.
    using Done = std::function<void(const std::optional<QString>& failure)>;
    virtual ~FileRevealer() = default;
    virtual void reveal(const QUrl& file, Done done = {}) = 0;
};

// The freedesktop FileManager1 interface on the session bus; where no file manager answers, the
// file's folder is opened with xdg-open instead, and a failure of that too is reported. Nothing
// of it waits on the main thread.
std::shared_ptr<FileRevealer> makeFileManagerRevealer();

// What a reveal that found no file manager says.
QString noFileManagerMessage();

} // namespace brevold
