#pragma once

#include "core/image.h"
#include "readers/reader.h"

#include <filesystem>

namespace tavirel::test {

// A saved file read back with the program's own bitmap readers, drawn over black.
inline Image decodedFile(const std::filesystem::path &path)
{
    auto picture = loadPicture(standardReaders({}), path);
    Image image(picture->size().width, picture->size().height);
    image.fill(Color{0, 0, 0});
    picture->draw(image);
    return image;
}

} // namespace tavirel::test
