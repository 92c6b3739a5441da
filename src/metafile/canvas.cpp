#include "metafile/canvas.h"
#include "metafile/stretch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <QPainterPathStroker>

namespace tavirel::metafile {
namespace {

// Deeper SAVEDC chains come only from hostile files; further saves are dropped.
constexpr std::size_t kMaxSavedStates = 1024;

// A mapping whose unit is this far from a pixel is absurd: nothing is drawn
// through it rather than asking the rasteriser for impossible shapes.
constexpr double kMinScale = 1e-9;
// Painting is cut off after this many times the picture's area (and a
// floor for small pictures): legitimate drawings stay far below it, while a
// file of thousands of picture-sized records would take minutes.
constexpr double kPaintedAreasPerPicture = 128;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr double kMinPaintBudget = 1024.0 * 1024; // the fuzzers' pictures are small
#else
constexpr double kMinPaintBudget = 64.0 * 1024 * 1024;
#endif
constexpr double kMaxScale = 1e7;

// A dash of a wide pen is a shape of its own to the stroker and the
// rasteriser, whatever its length: one costs about as much time as painting
// this many pixels, and this many bytes while the stroke is drawn.
constexpr double kDashCost = 1024;
constexpr double kDashBytes = 1024;
// The rasteriser's work for each scanline an edge crosses (or a thin line's
// step to the next row), whatever the width of the span it starts: a path
// of many long edges costs far more than its area.
constexpr double kEdgeRowCost = 128;
// Painting under a clip of many rectangles meets each of them on the rows
// painted: this much work per rectangle met.
constexpr double kClipRectCost = 64;

// Logical units per millimetre... inverted: millimetres per logical unit of
// the fixed map modes.
double millimetresPerUnit(MapMode mode)
{
    switch (mode) {
    case MapMode::LoMetric: return 0.1;
    case MapMode::HiMetric: return 0.01;
    case MapMode::LoEnglish: return 0.254;
    case MapMode::HiEnglish: return 0.0254;
    case MapMode::Twips: return 25.4 / 1440;
    default: return 0;
    }
}

bool finite(const QTransform &t)
{
    for (double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()})
        if (!std::isfinite(v))
            return false;
    return true;
}

QPainter::CompositionMode compositionOf(RasterOp2 rop)
{
    switch (rop) {
    case RasterOp2::NotMergePen: return QPainter::RasterOp_NotSourceAndNotDestination;
    case RasterOp2::MaskNotPen: return QPainter::RasterOp_NotSourceAndDestination;
    case RasterOp2::NotCopyPen: return QPainter::RasterOp_NotSource;
    case RasterOp2::MaskPenNot: return QPainter::RasterOp_SourceAndNotDestination;
    case RasterOp2::Not: return QPainter::RasterOp_NotDestination;
    case RasterOp2::XorPen: return QPainter::RasterOp_SourceXorDestination;
    case RasterOp2::NotMaskPen: return QPainter::RasterOp_NotSourceOrNotDestination;
    case RasterOp2::MaskPen: return QPainter::RasterOp_SourceAndDestination;
    case RasterOp2::NotXorPen: return QPainter::RasterOp_NotSourceXorDestination;
    case RasterOp2::MergeNotPen: return QPainter::RasterOp_NotSourceOrDestination;
    case RasterOp2::MergePenNot: return QPainter::RasterOp_SourceOrNotDestination;
    case RasterOp2::MergePen: return QPainter::RasterOp_SourceOrDestination;
    default: return QPainter::CompositionMode_SourceOver;
    }
}

// The binary raster operation of a ternary one that does not use the pattern,
// reading the source as the pen; nullopt when it needs the pattern too.
std::optional<QPainter::CompositionMode> sourceComposition(std::uint8_t rop3)
{
    switch (rop3) {
    case 0xCC: return QPainter::CompositionMode_Source;
    case 0xEE: return QPainter::RasterOp_SourceOrDestination;
    case 0x88: return QPainter::RasterOp_SourceAndDestination;
    case 0x66: return QPainter::RasterOp_SourceXorDestination;
    case 0x44: return QPainter::RasterOp_SourceAndNotDestination;
    case 0x33: return QPainter::RasterOp_NotSource;
    case 0x11: return QPainter::RasterOp_NotSourceAndNotDestination;
    case 0xBB: return QPainter::RasterOp_NotSourceOrDestination;
    case 0xDD: return QPainter::RasterOp_SourceOrNotDestination;
    case 0x22: return QPainter::RasterOp_NotSourceAndDestination;
    case 0x99: return QPainter::RasterOp_NotSourceXorDestination;
    case 0x77: return QPainter::RasterOp_NotSourceOrNotDestination;
    default: return std::nullopt;
    }
}

// The same for the operations of the pattern alone, with the pattern as the source.
std::optional<QPainter::CompositionMode> patternComposition(std::uint8_t rop3)
{
    switch (rop3) {
    case 0xF0: return QPainter::CompositionMode_Source;
    case 0x5A: return QPainter::RasterOp_SourceXorDestination;
    case 0x0F: return QPainter::RasterOp_NotSource;
    case 0xA0: return QPainter::RasterOp_SourceAndDestination;
    case 0xFA: return QPainter::RasterOp_SourceOrDestination;
    case 0x50: return QPainter::RasterOp_SourceAndNotDestination;
    case 0x05: return QPainter::RasterOp_NotSourceAndNotDestination;
    case 0xA5: return QPainter::RasterOp_NotSourceXorDestination;
    case 0xAF: return QPainter::RasterOp_NotSourceOrDestination;
    case 0xF5: return QPainter::RasterOp_SourceOrNotDestination;
    case 0x0A: return QPainter::RasterOp_NotSourceAndDestination;
    case 0x5F: return QPainter::RasterOp_NotSourceOrNotDestination;
    default: return std::nullopt;
    }
}

bool usesSource(std::uint8_t rop3) { return ((rop3 >> 2) ^ rop3) & 0x33; }
bool usesPattern(std::uint8_t rop3) { return ((rop3 >> 4) ^ rop3) & 0x0F; }

Qt::BrushStyle qtHatch(Hatch h)
{
    switch (h) {
    case Hatch::Horizontal: return Qt::HorPattern;
    case Hatch::Vertical: return Qt::VerPattern;
    case Hatch::ForwardDiagonal: return Qt::FDiagPattern;
    case Hatch::BackwardDiagonal: return Qt::BDiagPattern;
    case Hatch::Cross: return Qt::CrossPattern;
    case Hatch::DiagonalCross: return Qt::DiagCrossPattern;
    }
    return Qt::SolidPattern;
}

// The angle of a point on an ellipse the way QPainterPath::arcTo counts it:
// degrees, counter-clockwise on the screen from three o'clock.
double ellipseAngle(const QRectF &r, QPointF p)
{
    const QPointF c = r.center();
    const double rx = std::max(r.width() / 2, 1e-9);
    const double ry = std::max(r.height() / 2, 1e-9);
    return std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx) * 180 / std::numbers::pi;
}

