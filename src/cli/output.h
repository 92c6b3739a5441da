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

// Standard input in messages, and the name its output takes from it.
inline const std::filesystem::path kStandardInputName = "stdin";

// Where an INPUT's picture goes. -d DIR: DIR/NAME.EXT. -o OUT: standard
// output for "-", an existing device, pipe or socket under its own name, a
// name whose extension gave the format (no -f) as it stands, anything else
// under saveName. A template (-o with %s) first becomes the INPUT's name
// without its extension, from the INPUT's folder when it is relative.
std::filesystem::path outputPath(const std::filesystem::path &input, const BatchOptions &options);

// Makes the output's folder as mkdir -p does; IoError "Cannot create folder
// DIR" with the system's reason when it cannot.
void makeFolderFor(const std::filesystem::path &output);

// Saves the image in the chosen format to the output, or writes it to
// standard output for "-"; the savers' IoError and UnsupportedError.
void writeOutput(const Image &image, const std::filesystem::path &output, const BatchOptions &options);

} // namespace tavirel
