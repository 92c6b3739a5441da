/*
 * Builds small enhanced and placeable metafiles in memory, plays them through the reader and
 * compares the drawn pixels with a picture painted by simple rules of its own. A test chains
 * records on an Emf or Wmf builder, whose bytes() closes the file and patches the header totals.
 * openEmf or openWmf hands those bytes to the reader, and drawnOver paints the result on a tinted
 * target. samePixels then holds that image against an ExpectedPicture, while tests whose exact
 * pixels may vary look at chosen points. Text tests depend on one shared application object that
 * must be running while they draw. The last tests read suite files against tables of outcomes and,
 * in builds that define TAVIREL_FADE, run the batch tool.
 */
#include "core/byte_source.h"
#include "core/color.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/picture.h"
#include "metafile/metafile_reader.h"
#include "support/record_fields.h"

#include <QFont>
#include <QGuiApplication>
#include <QRawFont>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace tavirel;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Text needs the application's font database; the reader skips text without
// one, which one test checks by stopping it for a while.
class GuiApplication : public testing::Environment {
public:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }

    static void start()
    {
        // Does nothing when an application already runs, so a test that stopped it can call this
        // again without making a second one; Qt allows one application object at a time.
        if (!s_app)
            s_app = std::make_unique<QGuiApplication>(s_argc, s_argv);
    }
    static void stop() { s_app.reset(); }

private:
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // have static storage. Locals in start() would dangle once it returned.
    static inline int s_argc = 1;
    static inline char s_name[] = "test_metafile";
    static inline char *s_argv[] = {s_name, nullptr};
    static inline std::unique_ptr<QGuiApplication> s_app;
};

// GoogleTest owns the environment once it is registered and deletes it itself. The constant exists
// to run the registration during static initialisation, before the tests start; its value is not
// read.
[[maybe_unused]] testing::Environment *const kGuiApplication =
    testing::AddGlobalTestEnvironment(new GuiApplication);

using test::Fields;

// Records keep a colour as a COLORREF, with red in the lowest byte, so every fixture colour relies
// on Color::value() packing its channels that way.
std::uint32_t colorRef(Color c) { return c.value(); }

// Picture pixels, right and bottom exclusive, as a RECTANGLE record gives them.
struct Box {
    // The bitmap tests reuse this type for an origin and an extent: there right and bottom hold a
    // width and a height, which may be negative to mirror. Check which reading a helper expects
    // before passing a box to it.
    int left, top, right, bottom;
};

// The numbers are the record types of the file format and go into the file unchanged, so a value
// must not be altered to tidy the list. The order of the entries means nothing.
enum class Emr : std::uint32_t {
    Header = 1, Polygon = 3, PolyPolygon16 = 91, SetWindowExtEx = 9, SetWindowOrgEx = 10,
    SetViewportExtEx = 11, SetViewportOrgEx = 12, Eof = 14, SetMapMode = 17, SetBkMode = 18,
    SetPolyFillMode = 19, SetRop2 = 20, SetTextColor = 24, SetBkColor = 25, MoveToEx = 27,
    IntersectClipRect = 30, SaveDc = 33, RestoreDc = 34, SetWorldTransform = 35,
    ModifyWorldTransform = 36, SelectObject = 37, CreatePen = 38, CreateBrushIndirect = 39,
    DeleteObject = 40, Ellipse = 42, Rectangle = 43, LineTo = 54, StretchDiBits = 81,
    ExtCreateFontIndirectW = 82, ExtTextOutW = 84, Polygon16 = 86, Polyline16 = 87, AlphaBlend = 114,
    TransparentBlt = 116, SetStretchBltMode = 21, AngleArc = 41, PolyDraw = 56, BeginPath = 59, EndPath = 60,
    CloseFigure = 61, FillPath = 62, StrokePath = 64, FlattenPath = 65, WidenPath = 66, MaskBlt = 78, PlgBlt = 79,
    PolyBezierTo16 = 88, PolyDraw16 = 92, PolyTextOutW = 97, SetTextAlign = 22, BitBlt = 76,
    SmallTextOut = 108,
};

// The top bit marks a stock object, which can be selected without being created; indices without
// it name objects that the fixture made itself.
constexpr std::uint32_t kStockNullBrush = 0x80000005;
constexpr std::uint32_t kStockGrayBrush = 0x80000002;
constexpr std::uint32_t kStockNullPen = 0x80000008;

// Values count up from Text = 1, which makes Isotropic 7 and Anisotropic 8. The WMF tests write
// the same numbers as plain 16-bit values, so the order here matters.
enum class MapMode : std::uint32_t { Text = 1, LoMetric, HiMetric, LoEnglish, HiEnglish, Twips, Isotropic, Anisotropic };

// An enhanced metafile built record by record; bytes() closes it with EOF
// and fills in the header's totals.
class Emf {
public:
    // Writes the fixed 88-byte header. The frame is in hundredths of a millimetre and lands at
    // bytes 24 to 39, the signature at 40, the totals at 48 and 52, the device size in pixels at
    // 72 and in millimetres at 80. Several tests patch or read these offsets directly, so a field
    // added or moved here breaks them.
    Emf(std::array<int, 4> frame, Size device, Size millimetres)
    {
        m_bytes.u32(std::uint32_t(Emr::Header)).u32(88);
        m_bytes.zeros(16); // bounds, which the picture's size does not use
        for (int v : frame)
            m_bytes.i32(v);
        // Stored little-endian, the signature reads as a space followed by E, M and F. The refusal
        // test puts the space last to make a signature that is wrong by order alone.
        m_bytes.u32(0x464D4520).u32(0x10000);
        // Placeholders at bytes 48 and 52; the totals are unknown until the last record has been
        // added.
        m_bytes.u32(0).u32(0); // total bytes and records, filled in by bytes()
        m_bytes.u16(8).u16(0).u32(0).u32(0).u32(0);
        m_bytes.i32(device.width).i32(device.height).i32(millimetres.width).i32(millimetres.height);
    }

    // A picture of width x height pixels at 96 dpi on a reference device of
    // 96 dpi too, so logical units in MM_TEXT are picture pixels. 635
    // hundredths of a millimetre are 24 pixels, so sides are multiples of 24.
    static Emf pixels(int width, int height)
    {
        // The division comes first and is an integer one: 72 / 24 * 635 gives 1905 hundredths,
        // which is 72 pixels at 96 dpi, while a side of 30 would come out as 24 pixels. The
        // device's 960 pixels over 254 mm are ten inches at 96 dpi.
        return Emf({0, 0, width / 24 * 635, height / 24 * 635}, {960, 960}, {254, 254});
    }

    // The stored size counts the eight bytes of type and size too, so a rectangle with four 32-bit
    // corners says 24. Nothing is padded here: a body whose length is not a multiple of four has
    // to be padded by the caller, or the record becomes malformed.
    Emf &add(Emr type, const Fields &body = {})
    {
        m_bytes.u32(std::uint32_t(type)).u32(std::uint32_t(8 + body.size())).bytes(body.data());
        ++m_records;
        return *this;
    }
    // Takes a whole record with its own type and size, so a test can store a size that does not
    // match the bytes. It still counts towards the header's record total.
    Emf &raw(const Bytes &record)
    {
        m_bytes.bytes(record);
        ++m_records;
        return *this;
    }
    // Before bytes() is called this is the offset just past the latest record. The truncation test
    // uses it to know from which length a shape must appear.
    std::size_t size() const { return m_bytes.size(); }

    // The index is the slot that later select and delete records name. The zeros on either side of
    // the colour are the solid style and an unused hatch.
    Emf &brush(std::uint32_t index, Color c) { return add(Emr::CreateBrushIndirect, Fields().u32(index).u32(0).u32(colorRef(c)).u32(0)); }
    // Width 0 makes a cosmetic pen, one pixel wide at whatever scale is in force. Tests that need
    // a width in logical units write the CreatePen record themselves.
    Emf &pen(std::uint32_t index, Color c) { return add(Emr::CreatePen, Fields().u32(index).u32(0).i32(0).i32(0).u32(colorRef(c))); }
    Emf &select(std::uint32_t index) { return add(Emr::SelectObject, Fields().u32(index)); }
    Emf &rectangle(Box b) { return add(Emr::Rectangle, Fields().i32(b.left).i32(b.top).i32(b.right).i32(b.bottom)); }
    Emf &pair(Emr type, int x, int y) { return add(type, Fields().i32(x).i32(y)); }
    Emf &value(Emr type, std::uint32_t v) { return add(type, Fields().u32(v)); }

    // Works on a copy, so the builder stays open and more records can follow a call. A file with
    // one rectangle comes out as 88 + 24 + 20 = 132 bytes.
    Bytes bytes() const
    {
        Fields all = m_bytes;
        // The end record carries no palette entries and repeats its own size of 20 in its last
        // field.
        all.u32(std::uint32_t(Emr::Eof)).u32(20).u32(0).u32(16).u32(20);
        Bytes b = all.data();
        // Writes the lowest byte first whatever the byte order of the machine, as the format
        // stores its numbers.
        const auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[at + i] = std::uint8_t(v >> (8 * i));
        };
        put32(48, std::uint32_t(b.size()));
        // The count covers the header and the end record, neither of which passes through add() or
        // raw(); hence the two extra.
        put32(52, std::uint32_t(m_records + 2));
        return b;
    }

private:
    Fields m_bytes;
    std::uint32_t m_records = 0;
};

enum class Meta : std::uint16_t {
    Eof = 0x0000, SaveDc = 0x001E, SetMapMode = 0x0103, RestoreDc = 0x0127, SelectObject = 0x012D,
    DeleteObject = 0x01F0, SetWindowOrg = 0x020B, SetWindowExt = 0x020C, SetViewportExt = 0x020E, Polygon = 0x0324,
    CreatePenIndirect = 0x02FA, CreateBrushIndirect = 0x02FC, Rectangle = 0x041B, StretchDib = 0x0F43,
    SetStretchBltMode = 0x0107,
};

// WMF fixtures have no stock pen to select, so they create one of the null style wherever the EMF
// fixtures select kStockNullPen.
constexpr std::uint16_t kPenSolid = 0;
constexpr std::uint16_t kPenNull = 5;

// A placeable metafile built record by record; bytes() closes it with EOF
// and fills in the META header's totals.
class Wmf {
public:
    // Writes 22 bytes of placeable header and then the 18-byte META header, so the first record
    // starts at byte 40. The box is in logical units and unitsPerInch gives it a physical size: 96
    // units at 384 to the inch are a quarter of an inch, or 24 pixels at 96 dpi.
    Wmf(Box box, int unitsPerInch, int objectCount = 8)
    {
        Fields placeable;
        placeable.u32(0x9AC6CDD7).u16(0).i16(box.left).i16(box.top).i16(box.right).i16(box.bottom);
        placeable.u16(std::uint32_t(unitsPerInch)).u32(0);
        // The checksum is the XOR of the ten 16-bit words before it, so it can only be worked out
        // once they are all written. Tests that need another box go through this constructor
        // rather than patch the bytes, which keeps the checksum matching.
        std::uint16_t checksum = 0;
        for (std::size_t i = 0; i < 20; i += 2)
            checksum ^= std::uint16_t(placeable.data()[i] | placeable.data()[i + 1] << 8);
        placeable.u16(checksum);
        m_bytes = placeable;
        // The second word is the META header's own length, nine words. The two 32-bit zeros are
        // the file size and the largest record, both patched by bytes() at offsets 6 and 12 from
        // here.
        m_bytes.u16(1).u16(9).u16(0x0300).u32(0).u16(std::uint32_t(objectCount)).u32(0).u16(0);
    }

    // WMF sizes are in 16-bit words and include the three words of size and function: a rectangle
    // with eight bytes of parameters says 3 + 4 = 7. An odd byte would drop out of the count, so
    // parameters must fill whole words.
    Wmf &add(Meta function, const Fields &params = {})
    {
        const std::uint32_t words = 3 + std::uint32_t(params.size() / 2);
        m_bytes.u32(words).u16(std::uint16_t(function)).bytes(params.data());
        m_maxRecord = std::max(m_maxRecord, words);
        return *this;
    }
    // Leaves m_maxRecord alone, so the false sizes that the hostile tests store do not reach the
    // header's largest-record field.
    Wmf &raw(const Bytes &record)
    {
        m_bytes.bytes(record);
        return *this;
    }
    std::size_t size() const { return m_bytes.size(); }

    Wmf &pen(std::uint16_t style, Color c) { return add(Meta::CreatePenIndirect, Fields().u16(style).i16(0).i16(0).u32(colorRef(c))); }
    // WMF create records name no slot. The object goes into the lowest free one when the file is
    // played, so a fixture has to count its creations to know which index to select.
    Wmf &brush(Color c) { return add(Meta::CreateBrushIndirect, Fields().u16(0).u32(colorRef(c)).u16(0)); }
    Wmf &select(int index) { return add(Meta::SelectObject, Fields().u16(std::uint32_t(index))); }
    Wmf &remove(int index) { return add(Meta::DeleteObject, Fields().u16(std::uint32_t(index))); }
    // The record lists the corners last first.
    Wmf &rectangle(Box b) { return add(Meta::Rectangle, Fields().i16(b.bottom).i16(b.right).i16(b.top).i16(b.left)); }

    // Closes a copy with the three-word end record. The size field counts words without the
    // 22-byte placeable header: one rectangle makes 40 + 14 + 6 = 60 bytes, and (60 - 22) / 2
    // gives 19 words.
    Bytes bytes() const
    {
        Fields all = m_bytes;
        all.u32(3).u16(0);
        Bytes b = all.data();
        const std::uint32_t words = std::uint32_t((b.size() - 22) / 2);
        const auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[at + i] = std::uint8_t(v >> (8 * i));
        };
        put32(22 + 6, words);
        put32(22 + 12, std::max<std::uint32_t>(m_maxRecord, 3));
        return b;
    }

private:
    Fields m_bytes;
    std::uint32_t m_maxRecord = 3;
};

// A 24-pixel-square placeable picture at 96 dpi whose logical units are picture pixels.
Wmf wmfPixels(int objectCount = 8) { return Wmf({0, 0, 24, 24}, 96, objectCount); }

// A device-independent bitmap: 24-bit, or 1-bit with a two-colour palette.
struct Dib {
    // With the default size of 4 x 3, each pixel of the 24-bit pattern has a colour of its own, so
    // a shifted, mirrored or swapped pixel shows up as a mismatch.
    int width = 4;
    int height = 3;
    bool topDown = false;
    bool mono = false;
    std::vector<Color> colors = {}; // 24-bit pixels row by row from the top, in place of the pattern

    // Paper is palette entry 0 and ink entry 1. info() writes them in that order and bits() sets a
    // bit for ink, so the two have to change together.
    static constexpr Color kPaper{250, 240, 10};
    static constexpr Color kInk{10, 20, 160};

    // By its (x, y) from the top.
    Color at(int x, int y) const
    {
        // Needs width * height entries and takes priority over both patterns. It suits 24-bit
        // bitmaps, since a 1-bit one can store no colours but the two in its palette.
        if (!colors.empty())
            return colors[std::size_t(y * width + x)];
        // Row 0 has ink at columns 0, 3, 6 and 9 and row 1 at 1, 4, 7 and 10, so a flip along one
        // axis changes the picture.
        if (mono)
            return (x + 2 * y) % 3 == 0 ? kInk : kPaper;
        // Red follows the column, green the row and blue both. Pixel (1, 1) is (70, 100, 196). The
        // casts wrap for larger bitmaps: from column 5 on, red passes 255.
        return {std::uint8_t(20 + 50 * x), std::uint8_t(40 + 60 * y), std::uint8_t(230 - 17 * (x + y))};
    }

    Bytes info() const
    {
        Fields f;
        // A negative height tells the reader that the first stored row is the top one; the size of
        // the height is the same either way.
        f.u32(40).i32(width).i32(topDown ? -height : height).u16(1).u16(mono ? 1 : 24);
        f.u32(0).u32(0).u32(0).u32(0).u32(mono ? 2 : 0).u32(0);
        // Palette entries are blue, green, red and a spare byte. They make the 1-bit header 48
        // bytes long instead of 40, which is why record builders take offsets from info.size().
        if (mono)
            f.u8(kPaper.blue).u8(kPaper.green).u8(kPaper.red).u8(0).u8(kInk.blue).u8(kInk.green).u8(kInk.red).u8(0);
        return f.data();
    }

