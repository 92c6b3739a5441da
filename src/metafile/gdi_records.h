#pragma once

// Record fields both metafile kinds share: pen and brush styles, stock
// objects, font attributes, raster operations and mapping changes.

#include "core/byte_reader.h"
#include "metafile/canvas.h"

#include <cstdint>
#include <optional>

namespace tavirel::metafile {

// The style word of a pen record: dash kind, caps, joins and whether its
// width follows the mapping.
Pen penFromStyle(std::uint32_t style, double width, QRgb color, bool extended);

// A LOGBRUSH; patterns come from their own records.
Brush brushFromLog(std::uint32_t style, QRgb color, std::uint32_t hatch);

// The stock objects by index (WHITE_BRUSH 0 ... DC_PEN 19).
std::optional<GdiObject> stockObject(std::uint32_t index);

void selectInto(DeviceContext &dc, const GdiObject &object);

// A font as its LOGFONT gives it; the face is read by the caller.
struct LogFontFields {
    std::int32_t height, width, escapement, orientation, weight;
    std::uint8_t italic, underline, strikeOut, charset, outPrecision, clipPrecision, quality, pitchAndFamily;
};
// The LOGFONT fields before the face: 32-bit numbers in EMF, 16-bit in WMF.
LogFontFields readLogFont(ByteReader &r, bool wide);
Font fontFromLog(const LogFontFields &f, QString face);

std::optional<RasterOp2> rop2Of(std::uint32_t value);
std::optional<StretchMode> stretchModeOf(std::uint32_t value);

void setMapMode(Canvas &canvas, std::uint32_t mode);
// Extents of zero are refused, as the metafile's system refuses them.
void setWindowExt(Canvas &canvas, double cx, double cy);
void setViewportExt(Canvas &canvas, double cx, double cy);
// The extent scaled by the two fractions; as it was where a term is zero.
QSizeF scaledExt(QSizeF ext, double xNum, double xDenom, double yNum, double yDenom);

// The bitmap pattern of a pattern brush as a brush.
Brush patternBrush(const QImage &tile, bool mono);

} // namespace tavirel::metafile
