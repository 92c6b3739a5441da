// Lines, curves, boxes and arcs, and the path records: each figure drawn
// at once or added to the path being recorded.
#include "metafile/canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainterPathStroker>

namespace tavirel::metafile {
namespace {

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

} // namespace

struct Canvas::BoxFrame {
    QRectF rect;       // the box in the space the shape is built in
    QTransform after;  // from that space to picture pixels
    bool flipped;      // the space shows counter-clockwise as clockwise
    QTransform toSpace; // logical units into that space
};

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
    // polygon and in the new path; finding and adding it takes about as long
    // as painting this many pixels.
    constexpr double kBytesPerPoint = sizeof(QPointF) + sizeof(QPainterPath::Element);
    constexpr double kPointCost = 50;
    if (m_dc.recordingPath || m_dc.path.isEmpty())
        return;
    const double points = flattenedPoints(m_dc.path);
    if (!m_budget.fits(std::uint64_t(std::min(points * kBytesPerPoint, 1e18))) || !spendPixels(points * kPointCost))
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

} // namespace tavirel::metafile
