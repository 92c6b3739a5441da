// Enhanced metafiles: the header and the GDI records. EMF+ records ride in
// comments and are passed over, so dual files draw through their GDI records.
#include "metafile/bitmap.h"
#include "metafile/gdi_records.h"
#include "metafile/players.h"
#include "metafile/text_encoding.h"

#include "core/byte_reader.h"
#include "core/errors.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace tavirel::metafile {
namespace {

// Turns the records of an enhanced metafile into calls on a Canvas. readEmfHeader checks the first
// record and takes the sizes from it. playEmf then walks the records behind it, gives each a
// reader limited to its own bytes, and EmfPlayer::play picks a handler by record type. A handler
// reads its fields strictly in record order, because the reader is a moving cursor, and then draws
// or changes the canvas's device context. Created objects stay in the player's table, counted
// against the canvas's budget, until a record deletes or replaces them. A decoding error ends the
// playback and leaves what was already drawn.
enum class Emr : std::uint32_t {
    Header = 1, PolyBezier = 2, Polygon = 3, Polyline = 4, PolyBezierTo = 5, PolylineTo = 6,
    PolyPolyline = 7, PolyPolygon = 8, SetWindowExtEx = 9, SetWindowOrgEx = 10, SetViewportExtEx = 11,
    SetViewportOrgEx = 12, Eof = 14, SetPixelV = 15, SetMapMode = 17, SetBkMode = 18,
    SetPolyFillMode = 19, SetRop2 = 20, SetStretchBltMode = 21, SetTextAlign = 22, SetTextColor = 24,
    SetBkColor = 25, OffsetClipRgn = 26, MoveToEx = 27, ExcludeClipRect = 29, IntersectClipRect = 30,
    ScaleViewportExtEx = 31, ScaleWindowExtEx = 32, SaveDc = 33, RestoreDc = 34, SetWorldTransform = 35,
    ModifyWorldTransform = 36, SelectObject = 37, CreatePen = 38, CreateBrushIndirect = 39,
    DeleteObject = 40, Ellipse = 42, Rectangle = 43, RoundRect = 44, Arc = 45, Chord = 46, Pie = 47,
    CreatePalette = 49, ExtFloodFill = 53, LineTo = 54, ArcTo = 55, SetArcDirection = 57,
    SetMiterLimit = 58, BeginPath = 59, EndPath = 60, CloseFigure = 61, FillPath = 62,
    StrokeAndFillPath = 63, StrokePath = 64, SelectClipPath = 67, AbortPath = 68, FillRgn = 71,
    FrameRgn = 72, InvertRgn = 73, PaintRgn = 74, ExtSelectClipRgn = 75, BitBlt = 76, StretchBlt = 77,
    SetDiBitsToDevice = 80, StretchDiBits = 81, ExtCreateFontIndirectW = 82, ExtTextOutA = 83, ExtTextOutW = 84,
    PolyBezier16 = 85, Polygon16 = 86, Polyline16 = 87, PolyBezierTo16 = 88, PolylineTo16 = 89,
    PolyPolyline16 = 90, PolyPolygon16 = 91, CreateMonoBrush = 93, CreateDibPatternBrushPt = 94,
    ExtCreatePen = 95, SmallTextOut = 108, AlphaBlend = 114, TransparentBlt = 116, GradientFill = 118,
    AngleArc = 41, PolyDraw = 56, FlattenPath = 65, WidenPath = 66, MaskBlt = 78, PlgBlt = 79, PolyDraw16 = 92,
    PolyTextOutA = 96, PolyTextOutW = 97,
};

constexpr std::uint32_t kEmfSignature = 0x464D4520; // " EMF"
// The fixed fields readEmfHeader reads end here: the last four integers start at byte 72 and take
// 16 bytes, 72 + 16 = 88.
constexpr std::size_t kMinHeaderSize = 88;
// An object index with this bit set names a stock object instead of a table entry, so 0x80000005
// is stock object 5.
constexpr std::uint32_t kStockFlag = 0x80000000;

constexpr std::uint32_t kEtoOpaque = 0x0002;
constexpr std::uint32_t kEtoClipped = 0x0004;
constexpr std::uint32_t kEtoGlyphIndex = 0x0010;
constexpr std::uint32_t kEtoNoRect = 0x0100;
constexpr std::uint32_t kEtoSmallChars = 0x0200;
constexpr std::uint32_t kEtoPdy = 0x2000;

// Being noreturn, it can end the catch block of readEmfHeader without a value to return.
[[noreturn]] void invalid() { throw DecodeError(messages::kMetafileNotValid); }

// Two signed 32-bit values, x first, eight bytes in all. points() relies on that size for its
// limit.
QPointF pointL(ByteReader &r)
{
    const double x = r.i32le();
    return {x, double(r.i32le())};
}

// The compact form: two signed 16-bit values in four bytes, used by the record types whose names
// end in 16.
QPointF pointS(ByteReader &r)
{
    const double x = r.i16le();
    return {x, double(r.i16le())};
}

// The edges are kept as stored, not put in order, so a right edge less than the left one gives a
// negative width.
QRectF rectL(ByteReader &r)
{
    const double l = r.i32le(), t = r.i32le(), right = r.i32le(), b = r.i32le();
    return QRectF(QPointF(l, t), QPointF(right, b));
}

float f32(ByteReader &r) { return std::bit_cast<float>(r.u32le()); }

// `count` points of `size` bytes each, refused before allocating when the
// record cannot hold them.
QPolygonF points(ByteReader &r, std::uint64_t count, bool small)
{
    const std::size_t size = small ? 4 : 8;
    // Dividing what is left avoids a product that could overflow: with 20 bytes left, at most 5
    // small points or 2 large ones are accepted.
    if (count > r.remaining() / size)
        throw DecodeError("EMF: point count past the record");
    QPolygonF out;
    out.reserve(qsizetype(count));
    for (std::uint64_t i = 0; i < count; ++i)
        out << (small ? pointS(r) : pointL(r));
    return out;
}

// RGNDATA: its header, then rectangles.
std::vector<QRectF> regionRects(ByteReader r)
{
    // The reader is taken by value, so the caller's own position does not move. The fields skipped
    // here and below, with the count between them, make up the 32 bytes before the first
    // rectangle.
    r.skip(8); // dwSize, iType
    const std::uint32_t count = r.u32le();
    r.skip(4 + 16); // nRgnSize, rcBound
    // Each rectangle is four 32-bit edges, 16 bytes. Checking first keeps a false count from
    // reserving memory that the record could never fill.
    if (count > r.remaining() / 16)
        throw DecodeError("EMF: region rectangle count past the record");
    std::vector<QRectF> rects;
    rects.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        rects.push_back(rectL(r));
    return rects;
}

// Holds what lasts from record to record but does not belong to the canvas, which is the object
// table. The canvas is borrowed and must outlive the player.
class EmfPlayer {
public:
    EmfPlayer(Canvas &canvas) : m_canvas(canvas) {}
    // False at the end of the records.
    bool play(Emr type, ByteReader &r);

private:
    DeviceContext &dc() { return m_canvas.dc(); }
    // Offsets stored in records count from the record's first byte, including its type and size,
    // and not from where the reader stands.
    ByteReader at(const ByteReader &record, std::uint32_t offset, std::uint64_t size) const
    {
        return record.sub(offset, size);
    }
    void polyRecord(Emr type, ByteReader &r, bool small);
    void polyPolyRecord(Emr type, ByteReader &r, bool small);
    void select(std::uint32_t index);
    // Objects count against the canvas's memory while they are kept.
    // One that does not fit is not kept: selecting it then does nothing.
    void store(std::uint32_t index, GdiObject object)
    {
        // The old object goes first, even when the new one then finds no room. Otherwise its bytes
        // would stay held after being overwritten, or a later select would find the wrong object
        // under this index.
        forget(index);
        // The size is taken before the object is moved into the table. forget() gives back the
        // same measure, so a kept object must not change size while it is in there.
        if (m_canvas.budget().tryHold(heldBytes(object)))
            m_objects[index] = std::move(object);
    }
    void forget(std::uint32_t index)
    {
        if (auto it = m_objects.find(index); it != m_objects.end()) {
            // Released before the erase, since the size is worked out from the object itself.
            m_canvas.budget().release(heldBytes(it->second));
            m_objects.erase(it);
        }
    }
    void createFont(ByteReader &r);
    void createPen(ByteReader &r, bool extended);
    void createPatternBrush(ByteReader &r, bool mono);
    void textOut(ByteReader &r, bool wide);
    void polyTextOut(ByteReader &r, bool wide);
    TextRun emrText(ByteReader &r, bool wide);
    void polyDraw(ByteReader &r, bool small);
    void angleArc(ByteReader &r);
    void maskBlt(ByteReader &r);
    void plgBlt(ByteReader &r);
    std::optional<Bitmap> maskAt(const ByteReader &record, std::uint32_t offBmi, std::uint32_t cbBmi,
                                 std::uint32_t offBits, std::uint32_t cbBits) const;
    void smallTextOut(ByteReader &r);
    void bitBlt(ByteReader &r, bool stretch);
    void stretchDibits(ByteReader &r);
    void setDibitsToDevice(ByteReader &r);
    void blend(ByteReader &r, bool colorKey);
    void gradientFill(ByteReader &r);
    void modifyWorld(ByteReader &r, bool set);
    void setWindowExtEx(ByteReader &r);
    void setViewportExtEx(ByteReader &r);
    void scaleExtEx(Emr type, ByteReader &r);
    void setPixelV(ByteReader &r);
    void createBrushIndirect(ByteReader &r);
    void roundRect(ByteReader &r);
    void arc(Emr type, ByteReader &r);
    void extFloodFill(ByteReader &r);
    void setMiterLimit(ByteReader &r);
    void selectClipPath(ByteReader &r);
    void fillOrFrameRgn(Emr type, ByteReader &r);
    void invertOrPaintRgn(Emr type, ByteReader &r);
    void extSelectClipRgn(ByteReader &r);
    void setRop2(ByteReader &r);
    void setStretchBltMode(ByteReader &r);
    std::optional<Bitmap> dibAt(const ByteReader &record, std::uint32_t offBmi, std::uint32_t cbBmi,
                                std::uint32_t offBits, std::uint32_t cbBits, std::uint64_t copyBytes = 0) const;
    // The result points into the stock array or the object table and is null when the index names
    // no brush. A pointer into the table lasts until that index is stored again or forgotten.
    const Brush *brushAt(std::uint32_t index);