// Counter-clockwise sweep from `from` to `to`, in (0, 360].
double sweepBetween(double from, double to)
{
    double s = std::fmod(to - from, 360.0);
    if (s <= 1e-9)
        s += 360;
    return s;
}

// The length of the segment from a to b inside the box.
double lengthInside(QPointF a, QPointF b, const QRectF &box)
{
    const QPointF d = b - a;
    const double p[4] = {-d.x(), d.x(), -d.y(), d.y()};
    const double q[4] = {a.x() - box.left(), box.right() - a.x(), a.y() - box.top(), box.bottom() - a.y()};
    double t0 = 0, t1 = 1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return 0;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    return t1 > t0 ? (t1 - t0) * std::hypot(d.x(), d.y()) : 0;
}

// Calls `segment` for each straight piece of the path, curves taken by their
// control polygons (never shorter than the curve) and each figure closed.
template <typename Segment> void forEachSegment(const QPainterPath &path, bool closeFigures, Segment segment)
{
    QPointF start, last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element &e = path.elementAt(i);
        const QPointF p(e.x, e.y);
        if (e.isMoveTo()) {
            if (closeFigures && i > 0)
                segment(last, start);
            start = p;
        } else {
            segment(last, p);
        }
        last = p;
    }
    if (closeFigures && path.elementCount() > 0)
        segment(last, start);
}

// At most the points flattening makes of the path: a curve takes about the
// square root of its control polygon's length in segments (in pixels), and
// never more than the flattener's depth allows.
double flattenedPoints(const QPainterPath &path)
{
    constexpr double kMaxCurveSegments = 1024;
    double points = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element &e = path.elementAt(i);
        if (!e.isCurveTo() || i == 0 || i + 2 >= path.elementCount()) {
            points += 1;
            continue;
        }
        QPointF p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = path.elementAt(i - 1 + k);
        const double length = QLineF(p[0], p[1]).length() + QLineF(p[1], p[2]).length() + QLineF(p[2], p[3]).length();
        points += std::min(kMaxCurveSegments, 2 * std::ceil(std::sqrt(length)) + 1);
        i += 2;
    }
    return points;
}

std::uint64_t pathBytes(const QPainterPath &path)
{
    return std::uint64_t(path.elementCount()) * sizeof(QPainterPath::Element);
}

std::uint64_t imageBytes(const QImage &image) { return std::uint64_t(image.sizeInBytes()); }

// The source of an axis-aligned copy that shrinks, reduced to the
// destination's pixels by the stretch mode; nullopt when the copy keeps
// single samples, does not shrink or the budget cannot pay for the pass.
std::optional<QImage> shrunkByMode(const QImage &source, const QRectF &sourceRect, QPointF origin, QPointF across,
                                   QPointF down, StretchMode mode, PlayBudget &budget)
{
    if (mode == StretchMode::ColorOnColor)
        return std::nullopt;
    if (across.y() != 0 || down.x() != 0)
        return std::nullopt;
    // Only a rectangle of the source's own pixels is shrunk; none past an int.
    if (!QRectF(source.rect()).contains(sourceRect))
        return std::nullopt;
    const QRect rect = sourceRect.toRect();
    if (QRectF(rect) != sourceRect || rect.isEmpty())
        return std::nullopt;
    const auto pixels = [](double from, double extent, int most) {
        return int(std::min(std::abs(std::round(from + extent) - std::round(from)), double(most)));
    };
    const int columns = pixels(origin.x(), across.x(), rect.width());
    const int rows = pixels(origin.y(), down.y(), rect.height());
    if (columns == rect.width() && rows == rect.height())
        return std::nullopt;
    // The pass reads every source pixel and keeps a copy of them and a
    // tally for each destination pixel.
    const std::uint64_t area = std::uint64_t(rect.width()) * std::uint64_t(rect.height());
    const std::uint64_t cells = std::uint64_t(std::max(columns, 0)) * std::uint64_t(std::max(rows, 0));
    if (!budget.spend(double(area)) || !budget.fits(area * 4 + cells * 32))
        return std::nullopt;
    return shrinkSource(source, rect, columns, rows, mode);
}

} // namespace

std::uint64_t heldBytes(const GdiObject &object)
{
    std::uint64_t bytes = sizeof(GdiObject);
    if (const Brush *b = std::get_if<Brush>(&object))
        bytes += imageBytes(b->pattern);
    else if (const Region *r = std::get_if<Region>(&object))
        bytes += r->rects.size() * sizeof(QRectF);
    else if (const Pen *p = std::get_if<Pen>(&object))
        bytes += p->dashes.size() * sizeof(double);
    else if (const Font *f = std::get_if<Font>(&object))
        bytes += std::uint64_t(f->face.size()) * sizeof(QChar);
    return bytes;
}

std::uint64_t heldBytes(const DeviceContext &dc)
{
    const std::uint64_t clip = dc.clip ? std::uint64_t(dc.clip->rectCount()) * sizeof(QRect) : 0;
    return sizeof(DeviceContext) + pathBytes(dc.path) + clip + imageBytes(dc.brush.pattern) +
           dc.pen.dashes.size() * sizeof(double) + std::uint64_t(dc.font.face.size()) * sizeof(QChar);
}

struct Canvas::BoxFrame {
    QRectF rect;       // the box in the space the shape is built in
    QTransform after;  // from that space to picture pixels
    bool flipped;      // the space shows counter-clockwise as clockwise
    QTransform toSpace; // logical units into that space
};

Canvas::Canvas(QImage &picture, const DeviceSpace &device, const Mapping &initial, std::uint64_t memoryLimit)
    : m_picture(picture), m_painter(&picture), m_device(device),
      m_budget(std::max(kMinPaintBudget, kPaintedAreasPerPicture * picture.width() * picture.height()), memoryLimit)
{
    m_dc.mapping = initial;
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
}

