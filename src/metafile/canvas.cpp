#include "metafile/canvas.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavirel::metafile {
namespace {

// Deeper SAVEDC chains come only from hostile files; further saves are dropped.
constexpr std::size_t kMaxSavedStates = 1024;

// A mapping whose unit is this far from a pixel is absurd: nothing is drawn
// through it rather than asking the rasteriser for impossible shapes.
constexpr double kMinScale = 1e-9;
// Painting is cut off after this many times the picture's area, or the
// floor below it for all but the largest pictures. The unit is a pixel
// painted into 24-bit rows; other work pays its equal in time. Legitimate
// drawings stay far below it, while a file of thousands of picture-sized
// records would take minutes.
constexpr double kPaintedAreasPerPicture = 128;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr double kMinPaintBudget = 40.0 * 1000 * 1000; // the fuzzers' pictures are small
#else
constexpr double kMinPaintBudget = 2.5 * 1000 * 1000 * 1000;
#endif
constexpr double kMaxScale = 1e7;

// A dash of a wide pen is a shape of its own to the stroker and the
// rasteriser, whatever its length: one costs about as much time as painting
// this many pixels, and this many bytes while the stroke is drawn.
constexpr double kDashCost = 1024;
constexpr double kDashBytes = 1024;
// The rasteriser's work for each scanline an edge of a filled outline
// crosses, whatever the width of the span it starts: a path of many long
// edges costs far more than its area.
constexpr double kEdgeRowCost = 480;
// A one-pixel pen draws pixel by pixel, a segment's clipping and set-up
// besides.
constexpr double kThinSegmentCost = 64;

// Logical units per millimetre... inverted: millimetres per logical unit of
// the fixed map modes.
double millimetresPerUnit(MapMode mode)
{
    switch (mode) {
    case MapMode::LoMetric: return 0.1;
    case MapMode::HiMetric: return 0.01;
    case MapMode::LoEnglish: return 0.254;
    case MapMode::HiEnglish: return 0.0254;
    // 1440 twips make an inch of 25.4 mm, so one is about 0.0176 mm.
    case MapMode::Twips: return 25.4 / 1440;
    // Zero tells transform() that the mode has no fixed physical unit.
    default: return 0;
    }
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
    // Operations without a case paint normally. prepareRop2() deals with Nop, Black and White
    // before it gets here.
    default: return QPainter::CompositionMode_SourceOver;
    }
}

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

std::uint64_t pathBytes(const QPainterPath &path)
{
    return std::uint64_t(path.elementCount()) * sizeof(QPainterPath::Element);
}

std::uint64_t imageBytes(const QImage &image) { return std::uint64_t(image.sizeInBytes()); }

} // namespace

bool isFinite(const QTransform &t)
{
    for (double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()})
        if (!std::isfinite(v))
            return false;
    return true;
}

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

// Into 32-bit pixels the painter fills whole spans at once; into 24-bit ones
// it converts each span, which the single pixels of thin lines and glyphs
// and the short spans between a clip's rectangles feel most.
const Canvas::TargetCosts Canvas::kWideTarget{12, 1, 64};
const Canvas::TargetCosts Canvas::kNarrowTarget{700, 5, 560};

Canvas::Canvas(QImage &picture, const DeviceSpace &device, const Mapping &initial, std::uint64_t memoryLimit)
    : m_picture(picture), m_painter(&picture), m_device(device),
      m_budget(std::max(kMinPaintBudget, kPaintedAreasPerPicture * picture.width() * picture.height()), memoryLimit),
      m_costs(picture.depth() == 32 ? kWideTarget : kNarrowTarget)
{
    m_dc.mapping = initial;
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
}

void Canvas::setMapMode(MapMode mode)
{
    m_dc.mapping.mode = mode;
    m_transformDirty = true;
}

void Canvas::setWindowOrg(QPointF origin)
{
    m_dc.mapping.windowOrg = origin;
    m_transformDirty = true;
}

void Canvas::setViewportOrg(QPointF origin)
{
    m_dc.mapping.viewportOrg = origin;
    m_transformDirty = true;
}

void Canvas::setWindowExt(QSizeF extent)
{
    m_dc.mapping.windowExt = extent;
    m_transformDirty = true;
}

void Canvas::setViewportExt(QSizeF extent)
{
    m_dc.mapping.viewportExt = extent;
    m_transformDirty = true;
}

void Canvas::setWorldTransform(const QTransform &world)
{
    m_dc.mapping.world = world;
    m_transformDirty = true;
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
    m_transformUsable = isFinite(m_transform) && m_transform.isAffine() && det > kMinScale * kMinScale &&
                        det < kMaxScale * kMaxScale;
    m_transformDirty = false;
    return m_transform;
}

double Canvas::lengthScale()
{
    // The square root of the area scale is the geometric mean of the two axes: scales of 4 and 9
    // give 6. Pen widths use this one number even when the axes differ.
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
    return m_dc.clip->rectCount() * std::min(1.0, rows / bounds.height()) * m_costs.clipRect;
}

// Stroking costs each segment's length inside the picture (and the pen's
// reach around it) times the pen's width, so that a path over itself pays
// each time; a wide pen's stroke is an outline to fill, and pays a join's
// area at each vertex there, the scanlines both sides of its outline cross
// and its dashes.
double Canvas::strokeCost(const QPainterPath &path, const QPen &pen)
{
    const double width = std::max(1.0, pen.widthF());
    const bool miter = m_dc.pen.join == Qt::MiterJoin;
    const double reach = width * (miter ? std::max(1.0, m_dc.miterLimit) : 1.0);
    const QRectF area = QRectF(m_picture.rect()).adjusted(-reach, -reach, reach, reach);
    double length = 0;
    double vertices = 0;
    double segments = 0;
    forEachSegment(path, false, [&](QPointF a, QPointF b) {
        length += lengthInside(a, b, area);
        vertices += area.contains(b) ? 1 : 0;
        ++segments;
    });
    if (pen.widthF() <= 1)
        return length * m_costs.thinPixel + segments * kThinSegmentCost;
    double cost = length * width + vertices * width * width * (miter ? std::max(1.0, m_dc.miterLimit / 2) : 1.0) +
                  2 * edgeRows(path, false);
    if (pen.style() != Qt::SolidLine) {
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
    // The caller passes in its pen or brush colour, which is replaced only for Black and White. A
    // false result means that nothing is to be drawn.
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
        // Without an image the brush is a solid in the text colour, just as a colour pattern falls
        // back to the brush's own colour.
        if (brush.pattern.isNull())
            return QBrush(QColor(m_dc.textColor));
        QImage tile = brush.pattern;
        // Bit 0 takes the text colour and bit 1 the background. This is done at each use because
        // those colours can change after the brush is selected; tile is a separate copy, so the
        // brush keeps its own table.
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

} // namespace tavirel::metafile