    Canvas &m_canvas;
    // Keyed by the index the file chose. Each entry has its heldBytes held in the canvas's budget,
    // so add and remove through store() and forget() alone.
    std::unordered_map<std::uint32_t, GdiObject> m_objects;
};

void EmfPlayer::polyRecord(Emr type, ByteReader &r, bool small)
{
    r.skip(16); // bounds
    // The count is read while the arguments are evaluated, so the reader already stands on the
    // first point when points() begins.
    const QPolygonF p = points(r, r.u32le(), small);
    // The To kinds pass true, which continues from the current position; the others bring their
    // own starting point.
    switch (type) {
    case Emr::PolyBezier: case Emr::PolyBezier16: m_canvas.polyBezier(p, false); break;
    case Emr::Polygon: case Emr::Polygon16: m_canvas.polyPolygon({p}); break;
    case Emr::Polyline: case Emr::Polyline16: m_canvas.polyline(p, false); break;
    case Emr::PolyBezierTo: case Emr::PolyBezierTo16: m_canvas.polyBezier(p, true); break;
    case Emr::PolylineTo: case Emr::PolylineTo16: m_canvas.polyline(p, true); break;
    default: break;
    }
}

void EmfPlayer::polyPolyRecord(Emr type, ByteReader &r, bool small)
{
    r.skip(16);
    const std::uint32_t polys = r.u32le();
    const std::uint32_t total = r.u32le();
    // One 32-bit size per polygon follows, so the count is checked against the bytes left before
    // the vector is allocated.
    if (polys > r.remaining() / 4)
        throw DecodeError("EMF: polygon count past the record");
    std::vector<std::uint32_t> counts(polys);
    // The sum is 64 bits wide so that it cannot wrap: sizes 0xFFFFFFFF and 2 would add up to 1 in
    // 32 bits and pass the test below.
    std::uint64_t sum = 0;
    for (auto &c : counts)
        sum += c = r.u32le();
    // A sum below the total is accepted; the surplus points are read but belong to no polygon.
    if (sum > total)
        throw DecodeError("EMF: polygon sizes exceed the point count");
    const QPolygonF all = points(r, total, small);
    std::vector<QPolygonF> parts;
    // Start of the next polygon in the shared list: sizes 3 and 4 cut out points 0 to 2 and then 3
    // to 6.
    qsizetype at = 0;
    for (std::uint32_t c : counts) {
        parts.push_back(all.mid(at, qsizetype(c)));
        at += qsizetype(c);
    }
    if (type == Emr::PolyPolygon || type == Emr::PolyPolygon16)
        m_canvas.polyPolygon(parts);
    else
        m_canvas.polyPolyline(parts);
}

void EmfPlayer::select(std::uint32_t index)
{
    // The two index spaces are kept apart by the high bit, so a file's own object 0 never hides
    // stock object 0.
    if (index & kStockFlag) {
        if (auto o = stockObject(index & ~kStockFlag))
            selectInto(dc(), *o);
        return;
    }
    // An index that was deleted, never created or refused by the budget is not found, and the
    // object selected before stays in use.
    if (auto it = m_objects.find(index); it != m_objects.end())
        selectInto(dc(), it->second);
}

const Brush *EmfPlayer::brushAt(std::uint32_t index)
{
    // Built once, on first use, so that the returned pointers stay good for the whole program.
    // std::get needs stock objects 0 to 5 to exist and to be brushes.
    static const Brush kStock[] = {
        std::get<Brush>(*stockObject(0)), std::get<Brush>(*stockObject(1)), std::get<Brush>(*stockObject(2)),
        std::get<Brush>(*stockObject(3)), std::get<Brush>(*stockObject(4)), std::get<Brush>(*stockObject(5)),
    };
    // Stock numbers above 5 are not brushes, so they give null instead of reading past the array.
    if (index & kStockFlag)
        return (index & ~kStockFlag) <= 5 ? &kStock[index & ~kStockFlag] : nullptr;
    auto it = m_objects.find(index);
    // get_if yields null when the index holds a pen, a font or another kind, and fillOrFrameRgn
    // then draws nothing.
    return it == m_objects.end() ? nullptr : std::get_if<Brush>(&it->second);
}

void EmfPlayer::createFont(ByteReader &r)
{
    const std::uint32_t index = r.u32le();
    const LogFontFields f = readLogFont(r, true);
    QString face;
    // The name has room for 32 UTF-16 units. It ends at a zero, at the 32nd unit or with the
    // record, so a missing terminator or a shortened record still gives a usable font.
    for (int i = 0; i < 32 && r.remaining() >= 2; ++i) {
        const char16_t c = r.u16le();
        if (c == 0)
            break;
        face.append(QChar(c));
    }
    store(index, fontFromLog(f, face));
}

void EmfPlayer::createPen(ByteReader &r, bool extended)
{
    const std::uint32_t index = r.u32le();
    if (!extended) {
        const std::uint32_t style = r.u32le();
        const double width = r.i32le();
        r.skip(4); // the y of the width POINTL is unused
        store(index, penFromStyle(style, width, colorRef(r.u32le()), false));
        return;
    }
    r.skip(16); // a pattern bitmap for the pen's brush, drawn here in its colour
    const std::uint32_t style = r.u32le();
    // Unsigned here, while the plain pen above takes its width from a signed POINTL.
    const double width = r.u32le();
    const std::uint32_t brushStyle = r.u32le();
    const QRgb color = colorRef(r.u32le());
    r.skip(4); // hatch
    const std::uint32_t entries = r.u32le();
    Pen pen = penFromStyle(style, width, color, true);
    // A null brush hides the line whatever its style says. Doing this before the test for User
    // also means no dash lengths are read for such a pen.
    if (brushStyle == 1) // BS_NULL
        pen.style = PenStyle::Null;
    if (pen.style == PenStyle::User) {
        // The check covers the full count although the loop keeps at most 32 lengths; a count the
        // record cannot hold counts as damage.
        if (entries > r.remaining() / 4)
            throw DecodeError("EMF: pen style entries past the record");
        for (std::uint32_t i = 0; i < entries && i < 32; ++i)
            pen.dashes.push_back(r.u32le());
    }
    store(index, pen);
}

std::optional<Bitmap> EmfPlayer::dibAt(const ByteReader &record, std::uint32_t offBmi, std::uint32_t cbBmi,
                                       std::uint32_t offBits, std::uint32_t cbBits, std::uint64_t copyBytes) const
{
    // No bitmap header, or a range that leaves the record, means no bitmap and not an error; each
    // caller decides what to do without one. Callers that go on to copy the pixels pass a nonzero
    // copyBytes.
    if (cbBmi == 0 || !rangeFits(offBmi, cbBmi, record.size()) || !rangeFits(offBits, cbBits, record.size()))
        return std::nullopt;
    return decodeDib(record.bytes().subspan(offBmi, cbBmi), record.bytes().subspan(offBits, cbBits), m_canvas.budget(),
                     copyBytes);
}

void EmfPlayer::createPatternBrush(ByteReader &r, bool mono)
{
    const std::uint32_t index = r.u32le();
    r.skip(4); // iUsage
    const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(), cbBits = r.u32le();
    // The pattern is a copy: the decoded pixels go before it is kept.
    auto bitmap = dibAt(r, offBmi, cbBmi, offBits, cbBits, 4);
    // Without a bitmap the brush is still made, from an empty image, and stored, so the index
    // names a brush for later records.
    Brush brush = patternBrush(bitmap ? bitmap->view : QImage(), mono);
    bitmap.reset();
    store(index, std::move(brush));
}

void EmfPlayer::textOut(ByteReader &r, bool wide)
{
    r.skip(16); // bounds
    // With the bounds and the eight bytes of type and size, this puts the reader at byte 36, where
    // the EMRTEXT begins.
    r.skip(12); // graphics mode and the scales it uses
    m_canvas.text(emrText(r, wide));
}

// Each string at its own reference, neither using nor moving the current position.
void EmfPlayer::polyTextOut(ByteReader &r, bool wide)
{
    r.skip(16 + 12);
    const std::uint32_t count = r.u32le();
    // What emrText consumes per entry: 8 for the reference, 4 each for the count, string offset
    // and options, 16 for the box and 4 for the advances' offset.
    constexpr std::size_t kEmrTextSize = 40;
    if (count > r.remaining() / kEmrTextSize)
        throw DecodeError("EMF: text count past the record");
    const std::uint32_t textAlign = dc().textAlign;
    // Clearing this flag makes the canvas place each string at its own reference. The saved value
    // goes back after the loop, because later text records still depend on it.
    dc().textAlign &= ~align::kUpdateCp;
    // Entries may point at the same string, so the work is not bounded by the record's size alone;
    // the canvas is asked before each one.
    for (std::uint32_t i = 0; i < count && !m_canvas.exhausted(); ++i)
        m_canvas.text(emrText(r, wide));
    dc().textAlign = textAlign;
}

// An EMRTEXT: the reference, the string and its advances (found by offsets
// from the record's start) and the box.
TextRun EmfPlayer::emrText(ByteReader &r, bool wide)
{
    TextRun run;
    run.reference = pointL(r);
    const std::uint32_t chars = r.u32le();
    const std::uint32_t offString = r.u32le();
    const std::uint32_t options = r.u32le();
    run.box = rectL(r);
    const std::uint32_t offDx = r.u32le();
    run.opaqueBox = options & kEtoOpaque;
    run.clipped = options & kEtoClipped;
    const bool glyphs = options & kEtoGlyphIndex;
    // A record without characters still returns its box and flags, so text output can serve just
    // to fill a rectangle.
    if (chars > 0) {
        // Glyph indices are 16-bit whatever the record's kind.
        ByteReader s = at(r, offString, std::uint64_t(chars) * (wide || glyphs ? 2 : 1));
        if (glyphs) {
            run.glyphs.reserve(chars);
            for (std::uint32_t i = 0; i < chars; ++i)
                run.glyphs.push_back(s.u16le());
        } else if (wide) {
            run.text.reserve(qsizetype(chars));
            for (std::uint32_t i = 0; i < chars; ++i)
                run.text.append(QChar(char16_t(s.u16le())));
        } else {
            // Eight-bit text is decoded by the charset of the font selected now, so a select
            // record must have been played before it.
            run.text = decodeCharset(s.take(chars), dc().font.charset);
        }
        const bool pdy = options & kEtoPdy;
        // An advance is 4 bytes, or 8 when each comes with a vertical one: 3 characters need 12 or
        // 24 bytes. A range outside the record leaves dx empty, and the string is still returned
        // for drawing.
        if (offDx != 0 && rangeFits(offDx, std::uint64_t(chars) * (pdy ? 8 : 4), r.size())) {
            ByteReader d = at(r, offDx, std::uint64_t(chars) * (pdy ? 8 : 4));
            for (std::uint32_t i = 0; i < chars; ++i) {
                run.dx.push_back(d.i32le());
                if (pdy)
                    run.dy.push_back(d.i32le());
            }
            // Eight-bit text may decode to fewer characters than bytes.
            if (!wide && !glyphs && std::size_t(run.text.size()) != run.dx.size())
                run.dx.clear(), run.dy.clear();
        }
    }
    return run;
}

// Points with a type each: moves, lines and Bézier triples from the current
// position, any of them closing its figure. A list with a type it does not
// know, or a Bézier without its three points, draws nothing.
void EmfPlayer::polyDraw(ByteReader &r, bool small)
{
    // The close flag is the low bit and is masked off before kinds are compared. Compare kinds
    // with equality, not bit tests, since 0x06 for a move contains the bits of both a line and a
    // Bézier.
    constexpr std::uint8_t kCloseFigure = 0x01, kLineTo = 0x02, kBezierTo = 0x04, kMoveTo = 0x06;
    r.skip(16);
    const std::uint32_t count = r.u32le();
    // Each point also has one type byte, which makes 4 + 1 or 8 + 1 bytes per point.
    if (count > r.remaining() / (small ? 5 : 9))
        throw DecodeError("EMF: point count past the record");
    const QPolygonF p = points(r, count, small);
    // The type bytes follow as one block after all the points, so the points must be read first.
    const auto types = r.take(count);
    // This first pass checks the whole list without drawing, so a bad type near the end cannot
    // leave half a figure behind.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t kind = types[i] & ~kCloseFigure;
        if (kind == kBezierTo) {
            // A curve needs indices i to i + 2: with 4 points, one starting at 2 would need index
            // 4 and is refused. The close flag is accepted on the third point but not on the first
            // two.
            if (i + 2 >= count || types[i] != kBezierTo || types[i + 1] != kBezierTo ||
                (types[i + 2] & ~kCloseFigure) != kBezierTo)
                return;
            i += 2;
        } else if (kind != kLineTo && !(kind == kMoveTo && !(types[i] & kCloseFigure))) {
            return;
        }
    }
    // If the list does not begin with a move, its first figure starts at the current position, and
    // closing it returns there.
    QPointF figureStart = dc().position;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t kind = types[i] & ~kCloseFigure;
        if (kind == kMoveTo) {
            m_canvas.moveTo(p[qsizetype(i)]);
            figureStart = p[qsizetype(i)];
            continue;
        }
        // Index of the last point this step consumes; the close flag is looked for there and the
        // loop goes on after it.
        std::uint32_t last = i;
        if (kind == kBezierTo) {
            last = i + 2;
            m_canvas.polyBezier(p.mid(qsizetype(i), 3), true);
        } else {
            // Lines up to the next change of type or closed figure, as one.
            while (last + 1 < count && types[last] == kLineTo && (types[last + 1] & ~kCloseFigure) == kLineTo)
                ++last;
            // A line with the close flag ends its run, because the loop goes on only from a plain
            // kLineTo. Types 02 02 03 02 give one polyline of three points, the closing, and then
            // a new line for the fourth.
            m_canvas.polyline(p.mid(qsizetype(i), qsizetype(last - i + 1)), true);
        }
        if (types[last] & kCloseFigure) {
            // In a recorded path the figure must be truly closed so that its ends join; when
            // drawing directly, a line back to the start does the job.
            if (dc().recordingPath)
                m_canvas.closeFigure();
            else
                m_canvas.lineTo(figureStart);
            // Both ways leave the current position at the figure's start, so a following line
            // without a move continues from there.
            dc().position = figureStart;
        }
        i = last;
    }
}

