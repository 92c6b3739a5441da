#pragma once

#include "core/image.h"
#include "writer/save_file.h"

#include <array>
#include <cstdint>
#include <filesystem>

namespace tavirel {

inline constexpr std::size_t kBmpHeaderSize = 54;

// File header and BITMAPINFOHEADER for the image as it is written: bits per
// pixel from its format, height positive (rows bottom-up), no compression,
// resolutions and colour counts zero.
std::array<std::uint8_t, kBmpHeaderSize> bmpHeader(const Image &image);
std::array<std::uint8_t, kBmpHeaderSize> bmpHeader(Size size, PixelFormat format);

// Whether the BMP rows of this width carry padding, which a save writes as
// zeros.
bool bmpRowsPadded(int width, PixelFormat format);

// The name a save uses: the extension of the chosen name replaced by ".bmp"
// from the last dot of its file name on, or ".bmp" appended when it has none.
std::filesystem::path bmpSaveName(const std::filesystem::path &chosen);

// Writes the image as a BMP file through saveFile.
void saveBmp(const Image &image, const std::filesystem::path &path, const SaveOptions &options = {});

// The BMP bytes of the image from the descriptor's current offset, as saveBmp
// writes them; WriteError when a write fails.
void writeBmp(int fd, const Image &image);

} // namespace tavirel