    Bytes bits() const
    {
        // Rows are padded to whole 32-bit words: four 24-bit pixels are 96 bits and take 12 bytes,
        // while eleven 1-bit pixels take 4.
        const std::size_t rowBytes = (std::size_t(width) * (mono ? 1 : 24) + 31) / 32 * 4;
        Bytes b;
        for (int stored = 0; stored < height; ++stored) {
            // A bottom-up bitmap stores its last row first: with height 3, stored row 0 is picture
            // row 2.
            const int y = topDown ? stored : height - 1 - stored;
            Bytes row(rowBytes, 0);
            for (int x = 0; x < width; ++x) {
                const Color c = at(x, y);
                if (mono) {
                    if (c == kInk)
                        row[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
                } else {
                    // Channels are stored blue, green, red, the reverse of the order in Color.
                    row[std::size_t(3 * x)] = c.blue;
                    row[std::size_t(3 * x + 1)] = c.green;
                    row[std::size_t(3 * x + 2)] = c.red;
                }
            }
            b.insert(b.end(), row.begin(), row.end());
        }
        return b;
    }
};

constexpr std::uint32_t kSrcCopy = 0x00CC0020;

// STRETCHDIBITS: destination and source rectangles, then the header and the bits.
Fields stretchDibits(const Dib &dib, Box dest, Box source)
{
    // Both boxes here are an origin and an extent, so right and bottom are written into the width
    // and height fields.
    const Bytes info = dib.info(), bits = dib.bits();
    // Offsets count from the start of the record, including the eight bytes of type and size that
    // add() puts in front: 8 + 72 bytes of fields make 80. With the default bitmap the header
    // takes 40 bytes, so the pixels start at 120. A field added below has to raise this number.
    const std::uint32_t offInfo = 80;
    Fields f;
    f.zeros(16).i32(dest.left).i32(dest.top).i32(source.left).i32(source.top);
    f.i32(source.right).i32(source.bottom); // source extents
    f.u32(offInfo).u32(std::uint32_t(info.size())).u32(offInfo + std::uint32_t(info.size())).u32(std::uint32_t(bits.size()));
    f.u32(0).u32(kSrcCopy).i32(dest.right).i32(dest.bottom); // destination extents
    return f.bytes(info).bytes(bits).padTo4();
}

// STRETCHDIB with the same fields, last first as the WMF record keeps them.
Fields stretchDib(const Dib &dib, Box dest, Box source)
{
    Fields f;
    // The fixed parameters are 22 bytes long and the bitmap header follows them directly, since
    // this record has no offsets. The test that cuts a bitmap short counts from that length.
    f.u32(kSrcCopy).u16(0).i16(source.bottom).i16(source.right).i16(source.top).i16(source.left);
    f.i16(dest.bottom).i16(dest.right).i16(dest.top).i16(dest.left);
    f.bytes(dib.info()).bytes(dib.bits());
    // Wmf::add() counts in words, so an odd trailing byte would be written but left out of the
    // record's size, and the next record would be read one byte off.
    if (f.size() % 2)
        f.u8(0);
    return f;
}

// Targets are filled with this before a picture is drawn. None of the colours below equals it, so
// a pixel that still has it was left alone.
const Color kTint{90, 91, 92};
const Color kRed{200, 30, 40};
const Color kGreen{20, 180, 60};
const Color kBlue{30, 50, 210};
const Color kYellow{230, 220, 20};
const Color kGrey{128, 128, 128};

std::unique_ptr<Picture> openEmf(const Bytes &bytes, double dpi = 96)
{
    // The dpi decides how many pixels the physical frame becomes. At the default of 96,
    // Emf::pixels and wmfPixels give the sizes they name; other values are for tests of scaling.
    ReadOptions options;
    options.screenDpi = dpi;
    return readEmf(memorySource(bytes), options);
}

std::unique_ptr<Picture> openWmf(const Bytes &bytes, double dpi = 96)
{
    ReadOptions options;
    options.screenDpi = dpi;
    return readWmf(memorySource(bytes), options);
}

// The picture drawn over a target of its own size filled with `background`.
Image drawnOver(Picture &picture, Color background = kTint, PixelFormat format = PixelFormat::Bgr24)
{
    // The target has the picture's own size, so drawing adds no scaling beyond the file's mapping.
    // The fill has to come before draw(), since what the picture leaves alone must still show the
    // background.
    Image target(picture.size().width, picture.size().height, format);
    target.fill(background);
    picture.draw(target);
    return target;
}

Image drawnEmf(const Emf &emf, PixelFormat format = PixelFormat::Bgr24)
{
    // The temporary picture lives until the end of this full expression, so the reference that
    // drawnOver takes stays valid while it draws.
    return drawnOver(*openEmf(emf.bytes()), kTint, format);
}

Image drawnWmf(const Wmf &wmf, PixelFormat format = PixelFormat::Bgr24)
{
    return drawnOver(*openWmf(wmf.bytes()), kTint, format);
}

// The picture a fixture should give, painted by the drawing rules.
class ExpectedPicture {
public:
    using Combine = std::function<Color(Color destination, Color source)>;

    // The background has to match the one given to drawnOver; both default to kTint. Every pixel
    // starts out as compared until skip() takes it out.
    ExpectedPicture(int width, int height, Color background = kTint)
        : m_width(width), m_height(height), m_pixels(std::size_t(width * height), background),
          m_checked(std::size_t(width * height), true)
    {
    }

    // Pixels outside the picture or the clip are dropped here, so shapes may reach past the edges
    // without checks of their own. With a combine function the pixel already there is the
    // destination, so setting one pixel twice applies the operation twice; shapes under a raster
    // operation must not overlap by accident.
    void set(int x, int y, Color c)
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height || !m_clip(x, y))
            return;
        Color &p = m_pixels[std::size_t(y * m_width + x)];
        p = m_combine ? m_combine(p, c) : c;
    }
    // Columns left..right-1, rows top..bottom-1.
    void fill(Box b, Color c)
    {
        for (int y = b.top; y < b.bottom; ++y)
            for (int x = b.left; x < b.right; ++x)
                set(x, y, c);
    }
    // RECTANGLE in picture pixels: the pen's ring on the outermost pixels of
    // left..right-1 x top..bottom-1 and the brush inside; without a pen the
    // brush alone covers one pixel less each way.
    void rectangle(Box b, std::optional<Color> pen, std::optional<Color> brush)
    {
        // Sorts the corners first, so {14, 12, 4, 6} is treated as {4, 6, 14, 12}. The braces read
        // all four old values before the assignment replaces any of them.
        b = {std::min(b.left, b.right), std::min(b.top, b.bottom), std::max(b.left, b.right), std::max(b.top, b.bottom)};
        if (!pen) {
            // For the box {2, 2, 8, 6} this fills columns 2 to 6 and rows 2 to 4. With no brush
            // either, nothing is drawn.
            if (brush)
                fill({b.left, b.top, b.right - 1, b.bottom - 1}, *brush);
            return;
        }
        for (int y = b.top; y < b.bottom; ++y)
            for (int x = b.left; x < b.right; ++x) {
                // A box two pixels wide is all ring: for {5, 5, 7, 15} the columns are 5 and 6,
                // each an edge, so the brush never shows.
                const bool ring = x == b.left || x == b.right - 1 || y == b.top || y == b.bottom - 1;
                if (ring)
                    set(x, y, *pen);
                else if (brush)
                    set(x, y, *brush);
            }
    }
    // A one-pixel line from the start up to, not including, the end;
    // horizontal, vertical or diagonal.
    void line(int x0, int y0, int x1, int y1, Color c)
    {
        // Takes one step per pixel along the longer side. The integer divisions are exact for
        // horizontal, vertical and 45-degree lines only; other slopes would need a rounding rule.
        // From (6, 8) to (14, 16) there are eight steps and the last pixel is (13, 15). Equal ends
        // give no steps, so nothing is divided by zero.
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i < steps; ++i)
            set(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, c);
    }
    // Takes pixels out of the comparison in samePixels without changing their colour; the box is
    // cut to the picture first. Use it where a result is left open, since a skipped pixel can hold
    // anything.
    void skip(Box b)
    {
        for (int y = std::max(b.top, 0); y < std::min(b.bottom, m_height); ++y)
            for (int x = std::max(b.left, 0); x < std::min(b.right, m_width); ++x)
                m_checked[std::size_t(y * m_width + x)] = false;
    }
    // Applies to later calls of set() only; what is already painted stays. The same holds for
    // combineWith, so a test can change the rules between two shapes.
    void clipTo(std::function<bool(int x, int y)> clip) { m_clip = std::move(clip); }
    void combineWith(Combine combine) { m_combine = std::move(combine); }

    Size size() const { return {m_width, m_height}; }
    Color at(int x, int y) const { return m_pixels[std::size_t(y * m_width + x)]; }
    bool checked(int x, int y) const { return m_checked[std::size_t(y * m_width + x)]; }

private:
    int m_width;
    int m_height;
    std::vector<Color> m_pixels;
    std::vector<bool> m_checked;
    // Accepts every pixel, so set() can call it without checking for an empty function. An empty
    // m_combine means that the source simply replaces the pixel.
    std::function<bool(int, int)> m_clip = [](int, int) { return true; };
    Combine m_combine;
};

testing::AssertionResult samePixels(const Image &image, const ExpectedPicture &expected)
{
    // Checked before the pixels, since the loops run over the image's size and would read outside
    // the expected picture if it were smaller.
    if (image.size() != expected.size())
        return testing::AssertionFailure() << "size " << image.width() << " x " << image.height();
    std::ostringstream diff;
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (expected.checked(x, y) && image.pixel(x, y) != expected.at(x, y)) {
                // All differences are counted but only the first twelve are listed, so a wholly
                // wrong picture still gives a short message.
                if (++wrong <= 12)
                    diff << "\n  (" << x << ", " << y << "): " << hexReadout(image.pixel(x, y)) << ", expected "
                         << hexReadout(expected.at(x, y));
            }
    if (wrong == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << wrong << " pixels differ:" << diff.str();
}

// Reads four bytes per pixel, so it may only be given a Bgrx32 image. Pixel comparisons look at
// the colours; this catches drawing that leaves the spare byte at something other than 0xFF.
testing::AssertionResult fourthBytesOpaque(const Image &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.row(y)[x * 4 + 3] != 0xFF)
                return testing::AssertionFailure() << "fourth byte " << int(image.row(y)[x * 4 + 3]) << " at (" << x
                                                   << ", " << y << ")";
    return testing::AssertionSuccess();
}

const PixelFormat kFormats[] = {PixelFormat::Bgr24, PixelFormat::Bgrx32};

std::string formatName(PixelFormat f) { return f == PixelFormat::Bgr24 ? "Bgr24" : "Bgrx32"; }

// The expected size is the frame's extent times dpi / 2540, rounded and at least 1. At 120 dpi 635
// x 1905 gives 30 x 90, and at 96 dpi an extent of 10 gives 0.38, which is raised to 1. Only
// differences count: -1000 to 1540 is the same inch as 0 to 2540.
TEST(MetafileSize, EmfFrameAtTheScreenResolution)
{
    const struct {
        const char *name;
        std::array<int, 4> frame;
        double dpi;
        Size size;
    } cases[] = {
        {"an inch by half an inch", {0, 0, 2540, 1270}, 96, {96, 48}},
        {"the same at 120 dpi", {0, 0, 2540, 1270}, 120, {120, 60}},
        {"the same at 72 dpi", {0, 0, 2540, 1270}, 72, {72, 36}},
        {"negative origin", {-1000, -500, 1540, 770}, 96, {96, 48}},
        {"all negative", {-5080, -3810, -2540, -2540}, 96, {96, 48}},
        {"a quarter by three quarters at 120 dpi", {0, 0, 635, 1905}, 120, {30, 90}},
        {"rounded to the nearest pixel", {0, 0, 100, 40}, 96, {4, 2}}, // 3.78 and 1.51
        {"never below one pixel", {0, 0, 10, 10}, 96, {1, 1}},
        {"one hundredth of a millimetre", {5000, -3000, 5001, -2999}, 96, {1, 1}},
        {"a metre wide", {0, 0, 100000, 2540}, 96, {3780, 96}}, // 3779.5275...
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The reference device plays no part in the size.
        for (Size device : {Size{1024, 768}, Size{1, 1}}) {
            const auto picture = openEmf(Emf(c.frame, device, {320, 240}).bytes(), c.dpi);
            EXPECT_EQ(picture->size(), c.size);
        }
    }
}

// The size is rounded twice, first to hundredths of a millimetre and then to pixels: 3096 units at
// 606 to the inch become 12977 hundredths, which are 490.47 pixels at 96 dpi and so 490. Sides are
// taken without sign, so swapped corners give the same size.
TEST(MetafileSize, PlaceableBoxThroughHundredthsOfAMillimetre)
{
    const struct {
        const char *name;
        Box box;
        int unitsPerInch;
        double dpi;
        Size size;
    } cases[] = {
        {"an inch by half an inch", {0, 0, 1440, 720}, 1440, 96, {96, 48}},
        {"the same at 120 dpi", {0, 0, 1440, 720}, 1440, 120, {120, 60}},
        {"right of left and bottom above top", {1440, 720, 0, 0}, 1440, 96, {96, 48}},
        {"negative origin", {-720, -360, 720, 360}, 1440, 96, {96, 48}},
        // 3096 and 4127 units: 12976.6 -> 12977 and 17297.9 -> 17298 hundredths.
        {"606 units to the inch", {-30, -40, 3066, 4087}, 606, 96, {490, 654}},
        {"606 units to the inch at 120 dpi", {-30, -40, 3066, 4087}, 606, 120, {613, 817}},
        {"one unit of a fine grid", {0, 0, 1, 1}, 1440, 96, {1, 1}},
        {"a unit per pixel", {-4, -4, 218, 37}, 96, 96, {222, 41}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openWmf(Wmf(c.box, c.unitsPerInch).bytes(), c.dpi)->size(), c.size);
    }
}

// Each case damages one thing in a file that opens otherwise, so a refusal can be traced to that
// one check. The WMF cases that patch bytes from 22 on leave the placeable checksum valid, as it
// covers the first 20 bytes only.
TEST(MetafileSize, HeadersThatCannotBeReadAreRefused)
{
    const Bytes emf = Emf::pixels(24, 24).bytes();
    const Bytes wmf = wmfPixels().bytes();
    // Overwrites bytes from the given offset in a copy. In the frame cases offset 28 is the top
    // and 32 the right edge; a header size of {0x00, 0x10} reads as 4096, far more than the file
    // holds.
    auto changed = [](Bytes b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t v : bytes)
            b[at++] = v;
        return b;
    };
    auto cut = [](Bytes b, std::size_t size) {
        b.resize(size);
        return b;
    };
    Bytes plainWmf(wmf.begin() + 22, wmf.end()); // the META header and records alone
    const struct {
        const char *name;
        bool enhanced;
        Bytes bytes;
    } cases[] = {
        {"EMF: empty", true, {}},
        {"EMF: cut inside the header", true, cut(emf, 60)},
        {"EMF: first record is not the header", true, changed(emf, 0, {2})},
        {"EMF: header size below 88", true, changed(emf, 4, {84})},
        {"EMF: header size past the file", true, changed(emf, 4, {0x00, 0x10})},
        {"EMF: no signature", true, changed(emf, 40, {'E', 'M', 'F', ' '})},
        {"EMF: frame of no width", true, changed(emf, 32, {0, 0, 0, 0})},
        {"EMF: frame with right left of left", true, Emf({100, 0, 99, 635}, {960, 960}, {254, 254}).bytes()},
        {"EMF: frame with bottom above top", true, changed(emf, 28, {0x00, 0x10, 0, 0})},
        {"EMF: a placeable WMF", true, wmf},
        {"WMF: empty", false, {}},
        {"WMF: no placeable header", false, plainWmf},
        {"WMF: wrong key", false, changed(wmf, 0, {0xD6})},
        {"WMF: box of no width", false, Wmf({5, 0, 5, 24}, 96).bytes()},
        {"WMF: box of no height", false, Wmf({0, -7, 24, -7}, 96).bytes()},
        {"WMF: file ends after the placeable header", false, cut(wmf, 22)},
        {"WMF: META header cut short", false, cut(wmf, 30)},
        {"WMF: META type 3", false, changed(wmf, 22, {3})},
        {"WMF: META header of 8 words", false, changed(wmf, 24, {8})},
        {"WMF: META version 0x0200", false, changed(wmf, 26, {0x00, 0x02})},
        {"WMF: an EMF", false, emf},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.enhanced ? openEmf(c.bytes) : openWmf(c.bytes);
            ADD_FAILURE() << "opened";
        } catch (const DecodeError &e) {
            // Every refusal carries this one message, whatever was wrong with the header.
            EXPECT_STREQ(e.what(), messages::kMetafileNotValid);
        }
    }
}

// These headers are well formed but ask for too much, which must come out as UnsupportedError
// rather than as a damaged file. The second frame is 4,000,000,000 hundredths wide, so its extent
// has to be taken in a type wider than 32 bits; wrapped round, it could pass for another size. The
// WMF box comes to 65535 x 96 = 6,291,360 pixels a side.
TEST(MetafileSize, PicturesPastTheWorkingImageLimitAreUnsupported)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    const struct {
        const char *name;
        bool enhanced;
        Bytes bytes;
    } cases[] = {
        {"EMF frame of 21 km square", true, Emf({0, 0, kMax, kMax}, {1024, 768}, {320, 240}).bytes()},
        // 40 km wide: 151 million pixels by 96.
        {"EMF frame wider than an int holds", true, Emf({-2000000000, 0, 2000000000, 2540}, {1024, 768}, {320, 240}).bytes()},
        {"WMF box of 65535 inches", false, Wmf({-32768, -32768, 32767, 32767}, 1).bytes()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto picture = c.enhanced ? openEmf(c.bytes) : openWmf(c.bytes);
            ADD_FAILURE() << "opened at " << picture->size().width << " x " << picture->size().height;
        } catch (const UnsupportedError &) {
        }
    }
}

