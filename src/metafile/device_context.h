#pragma once

// The drawing state a metafile's records change: the objects it creates and
// selects, the mapping from its logical units to the picture's pixels, and
// the attributes that SAVEDC keeps.

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRegion>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QtGui/qrgb.h>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tavirel::metafile {

// A COLORREF: red in the low byte, then green, then blue.
inline QRgb colorRef(std::uint32_t value)
{
    return qRgb(int(value & 0xFF), int(value >> 8 & 0xFF), int(value >> 16 & 0xFF));
}

enum class PenStyle : std::uint8_t { Solid, Dash, Dot, DashDot, DashDotDot, Null, InsideFrame, User, Alternate };

struct Pen {
    PenStyle style = PenStyle::Solid;
    double width = 0;     // logical units; 0 draws one pixel wide
    bool cosmetic = true; // one pixel wide whatever the mapping
    Qt::PenCapStyle cap = Qt::RoundCap;
    Qt::PenJoinStyle join = Qt::RoundJoin;
    QRgb color = qRgb(0, 0, 0);
    std::vector<double> dashes; // User: on and off lengths
};

enum class BrushStyle : std::uint8_t { Solid, Null, Hatched, Pattern, MonoPattern };

enum class Hatch : std::uint8_t { Horizontal, Vertical, ForwardDiagonal, BackwardDiagonal, Cross, DiagonalCross };

struct Brush {
    BrushStyle style = BrushStyle::Solid;
    QRgb color = qRgb(255, 255, 255);
    Hatch hatch = Hatch::Horizontal;
    // Pattern: the tile in its colours. MonoPattern: a tile whose black pixels
    // take the text colour and white ones the background colour when used.
    QImage pattern;
};

struct Font {
    double height = 0; // logical units: > 0 the cell, < 0 the em, 0 a default size
    double width = 0;  // average character width, 0 for the font's own
    int escapement = 0; // tenths of a degree, counter-clockwise
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::uint8_t charset = 1;
    std::uint8_t quality = 0;
    std::uint8_t pitchAndFamily = 0;
    QString face;
};

struct Palette {};

// In logical units, as region records and objects give it.
struct Region {
    std::vector<QRectF> rects;
};

// An object the budget had no room for: it keeps its place in the object
// table, and selecting it does nothing.
struct Refused {};

using GdiObject = std::variant<Pen, Brush, Font, Palette, Region, Refused>;

enum class MapMode : std::uint8_t {
    Text = 1, LoMetric, HiMetric, LoEnglish, HiEnglish, Twips, Isotropic, Anisotropic
};

// Logical units to device units as the metafile's system maps them, and the
// world transform before that (identity in WMF).
struct Mapping {
    MapMode mode = MapMode::Text;
    QPointF windowOrg{0, 0};
    QSizeF windowExt{1, 1};
    QPointF viewportOrg{0, 0};
    QSizeF viewportExt{1, 1};
    QTransform world;
};

enum class RasterOp2 : std::uint8_t {
    Black = 1, NotMergePen, MaskNotPen, NotCopyPen, MaskPenNot, Not, XorPen, NotMaskPen,
    MaskPen, NotXorPen, Nop, MergeNotPen, CopyPen, MergePenNot, MergePen, White
};

// How SETSTRETCHBLTMODE has shrinking bitmaps treat the pixels they drop.
enum class StretchMode : std::uint8_t { BlackOnWhite = 1, WhiteOnBlack, ColorOnColor, Halftone };

// Text alignment flags of SETTEXTALIGN.
namespace align {
inline constexpr std::uint32_t kUpdateCp = 0x01;
inline constexpr std::uint32_t kRight = 0x02;
inline constexpr std::uint32_t kCenter = 0x06;
inline constexpr std::uint32_t kHorizontalMask = 0x06;
inline constexpr std::uint32_t kBottom = 0x08;
inline constexpr std::uint32_t kBaseline = 0x18;
inline constexpr std::uint32_t kVerticalMask = 0x18;
} // namespace align

struct DeviceContext {
    Mapping mapping;
    Pen pen;
    Brush brush;
    Font font;
    QRgb textColor = qRgb(0, 0, 0);
    QRgb backgroundColor = qRgb(255, 255, 255);
    bool opaqueBackground = true;
    std::uint32_t textAlign = 0;
    int textCharExtra = 0; // logical units added to each character's advance
    Qt::FillRule fillRule = Qt::OddEvenFill;
    RasterOp2 rop2 = RasterOp2::CopyPen;
    bool clockwise = false;
    StretchMode stretchMode = StretchMode::BlackOnWhite;
    QPointF position;      // the current position, logical units
    std::optional<QRegion> clip; // picture pixels; none clips to the picture
    // The path being recorded (picture pixels) and whether records add to it.
    QPainterPath path;
    bool recordingPath = false;
    bool figureOpen = false; // a line record continues the path's last figure
    double miterLimit = 10;
};

// The bytes an object or a saved state keeps, shared pixels counted in full.
std::uint64_t heldBytes(const GdiObject &object);
std::uint64_t heldBytes(const DeviceContext &dc);

} // namespace tavirel::metafile
