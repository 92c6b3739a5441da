#pragma once

// What both players draw with: the device context and its saved copies, and
// every drawing operation of the metafile's system, in logical units, painted
// with QPainter onto the picture without antialiasing.

#include "metafile/device_context.h"
#include "metafile/play_budget.h"

#include <QPainter>
#include <QPolygonF>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavirel::metafile {

// Where the metafile's device units land in the picture.
struct DeviceSpace {
    double pixelsPerMmX = 96 / 25.4; // device units per millimetre, for the fixed map modes
    double pixelsPerMmY = 96 / 25.4;
    QTransform deviceToPicture;
};

enum class RegionMode : std::uint8_t { And = 1, Or, Xor, Diff, Copy };

enum class ArcKind : std::uint8_t { Arc, ArcTo, Chord, Pie };

// One text output record, in logical units.
struct TextRun {
    QPointF reference;
    QString text;
    std::vector<std::uint32_t> glyphs; // in place of text: glyph indices of the selected face
    std::vector<double> dx; // advance of each UTF-16 unit or glyph; empty: the font's own
    std::vector<double> dy; // vertical advances, when the record has them
    bool opaqueBox = false; // fill `box` with the background colour first
    bool clipped = false;   // clip the text to `box`
    QRectF box;
};

// One bitmap record. The source is top-down; `sourceRect` is in its pixels and
// the destination in logical units, where a negative extent mirrors.
struct Blit {
    const QImage *source = nullptr; // none for pattern and destination raster ops
    QRectF sourceRect;
    QRectF dest;
    // In place of `dest`: the destination's upper-left, upper-right and
    // lower-left corners, for a parallelogram.
    std::optional<std::array<QPointF, 3>> corners;
    std::uint32_t rop = 0x00CC0020; // SRCCOPY
    // Blended instead of combined by `rop`: the source's own alpha (if it
    // has one) times this constant.
    std::optional<double> blendOpacity;
};

struct GradientVertex {
    QPointF point; // logical units
    QColor color;
};

// Whether every coefficient of the transform is a finite number.
bool isFinite(const QTransform &t);

class Canvas {
public:
    // `memoryLimit`: the bytes the records may hold beside the picture.
    Canvas(QImage &picture, const DeviceSpace &device, const Mapping &initial, std::uint64_t memoryLimit);
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    // The device state; its mapping changes only through the setters below,
    // which keep the transform right.
    DeviceContext &dc() { return m_dc; }
    const QImage &picture() const { return m_picture; }
    void setMapMode(MapMode mode);
    void setWindowOrg(QPointF origin);
    void setViewportOrg(QPointF origin);
    void setWindowExt(QSizeF extent);
    void setViewportExt(QSizeF extent);
    void setWorldTransform(const QTransform &world);
    // Logical units to picture pixels.
    const QTransform &transform();
    // Device units (of the recording device) to picture pixels.
    const QTransform &deviceTransform() const { return m_device.deviceToPicture; }
    double pixelsPerMmX() const { return m_device.pixelsPerMmX; }
    double pixelsPerMmY() const { return m_device.pixelsPerMmY; }

    // Spent once the records have painted more than a drawing plausibly does
    // or hold more memory than the limit; the players stop there, keeping
    // what was drawn. Records that do their own work (decoding a bitmap,
    // keeping an object) charge it here; the drawing operations below
    // charge their own.
    PlayBudget &budget() { return m_budget; }
    bool exhausted() const { return m_budget.exhausted(); }

    void saveDc();
    // Negative: that many levels back; positive: that saved state. False when
    // there is no such state.
    bool restoreDc(int which);

    void moveTo(QPointF p);
    void lineTo(QPointF p);
    // `fromCurrent`: starts at the current position and moves it to the end.
    void polyline(const QPolygonF &points, bool fromCurrent);
    void polyBezier(const QPolygonF &points, bool fromCurrent);
    void polyPolyline(const std::vector<QPolygonF> &lines);
    void polyPolygon(const std::vector<QPolygonF> &polygons);
    void rectangle(const QRectF &box);
    void roundRect(const QRectF &box, QSizeF corner);
    void ellipse(const QRectF &box);
    void arc(const QRectF &box, QPointF start, QPointF end, ArcKind kind);