// Each case sets up its pen and brush first and then draws one rectangle, because a record is
// drawn with the objects selected at that moment. In the last case all but the top edge of the
// ring falls outside, leaving black on row 10 and red below it.
TEST(MetafileDrawing, RectanglePenRingAndBrushInside)
{
    const struct {
        const char *name;
        std::function<void(Emf &)> records;
        Box box;
        std::optional<Color> pen;
        std::optional<Color> brush;
    } cases[] = {
        {"the default pen and brush", [](Emf &) {}, {2, 3, 12, 9}, kBlack, kWhite},
        {"a pen and a brush", [](Emf &e) { e.pen(1, kBlue).select(1).brush(2, kRed).select(2); }, {4, 6, 14, 12}, kBlue, kRed},
        {"no pen: one pixel less", [](Emf &e) { e.brush(1, kRed).select(1).select(kStockNullPen); }, {2, 2, 8, 6}, std::nullopt, kRed},
        {"no brush", [](Emf &e) { e.pen(1, kGreen).select(1).select(kStockNullBrush); }, {3, 3, 20, 21}, kGreen, std::nullopt},
        {"a stock brush", [](Emf &e) { e.select(kStockGrayBrush); }, {1, 1, 23, 23}, kBlack, kGrey},
        {"corners in reverse order", [](Emf &e) { e.brush(1, kRed).select(1); }, {14, 12, 4, 6}, kBlack, kRed},
        {"too narrow for an inside", [](Emf &e) { e.pen(1, kBlue).select(1).brush(2, kRed).select(2); }, {5, 5, 7, 15}, kBlue, kRed},
        {"reaching past the picture", [](Emf &e) { e.brush(1, kRed).select(1); }, {-5, 10, 30, 40}, kBlack, kRed},
    };
    for (PixelFormat format : kFormats) {
        for (const auto &c : cases) {
            SCOPED_TRACE(formatName(format) + ": " + c.name);
            Emf emf = Emf::pixels(24, 24);
            c.records(emf);
            emf.rectangle(c.box);
            ExpectedPicture expected(24, 24);
            expected.rectangle(c.box, c.pen, c.brush);
            const Image image = drawnEmf(emf, format);
            EXPECT_TRUE(samePixels(image, expected));
            if (format == PixelFormat::Bgrx32) {
                EXPECT_TRUE(fourthBytesOpaque(image));
            }
        }
    }
}

// A five-pointed star in tenths of a pixel: its centre is wound twice. No
// pixel centre lies within 0.04 pixels of an edge.
const std::vector<std::pair<int, int>> kStar = {{115, 16}, {199, 229}, {10, 88}, {225, 86}, {45, 230}};

// Counts signed crossings of a ray going right from the point: +1 for an edge running down the
// picture, -1 for one running up. The half-open test on y counts a vertex shared by two edges once
// and passes over horizontal edges, so the division below has no zero divisor. The middle of kStar
// gives 2 in size, its points 1.
int windingAt(const std::vector<std::pair<int, int>> &polygon, double x, double y)
{
    int winding = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto [x0, y0] = polygon[i];
        const auto [x1, y1] = polygon[(i + 1) % polygon.size()];
        if ((y0 <= y && y < y1) || (y1 <= y && y < y0)) {
            const double crossing = x0 + (y - y0) * double(x1 - x0) / (y1 - y0);
            if (crossing > x)
                winding += y1 > y0 ? 1 : -1;
        }
    }
    return winding;
}

TEST(MetafileDrawing, PolygonFillsPixelCentresByTheFillMode)
{
    const struct {
        const char *name;
        std::uint32_t mode; // 0: the default DC's
        Emr record;
    } cases[] = {
        {"the default: alternate", 0, Emr::Polygon},
        {"alternate, 32-bit points", 1, Emr::Polygon},
        {"winding, 32-bit points", 2, Emr::Polygon},
        {"alternate, 16-bit points", 1, Emr::Polygon16},
        {"winding, 16-bit points", 2, Emr::Polygon16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Emf emf = Emf::pixels(24, 24);
        // The mode comes before the extents because text mode ignores them, as a mapping test
        // below pins. With 240 units over 24 pixels, one unit is a tenth of a pixel and the star's
        // coordinates can be written as whole numbers.
        emf.value(Emr::SetMapMode, std::uint32_t(MapMode::Anisotropic));
        emf.pair(Emr::SetWindowExtEx, 240, 240).pair(Emr::SetViewportExtEx, 24, 24);
        // Without a pen there is no outline to hide which pixels the fill itself covers.
        emf.brush(1, kRed).select(1).select(kStockNullPen);
        if (c.mode != 0)
            emf.value(Emr::SetPolyFillMode, c.mode);
        Fields points;
        // The sixteen zeros are the record's bounds; the point count follows, then the points in
        // 32 or 16 bits depending on the record type.
        points.zeros(16).u32(std::uint32_t(kStar.size()));
        for (const auto &[x, y] : kStar)
            c.record == Emr::Polygon ? points.i32(x).i32(y) : points.i16(x).i16(y);
        emf.add(c.record, points);

        ExpectedPicture expected(24, 24);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                // Samples the centre of the pixel in the star's own units: pixel (11, 11) is
                // tested at (115, 115).
                const int winding = windingAt(kStar, (x + 0.5) * 10, (y + 0.5) * 10);
                // Winding fills wherever the number is not zero, alternate only where it is odd.
                // The star's middle, wound twice, is therefore filled in one mode and left open in
                // the other. Comparing the remainder with zero also works for negative numbers.
                if (c.mode == 2 ? winding != 0 : winding % 2 != 0)
                    expected.set(x, y, kRed);
            }
        EXPECT_TRUE(samePixels(drawnEmf(emf), expected));
    }
}

TEST(MetafileDrawing, LinesStopBeforeTheirLastPoint)
{
    Emf emf = Emf::pixels(24, 24);
    emf.pen(1, kBlue).select(1);
    // Covers both directions along each axis and two diagonals. The line from (20, 5) to (3, 5)
    // must paint column 20 and leave column 3, so the missing pixel follows the direction of
    // drawing, not the side of the picture.
    const struct {
        int x0, y0, x1, y1;
    } lines[] = {{2, 2, 20, 2}, {20, 5, 3, 5}, {2, 8, 2, 22}, {6, 8, 14, 16}, {22, 21, 15, 14}};
    ExpectedPicture expected(24, 24);
    for (const auto &l : lines) {
        emf.pair(Emr::MoveToEx, l.x0, l.y0).pair(Emr::LineTo, l.x1, l.y1);
        expected.line(l.x0, l.y0, l.x1, l.y1, kBlue);
    }
    // A polyline: each corner is drawn once, the last point not at all.
    emf.add(Emr::Polyline16, Fields().zeros(16).u32(3).i16(5).i16(20).i16(12).i16(20).i16(12).i16(12));
    // The corner (12, 20) is the open end of this part and the start of the next, so the two
    // together paint it once.
    expected.line(5, 20, 12, 20, kBlue);
    expected.line(12, 20, 12, 12, kBlue);
    EXPECT_TRUE(samePixels(drawnEmf(emf), expected));
}

// At fractional scales lines run through whole pixels as the system draws
// them: a point rounds to the nearest pixel, a geometric pen's width to whole
// pixels, and a cosmetic line lands on the first row of a one-unit blit of
// the same grid line.
TEST(MetafileDrawing, LinesAtFractionalScalesRoundToWholePixels)
{
    const struct {
        const char *name;
        int viewport, window; // pixels per unit: viewport / window
    } scales[] = {{"1.18 pixels a unit", 118, 100}, {"1.33 pixels a unit", 4, 3}};
    const int rows[] = {2, 5, 7, 11, 13, 16, 19};
    for (const auto &scale : scales) {
        SCOPED_TRACE(scale.name);
        // A grid line at y lands on the rounded y * s: at 1.18 row 5 goes to 5.9 and so to 6, and
        // at 4 / 3 row 11 goes to 14.67 and so to 15.
        const double s = double(scale.viewport) / scale.window;
        Emf emf = Emf::pixels(48, 48);
        emf.value(Emr::SetMapMode, std::uint32_t(MapMode::Anisotropic));
        emf.add(Emr::SetWindowExtEx, Fields().i32(scale.window).i32(scale.window));
        emf.add(Emr::SetViewportExtEx, Fields().i32(scale.viewport).i32(scale.viewport));
        // One logical unit wide, unlike the zero width that pen() writes. At both scales it comes
        // to 1.18 or 1.33 pixels and must still be drawn as a single row.
        emf.add(Emr::CreatePen, Fields().u32(1).u32(0).i32(1).i32(0).u32(colorRef(kBlue))); // width 1 unit
        emf.pen(2, kRed).brush(3, kGreen).select(3);
        for (int y : rows) {
            emf.select(1).pair(Emr::MoveToEx, 1, y).pair(Emr::LineTo, 10, y);
            emf.select(2).pair(Emr::MoveToEx, 12, y).pair(Emr::LineTo, 20, y);
            // The blit carries no bitmap, all its offsets being zero, so what it paints comes from
            // the selected green brush. It is one unit high, which may cover one or two rows of
            // pixels.
            emf.add(Emr::BitBlt, Fields().zeros(16).i32(22).i32(y).i32(10).i32(1).u32(0x00F00021).zeros(8)
                                     .f32(1).f32(0).f32(0).f32(1).f32(0).f32(0).zeros(24));
        }
        const Image image = drawnEmf(emf);
        // Lists the rows at which one column shows a colour. The blue lines, the red lines and the
        // blits have columns of their own, sampled near the middle at logical 5, 16 and 27, so
        // they cannot hide each other.
        const auto inked = [&](int x, Color c) {
            std::vector<int> at;
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) == c)
                    at.push_back(y);
            return at;
        };
        std::vector<int> want, blitTops;
        for (int y : rows)
            want.push_back(int(std::lround(y * s)));
        const std::vector<int> blitRows = inked(int(27 * s), kGreen);
        // Keeps the first row of each run of neighbouring rows, since a blit may be two rows high.
        // The grid lines lie at least two units apart, which leaves a gap between the runs.
        for (std::size_t i = 0; i < blitRows.size(); ++i)
            if (i == 0 || blitRows[i - 1] != blitRows[i] - 1)
                blitTops.push_back(blitRows[i]);
        EXPECT_EQ(inked(int(5 * s), kBlue), want) << "geometric pen of width 1";
        EXPECT_EQ(inked(int(16 * s), kRed), want) << "cosmetic pen";
        EXPECT_EQ(blitTops, want) << "blits";
    }
}

// The outline of a filled figure stays on the fill's edge at a fractional
// scale: no pixel opens between them on any row.
TEST(MetafileDrawing, OutlinesMeetTheirFillAtFractionalScales)
{
    Emf emf = Emf::pixels(48, 48);
    emf.value(Emr::SetMapMode, std::uint32_t(MapMode::Anisotropic));
    emf.pair(Emr::SetWindowExtEx, 3, 3).pair(Emr::SetViewportExtEx, 4, 4);
    emf.pen(1, kBlue).brush(2, kGreen).select(1).select(2);
    // The four corners make a convex figure, so each row crosses it in one unbroken stretch. That
    // is what lets the loop below treat any tinted pixel between the ends as a gap.
    emf.add(Emr::Polygon16, Fields().zeros(16).u32(4).i16(2).i16(2).i16(30).i16(5).i16(20).i16(20).i16(4).i16(30));
    const Image image = drawnEmf(emf);
    for (int y = 0; y < image.height(); ++y) {
        int first = -1, last = -1, inked = 0;
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != kTint) {
                first = first < 0 ? x : first;
                last = x;
                ++inked;
            }
        // A row with ink from first to last must have last - first + 1 inked pixels; one untouched
        // pixel between outline and fill makes the count smaller. Rows above and below the figure
        // expect 0.
        EXPECT_EQ(inked, first < 0 ? 0 : last - first + 1) << "row " << y;
    }
}

// A point maps to (logical - window origin) * viewport extent / window extent + viewport origin.
// In the anisotropic case x = 200 gives 100 * 20 / 1000 + 2 = 4. With y up, 40 gives (40 - 240) *
// 24 / -240 = 20, so top and bottom swap. The isotropic case has scales of 0.1 and 0.2 and must
// use 0.1 for both axes.
TEST(MetafileMapping, EmfWindowAndViewport)
{
    const struct {
        const char *name;
        std::function<void(Emf &)> records;
        Box logical;
        Box pixels;
    } cases[] = {
        {"text mode: logical units are device pixels", [](Emf &) {}, {3, 4, 15, 20}, {3, 4, 15, 20}},
        {"text mode with origins",
         [](Emf &e) { e.pair(Emr::SetWindowOrgEx, 10, 20).pair(Emr::SetViewportOrgEx, 2, 1); },
         {11, 22, 20, 30}, {3, 3, 12, 11}},
        {"text mode ignores extents",
         [](Emf &e) { e.pair(Emr::SetWindowExtEx, 10, 10).pair(Emr::SetViewportExtEx, 20, 20); },
         {3, 4, 15, 20}, {3, 4, 15, 20}},
        {"anisotropic",
         [](Emf &e) {
             e.value(Emr::SetMapMode, std::uint32_t(MapMode::Anisotropic));
             e.pair(Emr::SetWindowOrgEx, 100, 200).pair(Emr::SetWindowExtEx, 1000, 1000);
             e.pair(Emr::SetViewportOrgEx, 2, 4).pair(Emr::SetViewportExtEx, 20, 20);
         },
         {200, 300, 700, 800}, {4, 6, 14, 16}},
        {"anisotropic, y up",
         [](Emf &e) {
             e.value(Emr::SetMapMode, std::uint32_t(MapMode::Anisotropic));
             e.pair(Emr::SetWindowOrgEx, 0, 240).pair(Emr::SetWindowExtEx, 240, -240);
             e.pair(Emr::SetViewportExtEx, 24, 24);
         },
         {30, 40, 150, 200}, {3, 4, 15, 20}},
        {"isotropic keeps the smaller scale",
         [](Emf &e) {
             e.value(Emr::SetMapMode, std::uint32_t(MapMode::Isotropic));
             e.pair(Emr::SetWindowExtEx, 200, 100).pair(Emr::SetViewportExtEx, 20, 20);
         },
         {40, 40, 160, 120}, {4, 4, 16, 12}},
        {"back to text mode",
         [](Emf &e) {
             e.value(Emr::SetMapMode, std::uint32_t(MapMode::Anisotropic));
             e.pair(Emr::SetWindowExtEx, 1, 1).pair(Emr::SetViewportExtEx, 3, 3);
             e.value(Emr::SetMapMode, std::uint32_t(MapMode::Text));
         },
         {3, 4, 15, 20}, {3, 4, 15, 20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Emf emf = Emf::pixels(24, 24);
        c.records(emf);
        // Drawn after the mapping records, which affect only what follows them. The cosmetic pen
        // stays one pixel wide at each scale, so the ring rule of ExpectedPicture holds
        // throughout.
        emf.pen(1, kBlue).select(1).brush(2, kRed).select(2).rectangle(c.logical);
        ExpectedPicture expected(24, 24);
        expected.rectangle(c.pixels, kBlue, kRed);
        EXPECT_TRUE(samePixels(drawnEmf(emf), expected));
    }
}

// Each half is half an inch in the mode's own unit: 127 tenths of a millimetre, 1270 hundredths,
// 50 hundredths of an inch, 500 thousandths or 720 twips. With the origin at pixel (24, 72) and y
// growing upwards, the square reaches up to row 24.
TEST(MetafileMapping, FixedModesHaveYUp)
{
    // Each square is 48 pixels: half an inch on the 96-dpi reference device.
    const struct {
        MapMode mode;
        int half;
    } cases[] = {
        {MapMode::LoMetric, 127}, {MapMode::HiMetric, 1270}, {MapMode::LoEnglish, 50},
        {MapMode::HiEnglish, 500}, {MapMode::Twips, 720},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.mode));
        Emf emf = Emf::pixels(96, 96);
        emf.value(Emr::SetMapMode, std::uint32_t(c.mode)).pair(Emr::SetViewportOrgEx, 24, 72);
        emf.pen(1, kBlue).select(1).brush(2, kRed).select(2).rectangle({0, 0, c.half, c.half});
        ExpectedPicture expected(96, 96);
        expected.rectangle({24, 24, 72, 72}, kBlue, kRed);
        EXPECT_TRUE(samePixels(drawnEmf(emf), expected));
    }
}

