#pragma once

#include "cli/batch_options.h"
#include "core/image.h"

#include <filesystem>

namespace tavirel {

// The name an output takes: the chosen name's extension replaced by the
// format's, from the last dot of its file name on (or appended), as the
// window's save forces ".bmp". JPEG files end in ".jpg", or ".jpeg" when the
// chosen name already does.
std::filesystem::path saveName(const std::filesystem::path &chosen, OutputFormat format);

// Where -o OUT writes: standard output for "-", an existing device, pipe or
// socket under its own name, anything else under saveName.
std::filesystem::path outputFor(const std::filesystem::path &chosen, OutputFormat format);

// Saves the image in the chosen format to the output, or writes it to
// standard output for "-"; the savers' IoError and UnsupportedError.
void writeOutput(const Image &image, const std::filesystem::path &output, const BatchOptions &options);

} // namespace tavirel