const QTransform &Canvas::transform()
{
    if (!m_transformDirty)
        return m_transform;
    const Mapping &m = m_dc.mapping;
    double sx = 1, sy = 1;
    if (const double mm = millimetresPerUnit(m.mode); mm > 0) {
        sx = mm * m_device.pixelsPerMmX;
        sy = -mm * m_device.pixelsPerMmY;
    } else if (m.mode == MapMode::Isotropic || m.mode == MapMode::Anisotropic) {
        sx = m.viewportExt.width() / m.windowExt.width();
        sy = m.viewportExt.height() / m.windowExt.height();
        if (m.mode == MapMode::Isotropic) {
            const double s = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(s, sx);
            sy = std::copysign(s, sy);
        }
    }
    const QTransform page = QTransform::fromTranslate(-m.windowOrg.x(), -m.windowOrg.y()) *
                            QTransform::fromScale(sx, sy) *
                            QTransform::fromTranslate(m.viewportOrg.x(), m.viewportOrg.y());
    m_transform = m.world * page * m_device.deviceToPicture;
    const double det = std::abs(m_transform.determinant());
    m_transformUsable = finite(m_transform) && m_transform.isAffine() && det > kMinScale * kMinScale &&
                        det < kMaxScale * kMaxScale;
    m_transformDirty = false;
    return m_transform;
}


double Canvas::lengthScale()
{
    return std::sqrt(std::abs(transform().determinant()));
}

// A saved state shares its path with the current one until either changes,
// but it is counted whole: the next figure added copies it.
void Canvas::saveDc()
{
    if (m_saved.size() >= kMaxSavedStates)
        return;
    m_savedBytes.push_back(heldBytes(m_dc));
    m_budget.hold(m_savedBytes.back());
    m_saved.push_back(m_dc);
}

bool Canvas::restoreDc(int which)
{
    std::size_t target;
    if (which < 0) {
        if (std::size_t(-std::int64_t(which)) > m_saved.size())
            return false;
        target = m_saved.size() - std::size_t(-std::int64_t(which));
    } else {
        if (which == 0 || std::size_t(which) > m_saved.size())
            return false;
        target = std::size_t(which) - 1;
    }
    m_dc = std::move(m_saved[target]);
    m_saved.resize(target);
    for (std::size_t i = target; i < m_savedBytes.size(); ++i)
        m_budget.release(m_savedBytes[i]);
    m_savedBytes.resize(target);
    m_transformDirty = true;
    pathChanged();
    return true;
}

// Keeps the budget's count of the path being recorded up to date; called
// after every change to the current path.
void Canvas::pathChanged()
{
    const std::uint64_t now = pathBytes(m_dc.path);
    if (now > m_pathBytes)
        m_budget.hold(now - m_pathBytes);
    else
        m_budget.release(m_pathBytes - now);
    m_pathBytes = now;
}

bool Canvas::spend(const QRectF &pictureArea)
{
    const QRectF visible = pictureArea.intersected(QRectF(m_picture.rect()));
    return spendPixels(visible.isValid() ? visible.width() * visible.height() + clipCost(visible) : 0);
}

// The clip's rectangles on the rows of the box, taken as spread evenly over
// the clip's own rows.
double Canvas::clipCost(const QRectF &pictureBox) const
{
    if (!m_dc.clip || m_dc.clip->rectCount() <= 1)
        return 0;
    const QRect bounds = m_dc.clip->boundingRect();
    const double rows =
        std::min(pictureBox.bottom(), double(bounds.bottom() + 1)) - std::max(pictureBox.top(), double(bounds.top()));
    if (!(rows > 0))
        return 0;
    return m_dc.clip->rectCount() * std::min(1.0, rows / bounds.height()) * kClipRectCost;
}

// Stroking costs each segment's length inside the picture (and the pen's
// reach around it) times the pen's width, so that a path over itself pays
// each time, plus a join's area at each vertex there, the scanlines its
// outline crosses (both sides of a wide pen) and a wide pen's dashes.
double Canvas::strokeCost(const QPainterPath &path, const QPen &pen)
{
    const double width = std::max(1.0, pen.widthF());
    const bool miter = m_dc.pen.join == Qt::MiterJoin;
    const double reach = width * (miter ? std::max(1.0, m_dc.miterLimit) : 1.0);
    const QRectF area = QRectF(m_picture.rect()).adjusted(-reach, -reach, reach, reach);
    double length = 0;
    double vertices = 0;
    forEachSegment(path, false, [&](QPointF a, QPointF b) {
        length += lengthInside(a, b, area);
        vertices += area.contains(b) ? 1 : 0;
    });
    const double sides = pen.widthF() > 1 ? 2 : 1;
    double cost = length * width + vertices * width * width * (miter ? std::max(1.0, m_dc.miterLimit / 2) : 1.0) +
                  sides * edgeRows(path, false);
    if (pen.style() != Qt::SolidLine && pen.widthF() > 1) {
        const QList<qreal> pattern = pen.dashPattern();
        double period = 0;
        for (qreal d : pattern)
            period += d * width;
        const double dashes = period > 0 ? length / period * double(pattern.size() / 2) : 0;
        if (!m_budget.fits(std::uint64_t(std::min(dashes * kDashBytes, 1e18))))
            return std::numeric_limits<double>::infinity();
        cost += dashes * kDashCost;
    }
    return cost;
}

// The rasteriser's work for the scanlines of the picture each edge of the
// path crosses, figures closed as a fill closes them.
double Canvas::edgeRows(const QPainterPath &path, bool closeFigures) const
{
    const double height = m_picture.height();
    double rows = 0;
    forEachSegment(path, closeFigures, [&](QPointF a, QPointF b) {
        rows += std::abs(std::clamp(a.y(), 0.0, height) - std::clamp(b.y(), 0.0, height));
    });
    return (rows + path.elementCount()) * kEdgeRowCost;
}

bool Canvas::prepare(QPainter::CompositionMode mode)
{
    if (m_budget.exhausted())
        return false;
    transform();
    if (!m_transformUsable)
        return false;
    if (!m_clipApplied || m_appliedClip != m_dc.clip) {
        if (m_dc.clip && !spendPixels(m_dc.clip->rectCount()))
            return false;
        if (m_dc.clip)
            m_painter.setClipRegion(*m_dc.clip);
        else
            m_painter.setClipping(false);
        m_appliedClip = m_dc.clip;
        m_clipApplied = true;
    }
    m_painter.setCompositionMode(mode);
    m_painter.resetTransform();
    m_painter.setBackgroundMode(m_dc.opaqueBackground ? Qt::OpaqueMode : Qt::TransparentMode);
    m_painter.setBackground(QColor(m_dc.backgroundColor));
    m_painter.setBrushOrigin(0, 0);
    return true;
}