    void beginPath();
    void endPath();
    void closeFigure();
    void abortPath();
    void fillPath();
    void strokePath();
    void strokeAndFillPath();
    void selectClipPath(RegionMode mode);
    // The path's curves as line segments.
    void flattenPath();
    // The path as the outline of what stroking it with the pen would paint.
    void widenPath();

    // The clip in picture pixels; a null region with Copy removes the clip.
    void combineClip(const std::optional<QRegion> &region, RegionMode mode);
    void intersectClipRect(const QRectF &logical);
    void excludeClipRect(const QRectF &logical);
    void offsetClip(QPointF logical);
    QRegion toPicture(const Region &logical);
    QRegion deviceRectsToPicture(const std::vector<QRectF> &deviceRects);

    void fillRegion(const QRegion &region, const Brush &brush);
    void frameRegion(const QRegion &region, const Brush &brush, QSizeF strokeLogical);
    void invertRegion(const QRegion &region);

    void text(const TextRun &run);
    void blit(const Blit &blit);
    void setPixel(QPointF p, QRgb color);
    void floodFill(QPointF p, QRgb color, bool surface);
    void gradientRect(const GradientVertex &a, const GradientVertex &b, bool vertical);
    void gradientTriangle(const GradientVertex &a, const GradientVertex &b, const GradientVertex &c);

private:
    // The painter's clip and composition for one operation; false when the
    // operation draws nothing (NOP raster operation, unusable mapping).
    bool prepare(QPainter::CompositionMode mode);
    // Counts an operation's area against the painting budget; false once spent.
    bool spend(const QRectF &pictureArea);
    bool spendPixels(double pixels) { return m_budget.spend(pixels); }
    double strokeCost(const QPainterPath &picturePath, const QPen &pen);
    double clipCost(const QRectF &pictureBox) const;
    double edgeRows(const QPainterPath &picturePath, bool closeFigures) const;
    void pathChanged();
    bool recordsFigures();
    bool prepareRop2(QRgb &color);
    QPen qtPen(const Pen &pen);
    bool thinPen();
    double penPixels(const Pen &pen);
    QPainterPath snappedForStroke(const QPainterPath &picturePath, bool filled);
    QBrush qtBrush(const Brush &brush) const;
    void drawShape(const QPainterPath &picturePath, bool fill, bool stroke);
    void addOrDraw(const QPainterPath &picturePath, bool closed);
    struct BoxFrame;
    BoxFrame boxFrame(const QRectF &logical);
    void drawBoxShape(const QRectF &box, bool closed, const std::function<QPainterPath(const BoxFrame &)> &build);
    QPointF mapped(QPointF logical) { return transform().map(logical); }
    QPolygonF mappedPoints(const QPolygonF &logical) { return transform().map(logical); }
    double lengthScale(); // pixels per logical unit
    QRect pictureRect(const QRectF &logical);
    QRegion regionOf(QPainterPath picturePath, Qt::FillRule rule);
    QRegion unionOf(const std::vector<QRect> &pictureRects);
    void fillRectWithRop(const QRectF &picture, const QBrush &brush, std::uint8_t rop3);

    QImage &m_picture;
    QPainter m_painter;
    DeviceSpace m_device;
    DeviceContext m_dc;
    std::vector<DeviceContext> m_saved;
    std::vector<std::uint64_t> m_savedBytes; // what each saved state holds
    QTransform m_transform;
    bool m_transformDirty = true;
    bool m_transformUsable = false;
    std::optional<QRegion> m_appliedClip;
    bool m_clipApplied = false;
    // What painting costs where it depends on the picture's pixels.
    struct TargetCosts {
        double thinPixel;  // a pixel of a one-pixel line
        double glyphPixel; // a pixel of a glyph's cell
        double clipRect;   // a rectangle of the clip met on a painted row
    };
    static const TargetCosts kWideTarget, kNarrowTarget;

    PlayBudget m_budget;
    const TargetCosts &m_costs;
    std::uint64_t m_pathBytes = 0; // what the path being recorded holds
};

} // namespace tavirel::metafile
