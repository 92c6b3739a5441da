#pragma once

#include "core/picture.h"

namespace tavirel {

// Every reader Tavirel has, by extension: bmp, ico, png, jpg/jpeg, gif, wmf, emf.
const PictureRegistry &standardReaders();

// loadPicture over the standard readers.
std::unique_ptr<Picture> loadPicture(const std::filesystem::path &path, const ReadOptions &options = {});

} // namespace tavirel