TEST(MetafileMapping, EmfFrameStretchedOverThePicture)
{
    // The reference device has 192 pixels to the inch and the frame starts at
    // device (48, 96); the picture has half as many pixels at 96 dpi.
    const struct {
        // The frame covers 96 device pixels each way. At 96 dpi they shrink to 48, so device x =
        // 64 lands at (64 - 48) / 2 = 8. At 120 dpi the factor is 60 / 96 and the same edge lands
        // at 16 * 0.625 = 10.
        double dpi;
        Size size;
        Box pixels;
    } cases[] = {
        {96, {48, 48}, {8, 16, 40, 32}},
        {120, {60, 60}, {10, 20, 50, 40}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dpi);
        Emf emf({635, 1270, 1905, 2540}, {1920, 1920}, {254, 254});
        emf.pen(1, kBlue).select(1).brush(2, kRed).select(2).rectangle({64, 128, 128, 160});
        const auto picture = openEmf(emf.bytes(), c.dpi);
        // Stops the test on a wrong size, since the comparison below would then only repeat the
        // failure.
        ASSERT_EQ(picture->size(), c.size);
        ExpectedPicture expected(c.size.width, c.size.height);
        expected.rectangle(c.pixels, kBlue, kRed);
        EXPECT_TRUE(samePixels(drawnOver(*picture), expected));
    }
}

