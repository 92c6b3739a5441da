// Text output: the selected font at its size in picture pixels, placed by
// the alignment and the record's advances.
#include "metafile/canvas.h"
#include "metafile/text_encoding.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavirel::metafile {
namespace {

constexpr std::uint8_t kNonAntialiasedQuality = 3;
// Height of a font whose record asks for the default size, in pixels.
constexpr double kDefaultCellPixels = 16;
// Drawing a glyph costs this many pixels besides its cell, however small
// it is or wherever it falls: laying it out and finding it in the cache.
constexpr double kGlyphCost = 2500;

double length(QPointF v) { return std::hypot(v.x(), v.y()); }

QFont qtFont(const Font &font, const QString &family, double cellScale, double widthScale, double maxPixels)
{
    QFont q(family);
    q.setKerning(false);
    q.setItalic(font.italic);
    q.setUnderline(font.underline);
    q.setStrikeOut(font.strikeOut);
    q.setWeight(QFont::Weight(std::clamp(font.weight == 0 ? 400 : font.weight, 100, 900)));
    if (font.quality == kNonAntialiasedQuality)
        q.setStyleStrategy(QFont::NoAntialias);

    double pixels = font.height == 0 ? kDefaultCellPixels : std::abs(font.height) * cellScale;
    pixels = std::clamp(pixels, 1.0, maxPixels);
    q.setPixelSize(std::max(1, int(std::lround(pixels))));
    // A positive height is the whole cell; Qt's pixel size is the em.
    if (font.height >= 0) {
        const double cell = QFontMetricsF(q).height();
        if (cell > 0)
            q.setPixelSize(std::max(1, int(std::lround(std::min(pixels * pixels / cell, maxPixels)))));
    }
    if (font.width != 0) {
        const double natural = QFontMetricsF(q).averageCharWidth();
        if (natural > 0)
            q.setStretch(std::clamp(int(std::lround(100 * std::abs(font.width) * widthScale / natural)), 1, 4000));
    }
    return q;
}

// Advances in pixels: the record's where it gives them, else the font's own
// plus the character extra.
std::vector<double> textAdvances(const QString &text, const TextRun &run, const QFontMetricsF &metrics,
                                 double advanceScale, double extra)
{
    std::vector<double> advances(std::size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (std::size_t(i) < run.dx.size())
            advances[std::size_t(i)] = run.dx[std::size_t(i)] * advanceScale;
        else if (run.dx.empty())
            advances[std::size_t(i)] = metrics.horizontalAdvance(text.at(i)) + extra;
    }
    if (run.dx.empty()) {
        // Whole-string advances include what a pair of code units shows as one.
        for (qsizetype i = 0; i + 1 < text.size(); ++i)
            if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate()) {
                advances[std::size_t(i)] = metrics.horizontalAdvance(text.mid(i, 2)) + extra;
                advances[std::size_t(i + 1)] = 0;
            }
    }
    return advances;
}

std::vector<double> glyphAdvances(const TextRun &run, const QRawFont &face, double advanceScale, double extra)
{
    QList<quint32> indexes(run.glyphs.begin(), run.glyphs.end());
    const QList<QPointF> own = face.advancesForGlyphIndexes(indexes);
    std::vector<double> advances(run.glyphs.size());
    for (std::size_t i = 0; i < advances.size(); ++i) {
        if (i < run.dx.size())
            advances[i] = run.dx[i] * advanceScale;
        else if (run.dx.empty() && qsizetype(i) < own.size())
            advances[i] = own[qsizetype(i)].x() + extra;
    }
    return advances;
}

// Where the run starts against the reference point, as the alignment puts
// it: x along the baseline, y across it.
QPointF alignedStart(std::uint32_t textAlign, double total, const QFontMetricsF &metrics)
{
    double x = 0;
    switch (textAlign & align::kHorizontalMask) {
    case align::kRight: x = -total; break;
    case align::kCenter: x = -total / 2; break;
    default: break;
    }
    double y = 0;
    switch (textAlign & align::kVerticalMask) {
    case align::kBaseline: break;
    case align::kBottom: y = -metrics.descent(); break;
    default: y = metrics.ascent(); break;
    }
    return {x, y};
}

// Where each glyph's baseline starts: at its advance and its rise.
QList<QPointF> glyphOrigins(const TextRun &run, const std::vector<double> &advances, QPointF start, double cellScale)
{
    QList<QPointF> origins;
    origins.reserve(qsizetype(advances.size()));
    double pen = start.x(), rise = 0;
    for (std::size_t i = 0; i < advances.size(); ++i) {
        origins.push_back(QPointF(pen, start.y() + rise));
        pen += advances[i];
        if (i < run.dy.size())
            rise -= run.dy[i] * cellScale;
    }
    return origins;
}

// What the glyphs cost: each its cell inside the picture at `pixelCost` a
// pixel, besides its fixed cost.
double glyphsCost(const QList<QPointF> &origins, const QTransform &place, const QFontMetricsF &metrics,
                  const QRectF &picture, double pixelCost)
{
    const double width = metrics.maxWidth(), ascent = metrics.ascent(), height = metrics.height();
    double cost = 0;
    for (const QPointF &o : origins) {
        const QRectF cell = place.mapRect(QRectF(o.x(), o.y() - ascent, width, height)).intersected(picture);
        if (cell.isValid())
            cost += cell.width() * cell.height() * pixelCost;
        cost += kGlyphCost;
    }
    return cost;
}

