#pragma once

// What an image reader is never handed: a file whose structure declares more bytes than it holds.
// The image libraries allocate what a chunk header declares before they find the file short, so a
// file of a hundred bytes can make them ask for gigabytes.

class QIODevice;

namespace brevold::ImageFileCheck {

// False for a PNG with a chunk whose declared length runs past the end of the device, and for an
// uncompressed BMP whose rows run past it; true for anything else (other formats are left to their
// readers). Reads from the device's start and puts its position back. The device must be open; a
// sequential one is not checked.
bool declaredSizesFit(QIODevice& device);

} // namespace brevold::ImageFileCheck
