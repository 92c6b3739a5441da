// The fade, the band frame and the BMP writer on fuzzed sizes, widths and
// colours: the first bytes choose them, the rest become pixels.
#include "core/band_frame.h"
#include "core/edge_fade.h"
#include "core/errors.h"
#include "writer/bmp_writer.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 8)
        return 0;
    const int width = data[0] & 0x7F; // up to 127: bands wider than half the picture too
    const int height = data[2] & 0x7F;
    const int band = data[4] % 101 + (data[4] > 200 ? -150 : 0); // also out of range
    const auto format = data[5] & 1 ? tavirel::PixelFormat::Bgrx32 : tavirel::PixelFormat::Bgr24;
    const tavirel::Color fade{data[6], data[7], std::uint8_t(data[6] ^ data[7])};
    tavirel::Image image(width, height, format);
    const std::size_t pixels = std::min(size - 8, image.byteCount());
    if (pixels > 0)
        std::memcpy(image.bits(), data + 8, pixels);
    tavirel::toggleBandFrame(image, band);
    tavirel::fadeEdges(image, band, fade);
    tavirel::toggleBandFrame(image, band);
    try {
        tavirel::saveBmp(image, "/dev/null");
    } catch (const tavirel::ImageError &) {
    }
    return 0;
}
