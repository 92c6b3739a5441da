#include "core/edge_fade.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tavirel {
namespace {

// The blend of one ring as three byte tables, in the pixel's byte order.
struct RingTable {
    std::array<std::uint8_t, 256> blue, green, red;

    void apply(std::uint8_t *p) const
    {
        p[0] = blue[p[0]];
        p[1] = green[p[1]];
        p[2] = red[p[2]];
    }
};

std::vector<RingTable> ringTables(int rings, Color fade)
{
    std::vector<RingTable> tables(std::size_t(rings) + 1);
    const int d = rings + 1;
    for (int i = 1; i <= rings; ++i) {
        const int a = d - i;
        for (int p = 0; p < 256; ++p) {
            tables[i].blue[p] = std::uint8_t((fade.blue * a + p * i) / d);
            tables[i].green[p] = std::uint8_t((fade.green * a + p * i) / d);
            tables[i].red[p] = std::uint8_t((fade.red * a + p * i) / d);
        }
    }
    return tables;
}

// Every visit that falls on row y, in the order the ring-by-ring walk makes
// them for each pixel. Column visits of ring j need j <= y <= H - 1 - j, and
// the row visits on y belong to rings y + 1 and H - y, so all column visits
// of a row come from earlier rings than its row visits and go first.
void fadeRow(std::uint8_t *row, int y, int width, int height, int rings, int bpp,
             const std::vector<RingTable> &tables)
{
    const int columnRings = std::min({rings, y, height - 1 - y, width});
    for (int i = 1; i <= columnRings; ++i) {
        tables[i].apply(row + std::size_t(i - 1) * bpp);
        tables[i].apply(row + std::size_t(width - i) * bpp);
    }

    auto blendRow = [&](int i) {
        if (i < 1 || i > rings || width - i < i - 1)
            return;
        std::uint8_t *p = row + std::size_t(i - 1) * bpp;
        for (int x = i - 1; x <= width - i; ++x, p += bpp)
            tables[i].apply(p);
    };
    const int top = y + 1, bottom = height - y;
    blendRow(std::min(top, bottom));
    blendRow(std::max(top, bottom));
}

} // namespace

Color blendPixel(Color pixel, Color fade, int ring, int bandWidth)
{
    const int i = ring & 0xFF;
    const int d = (bandWidth & 0xFF) + 1;
    const int a = d - i;
    return {std::uint8_t((fade.red * a + pixel.red * i) / d), std::uint8_t((fade.green * a + pixel.green * i) / d),
            std::uint8_t((fade.blue * a + pixel.blue * i) / d)};
}

void fadeEdges(Image &image, int bandWidth, Color fade, const std::function<void(int)> &progress)
{
    const int rings = bandWidth & 0xFF;
    const int width = image.width(), height = image.height();
    const int steps = 2 * rings;
    const auto tables = ringTables(rings, fade);

    // The rows are split into one chunk per progress position, so a bar
    // advances evenly while the pixels are worked in memory order.
    int y = 0;
    for (int step = 1; step <= steps; ++step) {
        if (progress)
            progress(step);
        const int end = int(std::int64_t(height) * step / steps);
        for (; y < end; ++y)
            fadeRow(image.row(y), y, width, height, rings, image.bytesPerPixel(), tables);
    }
}

} // namespace tavirel
