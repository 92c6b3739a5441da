/*
 * Works out the band frame as four one-pixel-thick rectangles and inverts the pixels under them in
 * place. The corner points are joined in a closed path, and each line is clipped to the image
 * before any pixel is touched, so the inverting loop needs no bounds checks.
 */
#include "core/band_frame.h"

#include <algorithm>

namespace tavirel {
namespace {

struct Point {
    int x;
    int y;
};

// The pixels of an axis-parallel line from `from` towards `to`, `to` excluded.
Rect linePixels(Point from, Point to)
{
    if (from.y == to.y) {
        if (from.x == to.x)
            return {};
        // Going backwards the excluded end is the smaller coordinate, hence the + 1: from x = 9 to
        // x = 2 covers 3 to 9, seven pixels.
        const int first = from.x < to.x ? from.x : to.x + 1;
        return {first, from.y, std::abs(to.x - from.x), 1};
    }
    const int first = from.y < to.y ? from.y : to.y + 1;
    return {from.x, first, 1, std::abs(to.y - from.y)};
}

Rect clip(Rect r, Size size)
{
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.width, size.width), y1 = std::min(r.y + r.height, size.height);
    if (r.isEmpty() || x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace

std::array<Rect, 4> bandFrameSides(Size size, int bandWidth)
{
    // A width of 0 gives b = -1 and puts all four lines just outside the image, so clipping leaves
    // nothing to draw.
    const int w = bandWidth & 0xFF;
    const int b = w - 1;
    const Point p0{b, b}, p1{size.width - w, b}, p2{size.width - w, size.height - w}, p3{b, size.height - w};
    return {clip(linePixels(p0, p1), size), clip(linePixels(p1, p2), size), clip(linePixels(p2, p3), size),
            clip(linePixels(p3, p0), size)};
}

void toggleBandFrame(Image &image, int bandWidth)
{
    const int bpp = image.bytesPerPixel();
    for (const Rect &r : bandFrameSides(image.size(), bandWidth)) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            std::uint8_t *p = image.row(y) + std::size_t(r.x) * std::size_t(bpp);
            for (int x = 0; x < r.width; ++x, p += bpp) {
                // Only the first three bytes change; a fourth byte, where the pixel has one, keeps
                // its value.
                p[0] = std::uint8_t(~p[0]);
                p[1] = std::uint8_t(~p[1]);
                p[2] = std::uint8_t(~p[2]);
            }
        }
    }
}

} // namespace tavirel