// Black and white are the pen in a fixed colour.
bool Canvas::prepareRop2(QRgb &color)
{
    switch (m_dc.rop2) {
    case RasterOp2::Nop: return false;
    case RasterOp2::Black: color = qRgb(0, 0, 0); return prepare(QPainter::CompositionMode_SourceOver);
    case RasterOp2::White: color = qRgb(255, 255, 255); return prepare(QPainter::CompositionMode_SourceOver);
    default: return prepare(compositionOf(m_dc.rop2));
    }
}

QPen Canvas::qtPen(const Pen &pen)
{
    if (pen.style == PenStyle::Null)
        return Qt::NoPen;
    QPen q{QColor(pen.color)};
    const double width = penPixels(pen);
    const bool thin = width <= 1.0;
    q.setWidthF(thin ? 0 : width);
    // One-pixel lines are drawn to both ends (see polyline()).
    q.setCapStyle(thin ? Qt::SquareCap : pen.cap);
    q.setJoinStyle(pen.join);
    q.setMiterLimit(m_dc.miterLimit);
    auto pattern = [&](std::initializer_list<double> pixels) {
        QList<qreal> dashes;
        for (double d : pixels)
            dashes.push_back(thin ? d : std::max(d / width, 0.1));
        q.setDashPattern(dashes);
    };
    switch (pen.style) {
    case PenStyle::Dash: thin ? pattern({18, 6}) : q.setStyle(Qt::DashLine); break;
    case PenStyle::Dot: thin ? pattern({3, 3}) : q.setStyle(Qt::DotLine); break;
    case PenStyle::DashDot: thin ? pattern({9, 6, 3, 6}) : q.setStyle(Qt::DashDotLine); break;
    case PenStyle::DashDotDot: thin ? pattern({9, 3, 3, 3, 3, 3}) : q.setStyle(Qt::DashDotDotLine); break;
    case PenStyle::Alternate: pattern({1, 1}); break;
    case PenStyle::User: {
        QList<qreal> dashes;
        const double unit = pen.cosmetic ? 1 : lengthScale();
        for (double d : pen.dashes)
            dashes.push_back(std::clamp(d * unit / std::max(width, 1.0), 0.1, 1e4));
        if (dashes.size() % 2)
            dashes.push_back(dashes.back());
        if (!dashes.isEmpty())
            q.setDashPattern(dashes);
        break;
    }
    default: break;
    }
    return q;
}

QBrush Canvas::qtBrush(const Brush &brush) const
{
    switch (brush.style) {
    case BrushStyle::Null: return Qt::NoBrush;
    case BrushStyle::Hatched: return QBrush(QColor(brush.color), qtHatch(brush.hatch));
    case BrushStyle::Pattern:
        return brush.pattern.isNull() ? QBrush(QColor(brush.color)) : QBrush(brush.pattern);
    case BrushStyle::MonoPattern: {
        if (brush.pattern.isNull())
            return QBrush(QColor(m_dc.textColor));
        QImage tile = brush.pattern;
        tile.setColorTable({m_dc.textColor, m_dc.backgroundColor});
        return QBrush(tile);
    }
    case BrushStyle::Solid: break;
    }
    return QBrush(QColor(brush.color));
}

// Fills cost their area and their edges, strokes their length by their
// width; nothing is measured under a mapping that draws nothing.
void Canvas::drawShape(const QPainterPath &path, bool fill, bool stroke)
{
    if (m_budget.exhausted() || (transform(), !m_transformUsable))
        return;
    if (fill && (!spend(path.controlPointRect()) || !spendPixels(edgeRows(path, true))))
        return;
    if (stroke && m_dc.pen.style != PenStyle::Null &&
        !spendPixels(strokeCost(path, qtPen(m_dc.pen)) + clipCost(path.controlPointRect())))
        return;
    if (fill && m_dc.brush.style != BrushStyle::Null) {
        QRgb color = m_dc.brush.color;
        if (prepareRop2(color)) {
            Brush brush = m_dc.brush;
            if (m_dc.rop2 == RasterOp2::Black || m_dc.rop2 == RasterOp2::White)
                brush = Brush{BrushStyle::Solid, color, {}, {}};
            QPainterPath filled = path;
            filled.setFillRule(m_dc.fillRule);
            // drawPath, not fillPath: only it paints a hatch's background.
            m_painter.setPen(Qt::NoPen);
            m_painter.setBrush(qtBrush(brush));
            m_painter.drawPath(filled);
        }
    }
    if (stroke && m_dc.pen.style != PenStyle::Null) {
        QRgb color = m_dc.pen.color;
        if (prepareRop2(color)) {
            Pen pen = m_dc.pen;
            pen.color = color;
            m_painter.setPen(qtPen(pen));
            m_painter.setBrush(Qt::NoBrush);
            m_painter.drawPath(snappedForStroke(path, fill && m_dc.brush.style != BrushStyle::Null));
        }
    }
}

void Canvas::addOrDraw(const QPainterPath &path, bool closed)
{
    if (m_dc.recordingPath) {
        if (m_budget.exhausted())
            return;
        m_dc.path.addPath(path);
        m_dc.figureOpen = !closed;
        pathChanged();
        return;
    }
    drawShape(path, closed, true);
}

void Canvas::moveTo(QPointF p)
{
    m_dc.position = p;
    if (recordsFigures()) {
        m_dc.path.moveTo(mapped(p));
        m_dc.figureOpen = true;
        pathChanged();
    }
}

void Canvas::lineTo(QPointF p)
{
    polyline(QPolygonF{p}, true);
}

