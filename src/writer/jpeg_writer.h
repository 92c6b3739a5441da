#pragma once

#include "core/image.h"
#include "writer/save_file.h"

#include <filesystem>

namespace tavirel {

inline constexpr int kDefaultJpegQuality = 92;
// The largest width or height a JPEG frame can be given.
inline constexpr int kMaxJpegSide = 65500;

// UnsupportedError unless a picture of this size can be saved as a JPEG.
void checkJpegSize(Size size);

// The JPEG bytes of the image from the descriptor's current offset: baseline
// JFIF, YCbCr with 4:2:0 chroma, the standard tables scaled to the quality
// (1 to 100), accurate integer DCT, no optimised tables. WriteError when a
// write fails; UnsupportedError for a size checkJpegSize refuses, ImageError
// with the library's text for anything else.
void writeJpeg(int fd, const Image &image, int quality = kDefaultJpegQuality);

// Saves the image as a JPEG file the way saveBmp saves a BMP.
void saveJpeg(const Image &image, const std::filesystem::path &path, int quality = kDefaultJpegQuality,
              const SaveOptions &options = {});

} // namespace tavirel