void drawGlyphs(QPainter &painter, const TextRun &run, const QRawFont &face, const QList<QPointF> &origins)
{
    QGlyphRun glyphs;
    glyphs.setRawFont(face);
    glyphs.setGlyphIndexes(QList<quint32>(run.glyphs.begin(), run.glyphs.end()));
    glyphs.setPositions(origins);
    painter.drawGlyphRun(QPointF(0, 0), glyphs);
}

// Characters one by one, a surrogate pair as one at its first unit's origin.
void drawCharacters(QPainter &painter, const QString &text, const QList<QPointF> &origins)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        painter.drawText(origins[i], text.mid(i, pair ? 2 : 1));
        if (pair)
            ++i;
    }
}

// The current position after a run that updates it, by the horizontal
// alignment: past the run, back before it, or where it was for centred text.
QPointF advancedPosition(std::uint32_t textAlign, QPointF position, QPointF advance)
{
    switch (textAlign & align::kHorizontalMask) {
    case align::kRight: return position - advance;
    case align::kCenter: return position;
    default: return position + advance;
    }
}

} // namespace

void Canvas::text(const TextRun &run)
{
    if (!prepare(QPainter::CompositionMode_SourceOver))
        return;
    const QTransform &t = transform();
    const QTransform linear(t.m11(), t.m12(), t.m21(), t.m22(), 0, 0);
    const bool updateCp = m_dc.textAlign & align::kUpdateCp;
    const QPointF reference = updateCp ? m_dc.position : run.reference;

    if (run.opaqueBox && spend(pictureRect(run.box)))
        m_painter.fillRect(pictureRect(run.box), QColor(m_dc.backgroundColor));
    // Without a GUI application there are no fonts: the box is all that shows.
    const bool byGlyph = !run.glyphs.empty();
    if ((run.text.isEmpty() && !byGlyph) || !qGuiApp)
        return;
    const Font style = withFaceStyle(m_dc.font);
    // Glyph indices belong to one face; no other has its glyphs in that order.
    if (byGlyph && !QFontDatabase::hasFamily(style.face))
        return;

    // The baseline runs counter-clockwise by the escapement as the picture
    // shows it, whichever way the mapping turns the y axis.
    const double escapement = m_dc.font.escapement / 10.0 * std::numbers::pi / 180;
    const bool yUp = t.m22() < 0;
    const QPointF baseLogical(std::cos(escapement), yUp ? std::sin(escapement) : -std::sin(escapement));
    const QPointF baseDevice = linear.map(baseLogical);
    const double advanceScale = length(baseDevice);
    const double cellScale = length(linear.map(QPointF(0, 1)));
    if (advanceScale <= 0 || cellScale <= 0)
        return;
    const double maxPixels = std::clamp(4.0 * std::max(m_picture.width(), m_picture.height()), 16.0, 20000.0);
    const QFont font = qtFont(style, byGlyph ? style.face : familyFor(style), cellScale, advanceScale, maxPixels);
    const QFontMetricsF metrics(font, &m_picture);
    const QString text = byGlyph ? QString() : textForFace(style, run.text);

    const double extra = m_dc.textCharExtra * advanceScale;
    const QRawFont face = byGlyph ? QRawFont::fromFont(font) : QRawFont();
    const std::vector<double> advances =
        byGlyph ? glyphAdvances(run, face, advanceScale, extra) : textAdvances(text, run, metrics, advanceScale, extra);
    double total = 0;
    for (double a : advances)
        total += a;

    const QPointF start = alignedStart(m_dc.textAlign, total, metrics);
    const double x = start.x(), y = start.y();

    const QPointF origin = t.map(reference);
    if (!(std::abs(origin.x()) < 1e7 && std::abs(origin.y()) < 1e7))
        return;
    const double angle = std::atan2(baseDevice.y(), baseDevice.x()) * 180 / std::numbers::pi;
    const QTransform place = QTransform().translate(origin.x(), origin.y()).rotate(angle);
    const QList<QPointF> origins = glyphOrigins(run, advances, start, cellScale);
    // The line's box, and each glyph's cell: all of them on one spot pay
    // for each.
    if (!spend(place.mapRect(QRectF(x, y - metrics.ascent(), total, metrics.height()))) ||
        !spendPixels(glyphsCost(origins, place, metrics, QRectF(m_picture.rect()), m_costs.glyphPixel)))
        return;
    m_painter.save();
    if (run.clipped)
        m_painter.setClipRect(pictureRect(run.box), m_dc.clip ? Qt::IntersectClip : Qt::ReplaceClip);
    m_painter.setTransform(place);
    if (m_dc.opaqueBackground && !run.opaqueBox)
        m_painter.fillRect(QRectF(x, y - metrics.ascent(), total, metrics.height()), QColor(m_dc.backgroundColor));
    m_painter.setFont(font);
    m_painter.setPen(QColor(m_dc.textColor));
    if (byGlyph)
        drawGlyphs(m_painter, run, face, origins);
    else if (run.dx.empty() && m_dc.textCharExtra == 0)
        m_painter.drawText(start, text);
    else
        drawCharacters(m_painter, text, origins);
    m_painter.restore();
    m_clipApplied = false;

    if (updateCp)
        m_dc.position = advancedPosition(m_dc.textAlign, m_dc.position, baseLogical * (total / advanceScale));
}

} // namespace tavirel::metafile
