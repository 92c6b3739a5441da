// Pixels and bitmaps: raster operations over rectangles, blits, single
// pixels, flood fills and gradients.
#include "metafile/canvas.h"
#include "metafile/stretch.h"

#include <algorithm>
#include <cmath>

namespace tavirel::metafile {
namespace {

// The binary raster operation of a ternary one that does not use the pattern,
// reading the source as the pen; nullopt when it needs the pattern too.
std::optional<QPainter::CompositionMode> sourceComposition(std::uint8_t rop3)
{
    // The byte is a truth table whose bit number is 4 * pattern + 2 * source + destination. 0x88
    // has bits 7 and 3 set, the two entries where source and destination are both 1, so it is
    // their And whatever the pattern is.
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
    // In the same truth table, 0x5A has bits 6, 4, 3 and 1 set: the entries where pattern and
    // destination differ, whatever the source is. The brush then takes the place of QPainter's
    // source.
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

// Shifting by two lines up the entries with source 1 against those with source 0, and the mask
// keeps one of each pair; any difference means the source matters. 0xCC gives 0x33, so it does;
// 0xF0 gives 0, so it does not.
bool usesSource(std::uint8_t rop3) { return ((rop3 >> 2) ^ rop3) & 0x33; }

// The same test with a shift of four, which pairs the entries with pattern 1 and pattern 0: 0xF0
// gives 0x0F, 0xCC gives 0.
bool usesPattern(std::uint8_t rop3) { return ((rop3 >> 4) ^ rop3) & 0x0F; }

// The source of an axis-aligned copy that shrinks, reduced to the
// destination's pixels by the stretch mode; nullopt when the copy keeps
// single samples, does not shrink or the budget cannot pay for the pass.
std::optional<QImage> shrunkByMode(const QImage &source, const QRectF &sourceRect, QPointF origin, QPointF across,
                                   QPointF down, StretchMode mode, PlayBudget &budget)
{
    if (mode == StretchMode::ColorOnColor)
        return std::nullopt;
    // Rotated or sheared copies are left to the painter's own transform.
    if (across.y() != 0 || down.x() != 0)
        return std::nullopt;
    // Only a rectangle of the source's own pixels is shrunk; none past an int.
    if (!QRectF(source.rect()).contains(sourceRect))
        return std::nullopt;
    const QRect rect = sourceRect.toRect();
    // toRect rounds, so comparing back rejects a source rectangle with fractional edges.
    if (QRectF(rect) != sourceRect || rect.isEmpty())
        return std::nullopt;
    const auto pixels = [](double from, double extent, int most) {
        // Counts pixels between rounded edges, so 10.4 to 20.6 gives 11. The sign is dropped
        // because blit mirrors when it places the result, and the cap keeps an axis that grows at
        // its source size.
        return int(std::min(std::abs(std::round(from + extent) - std::round(from)), double(most)));
    };
    const int columns = pixels(origin.x(), across.x(), rect.width());
    const int rows = pixels(origin.y(), down.y(), rect.height());
    if (columns == rect.width() && rows == rect.height())
        return std::nullopt;
    // The pass reads every source pixel and keeps a tally and a result for
    // each destination pixel.
    constexpr double kShrinkCost = 5;
    // Widening each factor before multiplying keeps large bitmaps from overflowing an int.
    const std::uint64_t area = std::uint64_t(rect.width()) * std::uint64_t(rect.height());
    const std::uint64_t result = std::uint64_t(std::max(columns, 0)) * std::uint64_t(std::max(rows, 0)) * 4;
    // Memory is tested first, so a pass that does not fit is not charged for its pixels. Either
    // refusal makes blit draw the unreduced source.
    if (!budget.fits(shrinkScratchBytes(source, rect, columns, rows) + result) ||
        !budget.spend(double(area) * kShrinkCost))
        return std::nullopt;
    return shrinkSource(source, rect, columns, rows, mode);
}

} // namespace

void Canvas::fillRectWithRop(const QRectF &picture, const QBrush &brush, std::uint8_t rop3)
{
    QBrush fill = brush;
    QPainter::CompositionMode mode;
    // A table of all zeros or all ones gives black or white whatever the inputs, so the brush is
    // replaced.
    if (rop3 == 0x00 || rop3 == 0xFF) {
        fill = QColor(rop3 ? Qt::white : Qt::black);
        mode = QPainter::CompositionMode_Source;
    } else if (rop3 == 0x55) {
        mode = QPainter::RasterOp_NotDestination;
    } else if (auto m = patternComposition(rop3)) {
        mode = *m;
    } else {
        // Operations that match none of the cases above fall back to painting the brush normally.
        mode = QPainter::CompositionMode_SourceOver;
    }
    m_painter.setCompositionMode(mode);
    m_painter.fillRect(picture, fill);
}

void Canvas::blit(const Blit &b)
{
    if (!prepare(QPainter::CompositionMode_SourceOver))
        return;
    // The truth table is the third byte of the code: 0x00CC0020 gives 0xCC. A blend is treated as
    // a source copy so that it passes the tests below and reaches the image branch.
    const std::uint8_t rop3 = b.blendOpacity ? std::uint8_t(0xCC) : std::uint8_t(b.rop >> 16);
    // 0xAA is the destination itself, so the picture would not change.
    if (rop3 == 0xAA)
        return;
    const QTransform &t = transform();
    // Only three corners are mapped; the fourth is origin + across + down. Both vectors are in
    // picture pixels and already carry any mirroring or rotation.
    const QPointF origin = t.map(b.corners ? (*b.corners)[0] : b.dest.topLeft());
    const QPointF across = t.map(b.corners ? (*b.corners)[1] : b.dest.topRight()) - origin;
    const QPointF down = t.map(b.corners ? (*b.corners)[2] : b.dest.bottomLeft()) - origin;
    if (!spend(QPolygonF({origin, origin + across, origin + across + down, origin + down}).boundingRect()))
        return;

    if (!b.source || !usesSource(rop3)) {
        // Without a source image, an operation that needs the source but not the pattern has
        // nothing to draw with.
        if (!usesPattern(rop3) && rop3 != 0x55 && rop3 != 0x00 && rop3 != 0xFF)
            return;
        QPolygonF area;
        area << origin << origin + across << origin + across + down << origin + down;
        QPainterPath path;
        path.addPolygon(area);
        m_painter.save();
        // fillRectWithRop paints the bounding box, so this clip is what confines a rotated
        // destination to its parallelogram.
        m_painter.setClipPath(path, m_dc.clip ? Qt::IntersectClip : Qt::ReplaceClip);
        fillRectWithRop(area.boundingRect(), qtBrush(m_dc.brush), rop3);
        m_painter.restore();
        // The painter's clip was changed outside prepare's bookkeeping, so it is no longer taken
        // as applied.
        m_clipApplied = false;
        return;
    }
    QRectF src = b.sourceRect;
    // Both extents are divisors in the placement below.
    if (src.width() == 0 || src.height() == 0)
        return;
    const QImage *source = b.source;
    std::optional<QImage> shrunk;
    if (!b.blendOpacity)
        shrunk = shrunkByMode(*b.source, src, origin, across, down, m_dc.stretchMode, m_budget);
    if (shrunk) {
        source = &*shrunk;
        // The placement must now be computed from the reduced image, whose pixels start at 0, 0.
        src = QRectF(shrunk->rect());
    }
    // Source pixels onto the destination parallelogram, mirrored where an extent is negative.
    const QTransform place(across.x() / src.width(), across.y() / src.width(), down.x() / src.height(),
                           down.y() / src.height(), 0, 0);
    // Moves the mapped top-left of the source rectangle onto origin. With a scale of 2 and a
    // source starting at column 5, that corner lands at 10, so the shift is origin.x - 10.
    const QPointF shift = origin - place.map(src.topLeft());
    m_painter.setTransform(place * QTransform::fromTranslate(shift.x(), shift.y()));
    if (!isFinite(m_painter.transform()))
        return;
    // A reduced image has already been through the stretch mode, so smoothing it again would only
    // blur it.
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform, m_dc.stretchMode == StretchMode::Halftone && !shrunk);
    if (b.blendOpacity) {
        m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        m_painter.setOpacity(std::clamp(*b.blendOpacity, 0.0, 1.0));
        m_painter.drawImage(src, *source, src);
        // The painter is shared by later operations, so the opacity must not stay behind.
        m_painter.setOpacity(1);
    } else if (auto mode = sourceComposition(rop3)) {
        m_painter.setCompositionMode(*mode);
        m_painter.drawImage(src, *source, src);
    } else {
        // Mixtures with the pattern: the source, then the pattern over it
        // where the operation keeps only their common bits.
        m_painter.setCompositionMode(QPainter::CompositionMode_Source);
        m_painter.drawImage(src, *source, src);
        // 0xC0 is source And pattern. Other mixtures end with the plain source copy above.
        if (rop3 == 0xC0) {
            m_painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
            // The polygon is already in picture pixels, so the source placement must be gone
            // before it is drawn.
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
    // floor picks the pixel holding the point: 3.7 gives 3, and -0.2 gives -1, outside the
    // picture, where truncation would wrongly hit column 0. The range test keeps the int
    // conversion defined and also rejects NaN.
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
    // The search can visit every pixel, so the whole picture is charged up front; fillRegion
    // charges the painted part separately.
    if (!spend(m_picture.rect()))
        return;
    // The clip limits the seed and the final paint but not the search, which may pass through
    // clipped pixels and come out again elsewhere.
    const QRegion allowed = m_dc.clip.value_or(QRegion(m_picture.rect())).intersected(m_picture.rect());
    if (!allowed.contains(seed))
        return;
    const QImage &img = m_picture;
    const int w = img.width(), h = img.height();
    // Alpha is left out of the comparison on both sides.
    const QRgb target = color & 0xFFFFFF;
    auto inside = [&](int x, int y) {
        const bool same = (img.pixel(x, y) & 0xFFFFFF) == target;
        return surface ? same : !same;
    };
    if (!inside(seed.x(), seed.y()))
        return;
    std::vector<std::uint8_t> seen(std::size_t(w) * std::size_t(h), 0);
    std::vector<QPoint> stack{seed};
    // Spans are collected and painted only after the search, because painting earlier would change
    // the colours that inside() reads.
    std::vector<QRect> spans;
    while (!stack.empty()) {
        const QPoint s = stack.back();
        stack.pop_back();
        int x0 = s.x(), x1 = s.x();
        const int y = s.y();
        std::uint8_t *row = seen.data() + std::size_t(y) * std::size_t(w);
        // A run can be pushed from the row above and the row below before it is reached, so later
        // copies are dropped here.
        if (row[x0])
            continue;
        // The seed grows left and right into the full run of matching pixels, which is then marked
        // and recorded as one span.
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
            // Only the first pixel of each run under the span is pushed, since popping it grows
            // the rest. If columns 2 to 4 and 7 to 9 match, just 2 and 7 are pushed. A run that
            // starts left of x0 is entered at x0.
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
    // The gradient line uses the points in their given order and only the filled rectangle is
    // normalized. With a at x = 100 and b at x = 20, the colour of a is therefore on the right
    // edge.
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
    // Cutting the bounds to the picture keeps the shading image no larger than the picture,
    // however big the triangle is.
    const QRect bounds = QPolygonF({p[0], p[1], p[2]}).boundingRect().toAlignedRect().intersected(m_picture.rect());
    // Twice the signed area; the sign depends on the order of the corners. A value near zero is
    // refused below because the weights divide by it.
    const double area = (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[2].x() - p[0].x()) * (p[1].y() - p[0].y());
    if (bounds.isEmpty() || std::abs(area) < 1e-9 || !spend(bounds))
        return;
    QImage shade(bounds.size(), QImage::Format_ARGB32);
    shade.fill(Qt::transparent);
    const QColor colors[3] = {a.color, b.color, c.color};
    for (int y = 0; y < bounds.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(shade.scanLine(y));
        for (int x = 0; x < bounds.width(); ++x) {
            // Sampled at the pixel's centre.
            const QPointF q(bounds.left() + x + 0.5, bounds.top() + y + 0.5);
            double w[3];
            for (int i = 0; i < 3; ++i) {
                const QPointF &u = p[(i + 1) % 3], &v = p[(i + 2) % 3];
                // The weight of corner i is the signed area spanned by q and the other two
                // corners, as a share of the whole: 1 at the corner itself, 0 on the opposite
                // side. Dividing by the signed total makes the weights positive inside for either
                // order of the corners, and together they add up to 1.
                w[i] = ((u.x() - q.x()) * (v.y() - q.y()) - (v.x() - q.x()) * (u.y() - q.y())) / area;
            }
            // A negative weight means the centre lies outside. The pixel stays transparent, so
            // drawing the shade leaves the picture unchanged there.
            if (w[0] < 0 || w[1] < 0 || w[2] < 0)
                continue;
            auto mix = [&](auto channel) {
                // Weights 0.5, 0.25 and 0.25 on reds of 200, 100 and 0 give 125. The result is
                // opaque, as the alpha of the vertices is not mixed.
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
