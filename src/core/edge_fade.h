#pragma once

#include "core/color.h"
#include "core/image.h"

#include <functional>

namespace tavirel {

// One visit of ring `ring` (1 = outermost) in a band of `bandWidth` rings:
// each channel becomes (fade * (d - ring) + pixel * ring) / d with d = n + 1,
// truncating. Both numbers are taken as their low 8 bits.
Color blendPixel(Color pixel, Color fade, int ring, int bandWidth);

// Fades the band along the four edges ring by ring from the outside in:
// ring i blends its rows y = i - 1 and y = H - i over x = i - 1 .. W - i (when
// W - i >= i - 1), then its columns x = i - 1 and x = W - i over
// y = i .. H - i - 1. A pixel visited twice is blended twice, over its
// already blended value. The ring count is the low 8 bits of bandWidth.
//
// `progress` receives 2i - 1 and then 2i for each ring i, in order, so a bar
// with the range 0 .. 2n ends full. The work itself runs row by row over the
// image's memory, which gives the same pixels as visiting ring by ring.
void fadeEdges(Image &image, int bandWidth, Color fade, const std::function<void(int)> &progress = {});

} // namespace tavirel
