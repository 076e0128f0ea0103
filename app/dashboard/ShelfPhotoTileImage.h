#pragma once

#include <QImage>
#include <QWidget>

namespace brevold {

// The picture of a photo tile: fills its bounds keeping the image's proportions (cropped), with
// corners of radius 11. Clicks and drags pass through to the tile.
class ShelfPhotoTileImage : public QWidget {
    Q_OBJECT

public:
    explicit ShelfPhotoTileImage(QWidget* parent = nullptr);

    const QImage& image() const { return m_image; }
    // A null image removes the picture.
    void setImage(const QImage& image);

    static constexpr double kCornerRadius = 11;
    // How far in from the tile's edge the picture stands while the tile shows the keyboard's ring.
    static constexpr double kRingClearance = 8;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

} // namespace brevold
