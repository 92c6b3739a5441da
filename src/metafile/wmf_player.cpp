// Windows metafiles: the placeable and META headers and the 16-bit records.
// Created objects take the lowest free slot of the object table, which is
// how later SELECTOBJECT records name them.
#include "metafile/bitmap.h"
#include "metafile/gdi_records.h"
#include "metafile/players.h"
#include "metafile/text_encoding.h"

#include "core/byte_reader.h"
#include "core/errors.h"

#include <algorithm>
#include <set>

namespace tavirel::metafile {
namespace {

// Plays a 16-bit Windows metafile onto a Canvas. A caller parses the headers with readWmfHeader,
// then passes the same bytes and the result to playWmf, which walks the records by their word
// counts and gives them one at a time to WmfPlayer::play. There the function code picks the
// handler, which reads parameters in stored order and turns them into canvas calls, device context
// changes or updates of the object table. Records rely on state left by earlier ones, so they must
// run in file order. Stored objects and decoded bitmaps are charged to the canvas's budget.
enum class Meta : std::uint16_t {
    Eof = 0x0000, SaveDc = 0x001E, SetBkMode = 0x0102, SetMapMode = 0x0103, SetRop2 = 0x0104,
    SetPolyFillMode = 0x0106, SetStretchBltMode = 0x0107, SetTextCharExtra = 0x0108, RestoreDc = 0x0127,
    InvertRegion = 0x012A, PaintRegion = 0x012B, SelectClipRegion = 0x012C, SelectObject = 0x012D,
    SetTextAlign = 0x012E, DibCreatePatternBrush = 0x0142, DeleteObject = 0x01F0,
    CreatePatternBrush = 0x01F9, SetBkColor = 0x0201, SetTextColor = 0x0209, SetWindowOrg = 0x020B,
    SetWindowExt = 0x020C, SetViewportOrg = 0x020D, SetViewportExt = 0x020E, OffsetWindowOrg = 0x020F,
    OffsetViewportOrg = 0x0211, LineTo = 0x0213, MoveTo = 0x0214, OffsetClipRgn = 0x0220,
    FillRegion = 0x0228, CreatePalette = 0x00F7, CreatePenIndirect = 0x02FA, CreateFontIndirect = 0x02FB,
    CreateBrushIndirect = 0x02FC, Polygon = 0x0324, Polyline = 0x0325, ScaleWindowExt = 0x0410,
    ScaleViewportExt = 0x0412, ExcludeClipRect = 0x0415, IntersectClipRect = 0x0416, Ellipse = 0x0418,
    FloodFill = 0x0419, Rectangle = 0x041B, SetPixel = 0x041F, FrameRegion = 0x0429, TextOut = 0x0521,
    PolyPolygon = 0x0538, ExtFloodFill = 0x0548, RoundRect = 0x061C, PatBlt = 0x061D, CreateRegion = 0x06FF,
    Arc = 0x0817, Pie = 0x081A, Chord = 0x0830, BitBlt = 0x0922, DibBitBlt = 0x0940, ExtTextOut = 0x0A32,
    StretchBlt = 0x0B23, DibStretchBlt = 0x0B41, StretchDib = 0x0F43,
};

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableSize = 22;
constexpr std::size_t kMetaHeaderWords = 9;
// More slots than the 16-bit object count allows come only from hostile files.
constexpr std::size_t kMaxObjects = 65535;

constexpr std::uint16_t kEtoOpaque = 0x0002;
constexpr std::uint16_t kEtoClipped = 0x0004;

[[noreturn]] void invalid() { throw DecodeError(messages::kMetafileNotValid); }

// Most records list their coordinates last argument first: y before x,
// bottom-right before top-left.
QPointF pointYX(ByteReader &r)
{
    // y goes into a local first, so the result can name x first while the reader still consumes y
    // before x.
    const double y = r.i16le();
    return {double(r.i16le()), y};
}

QPointF pointXY(ByteReader &r)
{
    const double x = r.i16le();
    return {x, double(r.i16le())};
}

// The declarators below are evaluated left to right, which fixes the read order. Nothing is
// normalised: a box stored with right less than left gives a rectangle of negative width.
QRectF rectBRTL(ByteReader &r)
{
    const double b = r.i16le(), right = r.i16le(), t = r.i16le(), l = r.i16le();
    return QRectF(QPointF(l, t), QPointF(right, b));
}

QPolygonF pointList(ByteReader &r, std::uint32_t count)
{
    // A point takes four bytes, so 100 bytes left allow at most 25 points. Checking before the
    // reserve keeps a false count from causing a large allocation.
    if (count > r.remaining() / 4)
        throw DecodeError("WMF: point count past the record");
    QPolygonF out;
    out.reserve(qsizetype(count));
    for (std::uint32_t i = 0; i < count; ++i)
        out << pointXY(r);
    return out;
}

QString textBytes(ByteReader &r, std::size_t count, const Font &font)
{
    return decodeCharset(r.take(count), font.charset);
}

// A Bitmap16: a device-dependent bitmap, planes of 1 bit or packed pixels.
std::optional<LeasedImage> bitmap16(ByteReader r, PlayBudget &budget, std::uint64_t copyBytes = 0)
{
    // The reader is taken by value, so these reads leave the caller's own reader where it was.
    r.skip(2); // type
    const int width = r.i16le(), height = r.i16le(), widthBytes = r.i16le();
    const int planes = r.u8(), bits = r.u8();
    r.skip(4);
    if (width <= 0 || height <= 0 || widthBytes <= 0 || planes != 1 || (bits != 1 && bits != 8 && bits != 24 && bits != 32))
        return std::nullopt;
    // Every row must be present, and a row must be wide enough for its pixels: 10 pixels at 24
    // bits need 240 bits, so widthBytes must be at least 30. With both checks passed, the row
    // indexing below stays in bounds. The products are 64-bit so they cannot overflow.
    if (std::uint64_t(widthBytes) * std::uint64_t(height) > r.remaining() ||
        std::uint64_t(width) * std::uint64_t(bits) > std::uint64_t(widthBytes) * 8)
        return std::nullopt;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    // The memory is claimed before the image is allocated: four bytes a pixel for the RGB32
    // result, plus copyBytes a pixel for a copy the caller is about to make. For 100 by 100
    // pixels, copyBytes of 1 raises the claim from 40000 to 50000.
    auto lease = affordBitmap(pixels, pixels * (4 + copyBytes), kDecodeCost, budget);
    if (!lease)
        return std::nullopt;
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const auto row = r.take(std::size_t(widthBytes));
        auto *out = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            switch (bits) {
            // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 shifted right by
            // 5. A set bit is white.
            case 1: out[x] = (row[std::size_t(x / 8)] >> (7 - x % 8)) & 1 ? qRgb(255, 255, 255) : qRgb(0, 0, 0); break;
            // There is no colour table to consult, so the byte serves as a grey level.
            case 8: out[x] = qRgb(row[std::size_t(x)], row[std::size_t(x)], row[std::size_t(x)]); break;
            default: {
                const std::size_t i = std::size_t(x) * std::size_t(bits / 8);
                // Pixels are stored blue, green, red. At 32 bits the fourth byte is stepped over
                // by the index and otherwise ignored.
                out[x] = qRgb(row[i + 2], row[i + 1], row[i]);
            }
            }
        }
    }
    // The lease leaves together with the pixels, so the claim on the budget is handed to whoever
    // keeps the image.
    return LeasedImage{std::move(img), std::move(*lease)};
}

