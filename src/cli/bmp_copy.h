#pragma once

#include "cli/batch_options.h"
#include "core/picture.h"

#include <filesystem>
#include <optional>

namespace tavirel {

// BMP to BMP without a fade: where the picture's file already holds the rows
// its BMP has (Picture::storedBmpRows), the save copies them inside the
// system, and the pixels never pass through memory.

// The rows to copy where that serves this picture and these options: a BMP
// saved to a file, no fade, rows without padding (the file's padding need
// not be the zeros a save writes).
std::optional<Picture::StoredBmpRows> rowsToCopy(const Picture &picture, const BatchOptions &options,
                                                 const std::filesystem::path &output);

// Saves a picture of that size that way; the savers' messages.
void saveByCopy(const Picture::StoredBmpRows &rows, Size size, const BatchOptions &options,
                const std::filesystem::path &output);

} // namespace tavirel
