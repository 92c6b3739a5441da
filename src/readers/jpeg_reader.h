#pragma once

#include "core/picture.h"

namespace tavirel {

// Reads the header only; the pixels are decoded when the picture is drawn.
// Library failures read "JPEG error #<message code>". A file cut off inside its
// compressed data decodes without a message, the missing part filled by the
// decoder. Greyscale files come out in 236 dithered grey levels; CMYK and YCCK
// files are converted to RGB.
std::unique_ptr<Picture> readJpeg(std::shared_ptr<const ByteSource> source, const ReadOptions &options);

} // namespace tavirel