// A line from the current position to the arc's start, then the arc,
// counter-clockwise for a positive sweep whatever the arc direction.
void EmfPlayer::angleArc(ByteReader &r)
{
    const QPointF center = pointL(r);
    const double radius = r.u32le();
    const double start = f32(r), sweep = f32(r);
    // Infinite or NaN angles would carry through the sine and cosine into the coordinates, so
    // nothing is drawn.
    if (!std::isfinite(start) || !std::isfinite(sweep))
        return;
    // Angles run counter-clockwise, and the minus sign turns them up in a space whose y grows
    // downward: 90 degrees at radius 10 lies at (0, -10) from the centre.
    const auto onCircle = [&](double degrees) {
        const double a = degrees * std::numbers::pi / 180;
        return center + QPointF(radius * std::cos(a), -radius * std::sin(a));
    };
    // The arc call receives end points and not a sweep, and sweeps of 0 and 360 lead to
    // practically the same ones. Zero is therefore drawn apart, as just the line to the start.
    if (sweep == 0) {
        m_canvas.lineTo(onCircle(start));
        return;
    }
    const bool clockwise = dc().clockwise;
    // The arc takes its direction from the device context, so the sweep's sign is put there for
    // this one call: -90 sets clockwise. The file's own setting returns afterwards for later arcs.
    dc().clockwise = sweep < 0;
    const QRectF box(center - QPointF(radius, radius), center + QPointF(radius, radius));
    m_canvas.arc(box, onCircle(start), onCircle(start + sweep), ArcKind::ArcTo);
    dc().clockwise = clockwise;
}


