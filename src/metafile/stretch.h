#pragma once

#include "metafile/device_context.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <optional>

namespace tavirel::metafile {

// The part `rect` of `source` shrunk to `columns` x `rows` pixels (each at
// most the rectangle's own), every pixel combining the source pixels the
// stretch mode drops onto it: source pixel j of n lands on floor(j * m / n)
// of m. Nullopt for COLORONCOLOR, whose single samples need no image of
// their own, and for a rectangle outside the source.
std::optional<QImage> shrinkSource(const QImage &source, const QRect &rect, int columns, int rows,
                                   StretchMode mode);

// What shrinkSource holds besides the source and its result's pixels.
std::uint64_t shrinkScratchBytes(const QImage &source, const QRect &rect, int columns, int rows);

} // namespace tavirel::metafile
