#pragma once

#include "core/byte_source.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/picture.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tavirel::test {

// What a suite file does: decodes to its size, is refused at load with a
// message, or loads and then fails to draw with one.
struct Outcome {
    Size size; // none when refused
    std::string message;
};
inline Outcome decodes(int width, int height) { return {{width, height}, ""}; }
inline Outcome refused(std::string message) { return {{}, std::move(message)}; }
inline Outcome drawnInPart(int width, int height, std::string message)
{
    return {{width, height}, std::move(message)};
}

// In the tables' own notation, so that a failure shows the line to write.
inline std::string describe(const Outcome &o)
{
    const std::string size = std::to_string(o.size.width) + ", " + std::to_string(o.size.height);
    if (o.size == Size{})
        return "refused(\"" + o.message + "\")";
    if (o.message.empty())
        return "decodes(" + size + ")";
    return "drawnInPart(" + size + ", \"" + o.message + "\")";
}

struct Drawn {
    Outcome outcome;
    std::optional<Image> image; // none when refused
};

// Reads `path` with `read(source, options)`, from the file itself when
// drawing once and from its bytes in memory otherwise, and draws it onto the
// image `target(size)` gives.
template <typename Read, typename Target>
Drawn drawInMode(Read read, const std::filesystem::path &path, bool drawOnce, Target target)
{
    std::unique_ptr<Picture> picture;
    try {
        picture = read(drawOnce ? fileSource(path) : memorySource(readFile(path)), ReadOptions{drawOnce});
    } catch (const ImageError &e) {
        return {refused(e.what()), std::nullopt};
    }
    const Size size = picture->size();
    Image image = target(size);
    try {
        picture->draw(image);
    } catch (const ImageError &e) {
        return {drawnInPart(size.width, size.height, e.what()), std::move(image)};
    }
    return {decodes(size.width, size.height), std::move(image)};
}

} // namespace tavirel::test
