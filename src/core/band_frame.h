#pragma once

#include "core/image.h"

#include <array>

namespace tavirel {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    friend constexpr bool operator==(Rect, Rect) = default;
};

// The four sides of the band frame for `bandWidth` (its low 8 bits) on an
// image of `size`, each as the pixels its line covers, clipped to the image.
// The closed path runs (b, b) -> (W - w, b) -> (W - w, H - w) -> (b, H - w)
// -> (b, b) with b = w - 1; each line includes its start point and excludes
// its end point, so a line from a point to itself is empty and sides that
// fall on the same pixels cover them twice.
std::array<Rect, 4> bandFrameSides(Size size, int bandWidth);

// Inverts every pixel of the frame's path once per side that covers it, so
// that toggling twice at the same width restores the image bit for bit.
void toggleBandFrame(Image &image, int bandWidth);

} // namespace tavirel
