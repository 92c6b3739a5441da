#pragma once

#include "core/image.h"

#include <array>
#include <cstdint>
#include <filesystem>

namespace tavirel {

inline constexpr std::size_t kBmpHeaderSize = 54;

// File header and BITMAPINFOHEADER for the image as it is written: bits per
// pixel from its format, height positive (rows bottom-up), no compression,
// resolutions and colour counts zero.
std::array<std::uint8_t, kBmpHeaderSize> bmpHeader(const Image &image);

// The name a save uses: the extension of the chosen name replaced by ".bmp"
// from the last dot of its file name on, or ".bmp" appended when it has none.
std::filesystem::path bmpSaveName(const std::filesystem::path &chosen);

// Writes the image as a BMP file. The bytes go to a temporary file beside the
// target, which replaces the target only once it is complete, so a failed save
// keeps the old file. "Cannot create file %s" or "Stream write error" (IoError).
void saveBmp(const Image &image, const std::filesystem::path &path);

} // namespace tavirel
