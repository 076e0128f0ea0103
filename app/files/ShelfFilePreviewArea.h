#pragma once

#include "app/files/model/ShelfFileBrowserModel.h"

#include <QWidget>

namespace brevold {

// Draws the previewed copy: the image or PDF page fitted, the start of a text, or the file's icon,
// name, size and kind; "미리보기 준비 중…" while the copy is being staged.
class ShelfFilePreviewArea : public QWidget {
public:
    explicit ShelfFilePreviewArea(QWidget* parent = nullptr);
    void show(std::shared_ptr<ShelfPreviewLease> lease, const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<ShelfPreviewLease> m_lease;
    QString m_name;
};

} // namespace brevold