// Carries out records against a canvas it only refers to, so the canvas must outlive it. The table
// and the free set must agree at all times: an index is in m_free exactly when its slot in
// m_objects is empty.
class WmfPlayer {
public:
    WmfPlayer(Canvas &canvas, int objectCount) : m_canvas(canvas)
    {
        m_objects.resize(std::size_t(std::max(objectCount, 0)));
        // The declared slots all start empty. Indices arrive in ascending order, so the hint at
        // the end makes each insertion cheap.
        for (std::size_t i = 0; i < m_objects.size(); ++i)
            m_free.insert(m_free.end(), i);
    }
    bool play(Meta function, std::uint32_t words, ByteReader &r);

private:
    DeviceContext &dc() { return m_canvas.dc(); }
    void store(GdiObject object);
    // Null for an index past the table or an empty slot, which callers treat as nothing to do. The
    // pointer goes into m_objects, so it must not be held across store, which may move the
    // elements, or deleteObject.
    const GdiObject *object(std::uint16_t index) const
    {
        return index < m_objects.size() && m_objects[index] ? &*m_objects[index] : nullptr;
    }
    void createFont(ByteReader &r);
    void createRegion(ByteReader &r);
    void textOut(ByteReader &r);
    void extTextOut(ByteReader &r);
    void dibBlit(Meta function, std::uint32_t words, ByteReader &r);
    void ddbBlit(Meta function, std::uint32_t words, ByteReader &r);
    void setMapModeRecord(ByteReader &r);
    void setRop2(ByteReader &r);
    void setStretchBltMode(ByteReader &r);
    void setWindowExtRecord(ByteReader &r);
    void setViewportExtRecord(ByteReader &r);
    void scaleExt(Meta function, ByteReader &r);
    void polyPolygon(ByteReader &r);
    void roundRect(ByteReader &r);
    void arc(Meta function, ByteReader &r);
    void setPixel(ByteReader &r);
    void floodFill(Meta function, ByteReader &r);
    void createPenIndirect(ByteReader &r);
    void createBrushIndirect(ByteReader &r);
    void dibCreatePatternBrush(ByteReader &r);
    void createPatternBrush(ByteReader &r);
    void selectObject(ByteReader &r);
    void deleteObject(ByteReader &r);
    void selectClipRegion(ByteReader &r);
    void fillOrFrameRegion(Meta function, ByteReader &r);
    void invertOrPaintRegion(Meta function, ByteReader &r);
    void patBlt(ByteReader &r);
    // Also null when the slot holds another kind of object, so a record naming a pen as its region
    // finds none.
    const Region *regionAt(std::uint16_t index) const
    {
        const GdiObject *o = object(index);
        return o ? std::get_if<Region>(o) : nullptr;
    }

