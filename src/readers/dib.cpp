// DIB decoding shared by the BMP and ICO readers.
#include "readers/dib.h"

#include "core/byte_reader.h"
#include "core/checked.h"
#include "core/errors.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>

namespace tavirel {
namespace {

// Turns the headers of a device-independent bitmap into a DibLayout, and its stored pixels into
// rows of an Image. readDibLayout has to run first: it validates the header and fills in the
// masks, palette and row size, which the decoders use without checking them again. Plain rows go
// through decodeDibRows or decodeDibRowPart, which share decodeRow; run-length data goes through
// decodeDibRle, which moves an RlePen over the target. A bad header ends in a DecodeError, while
// pixel data that stops early gives black pixels instead.
[[noreturn]] void fail(const std::string &what) { throw DecodeError("DIB: " + what); }

// The info header kinds, told apart by their size: the Windows family, and
// OS/2 2.x headers of any other size from 16 to 64 bytes, whose compression
// codes 3 and 4 mean Huffman and RLE24 rather than bitfields.
enum class DibHeaderKind : std::uint8_t { Core, Os2V2, Info, V2, V3, V4, V5 };

constexpr std::uint32_t kCoreHeaderSize = 12;

// The exact sizes are matched before the OS/2 range, because 40, 52 and 56 also lie between 16 and
// 64 and would otherwise be taken for OS/2 headers. An unknown size gives nullopt, which the
// caller turns into an error.
std::optional<DibHeaderKind> headerKindOf(std::uint32_t size)
{
    switch (size) {
    case kCoreHeaderSize: return DibHeaderKind::Core;
    case 40: return DibHeaderKind::Info;
    case 52: return DibHeaderKind::V2; // with red, green and blue masks
    case 56: return DibHeaderKind::V3; // and an alpha mask
    case 108: return DibHeaderKind::V4;
    case 124: return DibHeaderKind::V5;
    default: break;
    }
    if (size >= 16 && size <= 64)
        return DibHeaderKind::Os2V2;
    return std::nullopt;
}

// The compression codes as the header stores them.
enum class CompressionCode : std::uint32_t { Rgb = 0, Rle8 = 1, Rle4 = 2, Bitfields = 3, AlphaBitfields = 6 };

// The header's fields before any judgement of them. Width and height are 64 bits wide so that
// negating the height of a top-down bitmap cannot overflow. Fields a short header lacks keep zero,
// which reads as uncompressed with no stated palette length.
struct RawHeader {
    DibHeaderKind kind = DibHeaderKind::Info;
    std::uint32_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t planes = 0;
    std::uint32_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::array<std::uint32_t, 3> masks{};
    // Tells readMasks whether the masks were read with the header or still follow it in the
    // stream.
    bool masksInHeader = false;
    bool os2() const { return kind == DibHeaderKind::Os2V2; }
};

RawHeader readRawHeader(ByteReader &r)
{
    RawHeader h;
    h.size = r.u32le();
    const std::optional<DibHeaderKind> kind = headerKindOf(h.size);
    if (!kind)
        fail("header size " + std::to_string(h.size) + " is not a known header");
    h.kind = *kind;
    if (h.kind == DibHeaderKind::Core) {
        // The core header has 16-bit fields and ends after the bit count. They are read straight
        // from `r`, which then stands at the palette.
        h.width = r.u16le();
        h.height = r.i16le();
        h.planes = r.u16le();
        h.bitCount = r.u16le();
        return h;
    }
    // `fields` covers just the header after its size field, so offsets into it are 4 less than
    // offsets in the header. `r` skips the whole header at once, whatever part of it is read, and
    // so stands at the masks or palette. The smallest size accepted here, 16, leaves 12 bytes,
    // exactly the four fields read next.
    ByteReader fields = r.sub(r.position(), h.size - 4);
    r.skip(h.size - 4);
    h.width = fields.i32le();
    h.height = fields.i32le();
    h.planes = fields.u16le();
    h.bitCount = fields.u16le();
    // Short OS/2 headers leave the rest at zero.
    auto optional = [&fields](std::size_t offset) {
        if (offset + 4 > fields.size())
            return std::uint32_t(0);
        fields.seek(offset);
        return fields.u32le();
    };
    // Offset 12 here is byte 16 of the header. A 16-byte OS/2 header has only 12 bytes in
    // `fields`, so the lambda returns 0, which means uncompressed.
    h.compression = optional(12);
    h.colorsUsed = optional(28);
    // A plain 40-byte header has no room for masks; with bitfield compression they come after it.
    // OS/2 headers have none at these offsets.
    if (!h.os2() && h.kind != DibHeaderKind::Info) {
        h.masks = {optional(36), optional(40), optional(44)};
        h.masksInHeader = true;
    }
    return h;
}

DibCompression compressionOf(const RawHeader &h)
{
    // The enum has a fixed underlying type, so casting any 32-bit value is well defined; an
    // unknown code matches no case and reaches the failure below.
    switch (CompressionCode(h.compression)) {
    case CompressionCode::Rgb:
        return DibCompression::None;
    case CompressionCode::Rle8:
        return DibCompression::Rle8;
    case CompressionCode::Rle4:
        return DibCompression::Rle4;
    case CompressionCode::Bitfields:
    case CompressionCode::AlphaBitfields: // the alpha mask is of no use to an opaque copy
        if (!h.os2())
            return DibCompression::Bitfields;
        break;
    }
    fail("compression " + std::to_string(h.compression) + (h.os2() ? " in an OS/2 header" : "") +
         " is not supported");
}

// The decoders rely on these pairs: decodeRow has no case for other bit counts, and RlePen takes
// its pixel size from the compression alone.
void checkBitCount(const RawHeader &h, DibCompression c)
{
    const std::uint32_t b = h.bitCount;
    bool ok = false;
    switch (c) {
    case DibCompression::None:
        ok = b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32;
        break;
    case DibCompression::Rle8:
        ok = b == 8;
        break;
    case DibCompression::Rle4:
        ok = b == 4;
        break;
    case DibCompression::Bitfields:
        ok = b == 16 || b == 32;
        break;
    }
    if (!ok)
        fail("bit count " + std::to_string(b) + " does not go with compression " +
             std::to_string(h.compression));
}

// Splits a mask into shift and width. For 0x07E0 the shift is 5 and `bits` is 0x3F; adding 1 gives
// 0x40, which shares no bit with it, so the mask is one run of 6 bits. A mask with a gap such as 5
// (binary 101) fails, since 5 & 6 is 4. A zero mask is allowed and leaves a channel of no bits,
// which scaleChannel reads as 0.
DibChannel channelOf(std::uint32_t mask)
{
    DibChannel c;
    c.mask = mask;
    if (mask == 0)
        return c;
    c.shift = std::countr_zero(mask);
    const std::uint32_t bits = mask >> c.shift;
    if ((bits & (bits + 1)) != 0)
        fail("colour mask " + std::to_string(mask) + " is not one run of bits");
    c.bits = std::popcount(bits);
    return c;
}

void readMasks(ByteReader &r, const RawHeader &h, DibLayout &layout)
{
    std::array<std::uint32_t, 3> masks{};
    if (layout.compression == DibCompression::Bitfields) {
        if (h.masksInHeader) {
            masks = h.masks;
        } else {
            // A braced list is evaluated from left to right, so the three reads come in stream
            // order: red, green, blue. The fourth mask is then skipped, as the palette or pixels
            // begin after it.
            masks = {r.u32le(), r.u32le(), r.u32le()};
            if (CompressionCode(h.compression) == CompressionCode::AlphaBitfields)
                r.skip(4);
        }
    } else if (layout.bitCount == 16) {
        // With no masks given, 16-bit pixels hold 5 bits per channel, red highest.
        masks = {0x7C00, 0x03E0, 0x001F};
    } else if (layout.bitCount == 32) {
        masks = {0xFF0000, 0x00FF00, 0x0000FF};
    }
    for (int i = 0; i < 3; ++i)
        layout.channels[i] = channelOf(masks[i]);
}

// Reads at most 2^bitCount entries, so at most 256, which is the size of the palette array. A
// stated count above that limit is ignored in favour of the full count. `paletteRoom` is measured
// from the start of the DIB, like the reader's position.
void readPalette(ByteReader &r, const RawHeader &h, DibContainer container, std::uint64_t paletteRoom,
                 DibLayout &layout)
{
    if (layout.bitCount > 8)
        return;
    const std::size_t entrySize = layout.coreHeader ? 3 : 4;
    const std::uint64_t maxEntries = std::uint64_t(1) << layout.bitCount;
    const bool stated = h.colorsUsed != 0 && !layout.coreHeader && h.colorsUsed <= maxEntries;
    std::uint64_t count = stated ? h.colorsUsed : maxEntries;
    // UINT64_MAX means that no limit was given. With 8-bit pixels, a 40-byte header and a room of
    // 104, 64 bytes remain, so an unstated count of 256 drops to 16 entries.
    if (paletteRoom >= r.position() && paletteRoom != UINT64_MAX) {
        // An old-style palette may be shorter than its bit count; the pixel
        // data's offset says how long it is. A file's offset that leaves no
        // entry, or cuts a palette of stated length, points into the palette
        // instead: the pixels follow it, as in a packed DIB.
        const std::uint64_t fits = (paletteRoom - r.position()) / entrySize;
        if (container != DibContainer::BitmapFile || (fits > 0 && !stated))
            count = std::min(count, fits);
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        auto e = r.take(entrySize);
        layout.palette[i] = {e[0], e[1], e[2]};
    }
    layout.paletteCount = int(count);
}

// Brings a channel of any width to 8 bits. Wide channels keep their top 8 bits; narrow ones are
// scaled with rounding, so a 5-bit 16 gives (16 * 255 + 15) / 31 = 132 and a 5-bit 31 gives 255.
// The early return for no bits also avoids a division by zero.
inline std::uint8_t scaleChannel(std::uint32_t value, const DibChannel &c)
{
    if (c.bits == 0)
        return 0;
    const std::uint32_t v = (value & c.mask) >> c.shift;
    if (c.bits >= 8)
        return std::uint8_t(v >> (c.bits - 8));
    const std::uint32_t max = (1u << c.bits) - 1;
    return std::uint8_t((v * 255 + max / 2) / max);
}

inline void put(std::uint8_t *d, std::uint8_t b, std::uint8_t g, std::uint8_t r, int bpp)
{
    d[0] = b;
    d[1] = g;
    d[2] = r;
    if (bpp == 4)
        d[3] = 0xFF;
}

void blacken(std::uint8_t *d, int from, int to, int bpp)
{
    for (int x = from; x < to; ++x)
        put(d + std::size_t(x) * bpp, 0, 0, 0, bpp);
}

// Decodes the first `visible` pixels of one stored row; a short row's
// missing pixels become black.
void decodeRow(const DibLayout &layout, std::span<const std::uint8_t> row, std::uint8_t *d, int visible, int bpp)
{
    const std::uint8_t *s = row.data();
    int n = 0;
    switch (layout.bitCount) {
    case 1:
    case 2:
    case 4:
    case 8: {
        // Only pixels whose bits are all in the row are counted, which keeps the reads inside a
        // short row.
        n = int(std::min<std::uint64_t>(visible, row.size() * 8 / layout.bitCount));
        const unsigned bits = unsigned(layout.bitCount);
        const unsigned mask = (1u << bits) - 1;
        for (int x = 0; x < n; ++x) {
            const std::size_t bit = std::size_t(x) * bits;
            // The leftmost pixel sits in the highest bits of a byte. With 4-bit pixels, x = 2
            // starts at bit 8 and takes the high half of s[1] (shift 4), and x = 3 takes the low
            // half (shift 0).
            const unsigned index = (s[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
            const auto &p = layout.palette[index];
            put(d + std::size_t(x) * bpp, p[0], p[1], p[2], bpp);
        }
        break;
    }
    case 16:
        n = int(std::min<std::uint64_t>(visible, row.size() / 2));
        for (int x = 0; x < n; ++x) {
            const std::uint32_t v = s[2 * x] | s[2 * x + 1] << 8;
            put(d + std::size_t(x) * bpp, scaleChannel(v, layout.channels[2]), scaleChannel(v, layout.channels[1]),
                scaleChannel(v, layout.channels[0]), bpp);
        }
        break;
    case 24:
        n = int(std::min<std::uint64_t>(visible, row.size() / 3));
        if (bpp == 3) {
            // An empty row may have a null data pointer, which memcpy must not be given even for
            // zero bytes.
            if (n > 0)
                std::memcpy(d, s, std::size_t(n) * 3);
        } else {
            for (int x = 0; x < n; ++x)
                put(d + std::size_t(x) * 4, s[3 * x], s[3 * x + 1], s[3 * x + 2], 4);
        }
        break;
    case 32:
        n = int(std::min<std::uint64_t>(visible, row.size() / 4));
        // Uncompressed 32-bit pixels are copied as blue, green, red bytes, and the fourth byte is
        // ignored. Only bitfield pixels need the masks.
        if (layout.compression == DibCompression::None) {
            for (int x = 0; x < n; ++x)
                put(d + std::size_t(x) * bpp, s[4 * x], s[4 * x + 1], s[4 * x + 2], bpp);
        } else {
            for (int x = 0; x < n; ++x) {
                // Each byte is widened to unsigned before its shift, since a high byte shifted by
                // 24 would not fit a signed int.
                const std::uint32_t v = std::uint32_t(s[4 * x]) | std::uint32_t(s[4 * x + 1]) << 8 |
                                        std::uint32_t(s[4 * x + 2]) << 16 | std::uint32_t(s[4 * x + 3]) << 24;
                put(d + std::size_t(x) * bpp, scaleChannel(v, layout.channels[2]), scaleChannel(v, layout.channels[1]),
                    scaleChannel(v, layout.channels[0]), bpp);
            }
        }
        break;
    }
    blacken(d, n, visible, bpp);
}

} // namespace

// The steps depend on their order: the bit count is checked before it sizes the palette, the icon
// height is halved before the size check, and the masks are read before the palette that follows
// them.
DibLayout readDibLayout(std::span<const std::uint8_t> dib, DibContainer container, std::uint64_t paletteRoom)
{
    ByteReader r(dib, "DIB header");
    const RawHeader h = readRawHeader(r);
    DibLayout layout;
    layout.coreHeader = h.kind == DibHeaderKind::Core;
    if (h.planes != 1)
        fail("planes " + std::to_string(h.planes) + ", expected 1");
    if (h.width <= 0)
        fail("width " + std::to_string(h.width) + " is not positive");
    // INT32_MIN is refused because its negation, 2^31, does not fit the layout's int height.
    if (h.height == 0 || h.height == INT32_MIN)
        fail("height " + std::to_string(h.height) + " cannot be read");
    layout.compression = layout.coreHeader ? DibCompression::None : compressionOf(h);
    checkBitCount(h, layout.compression);
    layout.bitCount = int(h.bitCount);
    layout.topDown = h.height < 0;
    std::int64_t height = layout.topDown ? -h.height : h.height;
    // A header height of 64 means 32 colour rows. A height of 1 halves to zero and is refused.
    if (container == DibContainer::Icon) {
        if (layout.compressed())
            fail("an icon image cannot be run-length encoded");
        height /= 2;
        if (height == 0)
            fail("icon height " + std::to_string(h.height) + " leaves no rows");
    }
    if (layout.topDown && layout.compressed())
        fail("a top-down bitmap cannot be run-length encoded");
    checkImageSize(h.width, height);
    layout.width = int(h.width);
    layout.height = int(height);

    // The result is used unchecked because it cannot overflow: a width below 2^31 times at most 32
    // bits stays below 2^36. Rows are rounded up to whole 32-bit units, so 5 pixels of 24 bits,
    // 120 bits, take 16 bytes.
    auto bits = checkedMul(std::uint64_t(layout.width), std::uint64_t(layout.bitCount));
    layout.rowBytes = (*bits + 31) / 32 * 4;
    if (!checkedMul(layout.rowBytes, std::uint64_t(layout.height)))
        fail("pixel data size overflows");

    readMasks(r, h, layout);
    readPalette(r, h, container, paletteRoom, layout);
    // The reader now stands just past what was read, which is where the pixels of a packed DIB
    // start.
    layout.headerBytes = r.position();
    return layout;
}

// `data` starts at `firstStoredRow`, and row i always begins at i * rowBytes, even when rows
// before it were skipped as out of range. With 16-byte rows and 40 bytes of data, row 2 gets its
// last 8 bytes, and row 3 gets an empty span and turns black.
void decodeDibRows(const DibLayout &layout, std::span<const std::uint8_t> data, int firstStoredRow,
                   int rowCount, Image &target)
{
    const int visible = std::min(layout.width, target.width());
    if (visible <= 0)
        return;
    const int bpp = target.bytesPerPixel();
    for (int i = 0; i < rowCount; ++i) {
        const int stored = firstStoredRow + i;
        if (stored < 0 || stored >= layout.height)
            continue;
        const int y = layout.imageRow(stored);
        if (y >= target.height())
            continue;
        const std::uint64_t start = std::uint64_t(i) * layout.rowBytes;
        std::span<const std::uint8_t> row;
        if (start < data.size())
            row = data.subspan(start, std::min<std::uint64_t>(layout.rowBytes, data.size() - start));
        decodeRow(layout, row, target.row(y), visible, bpp);
    }
}

void decodeDibRowPart(const DibLayout &layout, std::span<const std::uint8_t> bytes, int storedRow, int firstColumn,
                      int columns, Image &target)
{
    if (storedRow < 0 || storedRow >= layout.height || firstColumn < 0 || firstColumn % 8 != 0)
        return;
    const int y = layout.imageRow(storedRow);
    // The piece ends at whichever comes first: the columns asked for, the picture's edge or the
    // target's edge. A start beyond either edge makes this zero or negative, and nothing is drawn.
    const int visible = std::min({columns, layout.width - firstColumn, target.width() - firstColumn});
    if (y >= target.height() || visible <= 0)
        return;
    const int bpp = target.bytesPerPixel();
    decodeRow(layout, bytes, target.row(y) + std::size_t(firstColumn) * std::size_t(bpp), visible, bpp);
}

namespace {

// An RLE decode's pen: the pixel and stored row the next run starts at, and
// the target row that stored row is (none when the target does not show it).
// Runs are clipped to the visible part of the row.
class RlePen {
public:
    RlePen(const DibLayout &layout, int visibleWidth, int visibleHeight, Image &target)
        : m_layout(layout), m_visibleWidth(visibleWidth), m_visibleHeight(visibleHeight), m_target(target),
          m_bpp(target.bytesPerPixel()), m_rle8(layout.compression == DibCompression::Rle8)
    {
        selectRow();
    }

    bool pastLastRow() const { return m_stored >= m_layout.height; }

    // `count` pixels of one index (RLE8), or of the byte's two indices in turn (RLE4).
    void encodedRun(unsigned count, unsigned value)
    {
        // Without a target row the run is not drawn, but the position still advances, so later
        // runs land where they should. An RLE4 run of 3 with value 0x1A draws indices 1, 10, 1.
        if (m_row) {
            const std::int64_t end = std::min<std::int64_t>(m_x + count, m_visibleWidth);
            for (std::int64_t px = m_x; px < end; ++px)
                putIndex(px, m_rle8 ? value : ((px - m_x) & 1 ? value & 0x0F : value >> 4));
        }
        m_x += count;
    }

    // Bytes an absolute run of `count` pixels holds, before its padding.
    std::size_t absoluteBytes(unsigned count) const { return m_rle8 ? count : (count + 1) / 2; }

    // `count` pixels of their own indices, from `bytes`, which a cut-off
    // file may end early.
    void absoluteRun(unsigned count, std::span<const std::uint8_t> bytes)
    {
        if (m_row) {
            // The count goes negative once the pen is past the visible width, and then the loop
            // does not run. The pen still moves by the full `count` when bytes are missing.
            const std::int64_t n = std::min<std::int64_t>(
                {std::int64_t(count), m_visibleWidth - m_x, std::int64_t(m_rle8 ? bytes.size() : bytes.size() * 2)});
            for (std::int64_t k = 0; k < n; ++k) {
                const unsigned b = bytes[std::size_t(m_rle8 ? k : k / 2)];
                putIndex(m_x + k, m_rle8 ? b : (k & 1 ? b & 0x0F : b >> 4));
            }
        }
        m_x += count;
    }

    void endOfLine()
    {
        m_x = 0;
        ++m_stored;
        selectRow();
    }

    // `up` moves towards the top of the picture, since stored rows count from the bottom. The
    // column is kept, unlike at an end of line.
    void delta(unsigned right, unsigned up)
    {
        m_x += right;
        m_stored += up;
        selectRow();
    }

private:
    // Has to follow every change of m_stored, or runs would be drawn into the old row. In a
    // picture 10 rows high with 4 visible, stored row 0 is image row 9 and hidden, and stored row
    // 6 is image row 3, the first one drawn. Counting from the bottom is enough because
    // readDibLayout refuses top-down run-length data.
    void selectRow()
    {
        const std::int64_t y = m_layout.height - 1 - m_stored;
        m_row = y >= 0 && y < m_visibleHeight ? m_target.row(int(y)) : nullptr;
    }

    // Does no clipping: callers must have a row and keep `px` below the visible width.
    void putIndex(std::int64_t px, unsigned index)
    {
        const auto &p = m_layout.palette[index];
        put(m_row + std::size_t(px) * std::size_t(m_bpp), p[0], p[1], p[2], m_bpp);
    }

    const DibLayout &m_layout;
    const int m_visibleWidth, m_visibleHeight;
    Image &m_target;
    const int m_bpp;
    const bool m_rle8;
    std::int64_t m_x = 0;
    std::int64_t m_stored = 0; // counted from the bottom row
    std::uint8_t *m_row = nullptr;
};

} // namespace

void decodeDibRle(const DibLayout &layout, std::span<const std::uint8_t> data, Image &target)
{
    const int visibleWidth = std::min(layout.width, target.width());
    const int visibleHeight = std::min(layout.height, target.height());
    if (visibleWidth <= 0 || visibleHeight <= 0)
        return;
    // Blackened beforehand because the stream may jump over pixels or stop early, and the pen
    // writes only those it is given.
    for (int y = 0; y < visibleHeight; ++y)
        blacken(target.row(y), 0, visibleWidth, target.bytesPerPixel());

    RlePen pen(layout, visibleWidth, visibleHeight, target);
    const std::size_t size = data.size();
    std::size_t i = 0;
    // Each command takes two bytes, so a lone last byte is ignored. After the step past them, `i`
    // is at most `size`, which keeps the subtractions below from wrapping.
    while (i + 1 < size && !pen.pastLastRow()) {
        const unsigned count = data[i];
        const unsigned value = data[i + 1];
        i += 2;
        // A nonzero count is a run of one value; a zero count makes the second byte an escape
        // code.
        if (count > 0) {
            pen.encodedRun(count, value);
            continue;
        }
        switch (value) {
        case 0:
            pen.endOfLine();
            break;
        case 1: // end of bitmap
            return;
        case 2: // delta, two bytes
            if (i + 1 >= size)
                return;
            pen.delta(data[i], data[i + 1]);
            i += 2;
            break;
        default: { // absolute run of `value` pixels, padded to a 16-bit boundary
            const std::size_t bytes = pen.absoluteBytes(value);
            pen.absoluteRun(value, data.subspan(i, std::min(bytes, size - i)));
            // Rounds up to an even number of bytes: an RLE4 run of 5 pixels holds 3 bytes and
            // skips 4. The minimum stops `i` at the end when the padding or pixels are cut off.
            i += std::min(size - i, (bytes + 1) & ~std::size_t(1));
            break;
        }
        }
    }
}

} // namespace tavirel
