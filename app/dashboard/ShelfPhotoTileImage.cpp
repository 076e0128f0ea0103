#include "app/dashboard/ShelfPhotoTileImage.h"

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
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.setClipPath(clip);
    // Aspect fill: scale so the image covers the view, centred, the rest cropped.
    const QSizeF source = m_image.size();
    const double scale = std::max(width() / source.width(), height() / source.height());
    const QSizeF shown(width() / scale, height() / scale);
    const QRectF sourceRect((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2,
                            shown.width(), shown.height());
    painter.drawImage(QRectF(rect()), m_image, sourceRect);
}

} // namespace brevold
