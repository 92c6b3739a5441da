#pragma once

#include "core/image.h"
#include "metafile/play_budget.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

namespace tavirel::metafile {

// A decoded bitmap record's pixels, top-down, and a QImage over them.
struct Bitmap {
    Image pixels;
    QImage view;
    bool bottomUp = false; // the rows were stored bottom-up
};

// A DIB from its info header with colour table, and its pixel bits, decoded
// through the project's DIB decoder (JPEG and PNG DIBs through those readers).
// Nullopt when it cannot be read or would decode to more than a bitmap record
// can reasonably hold. The decode is charged to the budget before it starts,
// and nullopt when the budget has no time or room for it: room for its
// pixels and one 32-bit copy of them, which patterns, blending and the
// painter's own conversions make.
std::optional<Bitmap> decodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                                PlayBudget &budget);

// As decodeDib, but a 32-bit DIB keeps its fourth byte as premultiplied
// alpha, which blending records use.
std::optional<QImage> decodeDibWithAlpha(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                                         PlayBudget &budget);

// A DIB packed as one block: the header, the colour table and the bits.
std::optional<Bitmap> decodePackedDib(std::span<const std::uint8_t> packed, PlayBudget &budget);

// Charges decoding a bitmap of this many pixels, kept as 32-bit pixels and
// one copy: false when the budget has no time or room for it.
bool affordBitmap(std::uint64_t pixels, PlayBudget &budget);

} // namespace tavirel::metafile
