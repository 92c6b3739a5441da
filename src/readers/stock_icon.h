#pragma once

#include "core/image.h"

namespace tavirel {

inline constexpr int kStockIconSize = 32;

// Draws Tavirel's stock application icon at (0, 0), clipped; its
// transparent pixels keep the target's.
void drawStockIcon(Image &target);

} // namespace tavirel
