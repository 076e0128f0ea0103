#include "app/dashboard/ShelfPhotoTileImage.h"

#include "app/shelf/ShelfControl.h"

#include <QPainter>
#include <QPainterPath>

namespace brevold {

ShelfPhotoTileImage::ShelfPhotoTileImage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
}

void ShelfPhotoTileImage::setImage(const QImage& image) {
    m_image = image;
    update();
}

void ShelfPhotoTileImage::paintEvent(QPaintEvent*) {
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    // The tile draws the keyboard's ring beneath the picture, 3 to 5 points in from its edge:
    // while the ring shows, the picture stands back from it (to 8 points in), so that the ring
    // lies on the tile's own fill on both sides, three points of it between the ring and the
    // picture, and reads against that fill rather than against whatever the picture holds there.
    QRectF area(rect());
    if (const auto* tile = qobject_cast<const ShelfControl*>(parentWidget()); tile && tile->showsKeyboardFocus()) {
        const QRectF clear = QRectF(tile->rect()).adjusted(kRingClearance, kRingClearance, -kRingClearance, -kRingClearance).translated(-QPointF(pos()));
        area = area.intersected(clear);
        if (area.isEmpty())
            return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(area, kCornerRadius, kCornerRadius);
    painter.setClipPath(clip);
    // Aspect fill: scale so the image covers the area, centred, the rest cropped.
    const QSizeF source = m_image.size();
    const double scale = std::max(area.width() / source.width(), area.height() / source.height());
    const QSizeF shown(area.width() / scale, area.height() / scale);
    const QRectF sourceRect((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2,
                            shown.width(), shown.height());
    painter.drawImage(area, m_image, sourceRect);
}

} // namespace brevold