void Canvas::polyline(const QPolygonF &points, bool fromCurrent)
{
    if (points.isEmpty())
        return;
    QPolygonF line;
    if (fromCurrent)
        line << m_dc.position;
    line << points;
    if (fromCurrent)
        m_dc.position = points.back();
    if (m_dc.recordingPath) {
        if (!recordsFigures())
            return;
        const QPolygonF mappedLine = mappedPoints(line);
        if (!fromCurrent || !m_dc.figureOpen || m_dc.path.elementCount() == 0)
            m_dc.path.moveTo(mappedLine.front());
        for (qsizetype i = 1; i < mappedLine.size(); ++i)
            m_dc.path.lineTo(mappedLine[i]);
        m_dc.figureOpen = true;
        pathChanged();
        return;
    }
    if (line.size() < 2)
        return;
    QPolygonF device = mappedPoints(line);
    // A one-pixel line leaves out its last pixel: the line is drawn with
    // both ends to one step short of it along its major axis.
    if (thinPen()) {
        for (QPointF &p : device)
            p = QPointF(std::round(p.x()), std::round(p.y()));
        const QPointF step = device.back() - device[device.size() - 2];
        const double major = std::max(std::abs(step.x()), std::abs(step.y()));
        if (major >= 1)
            device.back() -= step / major;
        else
            device.removeLast();
        if (device.size() < 2)
            return;
    }
    QPainterPath path;
    path.addPolygon(device);
    drawShape(path, false, true);
}

// A geometric pen is as wide as its width in whole picture pixels, so that
// one of width 1 at 1.33 pixels a unit is one pixel wide; a pen wider than
// the picture covers it all whatever its width.
double Canvas::penPixels(const Pen &pen)
{
    if (pen.cosmetic)
        return 0;
    const double widest = 4.0 * std::max(m_picture.width(), m_picture.height()) + 16;
    return std::round(std::min(pen.width * lengthScale(), widest));
}

bool Canvas::thinPen() { return penPixels(m_dc.pen) <= 1.0; }

// Strokes run through whole picture pixels, a pixel's centre at its
// integral coordinates: the points of straight figures round to the nearest
// pixel (curves keep theirs, whose ends would otherwise stand off), and a pen
// of an odd width is centred on that pixel (even widths reach one row
// further up and left). The outline of a filled figure stays on the fill's
// own edge instead, so that no pixel opens between them.
QPainterPath Canvas::snappedForStroke(const QPainterPath &path, bool filled)
{
    const double width = penPixels(m_dc.pen);
    const double shift = width > 1 && std::fmod(width, 2.0) == 1 ? 0.5 : 0;
    bool straight = !filled;
    for (int i = 0; i < path.elementCount() && straight; ++i)
        straight = !path.elementAt(i).isCurveTo();
    QPainterPath snapped = path;
    for (int i = 0; i < snapped.elementCount(); ++i) {
        const QPainterPath::Element &e = snapped.elementAt(i);
        snapped.setElementPositionAt(i, (straight ? std::round(e.x) : e.x) + shift,
                                     (straight ? std::round(e.y) : e.y) + shift);
    }
    return snapped;
}

void Canvas::polyBezier(const QPolygonF &points, bool fromCurrent)
{
    QPolygonF all;
    if (fromCurrent)
        all << m_dc.position;
    all << points;
    if (all.size() < 4)
        return;
    if (m_dc.recordingPath && !recordsFigures()) {
        if (fromCurrent)
            m_dc.position = all[(all.size() - 1) / 3 * 3];
        return;
    }
    const QPolygonF p = mappedPoints(all);
    QPainterPath drawn;
    QPainterPath &path = m_dc.recordingPath ? m_dc.path : drawn;
    if (!(m_dc.recordingPath && fromCurrent && m_dc.figureOpen && path.elementCount() > 0))
        path.moveTo(p[0]);
    qsizetype i = 1;
    for (; i + 2 < p.size(); i += 3)
        path.cubicTo(p[i], p[i + 1], p[i + 2]);
    if (fromCurrent)
        m_dc.position = all[i - 1];
    if (m_dc.recordingPath) {
        m_dc.figureOpen = true;
        pathChanged();
    } else {
        drawShape(drawn, false, true);
    }
}

void Canvas::polyPolyline(const std::vector<QPolygonF> &lines)
{
    for (const QPolygonF &line : lines)
        polyline(line, false);
}

void Canvas::polyPolygon(const std::vector<QPolygonF> &polygons)
{
    if (transform(), !m_transformUsable)
        return;
    QPainterPath path;
    for (const QPolygonF &polygon : polygons) {
        if (polygon.size() < 2)
            continue;
        path.addPolygon(mappedPoints(polygon));
        path.closeSubpath();
    }
    if (path.isEmpty())
        return;
    addOrDraw(path, true);
}

// Boxes are built in picture pixels when the mapping keeps axes apart, with
// the right and bottom edges one pixel in as the metafile's system draws
// them; a rotated mapping builds them in logical units instead.
Canvas::BoxFrame Canvas::boxFrame(const QRectF &logical)
{
    const QTransform &t = transform();
    if (t.m12() == 0 && t.m21() == 0) {
        QRectF r = t.mapRect(logical).normalized();
        r.setWidth(std::max(r.width() - 1, 0.0));
        r.setHeight(std::max(r.height() - 1, 0.0));
        return {r, QTransform(), false, t};
    }
    return {logical.normalized(), t, t.determinant() < 0, QTransform()};
}

void Canvas::drawBoxShape(const QRectF &box, bool closed, const std::function<QPainterPath(const BoxFrame &)> &build)
{
    transform();
    if (!m_transformUsable)
        return;
    const BoxFrame frame = boxFrame(box);
    QPainterPath path = build(frame);
    if (!frame.after.isIdentity())
        path = frame.after.map(path);
    addOrDraw(path, closed);
}

void Canvas::rectangle(const QRectF &box)
{
    drawBoxShape(box, true, [](const BoxFrame &f) {
        QPainterPath p;
        p.addRect(f.rect);
        return p;
    });
}

void Canvas::roundRect(const QRectF &box, QSizeF corner)
{
    drawBoxShape(box, true, [corner](const BoxFrame &f) {
        const QSizeF c = f.toSpace.isIdentity() ? corner : f.toSpace.mapRect(QRectF(QPointF(), corner)).size();
        QPainterPath p;
        p.addRoundedRect(f.rect, std::min(std::abs(c.width()) / 2, f.rect.width() / 2),
                         std::min(std::abs(c.height()) / 2, f.rect.height() / 2));
        return p;
    });
}

void Canvas::ellipse(const QRectF &box)
{
    drawBoxShape(box, true, [](const BoxFrame &f) {
        QPainterPath p;
        p.addEllipse(f.rect);
        return p;
    });
}

