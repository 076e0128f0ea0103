#pragma once

// Camera frames as the mirror shows them, made on the calling thread's CPU: the frame's centre
// part with the proportions of the picture (aspect fill), flipped left to right, sampled at the
// picture's size. YUV frames, as cameras deliver them, are sampled and converted in one pass; Qt's
// own conversion renders each frame through a graphics context, which on a software renderer
// costs many times more, and remains for formats other than YUV and 32-bit RGB.

#include <QImage>
#include <QSize>

class QVideoFrame;

namespace brevold {

// The frame as an opaque RGB image of `target` pixels (the frame's own size when empty); null
// when the frame cannot be read.
QImage mirrorFrameImage(const QVideoFrame& frame, QSize target);

} // namespace brevold
