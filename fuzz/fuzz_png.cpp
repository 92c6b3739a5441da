#include "fuzz_reader.h"
#include "readers/png_reader.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Drawn {
    std::string error; // empty when the draw completed
    std::optional<tavirel::Image> image;
};

// The target has the picture's whole size (the fuzzing build caps images
// small), so that the whole-buffer decoder may work inside it, and starts
// grey, so that rows a draw leaves alone show.
Drawn draw(const std::vector<std::uint8_t> &file, bool drawOnce, tavirel::PngDecoding decoding, int threads = 1)
{
    Drawn drawn;
    try {
        auto picture = tavirel::readPng(tavirel::memorySource(file), {.drawOnce = drawOnce, .threads = threads},
                                        decoding);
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

// libpng alone against the automatic choice (the whole-buffer decoder where
// it applies, in bands on three threads too): outcome and bytes must be the
// same.
void compareDecoders(const std::vector<std::uint8_t> &file)
{
    for (bool drawOnce : {false, true}) {
        const Drawn libpng = draw(file, drawOnce, tavirel::PngDecoding::LibpngOnly);
        if (!same(libpng, draw(file, drawOnce, tavirel::PngDecoding::Automatic)) ||
            !same(libpng, draw(file, drawOnce, tavirel::PngDecoding::Automatic, 3)))
            std::abort();
    }
}

void appendChunk(std::vector<std::uint8_t> &out, const char *type, const std::uint8_t *data, std::size_t size)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(size >> shift));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    const std::uint32_t crc = libdeflate_crc32(0, out.data() + start, out.size() - start);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(crc >> shift));
}

// The input read as a picture's image data, behind four bytes that choose
// the colour type, width (up to 65,536) and height (up to 64): mutations
// then work on the deflate stream itself (long matches, blocks that write
// nothing, streams that end early or late), the bytes the whole-buffer
// decoder packs and inflates next to the rows it writes.
std::vector<std::uint8_t> pictureOfImageData(const std::uint8_t *data, std::size_t size)
{
    static constexpr std::uint8_t kColourTypes[] = {0, 2, 3, 4, 6};
    const std::uint8_t type = kColourTypes[data[0] % 5];
    const std::uint32_t width = 1 + (std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8);
    const std::uint32_t height = 1 + data[3] % 64;
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::uint8_t ihdr[] = {std::uint8_t(width >> 24),  std::uint8_t(width >> 16),  std::uint8_t(width >> 8),
                                 std::uint8_t(width),        std::uint8_t(height >> 24), std::uint8_t(height >> 16),
                                 std::uint8_t(height >> 8),  std::uint8_t(height),       8,
                                 type,                       0,                          0,
                                 0};
    appendChunk(file, "IHDR", ihdr, sizeof ihdr);
    if (type == 3) {
        std::uint8_t palette[768];
        for (int i = 0; i < 768; ++i)
            palette[i] = std::uint8_t(i * 7);
        appendChunk(file, "PLTE", palette, sizeof palette);
    }
    appendChunk(file, "IDAT", data + 4, size - 4);
    appendChunk(file, "IEND", nullptr, 0);
    return file;
}

} // namespace

// Beside the usual pass, each input is compared between the decoders as a
// file and as the image data of a picture.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzReader(tavirel::readPng, data, size);
    compareDecoders({data, data + size});
    if (size >= 6)
        compareDecoders(pictureOfImageData(data, size));
    return 0;
}
