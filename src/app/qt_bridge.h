#pragma once

#include "core/image.h"

#include <QImage>

namespace tavirel::app {

// A QImage over the image's own pixels, without copying: Format_BGR888 for
// Bgr24, Format_RGB32 for Bgrx32 (the same bytes on a little-endian machine).
// It stays valid until the image reallocates; an empty image gives a null QImage.
QImage wrapImage(Image &image);
QImage wrapImage(const Image &image);

// A deep copy of any QImage as a Bgrx32 image, the fixed format of a paste.
Image imageFromQImage(const QImage &image);

} // namespace tavirel::app
