#pragma once

#include "metafile/canvas.h"

#include <cstdint>
#include <span>

namespace tavirel::metafile {

struct EmfHeader {
    std::uint32_t size = 0; // bytes of the header record; the records follow it
    QRectF frame;           // 0.01 mm; the header's four 32-bit edges can span more than an int
    QSize device;           // the reference device in pixels...
    QSize millimetres;      // ...and in millimetres
};

struct WmfHeader {
    std::size_t recordsOffset = 0;
    QRect box; // logical units, from the placeable header
    int unitsPerInch = 0;
    int objectCount = 0;
};

// Both throw DecodeError "Metafile is not valid" for a header that cannot be read.
EmfHeader readEmfHeader(std::span<const std::uint8_t> file);
WmfHeader readWmfHeader(std::span<const std::uint8_t> file);

// Play the records onto the canvas. A record that cannot be read ends the
// playing and keeps what was drawn.
void playEmf(std::span<const std::uint8_t> file, const EmfHeader &header, Canvas &canvas);
void playWmf(std::span<const std::uint8_t> file, const WmfHeader &header, Canvas &canvas);

} // namespace tavirel::metafile
