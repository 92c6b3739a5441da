#pragma once

#include "core/image.h"

#include <array>
#include <cstdint>
#include <span>

namespace tavirel {

enum class DibCompression : std::uint8_t { None, Rle8, Rle4, Bitfields };

// Where the DIB lives: a block whose end bounds the palette (Bitmap), a
// bitmap file whose pixel offset does (BitmapFile), or an icon entry whose
// header height counts the colour rows and the mask rows together.
enum class DibContainer : std::uint8_t { Bitmap, BitmapFile, Icon };

// One colour channel of a 16- or 32-bit bitfield pixel.
struct DibChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

struct DibLayout {
    int width = 0;
    int height = 0; // picture rows (an icon's colour rows, without the mask)
    bool topDown = false;
    int bitCount = 0;
    bool coreHeader = false;
    DibCompression compression = DibCompression::None;
    std::array<DibChannel, 3> channels{}; // red, green, blue
    // Blue, green, red; indices past the file's palette stay black.
    std::array<std::array<std::uint8_t, 3>, 256> palette{};
    int paletteCount = 0;
    std::uint64_t rowBytes = 0;      // one stored row, padded to 4 bytes
    std::uint64_t headerBytes = 0;   // info header, masks and palette

    // Image row of a stored row: stored rows run bottom-up unless topDown.
    int imageRow(int storedRow) const { return topDown ? storedRow : height - 1 - storedRow; }
    bool compressed() const { return compression == DibCompression::Rle8 || compression == DibCompression::Rle4; }
};

// Reads the info header, the colour masks and the palette at the start of
// `dib`. `paletteRoom` limits the palette to the bytes before the pixel data
// when the container says where that is. A bitmap file's pixel offset cuts
// short only a palette whose length the bit count implies, and to one entry
// or more; otherwise it points inside the headers or the palette, and the
// whole palette is read. Throws DecodeError naming the fault; checks the
// picture's size with checkImageSize.
DibLayout readDibLayout(std::span<const std::uint8_t> dib, DibContainer container,
                        std::uint64_t paletteRoom = UINT64_MAX);

// Decodes `rowCount` stored rows from `data`, starting at stored row
// `firstStoredRow`, into the target, clipped to it. Pixels whose bytes are
// missing at the end of `data` become black.
void decodeDibRows(const DibLayout &layout, std::span<const std::uint8_t> data, int firstStoredRow,
                   int rowCount, Image &target);

// Decodes `columns` pixels from `firstColumn` on of one stored row, clipped to
// the target; `bytes` start at the byte of `firstColumn`, which must be a
// multiple of 8 so that its pixel starts a byte, and pixels they do not hold
// become black. Rows wider than any buffer are decoded a piece at a time.
void decodeDibRowPart(const DibLayout &layout, std::span<const std::uint8_t> bytes, int storedRow, int firstColumn,
                      int columns, Image &target);

// Decodes an RLE4 or RLE8 stream into the target, clipped. Pixels the
// stream never reaches (deltas, early ends, short data) are black.
void decodeDibRle(const DibLayout &layout, std::span<const std::uint8_t> data, Image &target);

} // namespace tavirel