// Unlike an EMRTEXT, this record carries its characters directly after the fields, with no offsets
// and no advances, so dx stays empty.
void EmfPlayer::smallTextOut(ByteReader &r)
{
    TextRun run;
    run.reference = pointL(r);
    const std::uint32_t chars = r.u32le();
    const std::uint32_t options = r.u32le();
    r.skip(12);
    // The box is present in the record unless this flag is set. Reading it regardless would take
    // the first 16 bytes of the text for it.
    if (!(options & kEtoNoRect))
        run.box = rectL(r);
    // Without a box there is nothing to fill or clip to, so both options are dropped even if their
    // bits are set.
    run.opaqueBox = (options & kEtoOpaque) && !(options & kEtoNoRect);
    run.clipped = (options & kEtoClipped) && !(options & kEtoNoRect);
    if (options & kEtoGlyphIndex) {
        // The small form stores each glyph index in one byte, the normal form in two.
        const std::size_t size = options & kEtoSmallChars ? 1 : 2;
        if (chars > r.remaining() / size)
            throw DecodeError("EMF: text past the record");
        for (std::uint32_t i = 0; i < chars; ++i)
            run.glyphs.push_back(size == 1 ? r.u8() : r.u16le());
    } else if (options & kEtoSmallChars) {
        run.text = decodeCharset(r.take(chars), dc().font.charset);
    } else {
        if (chars > r.remaining() / 2)
            throw DecodeError("EMF: text past the record");
        for (std::uint32_t i = 0; i < chars; ++i)
            run.text.append(QChar(char16_t(r.u16le())));
    }
    m_canvas.text(run);
}

void EmfPlayer::bitBlt(ByteReader &r, bool stretch)
{
    r.skip(16);
    const double x = r.i32le(), y = r.i32le(), cx = r.i32le(), cy = r.i32le();
    Blit b;
    b.rop = r.u32le();
    const double xSrc = r.i32le(), ySrc = r.i32le();
    r.skip(24 + 4 + 4); // source transform, background colour, usage
    const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(), cbBits = r.u32le();
    // BITBLT gives no source size, so the source is taken at the destination's size. STRETCHBLT
    // adds its own two fields after the bitmap offsets, which is why they are read last.
    double cxSrc = cx, cySrc = cy;
    if (stretch) {
        cxSrc = r.i32le();
        cySrc = r.i32le();
    }
    b.dest = QRectF(x, y, cx, cy);
    const auto bitmap = dibAt(r, offBmi, cbBmi, offBits, cbBits);
    // A missing bitmap does not stop the blit, since raster operations such as a pattern fill need
    // no source. When there is one, b.source points into it, so it has to live until the call
    // below.
    if (bitmap) {
        b.source = &bitmap->view;
        b.sourceRect = QRectF(xSrc, ySrc, cxSrc, cySrc);
    }
    m_canvas.blit(b);
}

