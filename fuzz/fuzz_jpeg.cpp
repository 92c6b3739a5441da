#include "fuzz_reader.h"
#include "readers/jpeg_reader.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

struct Drawn {
    std::string error; // empty when the draw completed
    std::optional<tavirel::Image> image;
};

// Capped as fuzzReader caps its targets; drawn over a grey that no decode
// gives everywhere, so that rows a draw leaves alone show.
Drawn draw(const std::uint8_t *data, std::size_t size, bool drawOnce, int threads)
{
    Drawn drawn;
    try {
        auto picture = tavirel::readJpeg(tavirel::memorySource({data, data + size}),
                                         {.drawOnce = drawOnce, .threads = threads});
        const auto s = picture->size();
        drawn.image.emplace(std::min(s.width, 256), std::min(s.height, 256));
        drawn.image->fill(tavirel::Color{77, 77, 77});
        picture->draw(*drawn.image);
    } catch (const tavirel::ImageError &e) {
        drawn.error = e.what();
    }
    return drawn;
}

} // namespace

// Beside the usual pass, each input is drawn with one thread and with
// several (restart strips, the dither beside the decoder): outcome and bytes
// must be the same.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzReader(tavirel::readJpeg, data, size);
    for (bool drawOnce : {false, true}) {
        const Drawn one = draw(data, size, drawOnce, 1), many = draw(data, size, drawOnce, 3);
        if (one.error != many.error || one.image.has_value() != many.image.has_value() ||
            (one.image && std::memcmp(one.image->bits(), many.image->bits(), one.image->byteCount()) != 0))
            std::abort();
    }
    return 0;
}