    Canvas &m_canvas;
    // Indexed by the numbers that records use. Slots are emptied in place and never erased, since
    // erasing one would renumber those after it.
    std::vector<std::optional<GdiObject>> m_objects;
    std::set<std::size_t> m_free; // empty slots, lowest first
};

// A full table grows, as files that understate their object count expect.
void WmfPlayer::store(GdiObject o)
{
    // Leaves before the budget is touched, so an object that finds no slot is never charged.
    if (m_free.empty() && m_objects.size() >= kMaxObjects)
        return;
    if (!m_canvas.budget().tryHold(heldBytes(o))) {
        o = Refused{};
        m_canvas.budget().hold(heldBytes(o));
    }
    // With slots 0 to 2 in use and 1 deleted, the next object goes into 1 and the one after it is
    // appended as 3.
    if (!m_free.empty()) {
        m_objects[*m_free.begin()] = std::move(o);
        m_free.erase(m_free.begin());
    } else if (m_objects.size() < kMaxObjects) {
        m_objects.push_back(std::move(o));
    }
}

void WmfPlayer::createFont(ByteReader &r)
{
    const LogFontFields f = readLogFont(r, false);
    // The name field is at most 32 bytes, but a record may end sooner. Without a zero byte the
    // whole field is the name.
    const auto name = r.take(std::min<std::size_t>(r.remaining(), 32));
    const auto end = std::find(name.begin(), name.end(), std::uint8_t(0));
    // Face names are ASCII in practice; the font's own code page covers the rest.
    store(fontFromLog(f, decodeCharset({name.begin(), end}, f.charset == 2 ? 0 : f.charset)));
}

// A Region object: its header, then scans of left/right pairs. Writers
// disagree on the header's field sizes, so scans are read while they fit and
// a region cut short keeps the scans before the cut.
void WmfPlayer::createRegion(ByteReader &r)
{
    Region region;
    try {
        r.skip(2 + 2 + 4 + 2); // next in chain, object type, object count, region size
        const int scans = r.i16le();
        r.skip(2 + 8); // max scan, bounds
        // A zero or negative scan count reads nothing, and the empty region is still stored below
        // so that it takes its slot.
        for (int s = 0; s < scans; ++s) {
            const int count = r.u16le();
            const double top = r.i16le(), bottom = r.i16le();
            // count is a number of coordinates, not of pairs. A count of 5 reads two pairs, then
            // the skip below passes the fifth coordinate and the repeated count, four bytes in
            // all.
            for (int i = 0; i + 1 < count; i += 2) {
                const double left = r.i16le(), right = r.i16le();
                region.rects.emplace_back(QPointF(left, top), QPointF(right, bottom));
            }
            r.skip(2 * std::size_t(count % 2) + 2); // an odd coordinate, the count again
        }
    } catch (const DecodeError &) {
    }
    // Reached after a cut as well, with the rectangles gathered so far.
    store(region);
}

