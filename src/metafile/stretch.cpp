/*
 * Shrinks part of an image by folding each source pixel into a tally for the destination pixel it
 * lands on, then turning the tallies into an opaque image. The tally is a running AND, a running
 * OR or channel sums with a count, depending on the stretch mode. shrinkScratchBytes() states the
 * memory for the tallies and the conversion strip, so the two functions must change together.
 */
#include "metafile/stretch.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavirel::metafile {
namespace {

// Which of `to` pixels each of `from` lands on.
std::vector<int> landing(int from, int to)
{
    std::vector<int> at(static_cast<std::size_t>(from));
    // From 5 to 2 this gives 0, 0, 0, 1, 1. The product is taken in 64 bits because j * to can
    // pass an int. With to no larger than from, every destination index is hit at least once.
    for (int j = 0; j < from; ++j)
        at[std::size_t(j)] = int(std::int64_t(j) * to / from);
    return at;
}

// Sources other than decoded bitmaps are read this many rows at a time as
// 32-bit pixels, not as a copy of the whole source.
constexpr int kStripRows = 64;

} // namespace

std::uint64_t shrinkScratchBytes(const QImage &source, const QRect &rect, int columns, int rows)
{
    // A tally per destination pixel, and the strip with the copy it is converted from.
    const std::uint64_t cells = std::uint64_t(std::max(columns, 0)) * std::uint64_t(std::max(rows, 0));
    const std::uint64_t strip =
        source.format() == QImage::Format_BGR888 ? 0 : std::uint64_t(rect.width()) * kStripRows * (4 + 4);
    // A cell takes 32 bytes: 4 for bits, 24 for the three sums and 4 for the count. That is the
    // Halftone figure, used for every mode though the others allocate only bits; 100 x 50 cells
    // count 160000 bytes.
    return cells * (4 + 3 * 8 + 4) + strip;
}

std::optional<QImage> shrinkSource(const QImage &source, const QRect &rect, int columns, int rows,
                                   StretchMode mode)
{
    // Only sizes no larger than the rectangle pass, so every destination pixel receives at least
    // one source pixel and Halftone never divides by a zero count.
    if (mode == StretchMode::ColorOnColor || rect.isEmpty() || !source.rect().contains(rect) || columns < 1 ||
        rows < 1 || columns > rect.width() || rows > rect.height())
        return std::nullopt;
    const std::vector<int> column = landing(rect.width(), columns);
    const std::vector<int> row = landing(rect.height(), rows);
    // Per destination pixel: the running AND or OR, or the channel sums and count.
    const std::size_t cells = std::size_t(columns) * std::size_t(rows);
    // AND starts from all ones and OR from zero, the values that leave the first pixel unchanged.
    std::vector<std::uint32_t> bits(cells, mode == StretchMode::BlackOnWhite ? 0xFFFFFFu : 0u);
    std::vector<std::uint64_t> sums(mode == StretchMode::Halftone ? cells * 3 : 0);
    std::vector<std::uint32_t> counts(mode == StretchMode::Halftone ? cells : 0);
    const auto add = [&](std::size_t cell, std::uint32_t p) {
        switch (mode) {
        case StretchMode::BlackOnWhite: bits[cell] &= p; break;
        case StretchMode::WhiteOnBlack: bits[cell] |= p; break;
        default:
            sums[cell * 3] += qRed(p);
            sums[cell * 3 + 1] += qGreen(p);
            sums[cell * 3 + 2] += qBlue(p);
            ++counts[cell];
        }
    };
    if (source.format() == QImage::Format_BGR888) {
        // Decoded bitmaps: read in place.
        for (int y = 0; y < rect.height(); ++y) {
            const std::uint8_t *in = source.constScanLine(rect.y() + y) + std::size_t(rect.x()) * 3;
            const std::size_t base = std::size_t(row[std::size_t(y)]) * std::size_t(columns);
            for (int x = 0; x < rect.width(); ++x, in += 3)
                add(base + std::size_t(column[std::size_t(x)]), std::uint32_t(in[2]) << 16 | in[1] << 8 | in[0]);
        }
    } else {
        // Others a strip at a time.
        for (int top = 0; top < rect.height(); top += kStripRows) {
            const int height = std::min(kStripRows, rect.height() - top);
            // The copy starts at the rectangle's left edge, so x indexes column directly below,
            // while row still needs top added.
            const QImage strip = source.copy(QRect(rect.x(), rect.y() + top, rect.width(), height))
                                     .convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < height; ++y) {
                const auto *in = reinterpret_cast<const QRgb *>(strip.constScanLine(y));
                const std::size_t base = std::size_t(row[std::size_t(top + y)]) * std::size_t(columns);
                for (int x = 0; x < strip.width(); ++x)
                    add(base + std::size_t(column[std::size_t(x)]), in[x] & 0xFFFFFF);
            }
        }
    }
    QImage out(columns, rows, QImage::Format_RGB32);
    for (int y = 0; y < rows; ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < columns; ++x) {
            const std::size_t cell = std::size_t(y) * std::size_t(columns) + std::size_t(x);
            if (mode != StretchMode::Halftone) {
                line[x] = 0xFF000000 | bits[cell];
                continue;
            }
            // Adding half the count rounds to nearest: a sum of 7 over 2 pixels gives (7 + 1) / 2
            // = 4.
            const std::uint64_t n = counts[cell], half = n / 2;
            line[x] = qRgb(int((sums[cell * 3] + half) / n), int((sums[cell * 3 + 1] + half) / n),
                           int((sums[cell * 3 + 2] + half) / n));
        }
    }
    return out;
}

} // namespace tavirel::metafile
