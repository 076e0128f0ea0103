#pragma once

// The EXIF orientation of an image file (1 to 8: the turn and mirror the picture must get to be
// upright) and its application. Qt's readers apply it for JPEG (and TIFF), but its PNG reader
// ignores the eXIf chunk: for PNG the reader is asked what it leaves out, and that is applied
// after reading.

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>

#include <optional>

class QImageReader;
class QIODevice;

namespace brevold::ImageOrientation {

// The orientation stored in a JPEG's EXIF block, a TIFF's first directory or a PNG's eXIf chunk
// (before its image data); absent when there is none. A value that is not an integer reads as 0.
std::optional<int> read(const QByteArray& bytes);

// The orientation of the PNG on `device`, read chunk by chunk up to its image data; absent when
// it is no PNG or has none. Puts the device's position back; a sequential device is not read.
std::optional<int> readPng(QIODevice& device);

// The turn and mirror of an orientation (1 to 8; anything else none).
QImageIOHandler::Transformations transformation(int orientation);

// What `reader`, set to apply the orientation, leaves out: the orientation of a PNG's eXIf
// chunk. None for every other file and when the reader applies none.
QImageIOHandler::Transformations leftOut(QImageReader& reader);

// `image` turned and mirrored as `transformation` says, as Qt's readers do it.
QImage apply(QImage image, QImageIOHandler::Transformations transformation);

} // namespace brevold::ImageOrientation
