#pragma once

#include "app/files/model/ShelfFileBrowserModel.h"

#include <QWidget>

#include <functional>

namespace brevold {

// Draws the previewed copy: the image or PDF page fitted, the start of a text, or the file's icon,
// name, size and kind; "미리보기 준비 중…" while the copy is being staged.
class ShelfFilePreviewArea : public QWidget {
public:
    explicit ShelfFilePreviewArea(QWidget* parent = nullptr);
    void show(std::shared_ptr<ShelfPreviewLease> lease, const QString& name);
    // Told once per staged copy, when its preview is first painted: "image", "pdf", "text" or "other".
    void setOnFirstPaint(std::function<void(const QString& kind)> onFirstPaint) { m_onFirstPaint = std::move(onFirstPaint); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paint(QPaintEvent* event);
    std::shared_ptr<ShelfPreviewLease> m_lease;
    QString m_name;
    std::function<void(const QString&)> m_onFirstPaint;
    std::weak_ptr<ShelfPreviewLease> m_painted;
};

} // namespace brevold