void WmfPlayer::textOut(ByteReader &r)
{
    const int length = r.i16le();
    if (length <= 0)
        return;
    TextRun run;
    // The bytes have no encoding of their own; the charset of the font selected at this moment
    // decides how they are read.
    run.text = textBytes(r, std::size_t(length), dc().font);
    // Text is padded to a whole word: 5 bytes are followed by one spare, and without the skip the
    // reference point would be read one byte off.
    r.skip(std::size_t(length) % 2);
    run.reference = pointYX(r);
    m_canvas.text(run);
}

void WmfPlayer::extTextOut(ByteReader &r)
{
    TextRun run;
    run.reference = pointYX(r);
    const int length = r.i16le();
    const std::uint16_t options = r.u16le();
    // The rectangle is in the record only when one of these flags is set; reading it otherwise
    // would swallow the start of the text. Its order is left, top, right, bottom, so rectBRTL does
    // not fit here.
    if (options & (kEtoOpaque | kEtoClipped)) {
        const double l = r.i16le(), t = r.i16le(), right = r.i16le(), b = r.i16le();
        run.box = QRectF(QPointF(l, t), QPointF(right, b));
        run.opaqueBox = options & kEtoOpaque;
        run.clipped = options & kEtoClipped;
    }
    // With no text the run still goes to the canvas, carrying its box and flags.
    if (length > 0) {
        const auto bytes = r.take(std::size_t(length));
        run.text = decodeCharset(bytes, dc().font.charset);
        // The pad byte may be missing at the end of a record, so the skip is limited to what
        // remains.
        r.skip(std::min<std::size_t>(std::size_t(length) % 2, r.remaining()));
        // The advances are there when the record is long enough for them.
        if (r.remaining() >= std::size_t(length) * 2 && std::size_t(run.text.size()) == std::size_t(length)) {
            // The file has one advance per byte. They match the characters only when decoding gave
            // as many characters as bytes, so for other text dx stays empty.
            for (int i = 0; i < length; ++i)
                run.dx.push_back(r.i16le());
        }
    }
    m_canvas.text(run);
}

// The fields of the bitmap records, last first: raster operation, [colour
// usage], [source extents], source origin, [a spare word when there is no
// bitmap], destination extents and origin. A record without a bitmap is a
// pattern operation, shorter by the bitmap (and one word more).
struct WmfBlitFields {
    Blit blit;
    QPointF source;
    // Equal to the destination size for the records that carry no source extents.
    QSizeF sourceSize;
    bool hasBitmap = false;
};

WmfBlitFields readBlitFields(Meta function, std::uint32_t words, ByteReader &r)
{
    WmfBlitFields f;
    // The high byte of the function code is the parameter word count of the form without a bitmap,
    // and 3 more words hold the record's size and function. DIBBITBLT, 0x0940, thus has no bitmap
    // at 9 + 3 = 12 words, and any other length means one follows.
    f.hasBitmap = words != (std::uint32_t(function) >> 8) + 3;
    f.blit.rop = r.u32le();
    if (function == Meta::StretchDib)
        r.skip(2); // colour usage
    const bool stretched = function != Meta::DibBitBlt && function != Meta::BitBlt;
    double srcH = 0, srcW = 0;
    if (stretched) {
        srcH = r.i16le();
        srcW = r.i16le();
    }
    f.source = pointYX(r);
    if (!f.hasBitmap)
        r.skip(2);
    // Height precedes width, and both precede the origin, so they must be read before the
    // rectangle is built.
    const double h = r.i16le(), w = r.i16le();
    f.blit.dest = QRectF(pointYX(r), QSizeF(w, h));
    f.sourceSize = stretched ? QSizeF(srcW, srcH) : QSizeF(w, h);
    return f;
}