void EmfPlayer::stretchDibits(ByteReader &r)
{
    r.skip(16);
    const double x = r.i32le(), y = r.i32le(), xSrc = r.i32le(), ySrc = r.i32le();
    const double cxSrc = r.i32le(), cySrc = r.i32le();
    const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(), cbBits = r.u32le();
    r.skip(4); // usage
    Blit b;
    b.rop = r.u32le();
    // In this record the destination's size stands at the end, after the raster operation, apart
    // from its position at the front.
    const double cx = r.i32le(), cy = r.i32le();
    b.dest = QRectF(x, y, cx, cy);
    const auto bitmap = dibAt(r, offBmi, cbBmi, offBits, cbBits);
    if (!bitmap)
        return;
    // A bottom-up DIB counts its source rows from the bottom.
    const double top = bitmap->bottomUp ? bitmap->view.height() - ySrc - cySrc : ySrc;
    // With a bottom-up bitmap 100 rows high, ySrc 10 and cySrc 20, the rectangle starts at row 100
    // - 10 - 20 = 70 from the top.
    b.source = &bitmap->view;
    b.sourceRect = QRectF(xSrc, top, cxSrc, cySrc);
    m_canvas.blit(b);
}

// SETDIBITSTODEVICE: a DIB copied at its own size in device pixels.
void EmfPlayer::setDibitsToDevice(ByteReader &r)
{
    r.skip(16);
    const double x = r.i32le(), y = r.i32le(), xSrc = r.i32le(), ySrc = r.i32le();
    const double cxSrc = r.i32le(), cySrc = r.i32le();
    const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(), cbBits = r.u32le();
    const auto bitmap = dibAt(r, offBmi, cbBmi, offBits, cbBits);
    const QTransform &t = m_canvas.transform();
    const QTransform &d = m_canvas.deviceTransform();
    // Both factors are divisors below, so a mapping that has a zero here draws nothing.
    if (!bitmap || t.m11() == 0 || t.m22() == 0)
        return;
    Blit b;
    // The size is turned from device pixels into logical units, because the blit maps its
    // destination again. If a device pixel is 0.5 and a logical unit 0.05 picture pixels, 100
    // device pixels become 100 * 0.5 / 0.05 = 1000 units.
    b.dest = QRectF(x, y, cxSrc * d.m11() / t.m11(), cySrc * d.m22() / t.m22());
    b.source = &bitmap->view;
    const double top = bitmap->bottomUp ? bitmap->view.height() - ySrc - cySrc : ySrc;
    b.sourceRect = QRectF(xSrc, top, cxSrc, cySrc);
    m_canvas.blit(b);
}

// The mask of MASKBLT and PLGBLT: a monochrome DIB whose set bits (white
// in its palette) pick the foreground operation.
std::optional<Bitmap> EmfPlayer::maskAt(const ByteReader &record, std::uint32_t offBmi, std::uint32_t cbBmi,
                                        std::uint32_t offBits, std::uint32_t cbBits) const
{
    // Without a usable mask maskBlt applies its foreground operation everywhere, and plgBlt draws
    // the source unmasked.
    return cbBmi == 0 ? std::nullopt : dibAt(record, offBmi, cbBmi, offBits, cbBits);
}

bool maskSet(const QImage &mask, int x, int y)
{
    // Positions outside the mask count as not set, so callers may add offsets without checking
    // them. The alpha byte is left out of the test, since opaque black has it set too.
    return mask.valid(x, y) && (mask.pixel(x, y) & 0xFFFFFF) != 0;
}

// MASKBLT: BITBLT's foreground operation where the mask is set, its
// background operation (the high byte of the raster operation) elsewhere.
void EmfPlayer::maskBlt(ByteReader &r)
{
    r.skip(16);
    const double x = r.i32le(), y = r.i32le(), cx = r.i32le(), cy = r.i32le();
    const std::uint32_t rop4 = r.u32le();
    const double xSrc = r.i32le(), ySrc = r.i32le();
    r.skip(24 + 4 + 4);
    const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(), cbBits = r.u32le();
    const int xMask = r.i32le(), yMask = r.i32le();
    r.skip(4);
    const std::uint32_t offMaskBmi = r.u32le(), cbMaskBmi = r.u32le(), offMaskBits = r.u32le(),
                        cbMaskBits = r.u32le();
    const auto bitmap = dibAt(r, offBmi, cbBmi, offBits, cbBits);
    Blit fore;
    fore.dest = QRectF(x, y, cx, cy);
    // The operation's code is in bits 16 to 23. From 0xAACC0020 the foreground gets 0x00CC0000,
    // and the shift by 8 further down gives the background 0x00AA0000.
    fore.rop = rop4 & 0x00FF0000;
    if (bitmap) {
        fore.source = &bitmap->view;
        fore.sourceRect = QRectF(xSrc, ySrc, cx, cy);
    }
    const auto mask = maskAt(r, offMaskBmi, cbMaskBmi, offMaskBits, cbMaskBits);
    if (!mask) {
        m_canvas.blit(fore);
        return;
    }
    // The mask's set pixels as logical rectangles, one run at a time.
    Region set;
    // One mask pixel covers one logical unit. Limiting the loops to the mask's size loses nothing,
    // as cells beyond it are not set and go to the background. The clamp also brings the values
    // into the range of an int.
    const int columns = int(std::clamp(std::abs(cx), 0.0, double(mask->view.width())));
    const int rows = int(std::clamp(std::abs(cy), 0.0, double(mask->view.height())));
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns;) {
            if (!maskSet(mask->view, xMask + col, yMask + row)) {
                ++col;
                continue;
            }
            // Joining neighbours keeps the list short: a row of 0 1 1 0 yields a single rectangle
            // at x + 1, two units wide.
            const int start = col;
            while (col < columns && maskSet(mask->view, xMask + col, yMask + row))
                ++col;
            set.rects.emplace_back(x + start, y + row, col - start, 1);
        }
    const QRegion foreground = m_canvas.toPicture(set);
    Blit back = fore;
    back.rop = rop4 >> 8 & 0x00FF0000;
    // A copy of the clip as the file left it. Both passes start from it, and it is put back at the
    // end so that later records see no trace of the mask.
    const std::optional<QRegion> clip = dc().clip;
    m_canvas.combineClip(foreground, RegionMode::And);
    m_canvas.blit(fore);
    // Restored between the passes: taking the foreground away from a clip already narrowed to it
    // would leave nothing for the background.
    dc().clip = clip;
    m_canvas.combineClip(foreground, RegionMode::Diff);
    m_canvas.blit(back);
    dc().clip = clip;
}

