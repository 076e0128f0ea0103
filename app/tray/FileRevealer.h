#pragma once

#include <QUrl>

#include <memory>

namespace brevold {

// Shows a file selected in the desktop's file manager.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const QUrl& file) = 0;
};

// The freedesktop FileManager1 interface on the session bus; where no file manager answers, the
// file's folder is opened instead.
std::shared_ptr<FileRevealer> makeFileManagerRevealer();

} // namespace brevold