// DIBBITBLT, DIBSTRETCHBLT and STRETCHDIB with a packed DIB; STRETCHDIB
// counts a bottom-up DIB's source rows from the bottom.
void WmfPlayer::dibBlit(Meta function, std::uint32_t words, ByteReader &r)
{
    WmfBlitFields f = readBlitFields(function, words, r);
    // Declared outside the branch because the blit keeps a pointer to its view, which must stay
    // alive until the canvas call.
    std::optional<Bitmap> bitmap;
    if (f.hasBitmap) {
        // The DIB is the rest of the record. If it cannot be decoded the record is dropped, not
        // drawn as a pattern operation.
        bitmap = decodePackedDib(r.take(r.remaining()), m_canvas.budget());
        if (!bitmap)
            return;
        const bool fromBottom = function == Meta::StretchDib && bitmap->bottomUp;
        // Turns a distance from the bottom into one from the top: in a bitmap 100 rows high, 20
        // rows starting at 10 begin at row 100 - 10 - 20 = 70.
        const double top = fromBottom ? bitmap->view.height() - f.source.y() - f.sourceSize.height() : f.source.y();
        f.blit.source = &bitmap->view;
        f.blit.sourceRect = QRectF(QPointF(f.source.x(), top), f.sourceSize);
    }
    m_canvas.blit(f.blit);
}

// BITBLT and STRETCHBLT with a device-dependent bitmap.
void WmfPlayer::ddbBlit(Meta function, std::uint32_t words, ByteReader &r)
{
    WmfBlitFields f = readBlitFields(function, words, r);
    // Must outlive the blit call, which reads through a pointer into it.
    std::optional<LeasedImage> image;
    if (f.hasBitmap) {
        image = bitmap16(r.sub(r.position(), r.remaining()), m_canvas.budget());
        if (!image)
            return;
        f.blit.source = &image->image;
        f.blit.sourceRect = QRectF(f.source, f.sourceSize);
    }
    m_canvas.blit(f.blit);
}

void WmfPlayer::setMapModeRecord(ByteReader &r)
{
    // The picture's rectangle is the viewport; only the two scalable
    // modes keep the window mapped onto it.
    const std::uint16_t mode = r.u16le();
    if (mode == std::uint16_t(MapMode::Isotropic) || mode == std::uint16_t(MapMode::Anisotropic))
        setMapMode(m_canvas, mode);
}

void WmfPlayer::setRop2(ByteReader &r)
{
    // A code without a known operation leaves the current one in force.
    if (auto rop = rop2Of(r.u16le()))
        dc().rop2 = *rop;
}

void WmfPlayer::setStretchBltMode(ByteReader &r)
{
    if (auto mode = stretchModeOf(r.u16le()))
        dc().stretchMode = *mode;
}

void WmfPlayer::setWindowExtRecord(ByteReader &r)
{
    // Read on its own line because C++ does not fix the order in which call arguments are
    // evaluated; two reads in one call could swap the extents.
    const double cy = r.i16le();
    setWindowExt(m_canvas, r.i16le(), cy);
}

void WmfPlayer::setViewportExtRecord(ByteReader &r)
{
    // Read ahead of the call for the same reason as in setWindowExtRecord.
    const double cy = r.i16le();
    setViewportExt(m_canvas, r.i16le(), cy);
}

void WmfPlayer::scaleExt(Meta function, ByteReader &r)
{
    const Mapping &map = dc().mapping;
    // Each denominator comes before its numerator, and the y pair before the x pair, while
    // scaledExt takes x first and numerators first.
    const double yd = r.i16le(), yn = r.i16le(), xd = r.i16le(), xn = r.i16le();
    if (function == Meta::ScaleWindowExt)
        m_canvas.setWindowExt(scaledExt(map.windowExt, xn, xd, yn, yd));
    else
        m_canvas.setViewportExt(scaledExt(map.viewportExt, xn, xd, yn, yd));
}

void WmfPlayer::polyPolygon(ByteReader &r)
{
    // All the sizes come first, then the points of every polygon in one run. A size that overruns
    // the record throws in pointList, before anything is drawn.
    const std::uint16_t count = r.u16le();
    std::vector<std::uint16_t> sizes(count);
    for (auto &s : sizes)
        s = r.u16le();
    std::vector<QPolygonF> polygons;
    for (std::uint16_t s : sizes)
        polygons.push_back(pointList(r, s));
    m_canvas.polyPolygon(polygons);
}

void WmfPlayer::roundRect(ByteReader &r)
{
    const double h = r.i16le(), w = r.i16le();
    m_canvas.roundRect(rectBRTL(r), QSizeF(w, h));
}