// PLGBLT: the source onto a parallelogram, where the mask (if any) is set.
void EmfPlayer::plgBlt(ByteReader &r)
{
    r.skip(16);
    // The braces guarantee that the three reads happen from left to right, which plain function
    // arguments would not.
    const QPointF corners[3] = {pointL(r), pointL(r), pointL(r)};
    const int xSrc = r.i32le(), ySrc = r.i32le(), cxSrc = r.i32le(), cySrc = r.i32le();
    r.skip(24 + 4 + 4);
    const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(), cbBits = r.u32le();
    const int xMask = r.i32le(), yMask = r.i32le();
    r.skip(4);
    const std::uint32_t offMaskBmi = r.u32le(), cbMaskBmi = r.u32le(), offMaskBits = r.u32le(),
                        cbMaskBits = r.u32le();
    const auto bitmap = dibAt(r, offBmi, cbBmi, offBits, cbBits);
    if (!bitmap || cxSrc <= 0 || cySrc <= 0)
        return;
    Blit b;
    b.corners = {corners[0], corners[1], corners[2]};
    b.source = &bitmap->view;
    b.sourceRect = QRectF(xSrc, ySrc, cxSrc, cySrc);
    QImage masked;
    // Declared outside the block, like the image, so that the pixels and their share of the budget
    // last until the blit at the end.
    std::optional<PlayBudget::Lease> maskedLease;
    if (const auto mask = maskAt(r, offMaskBmi, cbMaskBmi, offMaskBits, cbMaskBits)) {
        // Within the bitmap, checked before the rectangle's edges are summed.
        if (xSrc < 0 || ySrc < 0 || std::int64_t(xSrc) + cxSrc > bitmap->view.width() ||
            std::int64_t(ySrc) + cySrc > bitmap->view.height())
            return;
        // The edges were summed in 64 bits before this, since 2147483647 + 1 would overflow an
        // int. From here on the rectangle is known to lie inside the bitmap.
        const QRect part(xSrc, ySrc, cxSrc, cySrc);
        // The part's 24-bit copy and its 32-bit conversion, side by side.
        maskedLease = m_canvas.budget().lease(std::uint64_t(part.width()) * std::uint64_t(part.height()) * (3 + 4));
        if (!maskedLease)
            return;
        masked = bitmap->view.copy(part).convertToFormat(QImage::Format_ARGB32);
        // Mask coordinates count from the part's corner and not the bitmap's, hence xMask + col.
        // Where the mask is not set, the pixel becomes 0, fully transparent in ARGB32.
        for (int row = 0; row < masked.height(); ++row) {
            auto *line = reinterpret_cast<QRgb *>(masked.scanLine(row));
            for (int col = 0; col < masked.width(); ++col)
                if (!maskSet(mask->view, xMask + col, yMask + row))
                    line[col] = 0;
        }
        b.source = &masked;
        // The copy holds just the chosen part, so its source rectangle starts at 0, 0 and no
        // longer at xSrc, ySrc.
        b.sourceRect = QRectF(masked.rect());
        b.blendOpacity = 1.0;
    }
    m_canvas.blit(b);
}

// ALPHABLEND, and TRANSPARENTBLT whose key colour shows what is below.
void EmfPlayer::blend(ByteReader &r, bool colorKey)
{
    r.skip(16);
    const double x = r.i32le(), y = r.i32le(), cx = r.i32le(), cy = r.i32le();
    // One field with two meanings. For ALPHABLEND, 0x01800000 means per-pixel alpha from the top
    // byte and a constant opacity of 0x80 / 255, about 0.5. For TRANSPARENTBLT it is the key
    // colour.
    const std::uint32_t function = r.u32le();
    const double xSrc = r.i32le(), ySrc = r.i32le();
    r.skip(24 + 4 + 4);
    const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(), cbBits = r.u32le();
    const double cxSrc = r.i32le(), cySrc = r.i32le();
    // The same conditions as in dibAt, repeated because the two decoders below need the raw ranges
    // themselves.
    if (!rangeFits(offBmi, cbBmi, r.size()) || !rangeFits(offBits, cbBits, r.size()) || cbBmi == 0)
        return;
    const auto info = r.bytes().subspan(offBmi, cbBmi);
    const auto bits = r.bytes().subspan(offBits, cbBits);
    constexpr std::uint32_t kSourceAlpha = 0x01;
    const bool perPixel = !colorKey && (function >> 24 & kSourceAlpha);
    std::optional<LeasedImage> decoded;
    if (perPixel) {
        decoded = decodeDibWithAlpha(info, bits, m_canvas.budget());
    } else if (auto opaque = decodeDib(info, bits, m_canvas.budget(), 4)) {
        // The conversion gives a pixel format with alpha, which the key colour needs. The lease
        // moves along with the new image, so its memory stays counted while it is drawn.
        decoded = LeasedImage{opaque->view.convertToFormat(QImage::Format_ARGB32), std::move(opaque->lease)};
    }
    QImage *image = decoded ? &decoded->image : nullptr;
    if (!image)
        return;
    if (colorKey) {
        // Alpha is masked off on both sides, so the key matches by red, green and blue alone.
        const QRgb key = colorRef(function) & 0xFFFFFF;
        for (int row = 0; row < image->height(); ++row) {
            auto *line = reinterpret_cast<QRgb *>(image->scanLine(row));
            for (int col = 0; col < image->width(); ++col)
                if ((line[col] & 0xFFFFFF) == key)
                    line[col] = 0;
        }
    }
    Blit b;
    b.dest = QRectF(x, y, cx, cy);
    b.source = image;
    b.sourceRect = QRectF(xSrc, ySrc, cxSrc, cySrc);
    // A key colour record has no constant opacity, and its bits here belong to the colour, so it
    // uses 1.0.
    b.blendOpacity = colorKey ? 1.0 : (function >> 16 & 0xFF) / 255.0;
    m_canvas.blit(b);
}

void EmfPlayer::gradientFill(ByteReader &r)
{
    r.skip(16);
    const std::uint32_t vertices = r.u32le(), shapes = r.u32le(), mode = r.u32le();
    if (vertices > r.remaining() / 16)
        throw DecodeError("EMF: gradient vertices past the record");
    std::vector<GradientVertex> v;
    v.reserve(vertices);
    for (std::uint32_t i = 0; i < vertices; ++i) {
        const QPointF p = pointL(r);
        // Vertex colours are 16 bits per channel with the significant part on top, so 0xFF00
        // becomes 255. The alpha that follows is skipped.
        const int red = r.u16le() >> 8, green = r.u16le() >> 8, blue = r.u16le() >> 8;
        r.skip(2);
        v.push_back({p, QColor(red, green, blue)});
    }
    // Mode 2 is a mesh of triangles with three indices, 12 bytes each; the other modes are
    // rectangles with two indices, 8 bytes each. The vertices must all be read first, since the
    // shapes come after them.
    const bool triangles = mode == 2;
    const std::size_t size = triangles ? 12 : 8;
    if (shapes > r.remaining() / size)
        throw DecodeError("EMF: gradient shapes past the record");
    for (std::uint32_t i = 0; i < shapes; ++i) {
        const std::uint32_t a = r.u32le(), b = r.u32le(), c = triangles ? r.u32le() : 0;
        // A shape that names a missing vertex is left out and the rest are still drawn. For
        // rectangles c is 0, which passes whenever a does.
        if (a >= v.size() || b >= v.size() || c >= v.size())
            continue;
        if (triangles)
            m_canvas.gradientTriangle(v[a], v[b], v[c]);
        else
            m_canvas.gradientRect(v[a], v[b], mode == 1);
    }
}

void EmfPlayer::modifyWorld(ByteReader &r, bool set)
{
    const double m11 = f32(r), m12 = f32(r), m21 = f32(r), m22 = f32(r), dx = f32(r), dy = f32(r);
    const QTransform x(m11, m12, m21, m22, dx, dy);
    QTransform world = dc().mapping.world;
    // SETWORLDTRANSFORM ends after the six numbers, so the mode word must not be read for it.
    if (set) {
        world = x;
    } else {
        switch (r.u32le()) {
        case 1: world = QTransform(); break;
        // In a QTransform product the left factor acts first. With x doubling and the old
        // transform adding 10, a coordinate of 5 gives 5 * 2 + 10 = 20 here, while mode 3 gives (5
        // + 10) * 2 = 30.
        case 2: world = x * world; break;
        case 3: world = world * x; break;
        case 4: world = x; break;
        default: return;
        }
    }
    m_canvas.setWorldTransform(world);
}

void EmfPlayer::setWindowExtEx(ByteReader &r)
{
    // Read in a statement of its own because C++ does not fix the order of argument evaluation;
    // two reads inside one call could swap width and height.
    const double cx = r.i32le();
    setWindowExt(m_canvas, cx, r.i32le());
}

void EmfPlayer::setViewportExtEx(ByteReader &r)
{
    const double cx = r.i32le();
    setViewportExt(m_canvas, cx, r.i32le());
}