void Canvas::arc(const QRectF &box, QPointF start, QPointF end, ArcKind kind)
{
    transform();
    if (!m_transformUsable)
        return;
    const bool clockwise = m_dc.clockwise;
    QPointF arcEnd;
    drawBoxShape(box, kind == ArcKind::Chord || kind == ArcKind::Pie, [&](const BoxFrame &f) {
        const QPointF s = f.toSpace.map(start);
        const QPointF e = f.toSpace.map(end);
        const double a0 = ellipseAngle(f.rect, s);
        const double a1 = ellipseAngle(f.rect, e);
        const double sweep = (clockwise != f.flipped) ? -sweepBetween(a1, a0) : sweepBetween(a0, a1);
        QPainterPath p;
        if (kind == ArcKind::Pie)
            p.moveTo(f.rect.center());
        else if (kind == ArcKind::ArcTo)
            p.moveTo(f.after.inverted().map(mapped(m_dc.position)));
        else
            p.arcMoveTo(f.rect, a0);
        p.arcTo(f.rect, a0, sweep);
        arcEnd = p.currentPosition();
        if (kind == ArcKind::Chord || kind == ArcKind::Pie)
            p.closeSubpath();
        if (!f.after.isIdentity())
            arcEnd = f.after.map(arcEnd);
        return p;
    });
    if (kind == ArcKind::ArcTo)
        m_dc.position = transform().inverted().map(arcEnd);
}

void Canvas::beginPath()
{
    m_dc.path = QPainterPath();
    m_dc.recordingPath = true;
    m_dc.figureOpen = false;
    pathChanged();
}

// Figures recorded under a mapping that draws nothing are left out, so that
// no later record measures their absurd coordinates.
bool Canvas::recordsFigures()
{
    return m_dc.recordingPath && !m_budget.exhausted() && (transform(), m_transformUsable);
}

void Canvas::endPath() { m_dc.recordingPath = false; }

void Canvas::closeFigure()
{
    if (m_dc.recordingPath) {
        m_dc.path.closeSubpath();
        m_dc.figureOpen = false;
        pathChanged();
    }
}

void Canvas::abortPath()
{
    m_dc.path = QPainterPath();
    m_dc.recordingPath = false;
    pathChanged();
}

void Canvas::fillPath()
{
    m_dc.recordingPath = false;
    drawShape(m_dc.path, true, false);
    abortPath();
}

void Canvas::strokePath()
{
    m_dc.recordingPath = false;
    drawShape(m_dc.path, false, true);
    abortPath();
}

void Canvas::strokeAndFillPath()
{
    m_dc.recordingPath = false;
    drawShape(m_dc.path, true, true);
    abortPath();
}

// The pixels a path fills, as the rasteriser fills them; Qt's own polygon
// regions disagree with its fills at the edges and leak on degenerate input.
QRegion Canvas::regionOf(QPainterPath path, Qt::FillRule rule)
{
    path.setFillRule(rule);
    const QRect bounds = path.controlPointRect().toAlignedRect().intersected(m_picture.rect());
    if (bounds.isEmpty() || !spend(bounds) || !spendPixels(edgeRows(path, true)))
        return {};
    QImage mask(bounds.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.translate(-bounds.topLeft());
        p.fillPath(path, Qt::white);
    }
    std::vector<QRect> spans;
    for (int y = 0; y < mask.height(); ++y) {
        const uchar *row = mask.constScanLine(y);
        for (int x = 0; x < mask.width();) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < mask.width() && row[x])
                ++x;
            spans.emplace_back(bounds.left() + start, bounds.top() + y, x - start, 1);
        }
    }
    QRegion region;
    region.setRects(spans.data(), int(spans.size()));
    return region;
}

// Both act on a finished path only.
void Canvas::flattenPath()
{
    // Each point is held twice while the flat path is built: in its figure's
    // polygon and in the new path.
    constexpr double kBytesPerPoint = sizeof(QPointF) + sizeof(QPainterPath::Element);
    if (m_dc.recordingPath || m_dc.path.isEmpty())
        return;
    const double points = flattenedPoints(m_dc.path);
    if (!spendPixels(points) || !m_budget.fits(std::uint64_t(std::min(points * kBytesPerPoint, 1e18))))
        return;
    QPainterPath flat;
    for (const QPolygonF &figure : m_dc.path.toSubpathPolygons()) {
        flat.addPolygon(figure);
        if (figure.size() > 2 && figure.front() == figure.back())
            flat.closeSubpath();
    }
    m_dc.path = flat;
    pathChanged();
}

void Canvas::widenPath()
{
    if (m_dc.recordingPath || m_dc.path.isEmpty() || m_dc.pen.style == PenStyle::Null || (transform(), !m_transformUsable))
        return;
    const QPen pen = qtPen(m_dc.pen);
    if (!spendPixels(strokeCost(m_dc.path, pen)))
        return;
    QPainterPathStroker stroker(pen);
    stroker.setWidth(std::max(1.0, pen.widthF()));
    stroker.setCapStyle(m_dc.pen.cap);
    stroker.setJoinStyle(m_dc.pen.join);
    // The outline keeps its overlaps, which the alternate fill mode leaves out.
    m_dc.path = stroker.createStroke(m_dc.path);
    pathChanged();
}

void Canvas::selectClipPath(RegionMode mode)
{
    m_dc.recordingPath = false;
    combineClip(regionOf(m_dc.path, m_dc.fillRule), mode);
    abortPath();
}

void Canvas::combineClip(const std::optional<QRegion> &region, RegionMode mode)
{
    // Combining regions takes time in the number of their rectangles.
    if (!spendPixels((region ? region->rectCount() : 0) + (m_dc.clip ? m_dc.clip->rectCount() : 0)))
        return;
    if (mode == RegionMode::Copy) {
        m_dc.clip = region;
        return;
    }
    if (!region)
        return;
    const QRegion current = m_dc.clip.value_or(QRegion(m_picture.rect()));
    switch (mode) {
    case RegionMode::And: m_dc.clip = current.intersected(*region); break;
    case RegionMode::Or: m_dc.clip = current.united(*region); break;
    case RegionMode::Xor: m_dc.clip = current.xored(*region); break;
    case RegionMode::Diff: m_dc.clip = current.subtracted(*region); break;
    case RegionMode::Copy: break;
    }
}

QRect Canvas::pictureRect(const QRectF &logical)
{
    const QRectF r = transform().mapRect(logical.normalized());
    const auto edge = [](double v) { return int(std::clamp(std::round(v), -1e8, 1e8)); };
    return QRect(QPoint(edge(r.left()), edge(r.top())), QPoint(edge(r.right()) - 1, edge(r.bottom()) - 1));
}

void Canvas::intersectClipRect(const QRectF &logical)
{
    if (transform(), m_transformUsable)
        combineClip(QRegion(pictureRect(logical)), RegionMode::And);
}