void WmfPlayer::arc(Meta function, ByteReader &r)
{
    // The end point is stored before the start point, and both before the box. Swapping the two
    // would draw the complementary part of the ellipse.
    const QPointF end = pointYX(r), start = pointYX(r);
    const QRectF box = rectBRTL(r);
    m_canvas.arc(box, start, end, function == Meta::Arc ? ArcKind::Arc : function == Meta::Pie ? ArcKind::Pie : ArcKind::Chord);
}

void WmfPlayer::setPixel(ByteReader &r)
{
    // The colour is stored ahead of the point, so it cannot be read inside the call below.
    const QRgb color = colorRef(r.u32le());
    m_canvas.setPixel(pointYX(r), color);
}

void WmfPlayer::floodFill(Meta function, ByteReader &r)
{
    // Only EXTFLOODFILL begins with a mode word. The short circuit keeps FLOODFILL from reading
    // one, which would shift its colour and point.
    const bool surface = function == Meta::ExtFloodFill && r.u16le() == 1;
    const QRgb color = colorRef(r.u32le());
    m_canvas.floodFill(pointYX(r), color, surface);
}

void WmfPlayer::createPenIndirect(ByteReader &r)
{
    const std::uint16_t style = r.u16le();
    const double width = r.i16le();
    // The width is stored as a point, and its y half is not used.
    r.skip(2);
    store(penFromStyle(style, width, colorRef(r.u32le()), false));
}

void WmfPlayer::createBrushIndirect(ByteReader &r)
{
    const std::uint16_t style = r.u16le();
    const QRgb color = colorRef(r.u32le());
    store(brushFromLog(style, color, r.u16le()));
}

void WmfPlayer::dibCreatePatternBrush(ByteReader &r)
{
    r.skip(4); // style, colour usage
    // The pattern is a copy: the decoded pixels go before it is kept.
    auto bitmap = decodePackedDib(r.take(r.remaining()), m_canvas.budget(), 4);
    // A DIB that fails to decode still yields a brush, made from a null image, so the object takes
    // its slot.
    Brush brush = patternBrush(bitmap ? bitmap->view : QImage(), false);
    bitmap.reset();
    store(std::move(brush));
}

void WmfPlayer::createPatternBrush(ByteReader &r)
{
    // The extra byte a pixel is claimed for the pattern's copy. As with the DIB brush, failure
    // still fills a slot, and the source image is dropped before store asks the budget for room.
    auto image = bitmap16(r.sub(r.position(), r.remaining()), m_canvas.budget(), 1);
    Brush brush = patternBrush(image ? image->image : QImage(), true);
    image.reset();
    store(std::move(brush));
}

void WmfPlayer::selectObject(ByteReader &r)
{
    if (const GdiObject *o = object(r.u16le()))
        selectInto(dc(), *o);
}

void WmfPlayer::deleteObject(ByteReader &r)
{
    const std::uint16_t index = r.u16le();
    // Deleting an empty slot does nothing, so neither a repeated delete nor a bad index can
    // release budget twice or put a wrong index in m_free.
    if (index < m_objects.size() && m_objects[index]) {
        // The size has to be taken while the object is still in its slot.
        m_canvas.budget().release(heldBytes(*m_objects[index]));
        m_objects[index].reset();
        m_free.insert(index);
    }
}

void WmfPlayer::selectClipRegion(ByteReader &r)
{
    const Region *region = regionAt(r.u16le());
    // An index that names no region is passed on as an absent region, so the record still acts on
    // the clip.
    m_canvas.combineClip(region ? std::optional(m_canvas.toPicture(*region)) : std::nullopt, RegionMode::Copy);
}

void WmfPlayer::fillOrFrameRegion(Meta function, ByteReader &r)
{
    const std::uint16_t regionIndex = r.u16le(), brushIndex = r.u16le();
    QSizeF stroke;
    // Only FRAMEREGION carries the stroke size, height first.
    if (function == Meta::FrameRegion) {
        const double h = r.i16le();
        stroke = QSizeF(r.i16le(), h);
    }
    const Region *region = regionAt(regionIndex);
    const GdiObject *o = object(brushIndex);
    const Brush *brush = o ? std::get_if<Brush>(o) : nullptr;
    // Both objects must exist and be of the right kind, or nothing is drawn.
    if (region && brush) {
        const QRegion pixels = m_canvas.toPicture(*region);
        function == Meta::FillRegion ? m_canvas.fillRegion(pixels, *brush)
                                     : m_canvas.frameRegion(pixels, *brush, stroke);
    }
}