void EmfPlayer::scaleExtEx(Emr type, ByteReader &r)
{
    const Mapping &map = dc().mapping;
    const double xn = r.i32le(), xd = r.i32le(), yn = r.i32le(), yd = r.i32le();
    // The factors apply to the extents now in effect, so repeated scale records build on each
    // other.
    if (type == Emr::ScaleWindowExtEx)
        m_canvas.setWindowExt(scaledExt(map.windowExt, xn, xd, yn, yd));
    else
        m_canvas.setViewportExt(scaledExt(map.viewportExt, xn, xd, yn, yd));
}

void EmfPlayer::setPixelV(ByteReader &r)
{
    const QPointF p = pointL(r);
    m_canvas.setPixel(p, colorRef(r.u32le()));
}

void EmfPlayer::createBrushIndirect(ByteReader &r)
{
    const std::uint32_t index = r.u32le(), style = r.u32le();
    const QRgb color = colorRef(r.u32le());
    store(index, brushFromLog(style, color, r.u32le()));
}

void EmfPlayer::roundRect(ByteReader &r)
{
    const QRectF box = rectL(r);
    const double cx = r.i32le();
    m_canvas.roundRect(box, QSizeF(cx, r.i32le()));
}

void EmfPlayer::arc(Emr type, ByteReader &r)
{
    const QRectF box = rectL(r);
    const QPointF start = pointL(r), end = pointL(r);
    // ArcTo is the remaining case, which holds because play() sends no more than these four types
    // here.
    const ArcKind kind = type == Emr::Arc ? ArcKind::Arc : type == Emr::Chord ? ArcKind::Chord
                         : type == Emr::Pie ? ArcKind::Pie : ArcKind::ArcTo;
    m_canvas.arc(box, start, end, kind);
}

void EmfPlayer::extFloodFill(ByteReader &r)
{
    const QPointF p = pointL(r);
    const QRgb color = colorRef(r.u32le());
    // Mode 1 fills the connected area that has the given colour; mode 0 fills up to a border of
    // that colour.
    m_canvas.floodFill(p, color, r.u32le() == 1);
}

void EmfPlayer::setMiterLimit(ByteReader &r)
{
    // Written as an integer or as a float, depending on the writer.
    const std::uint32_t raw = r.u32le();
    const float asFloat = std::bit_cast<float>(raw);
    // The two forms do not collide: 10 as an integer is at most 1000 and taken as it is, while
    // 10.0f is stored as 0x41200000, far above that.
    const double limit = raw <= 1000 ? double(raw) : double(asFloat);
    // A limit out of range or not a number leaves the previous one in force.
    if (std::isfinite(limit) && limit >= 1 && limit <= 1000)
        dc().miterLimit = limit;
}

void EmfPlayer::selectClipPath(ByteReader &r)
{
    const std::uint32_t mode = r.u32le();
    // Checked before the cast, so that no value outside the five combine modes reaches the canvas.
    if (mode >= 1 && mode <= 5)
        m_canvas.selectClipPath(RegionMode(mode));
}

void EmfPlayer::fillOrFrameRgn(Emr type, ByteReader &r)
{
    r.skip(16);
    const std::uint32_t size = r.u32le(), brush = r.u32le();
    QSizeF stroke;
    // FRAMERGN has two extra fields before its region data. They must be consumed here, because
    // the region is read from the reader's position.
    if (type == Emr::FrameRgn) {
        const double w = r.i32le();
        stroke = QSizeF(w, r.i32le());
    }
    const QRegion region = m_canvas.toPicture({regionRects(r.sub(r.position(), size))});
    // A brush that is missing, deleted or not a brush draws nothing, but the region has been
    // decoded by then, so damaged data still ends the playback.
    if (const Brush *b = brushAt(brush))
        type == Emr::FillRgn ? m_canvas.fillRegion(region, *b) : m_canvas.frameRegion(region, *b, stroke);
}

void EmfPlayer::invertOrPaintRgn(Emr type, ByteReader &r)
{
    r.skip(16);
    const std::uint32_t size = r.u32le();
    const QRegion region = m_canvas.toPicture({regionRects(r.sub(r.position(), size))});
    // PAINTRGN names no brush in its record and uses the selected one.
    type == Emr::InvertRgn ? m_canvas.invertRegion(region) : m_canvas.fillRegion(region, dc().brush);
}

void EmfPlayer::extSelectClipRgn(ByteReader &r)
{
    const std::uint32_t size = r.u32le(), mode = r.u32le();
    if (mode < 1 || mode > 5)
        return;
    // No region data together with Copy removes the clip, so drawing is limited by the picture
    // alone. The other modes have nothing to combine with and change nothing.
    if (size == 0) {
        if (RegionMode(mode) == RegionMode::Copy)
            m_canvas.combineClip(std::nullopt, RegionMode::Copy);
        return;
    }
    // Clip regions are in device units, unlike the logical rectangles of the fill records, and so
    // go through a different conversion.
    m_canvas.combineClip(m_canvas.deviceRectsToPicture(regionRects(r.sub(r.position(), size))),
                         RegionMode(mode));
}

void EmfPlayer::setRop2(ByteReader &r)
{
    // An unknown code keeps the operation set before, and the stretch mode below follows the same
    // rule.
    if (auto rop = rop2Of(r.u32le()))
        dc().rop2 = *rop;
}

void EmfPlayer::setStretchBltMode(ByteReader &r)
{
    if (auto mode = stretchModeOf(r.u32le()))
        dc().stretchMode = *mode;
}