// Without window records the placeable box is the window, four units to a pixel, so {8, 16, 48,
// 40} becomes {2, 4, 12, 10}. The mirrored box counts x from 96 downwards: (96 - 8) / 4 = 22 turns
// the left edge into the right one.
TEST(MetafileMapping, WmfWindowOverThePicture)
{
    // 96 units to 24 pixels unless the records set their own window.
    const struct {
        const char *name;
        Box box;
        // WMF window records give y before x. The origin written as 8 then 4 is x = 4, y = 8; with
        // 48 units over 24 pixels the corner (8, 16) lands on ((8 - 4) / 2, (16 - 8) / 2) = (2,
        // 4).
        std::function<void(Wmf &)> records;
        Box pixels;
    } cases[] = {
        {"the placeable box", {0, 0, 96, 96}, [](Wmf &) {}, {2, 4, 12, 10}},
        {"a box with a negative origin", {-40, -40, 56, 56}, [](Wmf &) {}, {12, 14, 22, 20}},
        {"a box with right < left mirrors", {96, 0, 0, 96}, [](Wmf &) {}, {12, 4, 22, 10}},
        {"a window of its own",
         {0, 0, 96, 96},
         [](Wmf &w) { w.add(Meta::SetWindowOrg, Fields().i16(8).i16(4)).add(Meta::SetWindowExt, Fields().i16(48).i16(48)); },
         {2, 4, 22, 16}},
        {"a negative extent flips",
         {0, 0, 96, 96},
         [](Wmf &w) { w.add(Meta::SetWindowOrg, Fields().i16(96).i16(0)).add(Meta::SetWindowExt, Fields().i16(-96).i16(96)); },
         {2, 14, 12, 20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Wmf wmf(c.box, 384);
        c.records(wmf);
        wmf.pen(kPenSolid, kBlue).select(0).brush(kRed).select(1).rectangle({8, 16, 48, 40});
        const auto picture = openWmf(wmf.bytes());
        ASSERT_EQ(picture->size(), (Size{24, 24}));
        ExpectedPicture expected(24, 24);
        expected.rectangle(c.pixels, kBlue, kRed);
        EXPECT_TRUE(samePixels(drawnOver(*picture), expected));
    }
}

TEST(MetafileState, RestoreDcBringsBackPensBrushesMappingAndClip)
{
    // Changes everything that RESTOREDC has to bring back: brush, pen, mapping and clip. The order
    // matters, as the clip box is given in the doubled units that the lines before it set up: 6 x
    // 12 units become 12 x 24 pixels. The rectangle reaches column 19 but shows only up to column
    // 11.
    const auto scaledAndClipped = [](Emf &e) {
        e.brush(2, kBlue).select(2).pen(3, kGreen).select(3);
        e.value(Emr::SetMapMode, std::uint32_t(MapMode::Anisotropic));
        e.pair(Emr::SetWindowExtEx, 1, 1).pair(Emr::SetViewportExtEx, 2, 2);
        e.add(Emr::IntersectClipRect, Fields().i32(0).i32(0).i32(6).i32(12)); // 12 x 24 pixels
        e.rectangle({1, 1, 10, 5});                                         // (2, 2, 20, 10)
    };
    const struct {
        const char *name;
        std::function<void(Emf &)> records;
    } cases[] = {
        {"one level", [&](Emf &e) {
             e.add(Emr::SaveDc);
             scaledAndClipped(e);
             e.add(Emr::RestoreDc, Fields().i32(-1));
         }},
        {"two levels at once", [&](Emf &e) {
             e.add(Emr::SaveDc);
             e.brush(4, kYellow).select(4).add(Emr::SaveDc);
             scaledAndClipped(e);
             // A negative count goes back that many levels from the newest, so -2 skips the yellow
             // level and returns straight to the red brush.
             e.add(Emr::RestoreDc, Fields().i32(-2));
         }},
        {"a level at a time", [&](Emf &e) {
             e.add(Emr::SaveDc);
             e.brush(4, kYellow).select(4).add(Emr::SaveDc);
             scaledAndClipped(e);
             // Goes back to the state with the yellow brush; the green one selected next then has
             // to vanish with the second restore.
             e.add(Emr::RestoreDc, Fields().i32(-1));
             e.brush(5, kGreen).select(5); // gone again with the first level's red brush
             e.add(Emr::RestoreDc, Fields().i32(-1));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Emf emf = Emf::pixels(24, 24);
        emf.brush(1, kRed).select(1);
        c.records(emf);
        // Drawn with whatever the restores left: the red brush, the default black pen, one pixel
        // to the unit and no clip. If any of the four stayed behind, this rectangle would differ.
        emf.rectangle({2, 14, 20, 22});

        ExpectedPicture expected(24, 24);
        // Repeats the clip of scaledAndClipped in pixels for the first rectangle, then lifts it
        // for the one drawn after the restore.
        expected.clipTo([](int x, int) { return x < 12; });
        expected.rectangle({2, 2, 20, 10}, kGreen, kBlue);
        expected.clipTo([](int, int) { return true; });
        expected.rectangle({2, 14, 20, 22}, kBlack, kRed);
        EXPECT_TRUE(samePixels(drawnEmf(emf), expected));
    }
}

TEST(MetafileState, BinaryRasterOperationsMixWithThePixels)
{
    const Color brush{0xF0, 0x0F, 0x55};
    const Color pen{0x0C, 0xA0, 0x3F};
    // Turns an operation on two channel values into a Combine for whole colours by applying it to
    // red, green and blue in turn. Under XOR the tint's red of 0x5A and the brush's 0xF0 give
    // 0xAA.
    auto channels = [](auto op) {
        return [op](Color d, Color s) {
            return Color{std::uint8_t(op(d.red, s.red)), std::uint8_t(op(d.green, s.green)), std::uint8_t(op(d.blue, s.blue))};
        };
    };
    const struct {
        const char *name;
        std::uint32_t rop2;
        int times;
        ExpectedPicture::Combine combine;
    } cases[] = {
        {"R2_XORPEN", 7, 1, channels([](int d, int s) { return d ^ s; })},
        {"R2_XORPEN twice gives the pixels back", 7, 2, channels([](int d, int) { return d; })},
        {"R2_NOP", 11, 1, channels([](int d, int) { return d; })},
        {"R2_NOT", 6, 1, channels([](int d, int) { return ~d & 0xFF; })},
        {"R2_BLACK", 1, 1, channels([](int, int) { return 0; })},
        {"R2_NOTCOPYPEN", 4, 1, channels([](int, int s) { return ~s & 0xFF; })},
        {"R2_MASKPEN", 9, 1, channels([](int d, int s) { return d & s; })},
        {"R2_MERGEPEN", 15, 1, channels([](int d, int s) { return d | s; })},
    };
    for (PixelFormat format : kFormats) {
        for (const auto &c : cases) {
            SCOPED_TRACE(formatName(format) + ": " + c.name);
            Emf emf = Emf::pixels(24, 24);
            emf.brush(1, brush).select(1).pen(2, pen).value(Emr::SetRop2, c.rop2);
            ExpectedPicture expected(24, 24);
            expected.combineWith(c.combine);
            // Each pass draws a filled box without a pen and then a line, so the operation is
            // checked for brush and pen alike. The two lie on different rows and do not mix with
            // each other. A second XOR pass has to give the tint back.
            for (int i = 0; i < c.times; ++i) {
                emf.select(kStockNullPen).rectangle({2, 2, 12, 12});
                emf.select(2).pair(Emr::MoveToEx, 2, 16).pair(Emr::LineTo, 20, 16);
                expected.rectangle({2, 2, 12, 12}, std::nullopt, brush);
                expected.line(2, 16, 20, 16, pen);
            }
            expected.skip({20, 16, 21, 17}); // the last point is the line test's

            const Image image = drawnEmf(emf, format);
            EXPECT_TRUE(samePixels(image, expected));
            if (format == PixelFormat::Bgrx32) {
                EXPECT_TRUE(fourthBytesOpaque(image));
            }
        }
    }
}

TEST(MetafileState, WmfObjectsTakeTheLowestFreeSlot)
{
    // Three slots, exactly as many as the objects alive at once, so each later creation only fits
    // if a deleted slot is used again.
    Wmf wmf = wmfPixels(3);
    wmf.pen(kPenNull, kBlack);          // slot 0
    wmf.brush(kRed).brush(kGreen);      // slots 1 and 2
    wmf.remove(1).brush(kYellow);       // slot 1 again
    wmf.select(0).select(1).rectangle({2, 2, 10, 10});
    wmf.select(2).rectangle({12, 2, 20, 10});
    // Selecting slot 1 first takes the green brush out of use before its slot is freed. The blue
    // brush then goes into slot 2, the only free one.
    wmf.select(1).remove(2).brush(kBlue); // slot 2 again
    wmf.select(2).rectangle({2, 12, 10, 20});
    // Slot 0 is still the selected null pen when it is deleted. Its replacement needs a select of
    // its own to take effect, after which the rectangle gets a green ring round the blue that is
    // still selected.
    wmf.remove(0).pen(kPenSolid, kGreen); // slot 0 again
    wmf.select(0).rectangle({12, 12, 22, 22});

    ExpectedPicture expected(24, 24);
    expected.rectangle({2, 2, 10, 10}, std::nullopt, kYellow);
    expected.rectangle({12, 2, 20, 10}, std::nullopt, kGreen);
    expected.rectangle({2, 12, 10, 20}, std::nullopt, kBlue);
    expected.rectangle({12, 12, 22, 22}, kGreen, kBlue);
    EXPECT_TRUE(samePixels(drawnWmf(wmf), expected));
}

// The source column (or row) a destination pixel shows when `extent` pixels
// from `dest` show `sourceExtent` from `source`; a negative extent mirrors.
std::optional<int> sourceIndex(int pixel, int dest, int extent, int source, int sourceExtent)
{
    // Covers pixels from the lower end up to, not including, the upper one, whichever way the
    // extent points: 14 with an extent of -4 covers 10 to 13.
    if (pixel < std::min(dest, dest + extent) || pixel >= std::max(dest, dest + extent))
        return std::nullopt;
    // Measures from the starting edge to the centre of the pixel, then scales to the source. With
    // 8 pixels showing 4, pixel 2 of the destination is 2.5 along and takes 2.5 * 4 / 8 = 1.25, so
    // source pixel 1. When mirrored from 14, pixel 13 is 0.5 along and takes source pixel 0.
    const double along = extent > 0 ? pixel - dest + 0.5 : dest - pixel - 0.5;
    return source + int(std::floor(along * sourceExtent / std::abs(extent)));
}

TEST(MetafileBitmap, StretchDibitsAndStretchDib)
{
    // Boxes here are origin and extent: (x, y, cx, cy).
    const struct {
        const char *name;
        Dib dib;
        Box dest;
        Box source;
    } cases[] = {
        {"one to one", {}, {2, 3, 4, 3}, {0, 0, 4, 3}},
        {"mirrored left to right", {}, {14, 3, -4, 3}, {0, 0, 4, 3}},
        {"mirrored top to bottom", {}, {2, 20, 4, -3}, {0, 0, 4, 3}},
        {"stretched twice", {}, {2, 3, 8, 6}, {0, 0, 4, 3}},
        {"part of a bottom-up bitmap: rows count from the bottom", {}, {2, 3, 2, 2}, {1, 0, 2, 2}},
        {"part of a top-down bitmap", {.topDown = true}, {2, 3, 2, 2}, {1, 0, 2, 2}},
        {"one bit with a palette", {.width = 11, .height = 2, .mono = true}, {1, 1, 11, 2}, {0, 0, 11, 2}},
        {"one bit, mirrored and stretched", {.width = 11, .height = 2, .mono = true}, {23, 4, -22, 4}, {0, 0, 11, 2}},
    };
    // Runs each case through both record kinds and both pixel formats. The WMF record holds the
    // same fields in reverse order, so one expected picture serves all four.
    for (bool enhanced : {true, false}) {
        for (PixelFormat format : kFormats) {
            for (const auto &c : cases) {
                SCOPED_TRACE(std::string(enhanced ? "EMF: " : "WMF: ") + formatName(format) + ": " + c.name);
                Image image;
                if (enhanced) {
                    Emf emf = Emf::pixels(24, 24);
                    emf.add(Emr::StretchDiBits, stretchDibits(c.dib, c.dest, c.source));
                    image = drawnEmf(emf, format);
                } else {
                    Wmf wmf = wmfPixels();
                    wmf.add(Meta::StretchDib, stretchDib(c.dib, c.dest, c.source));
                    image = drawnWmf(wmf, format);
                }
                // Turns the source's y into a row from the top, as Dib::at counts. In a bottom-up
                // bitmap of height 3, two rows from y = 0 are the lowest two: 3 - 0 - 2 = 1, so
                // rows 1 and 2. A top-down bitmap needs no change.
                const int sourceTop = c.dib.topDown ? c.source.top : c.dib.height - c.source.top - c.source.bottom;
                ExpectedPicture expected(24, 24);
                for (int y = 0; y < 24; ++y)
                    for (int x = 0; x < 24; ++x) {
                        const auto sx = sourceIndex(x, c.dest.left, c.dest.right, c.source.left, c.source.right);
                        const auto sy = sourceIndex(y, c.dest.top, c.dest.bottom, sourceTop, c.source.bottom);
                        if (sx && sy)
                            expected.set(x, y, c.dib.at(*sx, *sy));
                    }
                EXPECT_TRUE(samePixels(image, expected));
                if (format == PixelFormat::Bgrx32) {
                    EXPECT_TRUE(fourthBytesOpaque(image));
                }
            }
        }
    }
}

TEST(MetafileBitmap, ShrinkingCombinesDroppedPixelsByTheStretchMode)
{
    // Two 2 x 2 blocks, each shrunk onto one pixel.
    const Color white{255, 255, 255}, black{0, 0, 0};
    const Dib dib{.width = 4, .height = 2, .colors = {black, white, kRed, kGreen, white, white, kBlue, kYellow}};
    // The same pixels as in the bitmap, grouped by the destination pixel they shrink into: columns
    // 0 and 1 of both rows, then columns 2 and 3. A change to the colours above has to be repeated
    // here.
    const std::array<Color, 4> block[2] = {{black, white, white, white}, {kRed, kGreen, kBlue, kYellow}};
    // Folds the four colours channel by channel. In the first block a single black pixel makes AND
    // give black, while OR gives white.
    const auto combined = [](const std::array<Color, 4> &b, auto op) {
        Color c = b[0];
        for (std::size_t i = 1; i < b.size(); ++i)
            c = {op(c.red, b[i].red), op(c.green, b[i].green), op(c.blue, b[i].blue)};
        return c;
    };
    const auto average = [](const std::array<Color, 4> &b) {
        // The added 2 rounds to the nearest value: one black and three white pixels give (765 + 2)
        // / 4 = 191.
        const auto mean = [&](std::uint8_t Color::*channel) {
            int sum = 0;
            for (const Color &c : b)
                sum += c.*channel;
            return std::uint8_t((sum + 2) / 4);
        };
        return Color{mean(&Color::red), mean(&Color::green), mean(&Color::blue)};
    };
    const struct {
        const char *name;
        // When empty no mode record is written at all, so the case checks the mode a file starts
        // with and not just the value 1.
        std::optional<std::uint32_t> mode; // none: the default
        // Whether a shrunk pixel may show for a block.
        std::function<bool(const std::array<Color, 4> &block, Color shown)> shows;
    } cases[] = {
        {"default: BLACKONWHITE ANDs", std::nullopt,
         [&](const auto &b, Color c) { return c == combined(b, [](int x, int y) { return std::uint8_t(x & y); }); }},
        {"BLACKONWHITE ANDs", 1,
         [&](const auto &b, Color c) { return c == combined(b, [](int x, int y) { return std::uint8_t(x & y); }); }},
        {"WHITEONBLACK ORs", 2,
         [&](const auto &b, Color c) { return c == combined(b, [](int x, int y) { return std::uint8_t(x | y); }); }},
        {"COLORONCOLOR keeps one", 3,
         [](const auto &b, Color c) { return std::find(b.begin(), b.end(), c) != b.end(); }},
        {"HALFTONE averages", 4, [&](const auto &b, Color c) { return c == average(b); }},
    };
    for (const bool enhanced : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(enhanced ? "EMF: " : "WMF: ") + c.name);
            const Box dest{3, 5, 2, 1}, source{0, 0, 4, 2};
            Image image;
            if (enhanced) {
                Emf emf = Emf::pixels(24, 24);
                if (c.mode)
                    emf.value(Emr::SetStretchBltMode, *c.mode);
                image = drawnEmf(emf.add(Emr::StretchDiBits, stretchDibits(dib, dest, source)));
            } else {
                Wmf wmf = wmfPixels();
                if (c.mode)
                    wmf.add(Meta::SetStretchBltMode, Fields().u16(*c.mode));
                image = drawnWmf(wmf.add(Meta::StretchDib, stretchDib(dib, dest, source)));
            }
            for (int i = 0; i < 2; ++i) {
                const Color shown = image.pixel(3 + i, 5);
                EXPECT_TRUE(c.shows(block[i], shown))
                    << "pixel " << i << ": " << int(shown.red) << "," << int(shown.green) << "," << int(shown.blue);
            }
            // The pixels just right of and just below the destination must keep the tint, so the
            // shrunk bitmap may not spill over its 2 x 1 box.
            EXPECT_EQ(image.pixel(5, 5), kTint);
            EXPECT_EQ(image.pixel(3, 6), kTint);
        }
    }
}

// ALPHABLEND and TRANSPARENTBLT share BITBLT's layout with source extents;
// the raster operation's place holds the blend function or the key colour.
Fields blendRecord(const Dib &dib, Box dest, std::uint32_t function)
{
    const Bytes info = dib.info(), bits = dib.bits();
    // The fixed fields take 100 bytes after the type and size, the last eight being the source
    // extents that plain BITBLT lacks. Like the other offsets, it counts from the start of the
    // record.
    const std::uint32_t offInfo = 8 + 100;
    Fields f;
    f.zeros(16).i32(dest.left).i32(dest.top).i32(dest.right).i32(dest.bottom).u32(function);
    // Source origin (0, 0), then the identity as the source transform, so the bitmap is read
    // without shift or scale.
    f.i32(0).i32(0).f32(1).f32(0).f32(0).f32(1).f32(0).f32(0).u32(0).u32(0);
    f.u32(offInfo).u32(std::uint32_t(info.size())).u32(offInfo + std::uint32_t(info.size())).u32(std::uint32_t(bits.size()));
    f.i32(dib.width).i32(dib.height);
    return f.bytes(info).bytes(bits).padTo4();
}

TEST(MetafileBitmap, BlendsAndColourKeys)
{
    const Dib dib{4, 3, true, false};
    const Box dest{5, 7, 4, 3}; // origin and extents
    // This colour occurs once in the pattern, so the colour-key case must leave exactly one
    // destination pixel tinted.
    const Color key = dib.at(1, 1);
    const struct {
        const char *name;
        Emr record;
        // For ALPHABLEND the third byte is the constant alpha: 0x00800000 means 128. For
        // TRANSPARENTBLT the whole value is the colour to leave out.
        std::uint32_t function;
        // What a destination pixel shows for a source colour over the tint.
        std::function<Color(Color source)> shows;
    } cases[] = {
        {"ALPHABLEND, constant alpha 255", Emr::AlphaBlend, 0x00FF0000, [](Color s) { return s; }},
        {"ALPHABLEND, constant alpha 0", Emr::AlphaBlend, 0x00000000, [](Color) { return kTint; }},
        {"ALPHABLEND, constant alpha 128", Emr::AlphaBlend, 0x00800000,
         [](Color s) {
             // Weighs the source by 128 and the tint by 127 out of 255, rounding to nearest: 20
             // over 90 gives (2560 + 11430 + 127) / 255 = 55.
             const auto mix = [](int a, int b) { return std::uint8_t((a * 128 + b * 127 + 127) / 255); };
             return Color{mix(s.red, kTint.red), mix(s.green, kTint.green), mix(s.blue, kTint.blue)};
         }},
        {"TRANSPARENTBLT, one colour shows through", Emr::TransparentBlt, colorRef(key),
         [key](Color s) { return s == key ? kTint : s; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Emf emf = Emf::pixels(24, 24);
        emf.add(c.record, blendRecord(dib, dest, c.function));
        const Image image = drawnEmf(emf);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const bool inside = x >= dest.left && x < dest.left + dest.right && y >= dest.top &&
                                    y < dest.top + dest.bottom;
                const Color want = inside ? c.shows(dib.at(x - dest.left, y - dest.top)) : kTint;
                const Color got = image.pixel(x, y);
                // Blending may round either way by one level.
                EXPECT_LE(std::abs(got.red - want.red), 1) << x << "," << y;
                EXPECT_LE(std::abs(got.green - want.green), 1) << x << "," << y;
                EXPECT_LE(std::abs(got.blue - want.blue), 1) << x << "," << y;
            }
    }
}

// A 2 x 2 top-down 32-bit DIB of premultiplied pixels, with zero-alpha ones
// as icons have round their shape; `bitfields` gives the standard masks.
Fields alphaBlendRecord(bool bitfields, Box dest)
{
    Fields info;
    // The masks add 12 bytes to the header, so the pixels start at 148 without them and at 160
    // with them; the offsets below follow from info.size(). The masks name the three colours only,
    // yet the alpha in the top byte must count in both layouts.
    info.u32(40).i32(2).i32(-2).u16(1).u16(32).u32(bitfields ? 3 : 0).zeros(20);
    if (bitfields)
        info.u32(0x00FF0000).u32(0x0000FF00).u32(0x000000FF);
    Fields bits; // blue, green, red, alpha
    // One pixel to each value, alpha in the top byte: opaque red, two clear pixels, then green of
    // 128 at alpha 128. The colours are already multiplied by their alpha, so green is 128 and not
    // 255.
    bits.u32(0xFFFF0000).u32(0x00000000).u32(0x00000000).u32(0x80008000);
    const std::uint32_t offInfo = 8 + 100;
    Fields f;
    f.zeros(16).i32(dest.left).i32(dest.top).i32(dest.right).i32(dest.bottom).u32(0x01FF0000); // AC_SRC_ALPHA
    f.i32(0).i32(0).f32(1).f32(0).f32(0).f32(1).f32(0).f32(0).u32(0).u32(0);
    f.u32(offInfo).u32(std::uint32_t(info.size())).u32(offInfo + std::uint32_t(info.size())).u32(std::uint32_t(bits.size()));
    f.i32(2).i32(2);
    return f.bytes(info.data()).bytes(bits.data());
}

TEST(MetafileBitmap, SourceAlphaBlendsBothThirtyTwoBitLayouts)
{
    // Each pixel adds its premultiplied colour to what is below, kept by one
    // less its alpha.
    const auto over = [](int source, int alpha, int below) { return source + (below * (255 - alpha) + 127) / 255; };
    const auto blended = [&](Color s, int alpha) {
        return Color{std::uint8_t(over(s.red, alpha, kTint.red)), std::uint8_t(over(s.green, alpha, kTint.green)),
                     std::uint8_t(over(s.blue, alpha, kTint.blue))};
    };
    // Indexed by row and then column. The two clear pixels must show the tint, not black, which is
    // what copying them without alpha would give.
    const Color want[2][2] = {{Color{255, 0, 0}, kTint}, {kTint, blended(Color{0, 128, 0}, 128)}};
    for (const bool bitfields : {false, true}) {
        SCOPED_TRACE(bitfields ? "BI_BITFIELDS" : "BI_RGB");
        Emf emf = Emf::pixels(24, 24);
        emf.add(Emr::AlphaBlend, alphaBlendRecord(bitfields, {5, 7, 2, 2}));
        const Image image = drawnEmf(emf);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                const Color got = image.pixel(5 + x, 7 + y), w = want[y][x];
                EXPECT_LE(std::abs(got.red - w.red), 1) << x << "," << y;
                EXPECT_LE(std::abs(got.green - w.green), 1) << x << "," << y;
                EXPECT_LE(std::abs(got.blue - w.blue), 1) << x << "," << y;
            }
        EXPECT_EQ(image.pixel(4, 7), kTint);
        EXPECT_EQ(image.pixel(7, 8), kTint);
    }
}

constexpr std::uint32_t kEtoOpaque = 0x0002;

// A 16-pixel Arial, drawn without antialiasing so that its ink is exactly the text colour.
Fields arialFont(std::uint32_t index)
{
    Fields f;
    // The negative height asks for an em of 16 pixels and not a cell of that height; 400 is the
    // normal weight.
    f.u32(index).i32(-16).i32(0).i32(0).i32(0).i32(400);
    f.u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(3).u8(0); // quality 3: not antialiased
    return f.utf16(u"Arial", 32);
}

Fields extTextOutW(int x, int y, std::u16string_view text, std::uint32_t options, Box rect, int advance)
{
    // Both offsets count from the start of the record: 8 bytes of type and size plus 68 of fields.
    // The hostile test finds the character count at byte 44 of this layout.
    const std::uint32_t offString = 76;
    // The advances start on a multiple of four after the text: "Hi" takes 4 bytes, so they start
    // at 80. One character takes 2 bytes and is padded to the same place.
    const std::uint32_t offDx = offString + std::uint32_t((text.size() * 2 + 3) / 4 * 4);
    Fields f;
    f.zeros(16).u32(1).f32(0).f32(0);
    f.i32(x).i32(y).u32(std::uint32_t(text.size())).u32(offString).u32(options);
    f.i32(rect.left).i32(rect.top).i32(rect.right).i32(rect.bottom).u32(offDx);
    f.utf16(text, text.size()).padTo4();
    // One advance for each character, so the spacing comes from the record and not from the font
    // in use.
    for (std::size_t i = 0; i < text.size(); ++i)
        f.i32(advance);
    return f;
}

struct TextCase {
    const char *name;
    // An empty value means that no record is written for it. That is how the first case tests the
    // colours and mode a file starts with.
    std::optional<Color> textColor;
    std::optional<Color> backgroundColor;
    std::optional<std::uint32_t> backgroundMode; // 1 transparent, 2 opaque
    std::uint32_t options = 0;
    Box opaqueBox{}; // with ETO_OPAQUE
};

// "Hi" at (6, 28), 12 pixels an advance, on a 72 x 48 picture; what the case
// leaves out stays as the default DC has it.
Emf textPicture(const TextCase &c)
{
    Emf emf = Emf::pixels(72, 48);
    // The font has to be created and selected before the text record, which uses whichever font is
    // current.
    emf.add(Emr::ExtCreateFontIndirectW, arialFont(1)).select(1);
    if (c.textColor)
        emf.value(Emr::SetTextColor, colorRef(*c.textColor));
    if (c.backgroundColor)
        emf.value(Emr::SetBkColor, colorRef(*c.backgroundColor));
    if (c.backgroundMode)
        emf.value(Emr::SetBkMode, *c.backgroundMode);
    emf.add(Emr::ExtTextOutW, extTextOutW(6, 28, u"Hi", c.options, c.opaqueBox, 12));
    return emf;
}

bool within(Box b, int x, int y) { return x >= b.left && x < b.right && y >= b.top && y < b.bottom; }

TEST(MetafileText, InkOfTheTextColourInsideTheTextBox)
{
    // Stops here when no application runs: text would be skipped, and the ink counts below would
    // blame the drawing instead.
    ASSERT_NE(QGuiApplication::instance(), nullptr);
    // A 16-pixel em is about 18 pixels from the top of the cell to the bottom.
    const Box inkBox{6, 28, 6 + 24 + 2, 28 + 20};
    const TextCase cases[] = {
        {"the defaults: black on an opaque white cell", {}, {}, {}},
        {"transparent background", kBlue, kGreen, 1},
        {"opaque background fills the cell", kBlue, kGreen, 2},
        {"ETO_OPAQUE fills the box first", kBlue, kGreen, 1, kEtoOpaque, {2, 24, 40, 48}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = drawnEmf(textPicture(c));
        const Color ink = c.textColor.value_or(kBlack);
        const Color background = c.backgroundColor.value_or(kWhite);
        const bool boxFilled = c.options & kEtoOpaque;
        // Mode 2, opaque, is what counts when the case sets none, so the first case expects a
        // white cell without asking for it.
        const bool cellFilled = c.backgroundMode.value_or(2) == 2;
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // Three zones with rules of their own. Inside the opaque box a pixel is background
                // or ink. Outside both boxes it must be untouched. In the text box it may be tint,
                // ink or, with an opaque cell, background. The opaque box is tested first because
                // it contains the text box. An in-between shade fails in each zone, so antialiased
                // text would be noticed.
                const Color p = image.pixel(x, y);
                if (boxFilled && within(c.opaqueBox, x, y))
                    ASSERT_TRUE(p == background || p == ink) << x << "," << y << ": " << hexReadout(p);
                else if (!within(inkBox, x, y))
                    ASSERT_EQ(p, kTint) << x << "," << y;
                else
                    ASSERT_TRUE(p == kTint || (cellFilled && p == background) || p == ink)
                        << x << "," << y << ": " << hexReadout(p);
                inked += p == ink && within(inkBox, x, y);
            }
        // The H alone has two stems of about 11 pixels.
        EXPECT_GT(inked, 22);
        // The cell starts at the reference point, above the H's top.
        EXPECT_EQ(image.pixel(6, 28), cellFilled || boxFilled ? background : kTint);
    }
}

Fields logFont(std::uint32_t index, std::u16string_view face, int weight = 400, bool italic = false)
{
    Fields f;
    f.u32(index).i32(-16).i32(0).i32(0).i32(0).i32(weight);
    // The same layout as arialFont, with the first flag as italic. Without antialiasing, two faces
    // that draw the same glyphs give the same bytes, which the image comparisons rely on.
    f.u8(italic ? 1 : 0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(3).u8(0); // quality 3: not antialiased
    return f.utf16(face, 32);
}

struct FaceText {
    std::u16string_view face;
    std::u16string_view text;
    int weight = 400;
    bool italic = false;
    std::uint32_t options = 0;
};

Image drawnFaceText(const FaceText &t)
{
    Emf emf = Emf::pixels(72, 48);
    emf.add(Emr::ExtCreateFontIndirectW, logFont(1, t.face, t.weight, t.italic)).select(1);
    // With a transparent background only the ink changes the target, so two images differ exactly
    // where their glyphs do.
    emf.value(Emr::SetBkMode, 1);
    // The fixed advance of 14 puts each glyph in the same place whichever face draws it, so
    // differing font metrics cannot hide two equal glyphs.
    emf.add(Emr::ExtTextOutW, extTextOutW(6, 28, t.text, t.options, {}, 14));
    return drawnEmf(emf);
}

// Compares three bytes a pixel and ignores what may follow them in a row. Both images have to be
// Bgr24 and of one size, as all those from drawnFaceText are.
bool sameImage(const Image &a, const Image &b)
{
    for (int y = 0; y < a.height(); ++y)
        if (!std::equal(a.row(y), a.row(y) + a.width() * 3, b.row(y)))
            return false;
    return true;
}

// A face the system lacks is read as the font mapper reads it: style words
// in its name become its style, and the symbol faces of equation editors
// show the characters their codes stand for.
TEST(MetafileText, FaceNamesCarryStyleAndSymbolCodes)
{
    const struct {
        const char *name;
        // The face under test must draw like `same` and unlike `other`. Without the second half a
        // case would also pass if style or code were ignored, or if nothing were drawn at all.
        FaceText drawn, same, other;
    } cases[] = {
        {"style word: italic", {u"Garamond Italic", u"Hi"}, {u"Garamond", u"Hi", 400, true}, {u"Garamond", u"Hi"}},
        {"style word: bold", {u"Garamond Bold", u"Hi"}, {u"Garamond", u"Hi", 700}, {u"Garamond", u"Hi"}},
        {"style words: bold italic", {u"Garamond Bold Italic", u"Hi"}, {u"Garamond", u"Hi", 700, true},
         {u"Garamond", u"Hi", 400, true}},
        {"MT Extra: an ellipsis", {u"MT Extra", u"L"}, {u"Garamond", u"\u22EF"}, {u"Garamond", u"L"}},
        {"MT Extra: script l", {u"MT Extra", u"l"}, {u"Garamond", u"\u2113"}, {u"Garamond", u"l"}},
        {"MT Extra: codes at U+F0xx", {u"MT Extra", u"\uF04C"}, {u"Garamond", u"\u22EF"}, {u"Garamond", u"L"}},
        {"Euclid Symbol: the Symbol font's codes", {u"Euclid Symbol", u"a"}, {u"Symbol", u"a"}, {u"Garamond", u"a"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Image drawn = drawnFaceText(c.drawn);
        EXPECT_TRUE(sameImage(drawn, drawnFaceText(c.same)));
        EXPECT_FALSE(sameImage(drawn, drawnFaceText(c.other)));
    }
}

// Glyph indices draw in the selected face when it is installed, and not at
// all in a face that stands in for a missing one.
TEST(MetafileText, GlyphIndicesOfAnInstalledFace)
{
    constexpr std::uint32_t kEtoGlyphIndex = 0x0010;
    // Asks Qt for the glyph numbers of the same face the metafile will select. They mean nothing
    // in another font, so DejaVu Sans has to be installed for this test.
    QFont dejaVu(QStringLiteral("DejaVu Sans"));
    dejaVu.setPixelSize(16);
    const QList<quint32> indexes = QRawFont::fromFont(dejaVu).glyphIndexesForString(QStringLiteral("Hi"));
    ASSERT_EQ(indexes.size(), 2);
    // Glyph 0 stands for a missing character; finding it would mean that the face does not contain
    // the letter.
    ASSERT_NE(indexes[0], 0u);
    // With the glyph-index option the text units of the record hold glyph numbers, so they are
    // packed as if they were characters.
    const std::u16string glyphs{char16_t(indexes[0]), char16_t(indexes[1])};
    const Image byIndex = drawnFaceText({u"DejaVu Sans", glyphs, 400, false, kEtoGlyphIndex});
    EXPECT_TRUE(sameImage(byIndex, drawnFaceText({u"DejaVu Sans", u"Hi"})));
    // Rules out that both images above are equal only because neither shows any text.
    EXPECT_FALSE(sameImage(byIndex, drawnFaceText({u"DejaVu Sans", u""})));
    const Image missing = drawnFaceText({u"Arial", glyphs, 400, false, kEtoGlyphIndex});
    EXPECT_TRUE(sameImage(missing, drawnFaceText({u"Arial", u""})));

    // SMALLTEXTOUT, without a box or advances: the face's own advances.
    constexpr std::uint32_t kEtoNoRect = 0x0100;
    const auto small = [](std::uint32_t options, const std::u16string &units) {
        Emf emf = Emf::pixels(72, 48);
        emf.add(Emr::ExtCreateFontIndirectW, logFont(1, u"DejaVu Sans")).select(1).value(Emr::SetBkMode, 1);
        // With the no-box option the record leaves the rectangle out and the text follows directly
        // after the two scales. Its units are stored as 16 bits here, as in the larger text
        // record.
        emf.add(Emr::SmallTextOut, Fields().i32(6).i32(28).u32(std::uint32_t(units.size())).u32(options | kEtoNoRect)
                                       .u32(1).f32(0).f32(0).utf16(units, units.size()).padTo4());
        return drawnEmf(emf);
    };
    const Image smallByIndex = small(kEtoGlyphIndex, glyphs);
    EXPECT_TRUE(sameImage(smallByIndex, small(0, u"Hi")));
    EXPECT_FALSE(sameImage(smallByIndex, small(0, u"")));
}

TEST(MetafileText, WithoutAnApplicationOnlyTheBoxIsFilled)
{
    GuiApplication::stop();
    // Confirms that the application is really gone; with one running, letters would be drawn and
    // the test would check something else.
    ASSERT_EQ(QGuiApplication::instance(), nullptr);
    const TextCase c{"", kBlue, kGreen, 1, kEtoOpaque, {2, 24, 40, 48}};
    ExpectedPicture expected(72, 48);
    // The filled box comes from the record itself and needs no font. The background mode is
    // transparent, so no cell is expected either.
    expected.fill(c.opaqueBox, kGreen);
    const Image image = drawnEmf(textPicture(c));
    // Started again as soon as the picture is drawn, because the text tests that may run later
    // need it.
    GuiApplication::start();
    EXPECT_TRUE(samePixels(image, expected));
}

// What a hostile record does to the records after it.
enum class Then { Ends, Continues, Unchecked };

// Pixels a fixture must show in the pen's or brush's colour, and ones it must leave alone.
struct InkCheck {
    // Only the listed points are looked at. Curves and wide lines may differ by a pixel at their
    // edges, so the points are chosen well inside or well outside the shape.
    std::vector<std::pair<int, int>> inked;
    std::vector<std::pair<int, int>> blank;
};

// A blank point fails on any colour but the tint, not just on the ink, so a stray fill is noticed
// too.
testing::AssertionResult inkAsChecked(const Image &image, const InkCheck &check, Color ink)
{
    for (auto [x, y] : check.inked)
        if (image.pixel(x, y) != ink)
            return testing::AssertionFailure() << "no ink at " << x << "," << y;
    for (auto [x, y] : check.blank)
        if (image.pixel(x, y) != kTint)
            return testing::AssertionFailure() << "ink at " << x << "," << y;
    return testing::AssertionSuccess();
}

// A move has both the line and the Bézier bit set, 0x02 | 0x04 = 0x06, so the kinds must be told
// apart by the whole value. Only the close bit is combined with another type.
constexpr std::uint8_t kPtClose = 0x01, kPtLine = 0x02, kPtBezier = 0x04, kPtMove = 0x06;

Fields polyDraw(const std::vector<std::pair<int, int>> &points, const std::vector<std::uint8_t> &types, bool small)
{
    Fields f;
    f.zeros(16).u32(std::uint32_t(points.size()));
    for (auto [x, y] : points)
        small ? f.i16(x).i16(y) : f.i32(x).i32(y);
    // The types form one array of single bytes after all the points, in the same order; with three
    // or four points this leaves a length that may need padding.
    for (std::uint8_t t : types)
        f.u8(t);
    return f.padTo4();
}

TEST(MetafileRecords, PolyDrawMovesLinesBeziersAndClosesFigures)
{
    const struct {
        const char *name;
        std::vector<std::pair<int, int>> points;
        std::vector<std::uint8_t> types;
        // The added line shows where the current position ended. After the closed box it starts
        // from the figure's first point, (2, 2), and passes (7, 12). After the curve it starts
        // from (20, 14) and passes (16, 18).
        InkCheck check; // after the list, a LINETO (12,22) from where it ends
    } cases[] = {
        {"a closed box",
         {{2, 2}, {20, 2}, {20, 10}, {2, 10}},
         {kPtMove, kPtLine, kPtLine, kPtLine | kPtClose},
         {{{10, 2}, {20, 6}, {10, 10}, {2, 6}, {7, 12}}, {{10, 6}, {20, 16}}}},
        {"a Bézier from a move, then a line from the current position",
         {{2, 14}, {2, 14}, {20, 14}, {20, 14}},
         {kPtMove, kPtBezier, kPtBezier, kPtBezier},
         {{{10, 14}, {16, 18}}, {{2, 6}}}},
        {"a Bézier short of its three points draws nothing",
         {{2, 14}, {10, 14}, {20, 14}},
         {kPtMove, kPtBezier, kPtBezier},
         {{}, {{6, 14}, {15, 14}}}},
    };
    for (const bool small : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(small ? "POLYDRAW16: " : "POLYDRAW: ") + c.name);
            Emf emf = Emf::pixels(24, 24);
            emf.pen(1, kBlue).select(1);
            emf.add(small ? Emr::PolyDraw16 : Emr::PolyDraw, polyDraw(c.points, c.types, small));
            emf.pair(Emr::LineTo, 12, 22);
            EXPECT_TRUE(inkAsChecked(drawnEmf(emf), c.check, kBlue));
        }
}

TEST(MetafileRecords, AngleArcFromTheCurrentPosition)
{
    const struct {
        const char *name;
        float start, sweep;
        // The record first draws a line to the start of the arc, then the arc of radius 8 round
        // (12, 12), and leaves the position at its end. Both half turns start at (20, 12) and end
        // at (4, 12), so the added line runs down column 4 through (4, 17).
        InkCheck check; // moved to (1,12) first; a LINETO (4,22) after
    } cases[] = {
        {"positive sweep: counter-clockwise over the top", 0, 180,
         {{{1, 12}, {12, 4}, {4, 17}}, {{12, 20}}}},
        {"negative sweep: clockwise under the bottom", 0, -180,
         {{{1, 12}, {8, 18}, {4, 17}}, {{12, 4}}}},
        {"no sweep: only the line to the start", 90, 0,
         {{{12, 4}}, {{12, 20}, {20, 12}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Emf emf = Emf::pixels(24, 24);
        emf.pen(1, kBlue).select(1).pair(Emr::MoveToEx, 1, 12);
        // Centre, radius, start angle and sweep, the angles in degrees. Angle 90 points up the
        // picture, to (12, 4).
        emf.add(Emr::AngleArc, Fields().i32(12).i32(12).u32(8).f32(c.start).f32(c.sweep));
        emf.pair(Emr::LineTo, 4, 22);
        EXPECT_TRUE(inkAsChecked(drawnEmf(emf), c.check, kBlue));
    }
}

TEST(MetafileRecords, FlattenAndWidenPath)
{
    const Color brush = kGreen;
    const auto bulge = [](Emf &emf) {
        // A closed figure whose top is a Bézier bulging up to about y = 5.
        emf.add(Emr::BeginPath).pair(Emr::MoveToEx, 2, 16);
        // From (2, 16) through two control points at y = 0 to (22, 16). Replacing the curve with
        // its chord would leave no area at all, so ink at (12, 7) shows that the bulge was kept.
        emf.add(Emr::PolyBezierTo16, Fields().zeros(16).u32(3).i16(2).i16(0).i16(22).i16(0).i16(22).i16(16));
        emf.add(Emr::CloseFigure).add(Emr::EndPath);
    };
    const auto line = [](Emf &emf) {
        // Six units wide, so the line along y = 12 spreads over about rows 9 to 14 once widened.
        // That puts (12, 10) and (12, 14) inside and (12, 7) and (12, 16) outside.
        emf.add(Emr::CreatePen, Fields().u32(1).u32(0).i32(6).i32(0).u32(colorRef(kBlue))).select(1);
        emf.add(Emr::BeginPath).pair(Emr::MoveToEx, 4, 12).pair(Emr::LineTo, 20, 12).add(Emr::EndPath);
    };
    const struct {
        const char *name;
        std::function<void(Emf &)> path;
        bool widen;
        InkCheck check; // filled with the brush
    } cases[] = {
        {"flattened curves keep their bulge and the closing edge", bulge, false,
         {{{12, 7}, {4, 14}, {20, 14}}, {{12, 3}, {12, 18}}}},
        {"a widened line fills as wide as the pen", line, true,
         {{{12, 10}, {12, 14}, {5, 12}}, {{12, 7}, {12, 16}}}},
        {"a line not widened fills nothing", line, false, {{}, {{12, 12}, {12, 10}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Emf emf = Emf::pixels(24, 24);
        emf.brush(2, brush).select(2);
        c.path(emf);
        // Both records replace the open path by a new one, which is then filled with the brush.
        // The pen's colour must not appear: the same line, merely flattened, has no area and
        // leaves nothing.
        emf.add(c.widen ? Emr::WidenPath : Emr::FlattenPath).add(Emr::FillPath);
        EXPECT_TRUE(inkAsChecked(drawnEmf(emf), c.check, brush));
    }
}

TEST(MetafileRecords, PolyTextOutDrawsEachString)
{
    // Each string's opaque box shows even without fonts, and neither
    // moves the current position that a later line starts from.
    const Box boxes[] = {{2, 2, 8, 6}, {12, 14, 20, 20}};
    const std::u16string_view strings[] = {u"ab", u"cd"};
    // The strings come after type and size (8), bounds (16), mode and scales (12), the string
    // count (4) and two entries of 40 bytes, so at byte 120.
    constexpr std::uint32_t offFirstString = 8 + 16 + 12 + 4 + 2 * 40;
    Fields f;
    f.zeros(16).u32(1).f32(0).f32(0).u32(2);
    std::uint32_t offString = offFirstString;
    for (int i = 0; i < 2; ++i) {
        const Box &b = boxes[i];
        f.i32(b.left).i32(b.bottom).u32(2).u32(offString).u32(kEtoOpaque).i32(b.left).i32(b.top).i32(b.right).i32(b.bottom).u32(0);
        // Each string is two 16-bit units long, so the second starts four bytes on, at 124. The
        // zero at the end of an entry says that no advances are given.
        offString += 4;
    }
    for (auto text : strings)
        f.utf16(text, 2);
    Emf emf = Emf::pixels(24, 24);
    // Text and box share one colour, so whether glyphs are drawn inside a box makes no difference
    // to the pixels checked.
    emf.value(Emr::SetBkColor, colorRef(kYellow)).value(Emr::SetTextColor, colorRef(kYellow));
    emf.value(Emr::SetTextAlign, 1).value(Emr::SetBkMode, 1); // TA_UPDATECP, transparent
    emf.pen(1, kBlue).select(1).pair(Emr::MoveToEx, 22, 2);
    // The line has to start where the move left the position, at (22, 2), to pass (22, 8). Had the
    // text moved it, that pixel could stay unpainted.
    emf.add(Emr::PolyTextOutW, f).pair(Emr::LineTo, 22, 12);
    const Image image = drawnEmf(emf);
    for (const Box &b : boxes) {
        EXPECT_EQ(image.pixel(b.left, b.top), kYellow);
        EXPECT_EQ(image.pixel(b.right - 1, b.bottom - 1), kYellow);
    }
    EXPECT_EQ(image.pixel(10, 10), kTint);
    EXPECT_EQ(image.pixel(22, 8), kBlue);
}

// A 1-bit mask of `width` x `height`, set where `set(x, y)` (from the top),
// white in its palette as the system records masks.
Bytes monoMask(int width, int height, const std::function<bool(int, int)> &set)
{
    Fields f;
    // The negative height stores the rows from the top, as `set` counts them. Header and palette
    // take 40 + 8 bytes and the rows follow in the same buffer; withBitmapAndMask splits them
    // again at that point.
    f.u32(40).i32(width).i32(-height).u16(1).u16(1).u32(0).zeros(12).u32(2).u32(0);
    f.u32(0).u32(0x00FFFFFF);
    for (int y = 0; y < height; ++y) {
        Bytes row(std::size_t((width + 31) / 32 * 4), 0);
        for (int x = 0; x < width; ++x)
            if (set(x, y))
                row[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
        f.bytes(row);
    }
    return f.data();
}

// Sets columns 1 to 3 of row 0, 2 and 3 of row 1 and 3 of row 2. The shape has no symmetry, so a
// mask that is flipped or inverted gives a different picture.
bool diagonalMask(int x, int y) { return x > y; }

// The bitmap, then the mask, after the fixed fields: `head` ends with the
// source's offsets, `tail` with the mask's.
Fields withBitmapAndMask(Fields head, const Dib &dib, const Bytes &mask, std::uint32_t fieldsEnd)
{
    // fieldsEnd is the length of the whole fixed part, counted from the start of the record and
    // including the 44 bytes that this function appends. For MASKBLT that is 8 + 76 + 44 = 128 and
    // for PLGBLT 8 + 88 + 44 = 140. A wrong value shifts all four offsets.
    const Bytes info = dib.info(), bits = dib.bits();
    const std::uint32_t offInfo = fieldsEnd, offBits = offInfo + std::uint32_t(info.size());
    const std::uint32_t offMask = offBits + std::uint32_t(bits.size());
    const std::uint32_t maskInfo = 40 + 8;
    head.u32(offInfo).u32(std::uint32_t(info.size())).u32(offBits).u32(std::uint32_t(bits.size()));
    head.i32(0).i32(0).u32(0).u32(offMask).u32(maskInfo).u32(offMask + maskInfo).u32(std::uint32_t(mask.size() - maskInfo));
    return head.bytes(info).bytes(bits).bytes(mask).padTo4();
}

TEST(MetafileRecords, MaskBltTakesEachOperationWhereTheMaskSaysSo)
{
    const Dib dib{4, 3, true, false};
    const Bytes mask = monoMask(4, 3, diagonalMask);
    const struct {
        const char *name;
        // Where the mask is set the lower three bytes apply, SRCCOPY in both cases. Where it is
        // clear the top byte decides: 0xAA keeps the destination and 0x00 paints black.
        std::uint32_t rop4;
        Color elsewhere; // where the mask is clear
    } cases[] = {
        {"SRCCOPY over the destination", 0xAACC0020, kTint},
        {"SRCCOPY over BLACKNESS", 0x00CC0020, Color{0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fields head;
        head.zeros(16).i32(5).i32(7).i32(4).i32(3).u32(c.rop4).i32(0).i32(0);
        head.f32(1).f32(0).f32(0).f32(1).f32(0).f32(0).u32(0).u32(0);
        Emf emf = Emf::pixels(24, 24);
        emf.add(Emr::MaskBlt, withBitmapAndMask(head, dib, mask, 128));
        const Image image = drawnEmf(emf);
        ExpectedPicture expected(24, 24);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                expected.set(5 + x, 7 + y, diagonalMask(x, y) ? dib.at(x, y) : c.elsewhere);
        EXPECT_TRUE(samePixels(image, expected));
    }
}

TEST(MetafileRecords, PlgBltOntoAParallelogram)
{
    const Dib dib{4, 3, true, false};
    const struct {
        const char *name;
        // The fourth corner follows from these three. In the sheared case the lower-left corner is
        // 3 pixels further left and 3 rows down, which makes one pixel a row.
        std::array<int, 6> corners; // upper-left, upper-right, lower-left
        int shiftPerRow;             // the lower rows' offset to the left
        bool masked;
    } cases[] = {
        {"a rectangle", {10, 2, 14, 2, 10, 5}, 0, false},
        {"sheared one pixel a row", {10, 2, 14, 2, 7, 5}, 1, false},
        {"through a mask", {10, 2, 14, 2, 10, 5}, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fields head;
        head.zeros(16);
        for (int v : c.corners)
            head.i32(v);
        head.i32(0).i32(0).i32(4).i32(3).f32(1).f32(0).f32(0).f32(1).f32(0).f32(0).u32(0).u32(0);
        Fields record;
        if (c.masked) {
            record = withBitmapAndMask(head, dib, monoMask(4, 3, diagonalMask), 140);
        } else {
            const Bytes info = dib.info(), bits = dib.bits();
            const std::uint32_t offInfo = 140;
            head.u32(offInfo).u32(std::uint32_t(info.size())).u32(offInfo + std::uint32_t(info.size())).u32(std::uint32_t(bits.size()));
            // Seven zero fields in place of the mask's origin, usage, offsets and sizes mean that
            // there is no mask. They keep the fixed part at 140 bytes, the same as with one.
            head.zeros(28);
            record = head.bytes(info).bytes(bits).padTo4();
        }
        Emf emf = Emf::pixels(24, 24);
        emf.add(Emr::PlgBlt, record);
        const Image image = drawnEmf(emf);
        // Pixel centres well inside the parallelogram's rows.
        for (int y = 0; y < 3; ++y)
            for (int x = 1; x < 3; ++x) {
                const Color want = c.masked && !diagonalMask(x, y) ? kTint : dib.at(x, y);
                EXPECT_EQ(image.pixel(10 + x - c.shiftPerRow * y, 2 + y), want) << x << "," << y;
            }
        // One pixel right of the upper edge and one below the lowest row must keep the tint in all
        // three cases.
        EXPECT_EQ(image.pixel(15, 2), kTint);
        EXPECT_EQ(image.pixel(11, 6), kTint);
    }
}

// Drawn without a pen, they cover columns and rows 2 to 8 and 14 to 20. The gap between them lets
// a test ignore the right half and still check the first rectangle.
const Box kBefore{2, 2, 10, 10};
const Box kAfter{14, 14, 22, 22};

// The red rectangle drawn before the hostile records, and the blue one after
// them where playing goes on.
ExpectedPicture afterHostileRecords(Then then)
{
    // Ends means that the reader gave up at the bad record, so the later rectangle must be absent.
    // Continues compares the whole picture, so the bad records may leave no mark of their own.
    // Unchecked ignores columns from 11 on, where the bad record or the second rectangle may draw,
    // and still checks the first one.
    ExpectedPicture expected(24, 24);
    expected.rectangle(kBefore, std::nullopt, kRed);
    if (then == Then::Continues)
        expected.rectangle(kAfter, std::nullopt, kBlue);
    if (then == Then::Unchecked)
        expected.skip({11, 0, 24, 24});
    return expected;
}

TEST(MetafileHostile, EmfRecordsKeepWhatWasDrawn)
{
    // Stores the size it is given, not the real one. Emf::add() could not do this, since it works
    // the size out from the body.
    auto record = [](std::uint32_t type, std::uint32_t size, const Fields &body) {
        return Fields().u32(type).u32(size).bytes(body.data()).data();
    };
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kHuge = 1e30f;
    // Each kind of shape, near logical (14, 2), through the broken mapping.
    auto shapes = [](Emf &e) {
        // Draws one shape of each kind, so lines, fills, text, bitmaps and clips all meet the
        // extreme coordinates. The null pen at the end undoes the pen choice for what follows.
        e.pen(8, kGreen).select(8);
        e.rectangle({14, 2, 15, 3}).add(Emr::Ellipse, Fields().i32(14).i32(2).i32(16).i32(4));
        e.add(Emr::Polygon16, Fields().zeros(16).u32(3).i16(14).i16(2).i16(16).i16(2).i16(15).i16(4));
        e.pair(Emr::MoveToEx, 14, 2).pair(Emr::LineTo, 16, 4);
        e.add(Emr::ExtCreateFontIndirectW, arialFont(9)).select(9);
        e.add(Emr::ExtTextOutW, extTextOutW(14, 2, u"Hi", kEtoOpaque, {14, 2, 16, 4}, 1));
        e.add(Emr::StretchDiBits, stretchDibits(Dib{}, {14, 2, 2, 2}, {0, 0, 4, 3}));
        e.add(Emr::IntersectClipRect, Fields().i32(-1000).i32(-1000).i32(1000).i32(1000));
        e.select(kStockNullPen);
    };
    const struct {
        const char *name;
        std::function<void(Emf &)> records;
        Then then;
    } cases[] = {
        {"size not a multiple of 4", [&](Emf &e) { e.raw(record(43, 26, Fields().i32(2).i32(2).i32(20).i32(20).zeros(4))); }, Then::Ends},
        {"size past the end", [&](Emf &e) { e.raw(record(43, 0x7FFFFFF0, Fields().i32(2).i32(2).i32(20).i32(20))); }, Then::Ends},
        {"size 0", [&](Emf &e) { e.raw(record(43, 0, Fields().i32(2).i32(2).i32(20).i32(20))); }, Then::Ends},
        {"size 4", [&](Emf &e) { e.raw(record(43, 4, Fields().i32(2).i32(2).i32(20).i32(20))); }, Then::Ends},
        {"rectangle cut short", [&](Emf &e) { e.add(Emr::Rectangle, Fields().i32(0).i32(0)); }, Then::Ends},
        {"point count past the record",
         [&](Emf &e) { e.add(Emr::Polygon, Fields().zeros(16).u32(1000).i32(0).i32(0).i32(20).i32(0).i32(20).i32(20)); },
         Then::Ends},
        {"point count of 2^30",
         [&](Emf &e) { e.add(Emr::Polyline16, Fields().zeros(16).u32(0x40000000).i16(0).i16(0).i16(20).i16(20)); },
         Then::Ends},
        {"polygon counts past the record",
         [&](Emf &e) { e.add(Emr::PolyPolygon16, Fields().zeros(16).u32(0x40000000).u32(3).u32(3).i16(0).i16(0).i16(20).i16(0).i16(20).i16(20)); },
         Then::Ends},
        {"text length past the record",
         [&](Emf &e) {
             Fields text = extTextOutW(1, 1, u"Hi", 0, {}, 1);
             Bytes b = text.data();
             // Byte 44 of the record is the character count; the body lacks the first eight bytes,
             // hence the subtraction. The two bytes read as 0x1388, so 5000 characters in a record
             // that holds two.
             b[44 - 8] = 0x88, b[45 - 8] = 0x13; // 5000 characters
             e.add(Emr::ExtTextOutW, Fields().bytes(b));
         },
         Then::Ends},
        {"objects that were never created",
         [&](Emf &e) { e.select(0x7FFFFFFF).select(0x80000063).value(Emr::DeleteObject, 0xFFFFFFFF).select(12345); },
         Then::Continues},
        {"RESTOREDC with nothing saved",
         [&](Emf &e) {
             // The smallest int has no positive counterpart, so turning this count round by plain
             // negation would overflow. The next line adds a positive level that does not exist,
             // and zero.
             e.add(Emr::RestoreDc, Fields().i32(-1)).add(Emr::RestoreDc, Fields().i32(std::numeric_limits<int>::min()));
             e.add(Emr::RestoreDc, Fields().i32(5)).add(Emr::RestoreDc, Fields().i32(0));
         },
         Then::Continues},
        {"SAVEDC 5000 times",
         [&](Emf &e) {
             for (int i = 0; i < 5000; ++i)
                 e.add(Emr::SaveDc);
             e.add(Emr::RestoreDc, Fields().i32(-1)).add(Emr::RestoreDc, Fields().i32(-4000));
         },
         Then::Continues},
        {"unknown record type", [&](Emf &e) { e.add(Emr(0x7777), Fields().u32(1)); }, Then::Continues},
        {"absurd extents",
         [&](Emf &e) {
             e.value(Emr::SetMapMode, std::uint32_t(MapMode::Anisotropic));
             // One unit becomes 2147483647 pixels, so even logical 2 is past what a 32-bit
             // coordinate holds. The second half swaps the extents and squeezes everything towards
             // a single point.
             e.pair(Emr::SetWindowExtEx, 1, 1).pair(Emr::SetViewportExtEx, 0x7FFFFFFF, 0x7FFFFFFF);
             shapes(e);
             e.pair(Emr::SetWindowExtEx, 0x7FFFFFFF, 0x7FFFFFFF).pair(Emr::SetViewportExtEx, 1, 1);
             shapes(e);
         },
         Then::Continues},
        {"NaN world transform",
         [&](Emf &e) {
             e.add(Emr::SetWorldTransform, Fields().f32(kNaN).f32(kNaN).f32(kNaN).f32(kNaN).f32(kNaN).f32(kNaN));
             shapes(e);
         },
         Then::Unchecked},
        {"huge world transforms",
         [&](Emf &e) {
             e.add(Emr::SetWorldTransform, Fields().f32(kHuge).f32(0).f32(0).f32(kHuge).f32(-kHuge).f32(kHuge));
             shapes(e);
             // 1e30 times 1e30 passes the largest float, about 3.4e38, so repeated multiplication
             // has to cope with values that do not fit or are infinite.
             for (int i = 0; i < 4; ++i)
                 e.add(Emr::ModifyWorldTransform, Fields().f32(kHuge).f32(kHuge).f32(kHuge).f32(kHuge).f32(0).f32(0).u32(2));
             shapes(e);
         },
         Then::Continues},
        {"bitmap offsets past the record",
         [&](Emf &e) {
             Bytes b = stretchDibits(Dib{}, {14, 2, 4, 3}, {0, 0, 4, 3}).data();
             // Bytes 48 to 51 are the offset of the bitmap header, now 0x7FFFFFF0. Adding a length
             // to it in 32 signed bits would overflow, so a bounds check must not do that.
             b[48 - 8] = 0xF0, b[49 - 8] = 0xFF, b[50 - 8] = 0xFF, b[51 - 8] = 0x7F;
             e.add(Emr::StretchDiBits, Fields().bytes(b));
         },
         Then::Unchecked},
        {"bitmap claiming 100000 x 100000 pixels",
         [&](Emf &e) {
             Bytes b = stretchDibits(Dib{}, {14, 2, 4, 3}, {0, 0, 4, 3}).data();
             // The bitmap header starts at byte 80 of the record, with the width 4 bytes in and
             // the height 8. Both become 0x000186A0, which is 100000, while the record still holds
             // 36 bytes of pixels.
             for (std::size_t at : {80u + 4 - 8, 80u + 8 - 8}) // biWidth, biHeight
                 b[at] = 0xA0, b[at + 1] = 0x86, b[at + 2] = 0x01, b[at + 3] = 0;
             e.add(Emr::StretchDiBits, Fields().bytes(b));
         },
         Then::Unchecked},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Emf emf = Emf::pixels(24, 24);
        emf.brush(1, kRed).select(1).select(kStockNullPen).rectangle(kBefore);
        // The builder is copied, so the hostile records are added after a first rectangle that is
        // known to be right.
        Emf broken = emf;
        c.records(broken);
        // Drawing again from a known state: a new brush and the text mapping.
        broken.add(Emr::SetWorldTransform, Fields().f32(1).f32(0).f32(0).f32(1).f32(0).f32(0));
        // Raster operation 13 is the plain copy that drawing starts with. In the cases that end
        // the playing these records are in the file all the same; they show that the reader
        // stopped before them.
        broken.value(Emr::SetMapMode, std::uint32_t(MapMode::Text)).value(Emr::SetRop2, 13);
        broken.brush(2, kBlue).select(2).select(kStockNullPen).rectangle(kAfter);

        const ExpectedPicture expected = afterHostileRecords(c.then);
        EXPECT_TRUE(samePixels(drawnEmf(broken), expected));
    }
}

TEST(MetafileHostile, WmfRecordsKeepWhatWasDrawn)
{
    // The size is given in words and stored as it is. Sizes below 3 cannot even cover the size and
    // function fields, so a reader that trusted them would stand still or step back into the same
    // record.
    auto record = [](std::uint32_t words, Meta function, const Fields &params) {
        return Fields().u32(words).u16(std::uint16_t(function)).bytes(params.data()).data();
    };
    // WMF order, bottom and right first: a box from (2, 2) to (20, 20), large enough to be seen if
    // a malformed record were drawn after all.
    const Fields rect = Fields().i16(20).i16(20).i16(2).i16(2);
    const struct {
        const char *name;
        std::function<void(Wmf &)> records;
        Then then;
    } cases[] = {
        {"size 0", [&](Wmf &w) { w.raw(record(0, Meta::Rectangle, rect)); }, Then::Ends},
        {"size 2 words", [&](Wmf &w) { w.raw(record(2, Meta::Rectangle, rect)); }, Then::Ends},
        {"size past the end", [&](Wmf &w) { w.raw(record(0x7FFFFFFF, Meta::Rectangle, rect)); }, Then::Ends},
        {"rectangle cut short", [&](Wmf &w) { w.add(Meta::Rectangle, Fields().i16(20).i16(20)); }, Then::Ends},
        {"point count past the record",
         [&](Wmf &w) { w.add(Meta::Polygon, Fields().u16(5000).i16(0).i16(0).i16(20).i16(0).i16(20).i16(20)); },
         Then::Ends},
        {"objects that were never created",
         [&](Wmf &w) { w.select(0xFFFF).select(7).remove(0xFFFF).remove(6); }, Then::Continues},
        {"RESTOREDC with nothing saved",
         [&](Wmf &w) { w.add(Meta::RestoreDc, Fields().i16(-1)).add(Meta::RestoreDc, Fields().i16(-32768)); },
         Then::Continues},
        {"SAVEDC 5000 times",
         [&](Wmf &w) {
             for (int i = 0; i < 5000; ++i)
                 w.add(Meta::SaveDc);
             w.add(Meta::RestoreDc, Fields().i16(-1));
         },
         Then::Continues},
        {"bitmap cut short",
         [&](Wmf &w) {
             Bytes b = stretchDib(Dib{.width = 40, .height = 40}, {14, 2, 4, 4}, {0, 0, 40, 40}).data();
             // Keeps the 22 bytes of parameters, the 40-byte header and 30 bytes of pixels. A 40 x
             // 40 bitmap of 24 bits needs 40 rows of 120 bytes, so not even the first row is
             // complete.
             b.resize(22 + 40 + 30);
             w.add(Meta::StretchDib, Fields().bytes(b));
         },
         Then::Unchecked},
        {"32767 pixels to the unit",
         [&](Wmf &w) {
             w.add(Meta::SetMapMode, Fields().u16(8)).add(Meta::SetWindowExt, Fields().i16(1).i16(1));
             // The unit square at (1, 1) starts at pixel 32767, far outside the picture, and must
             // leave no mark. The next line goes back to 24 units over 24 pixels so that the
             // closing rectangle lands where it is expected.
             w.add(Meta::SetViewportExt, Fields().i16(32767).i16(32767)).rectangle({1, 1, 2, 2});
             w.add(Meta::SetViewportExt, Fields().i16(24).i16(24)).add(Meta::SetWindowExt, Fields().i16(24).i16(24));
         },
         Then::Continues},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Four slots, of which the pen and the red brush take 0 and 1. The cases that name slots
        // 6, 7 and 0xFFFF therefore point outside the table.
        Wmf wmf = wmfPixels(4);
        wmf.pen(kPenNull, kBlack).select(0).brush(kRed).select(1).rectangle(kBefore);
        c.records(wmf);
        // Slot 1 is freed first so that the blue brush lands in it. This counts on no case above
        // having created an object; one that did would have to delete it again.
        wmf.remove(1).brush(kBlue).select(1).rectangle(kAfter);

        const ExpectedPicture expected = afterHostileRecords(c.then);
        EXPECT_TRUE(samePixels(drawnWmf(wmf), expected));
    }
}

// Painting stops after about 128 pictures' worth of area, so that a small
// file of huge records cannot take minutes; a busy drawing stays far below.
TEST(MetafileHostile, PaintingStopsAfterAHundredPicturesOfArea)
{
    for (const int repaints : {100, 200}) {
        SCOPED_TRACE(repaints);
        // Large enough for its area, not the floor for small pictures, to set the budget.
        Emf emf = Emf::pixels(4500, 4500);
        emf.brush(1, kRed).select(1).select(kStockNullPen);
        // Without a pen the box covers one pixel less each way, which still reaches past the last
        // row and column, so each repaint costs a full picture of area.
        for (int k = 0; k < repaints; ++k)
            emf.rectangle({0, 0, 4501, 4501});
        // Small enough to add almost nothing to the area. It shows whether playing got this far:
        // 100 repaints stay below the limit of about 128 and the box appears, 200 exceed it and
        // the red remains.
        emf.brush(2, kBlue).select(2).rectangle({10, 10, 20, 20});
        const Image image = drawnEmf(emf);
        EXPECT_EQ(image.pixel(5, 5), kRed);
        EXPECT_EQ(image.pixel(12, 12), repaints == 100 ? kBlue : kRed);
    }
}

TEST(MetafileHostile, CutAnywhereKeepsTheRecordsBeforeTheCut)
{
    Emf emf = Emf::pixels(24, 24);
    emf.brush(1, kRed).select(1).select(kStockNullPen).rectangle(kBefore);
    const std::size_t firstEnd = emf.size();
    emf.brush(2, kBlue).select(2).rectangle(kAfter);
    const std::size_t secondEnd = emf.size();
    // The header totals are those of the complete file, so each shortened copy claims more bytes
    // than it has. The reader must accept that and not take it for damage.
    const Bytes full = emf.bytes();

    Wmf wmf = wmfPixels();
    wmf.pen(kPenNull, kBlack).select(0).brush(kRed).select(1).rectangle(kBefore);
    const std::size_t wmfFirstEnd = wmf.size();
    // Both earlier objects are still alive, so the new brush goes to slot 2.
    wmf.brush(kBlue).select(2).rectangle(kAfter);
    const std::size_t wmfSecondEnd = wmf.size();
    const Bytes wmfFull = wmf.bytes();

    for (bool enhanced : {true, false}) {
        const Bytes &bytes = enhanced ? full : wmfFull;
        // From here on the header is complete and the file must open. A shorter one is refused,
        // which another test checks.
        const std::size_t headerEnd = enhanced ? 88 : 40;
        for (std::size_t length = headerEnd; length <= bytes.size(); ++length) {
            SCOPED_TRACE(std::string(enhanced ? "EMF cut at " : "WMF cut at ") + std::to_string(length));
            const Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
            ExpectedPicture expected(24, 24);
            // A rectangle appears once its record is complete and not a byte earlier. The EMF's
            // first ends at 160 and its second at 220 of 240 bytes, so cuts from 160 to 219 must
            // show the red one alone, and a cut within the end record costs nothing.
            if (length >= (enhanced ? firstEnd : wmfFirstEnd))
                expected.rectangle(kBefore, std::nullopt, kRed);
            if (length >= (enhanced ? secondEnd : wmfSecondEnd))
                expected.rectangle(kAfter, std::nullopt, kBlue);
            const auto picture = enhanced ? openEmf(cut) : openWmf(cut);
            ASSERT_TRUE(samePixels(drawnOver(*picture), expected));
        }
    }
}

// Refused means that opening failed. The other two depend on whether any pixel differs from white,
// so a file that paints nothing but white counts as DrawsNothing.
enum class SuiteOutcome { Draws, DrawsNothing, Refused };

// Every suite metafile outside the corrupted folders. Plain WMFs have no
// physical size; those that draw nothing have only EMF+ records, no
// drawing records, or text in glyph indices of a font that is not here.
const std::map<std::string, SuiteOutcome> kSuiteOutcomes = {
    {"dotnet/gdiwmfboundariesbug.wmf", SuiteOutcome::Refused},
    {"dotnet/milkmateya01.emf", SuiteOutcome::Draws},
    {"dotnet/telescope_01.wmf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-023.emf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-030.emf", SuiteOutcome::DrawsNothing},
    {"libemf2svg/emf/test-065.emf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-092.emf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-124.emf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-152.emf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-153.emf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-154.emf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-166.emf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-167.emf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-177.emf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-183.emf", SuiteOutcome::Draws},
    {"libemf2svg/emf/test-184.emf", SuiteOutcome::Draws},
    // Its only text is in glyph indices of a font that is not here.
    {"libemf2svg/emf/test-185.emf", SuiteOutcome::DrawsNothing},
    {"libemf2svg/emf/test-186.emf", SuiteOutcome::Draws},
    {"libuemf/test_libuemf_p_ref.emf", SuiteOutcome::DrawsNothing},
    {"libuemf/test_libuemf_ref.emf", SuiteOutcome::Draws},
    {"libuemf/test_libuemf_ref.wmf", SuiteOutcome::Draws},
    {"libuemf/test_libuemf_ref30.emf", SuiteOutcome::Draws},
    {"libuemf/test_mm_anisotropic_ref.emf", SuiteOutcome::Draws},
    {"libuemf/test_mm_hienglish_ref.emf", SuiteOutcome::Draws},
    {"libuemf/test_mm_himetric_ref.emf", SuiteOutcome::Draws},
    {"libuemf/test_mm_isotropic_ref.emf", SuiteOutcome::Draws},
    {"libuemf/test_mm_loenglish_ref.emf", SuiteOutcome::Draws},
    {"libuemf/test_mm_lometric_ref.emf", SuiteOutcome::Draws},
    {"libuemf/test_mm_text_ref.emf", SuiteOutcome::Draws},
    {"libuemf/test_mm_twips_ref.emf", SuiteOutcome::Draws},
    {"libwmf/2doorvan.wmf", SuiteOutcome::Draws},
    {"libwmf/Eg.wmf", SuiteOutcome::Draws},
    {"libwmf/anim0002.wmf", SuiteOutcome::Draws},
    {"libwmf/ant.wmf", SuiteOutcome::Draws},
    {"libwmf/arrow01.wmf", SuiteOutcome::Draws},
    {"libwmf/cell.wmf", SuiteOutcome::Draws},
    {"libwmf/fjftest.wmf", SuiteOutcome::Draws},
    {"libwmf/formula1.wmf", SuiteOutcome::Draws},
    {"libwmf/formula2.wmf", SuiteOutcome::Draws},
    {"libwmf/formula3.wmf", SuiteOutcome::Draws},
    {"libwmf/formula4.wmf", SuiteOutcome::Draws},
    {"libwmf/fulltest.wmf", SuiteOutcome::Draws},
    {"libwmf/p0000001.wmf", SuiteOutcome::Refused},
    {"libwmf/p0000016.wmf", SuiteOutcome::Refused},
    {"libwmf/sample.wmf", SuiteOutcome::Draws},
    {"libwmf/sample2.wmf", SuiteOutcome::Draws},
    {"libwmf/text.wmf", SuiteOutcome::Refused},
};

// Refused files of the corrupted folder: a header size past the file and a
// first record that is not a header. The rest open and draw what they can.
const std::map<std::string, SuiteOutcome> kCorruptedOutcomes = {
    {"bad_corrupted_2014-12-02-215338.emf", SuiteOutcome::Refused},
    {"bad_corrupted_2014-12-02-215400.emf", SuiteOutcome::Draws},
    {"bad_corrupted_2014-12-02-215425.emf", SuiteOutcome::Draws},
    {"bad_corrupted_2014-12-02-215428.emf", SuiteOutcome::Refused},
    {"bad_corrupted_2014-12-07-140817.emf", SuiteOutcome::Draws},
    {"bad_corrupted_2014-12-14-080539.emf", SuiteOutcome::Draws},
    {"bad_corrupted_2017-05-12-074000.emf", SuiteOutcome::Draws},
};

const fs::path kMetafileSuites = fs::path(TAVIREL_SUITES) / "metafile";

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
// overflow a signed int. There is no bounds check; callers must know that four bytes are there.
std::int32_t readI32(const Bytes &b, std::size_t at)
{
    return std::int32_t(std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
                        std::uint32_t(b[at + 3]) << 24);
}
// The cast to 16 bits brings the sign back: the bytes FF FF give 65535 as an int and -1 after it.
int readI16(const Bytes &b, std::size_t at) { return std::int16_t(b[at] | b[at + 1] << 8); }

// The size rule worked from the header's own fields.
Size suiteSize(const Bytes &b, bool enhanced, double dpi)
{
    auto pixels = [dpi](double hundredths) { return int(std::max<long long>(1, std::llround(hundredths * dpi / 2540))); };
    // The difference is taken in double, because right minus left of two extreme 32-bit values
    // does not fit an int. The frame's left, top, right and bottom are at 24, 28, 32 and 36.
    if (enhanced)
        return {pixels(double(readI32(b, 32)) - readI32(b, 24)), pixels(double(readI32(b, 36)) - readI32(b, 28))};
    const int unitsPerInch = b[14] | b[15] << 8;
    // Rounds to whole hundredths of a millimetre before going on to pixels, the same two steps
    // that the placeable size test pins. The box starts at byte 6 and the units per inch are at
    // 14.
    auto physical = [&](int units) { return double(std::llround(std::abs(units) * 2540.0 / unitsPerInch)); };
    return {pixels(physical(readI16(b, 10) - readI16(b, 6))), pixels(physical(readI16(b, 12) - readI16(b, 8)))};
}

// Opens, checks the size and draws on white; whether anything was drawn.
SuiteOutcome openSuiteFile(const fs::path &path)
{
    const Bytes bytes = readFile(path);
    const bool enhanced = path.extension() == ".emf";
    std::unique_ptr<Picture> picture;
    try {
        picture = enhanced ? openEmf(bytes) : openWmf(bytes);
    } catch (const DecodeError &e) {
        // A refusal is a DecodeError with this message. The caller compares the returned outcome
        // with its table, so a refusal here is not yet a failure.
        EXPECT_STREQ(e.what(), messages::kMetafileNotValid);
        return SuiteOutcome::Refused;
    }
    // Comes after opening has succeeded, so the header fields that suiteSize reads can be relied
    // on to be present.
    EXPECT_EQ(picture->size(), suiteSize(bytes, enhanced, 96));
    const Image image = drawnOver(*picture, kWhite);
    // Stops at the first pixel that is not white; how much was drawn does not matter for the
    // outcome.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != kWhite)
                return SuiteOutcome::Draws;
    return SuiteOutcome::DrawsNothing;
}

std::string outcomeName(SuiteOutcome o)
{
    return o == SuiteOutcome::Draws ? "draws" : o == SuiteOutcome::DrawsNothing ? "draws nothing" : "refused";
}

TEST(MetafileSuite, EveryFileHasItsPinnedOutcome)
{
    if (!fs::exists(kMetafileSuites))
        GTEST_SKIP() << "no metafile suites under " << TAVIREL_SUITES;
    std::set<std::string> seen;
    for (const auto &entry : fs::recursive_directory_iterator(kMetafileSuites)) {
        const fs::path &path = entry.path();
        if (path.extension() != ".emf" && path.extension() != ".wmf")
            continue;
        // The generic form has forward slashes on each platform, which is how the keys of the
        // table are written.
        const std::string name = fs::relative(path, kMetafileSuites).generic_string();
        // Skips files lying directly in a folder whose name ends this way; the next test takes
        // them with a table of their own.
        if (path.parent_path().filename().string().ends_with("-corrupted"))
            continue;
        SCOPED_TRACE(name);
        seen.insert(name);
        const auto pinned = kSuiteOutcomes.find(name);
        // A new suite file must be given an outcome first. The assertion ends the whole test, as
        // there is nothing to compare the file with.
        ASSERT_NE(pinned, kSuiteOutcomes.end()) << "a suite file missing from the table";
        EXPECT_EQ(outcomeName(openSuiteFile(path)), outcomeName(pinned->second));
    }
    // The other direction: an entry whose file has gone would otherwise pass unnoticed, because
    // the loop above only visits files that exist.
    for (const auto &[name, outcome] : kSuiteOutcomes)
        EXPECT_TRUE(seen.count(name)) << name << " is in the table but not in the suites";
}

// The header rule, worked from the bytes: what the reader must refuse.
bool headerReadable(const Bytes &b)
{
    // The length test comes first and short-circuits, so the reads after it stay inside the
    // buffer. 40 is the offset of the signature.
    if (b.size() < 88 || readI32(b, 0) != 1 || readI32(b, 40) != 0x464D4520)
        return false;
    // Read as unsigned, so a negative stored size becomes a very large one and fails the
    // comparison with the file's length.
    const std::uint32_t size = std::uint32_t(readI32(b, 4));
    return size >= 88 && size <= b.size() && std::int64_t(readI32(b, 32)) > readI32(b, 24) &&
           std::int64_t(readI32(b, 36)) > readI32(b, 28);
}

TEST(MetafileSuite, CorruptedFilesAreRefusedOrDrawnInPart)
{
    const fs::path corrupted = kMetafileSuites / "libemf2svg" / "emf-corrupted";
    if (!fs::exists(corrupted))
        GTEST_SKIP() << "no corrupted metafiles under " << TAVIREL_SUITES;
    std::set<std::string> seen;
    for (const auto &entry : fs::directory_iterator(corrupted)) {
        if (entry.path().extension() != ".emf")
            continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        seen.insert(name);
        const auto pinned = kCorruptedOutcomes.find(name);
        ASSERT_NE(pinned, kCorruptedOutcomes.end()) << "a corrupted file missing from the table";
        // Checks the table itself against the header bytes, independently of the reader. If this
        // fails the table is wrong; if only the one below fails the reader is.
        EXPECT_EQ(pinned->second == SuiteOutcome::Refused, !headerReadable(readFile(entry.path())));
        const SuiteOutcome outcome = openSuiteFile(entry.path());
        // Compares only refused or not. Whether a damaged file that opens leaves any ink is not
        // pinned, even where the table says Draws.
        EXPECT_EQ(outcome == SuiteOutcome::Refused, pinned->second == SuiteOutcome::Refused) << outcomeName(outcome);
    }
    // Each name seen was found in the table, so equal counts mean that no entry is without its
    // file.
    EXPECT_EQ(seen.size(), kCorruptedOutcomes.size());
}

} // namespace

#ifdef TAVIREL_FADE
// The batch tool plays metafiles through the player built as a module of
// its own, with its own copy of the core: what it writes for each fixture
// must be this player's drawing over a white picture, row for row.
TEST(MetafileModule, BatchToolDrawsAsThePlayer)
{
    const fs::path data = fs::path(TAVIREL_TEST_DATA) / "metafile";
    // The process id keeps two test runs at the same time from writing to the same file.
    const fs::path out = fs::temp_directory_path() / ("tavirel-module-" + std::to_string(::getpid()) + ".bmp");
    for (const char *name : {"bitmaps.emf", "objects.wmf", "paths-and-clips.emf", "shapes.emf", "text.emf"}) {
        SCOPED_TRACE(name);
        const fs::path in = data / name;
        // The quotes let paths with spaces reach the tool as single arguments.
        const std::string command =
            std::string("'") + TAVIREL_FADE + "' -q -r 0 -o '" + out.string() + "' '" + in.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Uses default reading options and not the fixed 96 dpi of openEmf, and picks the reader
        // by the extension.
        const auto picture = (in.extension() == ".wmf" ? readWmf : readEmf)(fileSource(in), ReadOptions{});
        const Image expected = drawnOver(*picture, kWhite);
        // The span below views this object's bytes, so it must stay in scope until the rows have
        // been compared.
        const auto file = fileSource(out);
        const std::span<const std::uint8_t> written = file->bytes();
        // BMP rows are padded to a multiple of four bytes: five pixels are 15 bytes and take 16.
        // The padding counts in the file's length but is left out of the row comparison.
        const std::size_t stride = (std::size_t(expected.width()) * 3 + 3) / 4 * 4;
        ASSERT_EQ(written.size(), 54 + stride * std::size_t(expected.height()));
        for (int y = 0; y < expected.height(); ++y) {
            // The file header and info header take 54 bytes, and the rows are stored from the
            // bottom, so picture row 0 is the last one in the file.
            const std::uint8_t *row = written.data() + 54 + std::size_t(expected.height() - 1 - y) * stride;
            ASSERT_TRUE(std::equal(row, row + expected.width() * 3, expected.row(y))) << "row " << y;
        }
    }
    fs::remove(out);
}

// The window says only that the metafile is not valid; the batch tool says
// why a plain WMF has no size, and no more about a damaged one.
TEST(MetafileModule, BatchToolSaysWhyAPlainWmfIsRefused)
{
    const Bytes placeable = wmfPixels().rectangle({2, 2, 10, 10}).bytes();
    // Dropping the first 22 bytes leaves the META header and its records, a plain WMF that is
    // intact but says nothing about its physical size.
    const Bytes plain(placeable.begin() + 22, placeable.end());
    Bytes damaged = placeable;
    damaged[24] = 8; // a META header of 8 words
    const fs::path dir = fs::temp_directory_path() / ("tavirel-plain-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const struct {
        const char *name;
        // Refers to the two buffers above instead of copying them; they live until the end of the
        // test.
        const Bytes &bytes;
        bool saysWhy;
    } cases[] = {{"without a placeable header", plain, true}, {"a damaged META header", damaged, false}};
    const std::string why = "a WMF without a placeable header has no physical size";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            openWmf(c.bytes);
            ADD_FAILURE() << "opened";
        } catch (const DecodeError &e) {
            EXPECT_STREQ(e.what(), messages::kMetafileNotValid);
        }
        const fs::path in = dir / "in.wmf", err = dir / "err.txt";
        {
            // The temporary stream is closed at the end of this statement, so the whole file is on
            // disk before the tool is started.
            std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(c.bytes.data()), std::streamsize(c.bytes.size()));
        }
        // Only the error stream goes to a file, because that is where the tool's reason is looked
        // for.
        const std::string command = std::string("'") + TAVIREL_FADE + "' -q -r 0 -o '" + (dir / "out.bmp").string() +
                                    "' '" + in.string() + "' 2>'" + err.string() + "'";
        EXPECT_NE(std::system(command.c_str()), 0);
        std::stringstream said;
        said << std::ifstream(err).rdbuf();
        EXPECT_NE(said.str().find("Metafile is not valid"), std::string::npos) << said.str();
        // Holds both ways: the reason must be there for the plain WMF and must be missing for the
        // damaged one, whose placeable header is in place.
        EXPECT_EQ(said.str().find(why) != std::string::npos, c.saysWhy) << said.str();
    }
    fs::remove_all(dir);
}
#endif
