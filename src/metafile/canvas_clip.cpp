// Clipping and regions: the clip kept in picture pixels, and regions
// filled, framed and inverted through it.
#include "metafile/canvas.h"

#include <algorithm>
#include <cmath>

namespace tavirel::metafile {

// The region is built from the recorded path before abortPath runs, since it reads m_dc.path;
// swapping the two would clip to a discarded path.
void Canvas::selectClipPath(RegionMode mode)
{
    m_dc.recordingPath = false;
    combineClip(regionOf(m_dc.path, m_dc.fillRule), mode);
    abortPath();
}

// A failed charge leaves the clip as it was. So does a null region with a mode other than Copy.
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
    // Having no clip counts as a clip of the whole picture. On a 100 by 100 picture, Diff with the
    // left ten columns therefore leaves columns 10 to 99.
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
    // QRect takes inclusive corners, hence the minus one: edges at 10.4 and 20.6 round to 10 and
    // 21 and give columns 10 to 20. Rounding edges rather than sizes lets neighbouring rectangles
    // meet without gap or overlap.
    return QRect(QPoint(edge(r.left()), edge(r.top())), QPoint(edge(r.right()) - 1, edge(r.bottom()) - 1));
}

void Canvas::intersectClipRect(const QRectF &logical)
{
    // The comma makes transform() run first, so the flag is read for the current mapping.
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
    // Subtracting the mapped origin removes the translation and leaves a pure distance: at scale 2
    // with offset 50, x = 3 maps to 56, less 50 is 6 pixels.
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
        // Rectangles reaching too far are dropped, not clamped as in pictureRect. The comparisons
        // are also false for NaN, so the int conversions below stay defined.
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
    // Winding fill keeps overlaps inside the union, where the odd-even rule would cut them out.
    // Parts outside the picture are lost on this route, while short lists keep them.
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
    // However small the scale, the frame stays at least one pixel wide.
    const int w = int(std::clamp(std::round(s.width()), 1.0, 1e4));
    const int h = int(std::clamp(std::round(s.height()), 1.0, 1e4));
    // A pixel is inner only if the pixels w to its left and right and h above and below it are in
    // the region too. With columns 0 to 19 and w = 3, the inner part is 3 to 16, leaving three
    // columns at each side; a region too thin to have an inner part is painted whole.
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
    // The operation ignores the fill colour. The rectangles of a QRegion do not overlap, so no
    // pixel is inverted twice.
    for (const QRect &r : region)
        m_painter.fillRect(r, Qt::black);
}

} // namespace tavirel::metafile