// A handler may leave part of its record unread, because playEmf moves on by the record's size and
// not by the reader's position.
bool EmfPlayer::play(Emr type, ByteReader &r)
{
    switch (type) {
    case Emr::Eof: return false;
    case Emr::PolyBezier: case Emr::Polygon: case Emr::Polyline: case Emr::PolyBezierTo: case Emr::PolylineTo:
        polyRecord(type, r, false);
        break;
    case Emr::PolyBezier16: case Emr::Polygon16: case Emr::Polyline16: case Emr::PolyBezierTo16:
    case Emr::PolylineTo16:
        polyRecord(type, r, true);
        break;
    case Emr::PolyPolyline: case Emr::PolyPolygon: polyPolyRecord(type, r, false); break;
    case Emr::PolyPolyline16: case Emr::PolyPolygon16: polyPolyRecord(type, r, true); break;
    case Emr::SetWindowExtEx: setWindowExtEx(r); break;
    case Emr::SetWindowOrgEx: m_canvas.setWindowOrg(pointL(r)); break;
    case Emr::SetViewportExtEx: setViewportExtEx(r); break;
    case Emr::SetViewportOrgEx: m_canvas.setViewportOrg(pointL(r)); break;
    case Emr::ScaleViewportExtEx: case Emr::ScaleWindowExtEx: scaleExtEx(type, r); break;
    case Emr::SetMapMode: setMapMode(m_canvas, r.u32le()); break;
    case Emr::SetWorldTransform: modifyWorld(r, true); break;
    case Emr::ModifyWorldTransform: modifyWorld(r, false); break;
    case Emr::SetPixelV: setPixelV(r); break;
    // In this and the fill mode below, 2 selects the special case and every other value falls back
    // to the other setting.
    case Emr::SetBkMode: dc().opaqueBackground = r.u32le() == 2; break;
    case Emr::SetPolyFillMode: dc().fillRule = r.u32le() == 2 ? Qt::WindingFill : Qt::OddEvenFill; break;
    case Emr::SetRop2: setRop2(r); break;
    case Emr::SetStretchBltMode: setStretchBltMode(r); break;
    case Emr::SetTextAlign: dc().textAlign = r.u32le(); break;
    case Emr::SetTextColor: dc().textColor = colorRef(r.u32le()); break;
    case Emr::SetBkColor: dc().backgroundColor = colorRef(r.u32le()); break;
    case Emr::OffsetClipRgn: m_canvas.offsetClip(pointL(r)); break;
    case Emr::MoveToEx: m_canvas.moveTo(pointL(r)); break;
    case Emr::LineTo: m_canvas.lineTo(pointL(r)); break;
    case Emr::ExcludeClipRect: m_canvas.excludeClipRect(rectL(r)); break;
    case Emr::IntersectClipRect: m_canvas.intersectClipRect(rectL(r)); break;
    case Emr::SaveDc: m_canvas.saveDc(); break;
    // Read as signed, since a negative number counts back from the current state: -1 is the latest
    // save.
    case Emr::RestoreDc: m_canvas.restoreDc(r.i32le()); break;
    case Emr::SelectObject: select(r.u32le()); break;
    case Emr::DeleteObject: forget(r.u32le()); break;
    case Emr::CreatePen: createPen(r, false); break;
    case Emr::ExtCreatePen: createPen(r, true); break;
    case Emr::CreateBrushIndirect: createBrushIndirect(r); break;
    case Emr::CreateMonoBrush: createPatternBrush(r, true); break;
    case Emr::CreateDibPatternBrushPt: createPatternBrush(r, false); break;
    // The colour entries are not read; the index is filled so that selecting it finds an object of
    // the right kind.
    case Emr::CreatePalette: store(r.u32le(), Palette{}); break;
    case Emr::ExtCreateFontIndirectW: createFont(r); break;
    case Emr::Ellipse: m_canvas.ellipse(rectL(r)); break;
    case Emr::Rectangle: m_canvas.rectangle(rectL(r)); break;
    case Emr::RoundRect: roundRect(r); break;
    case Emr::Arc: case Emr::Chord: case Emr::Pie: case Emr::ArcTo: arc(type, r); break;
    case Emr::ExtFloodFill: extFloodFill(r); break;
    case Emr::SetArcDirection: dc().clockwise = r.u32le() == 2; break;
    case Emr::SetMiterLimit: setMiterLimit(r); break;
    case Emr::BeginPath: m_canvas.beginPath(); break;
    case Emr::EndPath: m_canvas.endPath(); break;
    case Emr::CloseFigure: m_canvas.closeFigure(); break;
    case Emr::AbortPath: m_canvas.abortPath(); break;
    case Emr::FillPath: m_canvas.fillPath(); break;
    case Emr::StrokePath: m_canvas.strokePath(); break;
    case Emr::StrokeAndFillPath: m_canvas.strokeAndFillPath(); break;
    case Emr::SelectClipPath: selectClipPath(r); break;
    case Emr::FillRgn: case Emr::FrameRgn: fillOrFrameRgn(type, r); break;
    case Emr::InvertRgn: case Emr::PaintRgn: invertOrPaintRgn(type, r); break;
    case Emr::ExtSelectClipRgn: extSelectClipRgn(r); break;
    case Emr::BitBlt: bitBlt(r, false); break;
    case Emr::StretchBlt: bitBlt(r, true); break;
    case Emr::StretchDiBits: stretchDibits(r); break;
    case Emr::SetDiBitsToDevice: setDibitsToDevice(r); break;
    case Emr::AlphaBlend: blend(r, false); break;
    case Emr::TransparentBlt: blend(r, true); break;
    case Emr::ExtTextOutW: textOut(r, true); break;
    case Emr::ExtTextOutA: textOut(r, false); break;
    case Emr::SmallTextOut: smallTextOut(r); break;
    case Emr::GradientFill: gradientFill(r); break;
    case Emr::PolyTextOutA: polyTextOut(r, false); break;
    case Emr::PolyTextOutW: polyTextOut(r, true); break;
    case Emr::PolyDraw: polyDraw(r, false); break;
    case Emr::PolyDraw16: polyDraw(r, true); break;
    case Emr::AngleArc: angleArc(r); break;
    case Emr::FlattenPath: m_canvas.flattenPath(); break;
    case Emr::WidenPath: m_canvas.widenPath(); break;
    case Emr::MaskBlt: maskBlt(r); break;
    case Emr::PlgBlt: plgBlt(r); break;
    // Types without a handler, comments among them, are passed over and playback goes on.
    default: break;
    }
    return true;
}

} // namespace

EmfHeader readEmfHeader(std::span<const std::uint8_t> file)
{
    // Any ImageError from the reads below, such as running off the end of a short file, comes out
    // as the one message for an invalid metafile.
    try {
        ByteReader r(file, "EMF");
        EmfHeader h;
        if (r.u32le() != std::uint32_t(Emr::Header))
            invalid();
        h.size = r.u32le();
        // playEmf depends on the upper limit: it starts at this size and subtracts it from the
        // file's length without another check.
        if (h.size < kMinHeaderSize || h.size > file.size())
            invalid();
        // Skips the rest of the size field's neighbours, the 16 bytes of bounds, to reach the
        // frame at byte 24. The signature follows it at byte 40.
        r.seek(24);
        const int left = r.i32le(), top = r.i32le(), right = r.i32le(), bottom = r.i32le();
        if (r.u32le() != kEmfSignature)
            invalid();
        // The subtraction is done in 64 bits, because edges near the two ends of the 32-bit range
        // would overflow an int. An empty or reversed frame is rejected.
        if (std::int64_t(right) - left <= 0 || std::int64_t(bottom) - top <= 0)
            invalid();
        h.frame = QRectF(QPointF(left, top), QPointF(right, bottom));
        // Jumps to the reference device's size, first in pixels and then in millimetres.
        r.seek(72);
        const int dx = r.i32le(), dy = r.i32le(), mx = r.i32le(), my = r.i32le();
        h.device = QSize(dx, dy);
        h.millimetres = QSize(mx, my);
        return h;
    } catch (const ImageError &) {
        invalid();
    }
}

// The header must come from readEmfHeader for the same bytes. With a size beyond the file, the
// unsigned subtraction in the loop would wrap round.
void playEmf(std::span<const std::uint8_t> file, const EmfHeader &header, Canvas &canvas)
{
    EmfPlayer player(canvas);
    std::size_t offset = header.size;
    // A type and a size need 8 bytes; a shorter tail ends the playback quietly.
    while (file.size() - offset >= 8) {
        ByteReader head(file.subspan(offset, 8), "EMF");
        const auto type = Emr(head.u32le());
        const std::uint32_t size = head.u32le();
        // A size of 0 would keep the loop on the same record for ever. One that is not a multiple
        // of 4 or runs past the file leaves no reliable place to find the next record, so playback
        // stops.
        if (size < 8 || size % 4 != 0 || size > file.size() - offset)
            return;
        // The reader covers the record from its first byte, so that stored offsets fit it
        // directly. The skip then puts the cursor on the first field after type and size.
        ByteReader record(file.subspan(offset, size), "EMF record");
        record.skip(8);
        try {
            // The budget is asked before every record, so a spent one stops the walk even if the
            // remaining records are well formed.
            if (canvas.exhausted() || !player.play(type, record))
                return;
        } catch (const ImageError &) {
            return;
        }
        offset += size;
    }
}

} // namespace tavirel::metafile
