/*
 * Turns raw numbers from metafile records into the pens, brushes, fonts and mapping calls that
 * drawing works with. Most functions are plain conversions that keep no state: a style word or a
 * set of fields goes in, and a filled value comes out. Codes outside the known range don't raise
 * an error: they fall back to a plain default, give an empty optional or leave the canvas as it
 * was. A pen, brush or font made here, or fetched as a stock object, takes effect once selectInto
 * puts it into a device context.
 */
#include "metafile/gdi_records.h"

#include <cmath>

namespace tavirel::metafile {
namespace {

constexpr std::uint32_t kStyleMask = 0x0000000F;
constexpr std::uint32_t kEndCapMask = 0x00000F00;
constexpr std::uint32_t kEndCapSquare = 0x00000100;
constexpr std::uint32_t kEndCapFlat = 0x00000200;
constexpr std::uint32_t kJoinMask = 0x0000F000;
constexpr std::uint32_t kJoinBevel = 0x00001000;
constexpr std::uint32_t kJoinMiter = 0x00002000;
constexpr std::uint32_t kGeometric = 0x00010000;

enum class LogBrushStyle : std::uint32_t { Solid = 0, Null = 1, Hatched = 2, Pattern = 3, DibPattern = 5, DibPatternPt = 6 };

// Width, cap and join keep whatever a default Pen has, since stock pens don't go through
// penFromStyle.
Pen stockPen(QRgb color, bool null)
{
    Pen p;
    p.color = color;
    p.style = null ? PenStyle::Null : PenStyle::Solid;
    return p;
}

Brush stockBrush(int grey, bool null = false)
{
    Brush b;
    b.color = qRgb(grey, grey, grey);
    b.style = null ? BrushStyle::Null : BrushStyle::Solid;
    return b;
}

Font stockFont(bool fixed)
{
    Font f;
    f.height = 16;
    f.weight = fixed ? 400 : 700;
    f.pitchAndFamily = fixed ? 0x31 : 0x22;
    f.face = fixed ? QStringLiteral("Courier New") : QStringLiteral("System");
    return f;
}

} // namespace

// One word packs four independent fields. For an extended pen, 0x00012201 reads as dash (1), flat
// cap (0x200), miter join (0x2000) and geometric (0x10000), so it keeps its width.
Pen penFromStyle(std::uint32_t style, double width, QRgb color, bool extended)
{
    Pen p;
    p.color = color;
    // The sign is dropped, so -3 and 3 give the same pen and the comparisons below need not
    // consider negative widths.
    p.width = std::abs(width);
    switch (style & kStyleMask) {
    case 0: p.style = PenStyle::Solid; break;
    case 1: p.style = PenStyle::Dash; break;
    case 2: p.style = PenStyle::Dot; break;
    case 3: p.style = PenStyle::DashDot; break;
    case 4: p.style = PenStyle::DashDotDot; break;
    case 5: p.style = PenStyle::Null; break;
    case 6: p.style = PenStyle::InsideFrame; break;
    case 7: p.style = PenStyle::User; break;
    case 8: p.style = PenStyle::Alternate; break;
    default: p.style = PenStyle::Solid; break;
    }
    // Old-style pens wider than one unit are always solid; their width
    // follows the mapping unless it is zero.
    if (extended) {
        p.cosmetic = !(style & kGeometric);
    } else {
        p.cosmetic = p.width == 0;
        // The limit applies to the width as recorded, before any mapping: a dashed pen of width 1
        // stays dashed, one of width 2 turns solid. Null and inside-frame pens keep their style at
        // any width.
        if (p.width > 1 && p.style != PenStyle::Null && p.style != PenStyle::InsideFrame)
            p.style = PenStyle::Solid;
    }
    // For an extended pen without the geometric bit this discards the width it was given; for the
    // old kind the width is already zero here.
    if (p.cosmetic)
        p.width = 0;
    switch (style & kEndCapMask) {
    case kEndCapSquare: p.cap = Qt::SquareCap; break;
    case kEndCapFlat: p.cap = Qt::FlatCap; break;
    default: p.cap = Qt::RoundCap; break;
    }
    switch (style & kJoinMask) {
    case kJoinBevel: p.join = Qt::BevelJoin; break;
    case kJoinMiter: p.join = Qt::MiterJoin; break;
    default: p.join = Qt::RoundJoin; break;
    }
    return p;
}

// Pattern styles and unknown numbers end in the default case and become a solid brush of the given
// colour.
Brush brushFromLog(std::uint32_t style, QRgb color, std::uint32_t hatch)
{
    Brush b;
    b.color = color;
    switch (LogBrushStyle(style)) {
    case LogBrushStyle::Null: b.style = BrushStyle::Null; break;
    case LogBrushStyle::Hatched:
        b.style = BrushStyle::Hatched;
        // The range is checked before the cast, so no number above 5 becomes a Hatch; 6 gives
        // horizontal lines.
        b.hatch = hatch <= 5 ? Hatch(hatch) : Hatch::Horizontal;
        break;
    default: b.style = BrushStyle::Solid; break;
    }
    return b;
}

// Index 9 and those above 19 name no object and give nullopt, so callers must check before
// selecting.
std::optional<GdiObject> stockObject(std::uint32_t index)
{
    switch (index) {
    case 0: return stockBrush(255);
    case 1: return stockBrush(192);
    case 2: return stockBrush(128);
    case 3: return stockBrush(64);
    case 4: return stockBrush(0);
    case 5: return stockBrush(0, true);
    case 6: return stockPen(qRgb(255, 255, 255), false);
    case 7: return stockPen(qRgb(0, 0, 0), false);
    case 8: return stockPen(0, true);
    case 10: case 11: case 16: return stockFont(true);
    case 12: case 13: case 14: case 17: return stockFont(false);
    case 15: return Palette{};
    case 18: return stockBrush(255);
    case 19: return stockPen(qRgb(0, 0, 0), false);
    default: return std::nullopt;
    }
}

// An object that is neither pen, brush nor font, such as the palette of stock index 15, leaves the
// context unchanged.
void selectInto(DeviceContext &dc, const GdiObject &object)
{
    if (const Pen *p = std::get_if<Pen>(&object))
        dc.pen = *p;
    else if (const Brush *b = std::get_if<Brush>(&object))
        dc.brush = *b;
    else if (const Font *f = std::get_if<Font>(&object))
        dc.font = *f;
}

// Both lists stand in the order the fields are stored, so reordering them would misread the
// record. The wide form takes 28 bytes (5 × 4 + 8), the narrow one 18 (5 × 2 + 8), and the reader
// is left at the face that follows.
LogFontFields readLogFont(ByteReader &r, bool wide)
{
    LogFontFields f{};
    for (std::int32_t *field : {&f.height, &f.width, &f.escapement, &f.orientation, &f.weight})
        *field = wide ? r.i32le() : r.i16le();
    for (std::uint8_t *field : {&f.italic, &f.underline, &f.strikeOut, &f.charset, &f.outPrecision,
                                &f.clipPrecision, &f.quality, &f.pitchAndFamily})
        *field = r.u8();
    return f;
}

Font fontFromLog(const LogFontFields &f, QString face)
{
    Font font;
    font.height = f.height;
    font.width = f.width;
    // Angles are in tenths of a degree, so whole turns drop out: 4500 becomes 900. The remainder
    // keeps its sign, and -4500 becomes -900.
    font.escapement = f.escapement % 3600;
    font.weight = f.weight;
    font.italic = f.italic != 0;
    font.underline = f.underline != 0;
    font.strikeOut = f.strikeOut != 0;
    font.charset = f.charset;
    font.quality = f.quality;
    font.pitchAndFamily = f.pitchAndFamily;
    font.face = std::move(face);
    return font;
}

// Checking the range first means callers never get a RasterOp2 outside 1 to 16.
std::optional<RasterOp2> rop2Of(std::uint32_t value)
{
    if (value >= 1 && value <= 16)
        return RasterOp2(value);
    return std::nullopt;
}

std::optional<StretchMode> stretchModeOf(std::uint32_t value)
{
    if (value >= 1 && value <= 4)
        return StretchMode(value);
    return std::nullopt;
}

void setMapMode(Canvas &canvas, std::uint32_t mode)
{
    if (mode < 1 || mode > 8)
        return;
    canvas.setMapMode(MapMode(mode));
}

// One zero extent rejects the pair, so the other axis isn't changed either. Negative extents pass
// through.
void setWindowExt(Canvas &canvas, double cx, double cy)
{
    if (cx == 0 || cy == 0)
        return;
    canvas.setWindowExt(QSizeF(cx, cy));
}

void setViewportExt(Canvas &canvas, double cx, double cy)
{
    if (cx == 0 || cy == 0)
        return;
    canvas.setViewportExt(QSizeF(cx, cy));
}

// Each axis has its own fraction: 300 by 200 with 1/2 and 3/4 gives 150 by 150. A zero in either
// fraction leaves both axes alone.
QSizeF scaledExt(QSizeF ext, double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom == 0 || yDenom == 0 || xNum == 0 || yNum == 0)
        return ext;
    return QSizeF(ext.width() * xNum / xDenom, ext.height() * yNum / yDenom);
}

Brush patternBrush(const QImage &tile, bool mono)
{
    Brush b;
    // Without a usable tile the brush is solid black, whether or not mono was asked for.
    if (tile.isNull()) {
        b.style = BrushStyle::Solid;
        b.color = qRgb(0, 0, 0);
        return b;
    }
    if (mono) {
        // Black and white of the tile become the text and background colours.
        b.style = BrushStyle::MonoPattern;
        // The colour table fixes bit 0 as black and bit 1 as white. Threshold dithering decides
        // each pixel by itself, so no dither pattern is added to the tile.
        b.pattern = tile.convertToFormat(QImage::Format_Mono, {qRgb(0, 0, 0), qRgb(255, 255, 255)},
                                         Qt::ThresholdDither);
    } else {
        b.style = BrushStyle::Pattern;
        b.pattern = tile.convertToFormat(QImage::Format_RGB32);
    }
    return b;
}

} // namespace tavirel::metafile