void WmfPlayer::invertOrPaintRegion(Meta function, ByteReader &r)
{
    if (const Region *region = regionAt(r.u16le())) {
        const QRegion pixels = m_canvas.toPicture(*region);
        // Painting uses the brush selected in the device context, whereas FILLREGION names its
        // own.
        function == Meta::InvertRegion ? m_canvas.invertRegion(pixels) : m_canvas.fillRegion(pixels, dc().brush);
    }
}

void WmfPlayer::patBlt(ByteReader &r)
{
    // No source is set, so this is the same kind of pattern operation as a blit record without a
    // bitmap.
    Blit b;
    b.rop = r.u32le();
    const double h = r.i16le(), w = r.i16le();
    b.dest = QRectF(pointYX(r), QSizeF(w, h));
    m_canvas.blit(b);
}

// Returns false only for the end record. Handlers need not consume the whole record, since playWmf
// advances by the record's own length; exceptions from reads pass through to playWmf.
bool WmfPlayer::play(Meta function, std::uint32_t words, ByteReader &r)
{
    const Mapping &map = dc().mapping;
    switch (function) {
    case Meta::Eof: return false;
    case Meta::SaveDc: m_canvas.saveDc(); break;
    case Meta::RestoreDc: m_canvas.restoreDc(r.i16le()); break;
    case Meta::SetBkMode: dc().opaqueBackground = r.u16le() == 2; break;
    case Meta::SetMapMode: setMapModeRecord(r); break;
    case Meta::SetRop2: setRop2(r); break;
    case Meta::SetPolyFillMode: dc().fillRule = r.u16le() == 2 ? Qt::WindingFill : Qt::OddEvenFill; break;
    case Meta::SetStretchBltMode: setStretchBltMode(r); break;
    case Meta::SetTextCharExtra: dc().textCharExtra = r.i16le(); break;
    case Meta::SetTextAlign: dc().textAlign = r.u16le(); break;
    case Meta::SetBkColor: dc().backgroundColor = colorRef(r.u32le()); break;
    case Meta::SetTextColor: dc().textColor = colorRef(r.u32le()); break;
    case Meta::SetWindowOrg: m_canvas.setWindowOrg(pointYX(r)); break;
    case Meta::SetWindowExt: setWindowExtRecord(r); break;
    case Meta::SetViewportOrg: m_canvas.setViewportOrg(pointYX(r)); break;
    case Meta::SetViewportExt: setViewportExtRecord(r); break;
    case Meta::OffsetWindowOrg: m_canvas.setWindowOrg(map.windowOrg + pointYX(r)); break;
    case Meta::OffsetViewportOrg: m_canvas.setViewportOrg(map.viewportOrg + pointYX(r)); break;
    case Meta::ScaleWindowExt: case Meta::ScaleViewportExt: scaleExt(function, r); break;
    case Meta::MoveTo: m_canvas.moveTo(pointYX(r)); break;
    case Meta::LineTo: m_canvas.lineTo(pointYX(r)); break;
    // The count is read before pointList is entered, so the points that follow it are next in the
    // reader.
    case Meta::Polygon: m_canvas.polyPolygon({pointList(r, r.u16le())}); break;
    case Meta::Polyline: m_canvas.polyline(pointList(r, r.u16le()), false); break;
    case Meta::PolyPolygon: polyPolygon(r); break;
    case Meta::Rectangle: m_canvas.rectangle(rectBRTL(r)); break;
    case Meta::Ellipse: m_canvas.ellipse(rectBRTL(r)); break;
    case Meta::RoundRect: roundRect(r); break;
    case Meta::Arc: case Meta::Pie: case Meta::Chord: arc(function, r); break;
    case Meta::SetPixel: setPixel(r); break;
    case Meta::FloodFill: case Meta::ExtFloodFill: floodFill(function, r); break;
    case Meta::TextOut: textOut(r); break;
    case Meta::ExtTextOut: extTextOut(r); break;
    case Meta::CreatePenIndirect: createPenIndirect(r); break;
    case Meta::CreateBrushIndirect: createBrushIndirect(r); break;
    case Meta::CreateFontIndirect: createFont(r); break;
    case Meta::DibCreatePatternBrush: dibCreatePatternBrush(r); break;
    case Meta::CreatePatternBrush: createPatternBrush(r); break;
    // The palette's contents are not read, but an object is stored to keep the numbering of later
    // ones.
    case Meta::CreatePalette: store(Palette{}); break;
    case Meta::CreateRegion: createRegion(r); break;
    case Meta::SelectObject: selectObject(r); break;
    case Meta::DeleteObject: deleteObject(r); break;
    case Meta::SelectClipRegion: selectClipRegion(r); break;
    case Meta::OffsetClipRgn: m_canvas.offsetClip(pointYX(r)); break;
    case Meta::ExcludeClipRect: m_canvas.excludeClipRect(rectBRTL(r)); break;
    case Meta::IntersectClipRect: m_canvas.intersectClipRect(rectBRTL(r)); break;
    case Meta::FillRegion: case Meta::FrameRegion: fillOrFrameRegion(function, r); break;
    case Meta::InvertRegion: case Meta::PaintRegion: invertOrPaintRegion(function, r); break;
    case Meta::PatBlt: patBlt(r); break;
    case Meta::DibBitBlt: case Meta::DibStretchBlt: case Meta::StretchDib: dibBlit(function, words, r); break;
    case Meta::BitBlt: case Meta::StretchBlt: ddbBlit(function, words, r); break;
    // Unknown records are passed over and playback goes on.
    default: break;
    }
    return true;
}

} // namespace

