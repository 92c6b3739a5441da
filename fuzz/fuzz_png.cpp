#include "fuzz_reader.h"
#include "readers/png_reader.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

struct Drawn {
    std::string error; // empty when the draw completed
    std::optional<tavirel::Image> image;
};

// The target has the picture's whole size (the fuzzing build caps images
// small), so that the whole-buffer decoder may work inside it, and starts
// grey, so that rows a draw leaves alone show.
Drawn draw(const std::uint8_t *data, std::size_t size, bool drawOnce, tavirel::PngDecoding decoding, int threads = 1)
{
    Drawn drawn;
    try {
        auto picture = tavirel::readPng(tavirel::memorySource({data, data + size}),
                                        {.drawOnce = drawOnce, .threads = threads}, decoding);
        const auto s = picture->size();
        drawn.image.emplace(s.width, s.height);
        drawn.image->fill(tavirel::Color{77, 77, 77});
        picture->draw(*drawn.image);
    } catch (const tavirel::ImageError &e) {
        drawn.error = e.what();
    }
    return drawn;
}

bool same(const Drawn &a, const Drawn &b)
{
    return a.error == b.error && a.image.has_value() == b.image.has_value() &&
           (!a.image || std::memcmp(a.image->bits(), b.image->bits(), a.image->byteCount()) == 0);
}

} // namespace

// Beside the usual pass, each input is decoded by libpng alone and by the
// automatic choice (the whole-buffer decoder where it applies, in bands on
// three threads too): outcome and bytes must be the same.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzReader(tavirel::readPng, data, size);
    for (bool drawOnce : {false, true}) {
        const Drawn libpng = draw(data, size, drawOnce, tavirel::PngDecoding::LibpngOnly);
        if (!same(libpng, draw(data, size, drawOnce, tavirel::PngDecoding::Automatic)) ||
            !same(libpng, draw(data, size, drawOnce, tavirel::PngDecoding::Automatic, 3)))
            std::abort();
    }
    return 0;
}
