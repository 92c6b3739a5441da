#pragma once

#include "core/image.h"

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
// can reasonably hold.
std::optional<Bitmap> decodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits);

// As decodeDib, but a 32-bit DIB keeps its fourth byte as premultiplied
// alpha, which blending records use.
std::optional<QImage> decodeDibWithAlpha(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits);

// A DIB packed as one block: the header, the colour table and the bits.
std::optional<Bitmap> decodePackedDib(std::span<const std::uint8_t> packed);

} // namespace tavirel::metafile
