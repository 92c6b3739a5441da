#pragma once

#include "core/image.h"
#include "metafile/play_budget.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

namespace tavirel::metafile {

// A decoded bitmap record's pixels, top-down, and a QImage over them; the
// lease keeps their room in the budget while they live.
struct Bitmap {
    Image pixels;
    QImage view;
    bool bottomUp = false; // the rows were stored bottom-up
    PlayBudget::Lease lease;
};

// A DIB from its info header with colour table, and its pixel bits, decoded
// through the project's DIB decoder (JPEG and PNG DIBs through those readers).
// Nullopt when it cannot be read, would decode to more than a bitmap record
// can reasonably hold, or the budget has no room or time for it. Its lease
// holds room for its pixels and for `copyBytes` a pixel more, which a caller
// that copies them (patterns, blending) asks for.
std::optional<Bitmap> decodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                                PlayBudget &budget, std::uint64_t copyBytes = 0);

// A QImage of the caller's own and its room in the budget.
struct LeasedImage {
    QImage image;
    PlayBudget::Lease lease;
};

// As decodeDib, but a 32-bit DIB keeps its fourth byte as premultiplied
// alpha, which blending records use.
std::optional<LeasedImage> decodeDibWithAlpha(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                                              PlayBudget &budget);

// A DIB packed as one block: the header, the colour table and the bits.
std::optional<Bitmap> decodePackedDib(std::span<const std::uint8_t> packed, PlayBudget &budget,
                                      std::uint64_t copyBytes = 0);

// Room for `bytes` and the work of decoding `pixels`, `cost` each: nullopt
// when the memory is not there (the play goes on) or the work is past the
// budget (the play ends).
std::optional<PlayBudget::Lease> affordBitmap(std::uint64_t pixels, std::uint64_t bytes, double cost,
                                              PlayBudget &budget);

// What decoding a pixel costs, in pixels painted: rows of a DIB or a
// device-dependent bitmap, and JPEG or PNG data inside one.
inline constexpr double kDecodeCost = 10;
inline constexpr double kEmbeddedDecodeCost = 25;

} // namespace tavirel::metafile