void Canvas::excludeClipRect(const QRectF &logical)
{
    if (transform(), m_transformUsable)
        combineClip(QRegion(pictureRect(logical)), RegionMode::Diff);
}

void Canvas::offsetClip(QPointF logical)
{
    if (!m_dc.clip || (transform(), !m_transformUsable) || !spendPixels(m_dc.clip->rectCount()))
        return;
    const QPointF d = transform().map(logical) - transform().map(QPointF(0, 0));
    m_dc.clip->translate(int(std::clamp(std::round(d.x()), -1e8, 1e8)),
                         int(std::clamp(std::round(d.y()), -1e8, 1e8)));
}

QRegion Canvas::toPicture(const Region &logical)
{
    if (transform(), !m_transformUsable)
        return {};
    std::vector<QRect> rects;
    rects.reserve(logical.rects.size());
    for (const QRectF &r : logical.rects)
        rects.push_back(pictureRect(r));
    return unionOf(rects);
}

QRegion Canvas::deviceRectsToPicture(const std::vector<QRectF> &deviceRects)
{
    std::vector<QRect> rects;
    const QTransform &t = m_device.deviceToPicture;
    for (const QRectF &r : deviceRects) {
        const QRectF p = t.mapRect(r);
        if (std::abs(p.left()) < 1e8 && std::abs(p.right()) < 1e8 && std::abs(p.top()) < 1e8 &&
            std::abs(p.bottom()) < 1e8)
            rects.emplace_back(QPoint(int(std::round(p.left())), int(std::round(p.top()))),
                               QPoint(int(std::round(p.right())) - 1, int(std::round(p.bottom())) - 1));
    }
    return unionOf(rects);
}

// Uniting rectangles one by one costs the square of their number, so a long
// list is painted into a mask of the picture instead.
QRegion Canvas::unionOf(const std::vector<QRect> &rects)
{
    constexpr std::size_t kDirectUnion = 64;
    if (rects.size() <= kDirectUnion) {
        QRegion out;
        for (const QRect &r : rects)
            out += r;
        return out;
    }
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QRect &r : rects)
        if (const QRect visible = r.intersected(m_picture.rect()); !visible.isEmpty())
            path.addRect(visible);
    return regionOf(path, Qt::WindingFill);
}

void Canvas::fillRegion(const QRegion &region, const Brush &brush)
{
    if (!spend(region.boundingRect()) || !prepare(QPainter::CompositionMode_SourceOver))
        return;
    for (const QRect &r : region)
        m_painter.fillRect(r, qtBrush(brush));
}

void Canvas::frameRegion(const QRegion &region, const Brush &brush, QSizeF strokeLogical)
{
    if (transform(), !m_transformUsable)
        return;
    const QSizeF s = transform().mapRect(QRectF(QPointF(), strokeLogical)).size();
    const int w = int(std::clamp(std::round(s.width()), 1.0, 1e4));
    const int h = int(std::clamp(std::round(s.height()), 1.0, 1e4));
    const QRegion inner = region.intersected(region.translated(w, 0))
                              .intersected(region.translated(-w, 0))
                              .intersected(region.translated(0, h))
                              .intersected(region.translated(0, -h));
    fillRegion(region.subtracted(inner), brush);
}

void Canvas::invertRegion(const QRegion &region)
{
    if (!spend(region.boundingRect()) || !prepare(QPainter::RasterOp_NotDestination))
        return;
    for (const QRect &r : region)
        m_painter.fillRect(r, Qt::black);
}

void Canvas::fillRectWithRop(const QRectF &picture, const QBrush &brush, std::uint8_t rop3)
{
    QBrush fill = brush;
    QPainter::CompositionMode mode;
    if (rop3 == 0x00 || rop3 == 0xFF) {
        fill = QColor(rop3 ? Qt::white : Qt::black);
        mode = QPainter::CompositionMode_Source;
    } else if (rop3 == 0x55) {
        mode = QPainter::RasterOp_NotDestination;
    } else if (auto m = patternComposition(rop3)) {
        mode = *m;
    } else {
        mode = QPainter::CompositionMode_SourceOver;
    }
    m_painter.setCompositionMode(mode);
    m_painter.fillRect(picture, fill);
}

void Canvas::blit(const Blit &b)
{
    if (!prepare(QPainter::CompositionMode_SourceOver))
        return;
    const std::uint8_t rop3 = b.blendOpacity ? std::uint8_t(0xCC) : std::uint8_t(b.rop >> 16);
    if (rop3 == 0xAA)
        return;
    const QTransform &t = transform();
    const QPointF origin = t.map(b.corners ? (*b.corners)[0] : b.dest.topLeft());
    const QPointF across = t.map(b.corners ? (*b.corners)[1] : b.dest.topRight()) - origin;
    const QPointF down = t.map(b.corners ? (*b.corners)[2] : b.dest.bottomLeft()) - origin;
    if (!spend(QPolygonF({origin, origin + across, origin + across + down, origin + down}).boundingRect()))
        return;

    if (!b.source || !usesSource(rop3)) {
        if (!usesPattern(rop3) && rop3 != 0x55 && rop3 != 0x00 && rop3 != 0xFF)
            return;
        QPolygonF area;
        area << origin << origin + across << origin + across + down << origin + down;
        QPainterPath path;
        path.addPolygon(area);
        m_painter.save();
        m_painter.setClipPath(path, m_dc.clip ? Qt::IntersectClip : Qt::ReplaceClip);
        fillRectWithRop(area.boundingRect(), qtBrush(m_dc.brush), rop3);
        m_painter.restore();
        m_clipApplied = false;
        return;
    }
    QRectF src = b.sourceRect;
    if (src.width() == 0 || src.height() == 0)
        return;
    const QImage *source = b.source;
    std::optional<QImage> shrunk;
    if (!b.blendOpacity)
        shrunk = shrunkByMode(*b.source, src, origin, across, down, m_dc.stretchMode, m_budget);
    if (shrunk) {
        source = &*shrunk;
        src = QRectF(shrunk->rect());
    }
    // Source pixels onto the destination parallelogram, mirrored where an extent is negative.
    const QTransform place(across.x() / src.width(), across.y() / src.width(), down.x() / src.height(),
                           down.y() / src.height(), 0, 0);
    const QPointF shift = origin - place.map(src.topLeft());
    m_painter.setTransform(place * QTransform::fromTranslate(shift.x(), shift.y()));
    if (!finite(m_painter.transform()))
        return;
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform, m_dc.stretchMode == StretchMode::Halftone && !shrunk);
    if (b.blendOpacity) {
        m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        m_painter.setOpacity(std::clamp(*b.blendOpacity, 0.0, 1.0));
        m_painter.drawImage(src, *source, src);
        m_painter.setOpacity(1);
    } else if (auto mode = sourceComposition(rop3)) {
        m_painter.setCompositionMode(*mode);
        m_painter.drawImage(src, *source, src);
    } else {
        // Mixtures with the pattern: the source, then the pattern over it
        // where the operation keeps only their common bits.
        m_painter.setCompositionMode(QPainter::CompositionMode_Source);
        m_painter.drawImage(src, *source, src);
        if (rop3 == 0xC0) {
            m_painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
            m_painter.resetTransform();
            QPolygonF area;
            area << origin << origin + across << origin + across + down << origin + down;
            m_painter.setBrush(qtBrush(m_dc.brush));
            m_painter.setPen(Qt::NoPen);
            m_painter.drawPolygon(area);
        }
    }
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    m_painter.resetTransform();
}