WmfHeader readWmfHeader(std::span<const std::uint8_t> file)
{
    try {
        ByteReader r(file, "WMF");
        WmfHeader h;
        // Without the placeable header a WMF has no physical size.
        if (r.u32le() != kPlaceableKey)
            invalid();
        r.skip(2); // handle
        // Coordinates are signed, and only equal edges are refused below, so a mirrored box is
        // accepted.
        const int left = r.i16le(), top = r.i16le(), right = r.i16le(), bottom = r.i16le();
        h.unitsPerInch = r.u16le();
        if (right == left || bottom == top || h.unitsPerInch == 0)
            invalid();
        // QRect's corners are inclusive, hence the - 1: edges 0 and 100 give a width of 100. A
        // mirrored box gets a negative size.
        h.box = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
        // The fields read so far end at byte 16; this jumps over the last six bytes of the
        // placeable header.
        r.seek(kPlaceableSize);
        const std::uint16_t type = r.u16le(), headerWords = r.u16le(), version = r.u16le();
        if ((type != 1 && type != 2) || headerWords != kMetaHeaderWords || (version != 0x0100 && version != 0x0300))
            invalid();
        r.skip(4); // size in words; some writers count the placeable header too
        h.objectCount = r.u16le();
        r.skip(6);
        // The META header is 9 words, so records begin at byte 22 + 18 = 40.
        h.recordsOffset = r.position();
        return h;
    } catch (const ImageError &) {
        // Short input and failed checks alike end in the one fixed message.
        invalid();
    }
}

void playWmf(std::span<const std::uint8_t> file, const WmfHeader &header, Canvas &canvas)
{
    WmfPlayer player(canvas, header.objectCount);
    std::size_t offset = header.recordsOffset;
    // The subtraction is unsigned, so offset must never exceed the file size. That holds at the
    // start when the header came from these same bytes, and the length check below preserves it.
    while (file.size() - offset >= 6) {
        ByteReader head(file.subspan(offset, 6), "WMF");
        const std::uint32_t words = head.u32le();
        const auto function = Meta(head.u16le());
        // The size counts its own 3-word header. Anything less could stall the loop, as a size of
        // 0 would never advance, and anything more than the file holds ends playback.
        if (words < 3 || words > (file.size() - offset) / 2)
            return;
        // The reader covers this record alone, so a handler that reads too far fails instead of
        // running into the next record.
        ByteReader record(file.subspan(offset, std::size_t(words) * 2), "WMF record");
        record.skip(6);
        try {
            if (canvas.exhausted() || !player.play(function, words, record))
                return;
        } catch (const ImageError &) {
            // A record that cannot be read stops playback without an error to the caller; what
            // earlier records drew is not undone here.
            return;
        }
        offset += std::size_t(words) * 2;
    }
}

} // namespace tavirel::metafile
