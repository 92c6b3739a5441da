#pragma once

#include "core/picture.h"

namespace tavirel {

std::unique_ptr<Picture> readPng(std::shared_ptr<const ByteSource> source, const ReadOptions &options);

// Which decoder reads the image data. Automatic takes the whole-buffer one
// wherever it applies and leaves the rest, and every file it declines, to
// libpng; the other two are for the tests, which hold the two to the same
// pixels. WholeBufferOnly fails with a DecodeError where the whole-buffer decoder
// declines, at load or, when drawing once, at the draw.
enum class PngDecoding { Automatic, LibpngOnly, WholeBufferOnly };

std::unique_ptr<Picture> readPng(std::shared_ptr<const ByteSource> source, const ReadOptions &options,
                                 PngDecoding decoding);

} // namespace tavirel