void Canvas::setPixel(QPointF p, QRgb color)
{
    if (!prepare(QPainter::CompositionMode_Source))
        return;
    const QPointF d = mapped(p);
    if (std::abs(d.x()) < 1e8 && std::abs(d.y()) < 1e8)
        m_painter.fillRect(QRect(int(std::floor(d.x())), int(std::floor(d.y())), 1, 1), QColor(color));
}

// Border fill: up to pixels of `color`; surface fill: over pixels of `color`.
void Canvas::floodFill(QPointF p, QRgb color, bool surface)
{
    if (!prepare(QPainter::CompositionMode_SourceOver))
        return;
    const QPointF d = mapped(p);
    if (!(std::abs(d.x()) < 1e8 && std::abs(d.y()) < 1e8))
        return;
    const QPoint seed(int(std::floor(d.x())), int(std::floor(d.y())));
    if (!spend(m_picture.rect()))
        return;
    const QRegion allowed = m_dc.clip.value_or(QRegion(m_picture.rect())).intersected(m_picture.rect());
    if (!allowed.contains(seed))
        return;
    const QImage &img = m_picture;
    const int w = img.width(), h = img.height();
    const QRgb target = color & 0xFFFFFF;
    auto inside = [&](int x, int y) {
        const bool same = (img.pixel(x, y) & 0xFFFFFF) == target;
        return surface ? same : !same;
    };
    if (!inside(seed.x(), seed.y()))
        return;
    std::vector<std::uint8_t> seen(std::size_t(w) * std::size_t(h), 0);
    std::vector<QPoint> stack{seed};
    std::vector<QRect> spans;
    while (!stack.empty()) {
        const QPoint s = stack.back();
        stack.pop_back();
        int x0 = s.x(), x1 = s.x();
        const int y = s.y();
        std::uint8_t *row = seen.data() + std::size_t(y) * std::size_t(w);
        if (row[x0])
            continue;
        while (x0 > 0 && !row[x0 - 1] && inside(x0 - 1, y))
            --x0;
        while (x1 + 1 < w && !row[x1 + 1] && inside(x1 + 1, y))
            ++x1;
        std::fill(row + x0, row + x1 + 1, 1);
        spans.emplace_back(x0, y, x1 - x0 + 1, 1);
        for (int ny : {y - 1, y + 1}) {
            if (ny < 0 || ny >= h)
                continue;
            const std::uint8_t *next = seen.data() + std::size_t(ny) * std::size_t(w);
            for (int x = x0; x <= x1; ++x)
                if (!next[x] && inside(x, ny) && (x == x0 || !inside(x - 1, ny)))
                    stack.emplace_back(x, ny);
        }
    }
    QRegion filled;
    filled.setRects(spans.data(), int(spans.size()));
    fillRegion(filled.intersected(allowed), m_dc.brush);
}

void Canvas::gradientRect(const GradientVertex &a, const GradientVertex &b, bool vertical)
{
    if (!prepare(QPainter::CompositionMode_SourceOver))
        return;
    const QPointF pa = mapped(a.point), pb = mapped(b.point);
    if (!spend(QRectF(pa, pb).normalized()))
        return;
    QLinearGradient g(pa, vertical ? QPointF(pa.x(), pb.y()) : QPointF(pb.x(), pa.y()));
    g.setColorAt(0, a.color);
    g.setColorAt(1, b.color);
    m_painter.fillRect(QRectF(pa, pb).normalized(), g);
}

void Canvas::gradientTriangle(const GradientVertex &a, const GradientVertex &b, const GradientVertex &c)
{
    if (!prepare(QPainter::CompositionMode_SourceOver))
        return;
    const QPointF p[3] = {mapped(a.point), mapped(b.point), mapped(c.point)};
    const QRect bounds = QPolygonF({p[0], p[1], p[2]}).boundingRect().toAlignedRect().intersected(m_picture.rect());
    const double area = (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[2].x() - p[0].x()) * (p[1].y() - p[0].y());
    if (bounds.isEmpty() || std::abs(area) < 1e-9 || !spend(bounds))
        return;
    QImage shade(bounds.size(), QImage::Format_ARGB32);
    shade.fill(Qt::transparent);
    const QColor colors[3] = {a.color, b.color, c.color};
    for (int y = 0; y < bounds.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(shade.scanLine(y));
        for (int x = 0; x < bounds.width(); ++x) {
            const QPointF q(bounds.left() + x + 0.5, bounds.top() + y + 0.5);
            double w[3];
            for (int i = 0; i < 3; ++i) {
                const QPointF &u = p[(i + 1) % 3], &v = p[(i + 2) % 3];
                w[i] = ((u.x() - q.x()) * (v.y() - q.y()) - (v.x() - q.x()) * (u.y() - q.y())) / area;
            }
            if (w[0] < 0 || w[1] < 0 || w[2] < 0)
                continue;
            auto mix = [&](auto channel) {
                return std::clamp(int(std::lround(w[0] * (colors[0].*channel)() + w[1] * (colors[1].*channel)() +
                                                  w[2] * (colors[2].*channel)())),
                                  0, 255);
            };
            line[x] = qRgb(mix(&QColor::red), mix(&QColor::green), mix(&QColor::blue));
        }
    }
    m_painter.drawImage(bounds.topLeft(), shade);
}

} // namespace tavirel::metafile
