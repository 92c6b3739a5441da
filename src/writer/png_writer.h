#pragma once

#include "core/image.h"
#include "writer/save_file.h"

#include <filesystem>

namespace tavirel {

// The PNG bytes of the image from the descriptor's current offset: 8-bit
// RGB, not interlaced, each row Sub-filtered and deflated at zlib's level 1,
// for speed over size. WriteError when a write fails; UnsupportedError for
// an empty image, ImageError with libpng's text for anything else it refuses.
void writePng(int fd, const Image &image);

// Saves the image as a PNG file the way saveBmp saves a BMP.
void savePng(const Image &image, const std::filesystem::path &path, const SaveOptions &options = {});

} // namespace tavirel
