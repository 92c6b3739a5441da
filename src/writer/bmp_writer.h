#pragma once

#include "core/image.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace tavirel {

inline constexpr std::size_t kBmpHeaderSize = 54;

// File header and BITMAPINFOHEADER for the image as it is written: bits per
// pixel from its format, height positive (rows bottom-up), no compression,
// resolutions and colour counts zero.
std::array<std::uint8_t, kBmpHeaderSize> bmpHeader(const Image &image);
std::array<std::uint8_t, kBmpHeaderSize> bmpHeader(Size size, PixelFormat format);

// The name a save uses: the extension of the chosen name replaced by ".bmp"
// from the last dot of its file name on, or ".bmp" appended when it has none.
std::filesystem::path bmpSaveName(const std::filesystem::path &chosen);

struct SaveOptions {
    // The new file and its folder reach the disk before the save returns, so
    // a saved picture survives a power cut.
    bool durable = false;
    // A hidden named temporary even where unnamed files are possible, as on
    // file systems without them (the tests take this path on purpose).
    bool namedTemporary = false;
};

// Writes the image as a BMP file. The bytes go to an unnamed file in the
// target's folder (or, where the file system has none, a hidden one beside
// the target), which takes the target's name only once it is complete: a
// failed save keeps the old file, and where no such file can be made the save
// fails rather than write over the old one. Links are followed to the file
// they name, created if missing; devices and pipes are written directly.
// "Cannot create file %s" or "Stream write error" (IoError).
void saveBmp(const Image &image, const std::filesystem::path &path, const SaveOptions &options = {});

// Writes a file's bytes to an open descriptor; false when a write fails.
using WriteToFd = std::function<bool(int fd)>;

// saveBmp's way of saving for any format: the same temporary, links, special
// files, permissions, syncs and messages around the bytes write() produces.
void saveFile(const std::filesystem::path &path, const SaveOptions &options, const WriteToFd &write);

// The BMP bytes of the image from the descriptor's current offset, as saveBmp
// writes them; false when a write fails.
bool writeBmp(int fd, const Image &image);

// All the bytes, retrying short writes and interruptions; false on failure.
bool writeBytes(int fd, const std::uint8_t *data, std::size_t size);

} // namespace tavirel
