/*
 * Tests the bitmap reader with files built in memory, committed fixtures and, where installed,
 * public suites. A Bmp describes a file field by field and turns itself into bytes, including
 * deliberately wrong ones; expectDraws loads these and compares every pixel. Nearly every check
 * runs twice, once with the picture decoded in memory and once with drawOnce, and the two modes
 * must agree. The suite tests compare with PNG references or with a table of pinned outcomes, and
 * skip themselves when the files are absent. A closing group checks that bitmaps hide whatever was
 * behind them.
 */
#include "core/byte_source.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/picture.h"
#include "readers/bmp_reader.h"
#include "readers/dib.h"
#include "support/little_endian.h"
#include "support/suite_outcome.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Fixtures name only the header fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavirel;
namespace fs = std::filesystem;

namespace {

using tavirel::test::decodes, tavirel::test::describe, tavirel::test::Drawn, tavirel::test::drawnInPart,
      tavirel::test::Outcome, tavirel::test::refused;

using tavirel::test::put16;
using tavirel::test::put32;

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::vector<Color>>; // top row first

// Overwrites four bytes in place, low byte first, where put32 appends. The bytes must already
// exist: nothing is checked or grown.
void set32(Bytes &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// A bitmap file put together field by field.
struct Bmp {
    // The defaults describe a 1 x 1 picture at 24 bits without compression, so a case states just
    // what it is about.
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    // Written as it stands and not tied to the palette's length, so a case can leave the count
    // implied with 0 or state more entries than the file holds.
    std::uint32_t colorsUsed = 0;
    std::vector<std::uint32_t> masks; // after a 40-byte header, inside a larger one
    std::vector<Color> palette;
    Bytes pixels;
    // When unset, the header gets the true position of the pixels. When set, this value is written
    // even if it is wrong.
    std::optional<std::uint32_t> pixelOffset;

    // Writes file header, info header, masks, palette, gap and pixels in that order. The total
    // size and the pixel offset depend on what follows them, so they start as zero and are patched
    // in at bytes 2 and 10.
    Bytes bytes() const
    {
        Bytes b{'B', 'M'};
        put32(b, 0);
        put32(b, 0);
        put32(b, 0);
        // The 12-byte header has 16-bit sizes and no fields for compression or colour count, so
        // those members have no effect here.
        if (headerSize == 12) {
            put32(b, 12);
            put16(b, std::uint16_t(width));
            put16(b, std::uint16_t(height));
            put16(b, planes);
            put16(b, bitCount);
        } else {
            // The header is built apart from the file so that it can be cut or zero-filled to
            // headerSize. A size of 16 keeps just the fields up to the bit count; 108 with three
            // masks is 52 bytes of fields and 56 zeros.
            Bytes h;
            put32(h, headerSize);
            put32(h, std::uint32_t(width));
            put32(h, std::uint32_t(height));
            put16(h, planes);
            put16(h, bitCount);
            put32(h, compression);
            put32(h, std::uint32_t(pixels.size()));
            put32(h, 2835);
            put32(h, 2835);
            put32(h, colorsUsed);
            put32(h, 0);
            for (std::size_t i = 0; headerSize > 40 && i < masks.size(); ++i)
                put32(h, masks[i]);
            h.resize(headerSize, 0);
            b.insert(b.end(), h.begin(), h.end());
            // Larger headers already hold the masks at byte 40. Writing them again here would push
            // the palette out of place.
            if (headerSize == 40)
                for (auto m : masks)
                    put32(b, m);
        }
        // Entries take three bytes after a 12-byte header and four after the others, the fourth
        // being zero.
        for (Color c : palette) {
            b.insert(b.end(), {c.blue, c.green, c.red});
            if (headerSize != 12)
                b.push_back(0);
        }
        set32(b, 10, pixelOffset.value_or(std::uint32_t(b.size())));
        // A larger offset opens a gap filled with 0xEE, which would show as wrong pixels if it
        // were read. A smaller one moves nothing: the pixels still follow the palette, and the
        // header is simply wrong about it.
        if (pixelOffset && *pixelOffset > b.size())
            b.resize(*pixelOffset, 0xEE);
        b.insert(b.end(), pixels.begin(), pixels.end());
        set32(b, 2, std::uint32_t(b.size()));
        return b;
    }
};

// Palette indices packed MSB first, padded to four bytes.
Bytes packedRow(int bitCount, std::vector<int> indices)
{
    // Rounds the bits up to whole 32-bit words: three 1-bit indices need (3 + 31) / 32 * 4 = 4
    // bytes.
    Bytes row((indices.size() * bitCount + 31) / 32 * 4, 0);
    for (std::size_t x = 0; x < indices.size(); ++x) {
        const std::size_t bit = x * bitCount;
        // Shifts the index down from the top of its byte. At 4 bits, index 0 is shifted left by 4
        // and index 1 by 0. This holds for widths that divide 8, where no index straddles two
        // bytes, and the index must fit its width.
        row[bit / 8] |= std::uint8_t(indices[x] << (8 - bitCount - bit % 8));
    }
    return row;
}

// Stores blue first, then pads with zeros to a multiple of four: three colours are 9 bytes and
// become 12.
Bytes bgrRow(std::vector<Color> colors)
{
    Bytes row;
    for (Color c : colors)
        row.insert(row.end(), {c.blue, c.green, c.red});
    row.resize((row.size() + 3) / 4 * 4, 0);
    return row;
}

// An odd number of values leaves half a word, which is filled up: three values are 6 bytes and
// become 8.
Bytes words16(std::vector<std::uint16_t> values)
{
    Bytes row;
    for (auto v : values)
        put16(row, v);
    row.resize((row.size() + 3) / 4 * 4, 0);
    return row;
}

// Needs no padding, since every pixel is already four bytes.
Bytes words32(std::vector<std::uint32_t> values)
{
    Bytes row;
    for (auto v : values)
        put32(row, v);
    return row;
}

// Joins rows in file order. In a bottom-up picture the first part is therefore the bottom row,
// while the expected Rows start at the top.
Bytes concat(std::vector<Bytes> parts)
{
    Bytes out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Red and blue differ in A to D, so swapped channels are noticed. K is the black expected where
// the file has no pixel or names an index past its palette.
const Color A{10, 20, 30}, B{200, 100, 50}, C{1, 2, 3}, D{250, 240, 230}, K{0, 0, 0};
// A background unlike the other five colours, so a pixel left undrawn cannot pass for a drawn one.
const Color kTint{90, 91, 92};

// Goes straight to the reader, without a registry or a file, so header errors reach the test as
// the reader throws them.
std::unique_ptr<Picture> load(const Bytes &bytes, bool drawOnce)
{
    return readBmp(memorySource(bytes), ReadOptions{drawOnce});
}

// Draws onto a tinted target one pixel larger each way: the picture covers
// its own area completely and nothing else.
void expectDraws(const Bytes &bytes, const Rows &expected)
{
    // The size is taken from the expected rows, so there must be at least one and all must be of
    // equal length.
    const int h = int(expected.size());
    const int w = int(expected[0].size());
    for (bool drawOnce : {false, true}) {
        for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
            SCOPED_TRACE(std::string(drawOnce ? "drawOnce" : "in memory") +
                         (format == PixelFormat::Bgr24 ? ", 24-bit target" : ", 32-bit target"));
            // Loaded again for each target, because a picture opened with drawOnce is good for a
            // single drawing.
            auto picture = load(bytes, drawOnce);
            ASSERT_EQ(picture->size(), (Size{w, h}));
            Image target(w + 1, h + 1, format);
            target.fill(kTint);
            picture->draw(target);
            for (int y = 0; y <= h; ++y)
                for (int x = 0; x <= w; ++x) {
                    const Color want = x < w && y < h ? expected[y][x] : kTint;
                    const Color got = target.pixel(x, y);
                    ASSERT_EQ(got, want) << "pixel " << x << "," << y << " is " << int(got.red) << ","
                                         << int(got.green) << "," << int(got.blue);
                    // The unused fourth byte has to be 0xFF inside the picture as well as in the
                    // tinted border.
                    if (format == PixelFormat::Bgrx32) {
                        ASSERT_EQ(target.row(y)[4 * x + 3], 0xFF);
                    }
                }
        }
    }
}

struct DecodeCase {
    const char *name;
    Bmp bmp;
    Rows expected;
};

// Each case gives its rows in stored order and the expected picture from the top down, so the two
// lists run in opposite directions unless the height is negative.
std::vector<DecodeCase> decodeCases()
{
    std::vector<DecodeCase> cases;
    {
        Bmp b{.width = 3, .height = 2, .bitCount = 1, .palette = {A, B}};
        // The first row packs to 0xA0, bits 1 0 1, and comes out at the bottom as B, A, B.
        b.pixels = concat({packedRow(1, {1, 0, 1}), packedRow(1, {0, 1, 1})});
        cases.push_back({"1-bit, rows bottom-up", b, {{A, B, B}, {B, A, B}}});
    }
    {
        Bmp b{.width = 5, .height = 1, .bitCount = 2, .palette = {A, B, C, D}};
        b.pixels = packedRow(2, {0, 1, 2, 3, 1});
        cases.push_back({"2-bit", b, {{A, B, C, D, B}}});
    }
    {
        Bmp b{.width = 3, .height = 2, .bitCount = 4, .colorsUsed = 3, .palette = {A, B, C}};
        // Index 15 has no entry among the three colours. It must give black, neither an error nor
        // a read past the palette.
        b.pixels = concat({packedRow(4, {2, 1, 0}), packedRow(4, {1, 15, 2})});
        cases.push_back({"4-bit, index past a 3-colour palette is black", b, {{B, K, C}, {C, B, A}}});
    }
    {
        Bmp b{.width = 2, .height = 2, .bitCount = 8, .colorsUsed = 2, .palette = {A, B}};
        b.pixels = concat({packedRow(8, {1, 200}), packedRow(8, {0, 1})});
        cases.push_back({"8-bit, index past the palette is black", b, {{A, B}, {B, K}}});
    }
    {
        Bmp b{.width = 3, .height = 1, .bitCount = 16};
        // 5-bit channels scale as round(v * 255 / 31): 16 -> 132, 1 -> 8.
        b.pixels = words16({0x7C00, 0x0210, 0x0001});
        // 0x0210 has 16 in both its green and its blue bits and 0 in red, hence 0, 132, 132.
        cases.push_back({"16-bit default 5-5-5", b, {{{255, 0, 0}, {0, 132, 132}, {0, 0, 8}}}});
    }
    {
        Bmp b{.width = 4, .height = 1, .bitCount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}};
        // 6-bit green 32 -> round(32 * 255 / 63) = 130.
        b.pixels = words16({0x07E0, 0x0400, 0xF800, 0x0801});
        // 0x0801 is 1 in the 5-bit red and 1 in the 5-bit blue, and each scales to 8.
        cases.push_back({"16-bit bitfields 5-6-5", b, {{{0, 255, 0}, {0, 130, 0}, {255, 0, 0}, {8, 0, 8}}}});
    }
    {
        Bmp b{.width = 2, .height = 1, .bitCount = 16, .compression = 3, .masks = {0x0F00, 0x00F0, 0x000F}};
        b.pixels = words16({0x0801, 0xF0F0}); // top bits outside every mask are ignored
        // A 4-bit channel scales by 255 / 15 = 17, so 0x0801 has red 8 * 17 = 136 and blue 17. In
        // 0xF0F0 the upper F lies outside the masks and the other is full green.
        cases.push_back({"16-bit bitfields 4-4-4", b, {{{136, 0, 17}, {0, 255, 0}}}});
    }
    {
        Bmp b{.width = 3, .height = 2, .bitCount = 24};
        b.pixels = concat({bgrRow({A, B, C}), bgrRow({D, A, B})});
        cases.push_back({"24-bit, padded rows", b, {{D, A, B}, {A, B, C}}});
    }
    {
        Bmp b{.width = 2, .height = 1, .bitCount = 32};
        b.pixels = {30, 20, 10, 0x00, 50, 100, 200, 0x80};
        cases.push_back({"32-bit, fourth byte ignored", b, {{A, B}}});
    }
    {
        Bmp b{.width = 2, .height = 1, .bitCount = 32, .compression = 3,
              .masks = {0x000000FF, 0x0000FF00, 0x00FF0000}};
        // The masks put red in the lowest byte, the reverse of the usual order, so these bytes
        // read as red, green, blue.
        b.pixels = {10, 20, 30, 0xFF, 200, 100, 50, 0};
        cases.push_back({"32-bit bitfields, red in the low byte", b, {{A, B}}});
    }
    {
        Bmp b{.width = 1, .height = 1, .bitCount = 32, .compression = 3,
              .masks = {0x3FF00000, 0x000FFC00, 0x000003FF}};
        // Ten-bit values scale by 255 / 1023: 0x200 gives 127.6, rounded to 128, and 4 gives
        // 0.997, rounded to 1.
        b.pixels = words32({0x200u << 20 | 0x3FFu << 10 | 0x004u});
        cases.push_back({"32-bit bitfields 10-10-10 keep the high bits", b, {{{128, 255, 1}}}});
    }
    {
        Bmp b{.headerSize = 40, .width = 1, .height = 1, .bitCount = 32, .compression = 6,
              .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};
        b.pixels = {30, 20, 10, 0x00};
        cases.push_back({"32-bit alpha bitfields, alpha ignored", b, {{A}}});
    }
    {
        // Eight bits imply 256 entries, but the pixels start at 14 + 12 + 6 = 32, which leaves
        // room for two. Taking the full palette would swallow the pixel data.
        Bmp b{.headerSize = 12, .width = 3, .height = 1, .bitCount = 8, .palette = {A, B}};
        b.pixels = packedRow(8, {1, 0, 1});
        cases.push_back({"core header, 3-byte palette cut short by the pixel offset", b, {{B, A, B}}});
    }
    {
        Bmp b{.headerSize = 12, .width = 2, .height = 2, .bitCount = 24};
        b.pixels = concat({bgrRow({A, B}), bgrRow({C, D})});
        cases.push_back({"core header, 24-bit", b, {{C, D}, {A, B}}});
    }
    {
        // A negative height is stored in two's complement and means that the first stored row is
        // the top one.
        Bmp b{.width = 2, .height = -2, .bitCount = 24};
        b.pixels = concat({bgrRow({A, B}), bgrRow({C, D})});
        cases.push_back({"top-down", b, {{A, B}, {C, D}}});
    }
    {
        Bmp b{.width = 3, .height = -2, .bitCount = 4, .palette = {A, B, C, D}};
        b.pixels = concat({packedRow(4, {0, 1, 2}), packedRow(4, {3, 3, 0})});
        cases.push_back({"top-down 4-bit", b, {{A, B, C}, {D, D, A}}});
    }
    {
        Bmp b{.headerSize = 108, .width = 2, .height = 1, .bitCount = 16, .compression = 3,
              .masks = {0xF800, 0x07E0, 0x001F}};
        b.pixels = words16({0xF800, 0x001F});
        cases.push_back({"V4 header, masks inside it", b, {{{255, 0, 0}, {0, 0, 255}}}});
    }
    {
        Bmp b{.headerSize = 124, .width = 2, .height = 1, .bitCount = 8, .palette = {A, B, C}};
        b.pixels = packedRow(8, {2, 1});
        cases.push_back({"V5 header", b, {{C, B}}});
    }
    {
        Bmp b{.headerSize = 16, .width = 3, .height = 1, .bitCount = 4};
        // The 16-byte header has no colour count, so the palette needs all 16 entries that 4 bits
        // imply; index 0 stays black.
        b.palette.assign(16, K);
        b.palette[5] = A;
        b.palette[15] = D;
        b.pixels = packedRow(4, {5, 15, 0});
        cases.push_back({"OS/2 2.x 16-byte header, 4-byte palette", b, {{A, D, K}}});
    }
    {
        Bmp b{.width = 2, .height = 1, .bitCount = 8, .palette = {A, B}};
        // The palette ends at 62 and the pixels start at 68, so six filler bytes must be skipped.
        b.pixelOffset = 14 + 40 + 8 + 6;
        b.pixels = packedRow(8, {1, 0});
        cases.push_back({"gap before the pixel data", b, {{B, A}}});
    }
    // A pixel offset inside the headers, or into a palette whose length the
    // header states or that it leaves no entry of, is wrong: the rows follow
    // the palette.
    {
        // The three stated entries fill bytes 54 to 65, so the offset 54 points at the palette
        // itself. The rows must be taken from 66.
        Bmp b{.width = 3, .height = 1, .bitCount = 8, .colorsUsed = 3, .palette = {A, B, C}, .pixelOffset = 54};
        b.pixels = packedRow(8, {2, 0, 1});
        cases.push_back({"pixel offset at the start of a stated palette", b, {{C, A, B}}});
    }
    {
        // The palette takes 252 * 4 = 1008 bytes, so the rows start at 1062 instead of the stated
        // 54.
        Bmp b{.width = 3, .height = 2, .bitCount = 8, .colorsUsed = 252, .pixelOffset = 54};
        for (int i = 0; i < 252; ++i)
            b.palette.push_back(i == 251 ? D : i == 100 ? B : i == 7 ? C : A);
        // The file ends one byte short of the rows, inside the top row's padding.
        b.pixels = concat({packedRow(8, {251, 0, 100}), Bytes{7, 251, 0}});
        cases.push_back({"pixel offset at a 252-entry palette, file one byte short", b, {{C, D, A}, {D, A, B}}});
    }
    {
        // Offset 62 falls after two of the four stated entries. As the count is stated, it wins
        // over the offset, and the rows start at 70.
        Bmp b{.width = 3, .height = 1, .bitCount = 4, .colorsUsed = 4, .palette = {A, B, C, D}, .pixelOffset = 54 + 8};
        b.pixels = packedRow(4, {3, 2, 1});
        cases.push_back({"pixel offset inside a stated palette", b, {{D, C, B}}});
    }
    {
        // Three bytes are less than one 4-byte entry, so the offset cannot mean a shortened
        // palette. The four entries that 2 bits imply are read and the rows follow at 70.
        Bmp b{.width = 3, .height = 1, .bitCount = 2, .palette = {A, B, C, D}, .pixelOffset = 54 + 3};
        b.pixels = packedRow(2, {3, 1, 2});
        cases.push_back({"pixel offset leaving no whole entry of an implied palette", b, {{D, B, C}}});
    }
    {
        Bmp b{.width = 2, .height = 1, .bitCount = 24, .pixelOffset = 30};
        b.pixels = bgrRow({A, B});
        cases.push_back({"pixel offset inside the info header", b, {{A, B}}});
    }
    {
        Bmp b{.width = 2, .height = 1, .bitCount = 1, .palette = {A, B}, .pixelOffset = 10};
        b.pixels = packedRow(1, {1, 0});
        cases.push_back({"pixel offset inside the file header", b, {{B, A}}});
    }
    {
        // The masks end at 54 + 12 = 66, while the offset 58 points at the second of them.
        Bmp b{.width = 2, .height = 1, .bitCount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
              .pixelOffset = 54 + 4};
        b.pixels = words16({0xF800, 0x001F});
        cases.push_back({"pixel offset inside the colour masks", b, {{{255, 0, 0}, {0, 0, 255}}}});
    }
    {
        // Here the offset is believed: with no stated count, (62 - 54) / 4 = 2 whole entries
        // remain, and the palette ends there.
        Bmp b{.width = 3, .height = 1, .bitCount = 8, .palette = {A, B}};
        b.pixels = packedRow(8, {1, 0, 1});
        cases.push_back({"Windows header, implied palette cut short by the pixel offset", b, {{B, A, B}}});
    }
    {
        Bmp b{.width = 2, .height = 3, .bitCount = 24};
        // Rows are 8 bytes. The second has 4: one whole pixel and a stray byte, which is not
        // enough for another. The third, the top row, is missing altogether.
        b.pixels = concat({bgrRow({A, B}), Bytes{C.blue, C.green, C.red, 9}});
        cases.push_back({"short pixel data is black", b, {{K, K}, {C, K}, {A, B}}});
    }
    {
        Bmp b{.width = 2, .height = 2, .bitCount = 24};
        cases.push_back({"no pixel data at all", b, {{K, K}, {K, K}}});
    }
    {
        // The pixel offset equals the file's length here. That is accepted and leaves every pixel
        // black.
        Bmp b{.width = 3, .height = 1, .bitCount = 8, .compression = 1, .palette = {A}};
        cases.push_back({"RLE8 without any data", b, {{K, K, K}}});
    }
    {
        // Codes fill from the bottom row upwards. After the end of line the position is column 0
        // of the middle row; the delta moves it to column 2 of the top row, where the two 3s give
        // D, D. Pixels jumped over stay black.
        Bmp b{.width = 6, .height = 3, .bitCount = 8, .compression = 1, .palette = {A, B, C, D}};
        b.pixels = {3, 1,             // run of three 1s
                    0, 3, 2, 3, 1, 0, // absolute 2 3 1, padded to a word
                    0, 0,             // end of line
                    0, 2, 2, 1,       // delta: right 2, up 1 (skips the middle row)
                    2, 3,             // run of two 3s
                    0, 1};            // end of bitmap
        cases.push_back({"RLE8 runs, absolute run, end of line, delta", b,
                         {{K, K, D, D, K, K}, {K, K, K, K, K, K}, {B, B, B, C, D, B}}});
    }
    {
        Bmp b{.width = 2, .height = 2, .bitCount = 8, .compression = 1, .palette = {A, B}};
        // The run of five fills the two pixels of the bottom row and the rest is dropped instead
        // of wrapping. From the absolute run of four, 0 and 1 are drawn as A, B.
        b.pixels = {5, 1, 0, 0, 0, 4, 0, 1, 0, 1}; // the run and the absolute run overrun the row
        cases.push_back({"RLE8 runs clipped to the row, no end marker", b, {{A, B}, {B, B}}});
    }
    {
        Bmp b{.width = 5, .height = 2, .bitCount = 4, .compression = 2, .palette = {A, B, C, D}};
        // An encoded run alternates between the two halves of its byte. The absolute run packs
        // five indices into three bytes, leaves the last half byte unused and takes a fourth byte
        // as padding.
        b.pixels = {5, 0x12,                   // 1 2 1 2 1
                    0, 0,                      // end of line
                    0, 5, 0x32, 0x01, 0x30, 0, // absolute 3 2 0 1 3, padded to a word
                    0, 1};
        cases.push_back({"RLE4 alternating runs and an absolute run", b, {{D, C, A, B, D}, {B, C, B, C, B}}});
    }
    {
        Bmp b{.width = 4, .height = 2, .bitCount = 4, .compression = 2, .palette = {A, B}};
        // The delta goes right 1 and up 1, so the run lands on columns 1 and 2 of the top row. The
        // pixels passed over and those after the last code are black.
        b.pixels = {0, 2, 1, 1, 2, 0x11, 0, 0}; // delta then a run of 2, then the data ends mid-picture
        cases.push_back({"RLE4 delta and early end", b, {{K, B, B, K}, {K, K, K, K}}});
    }
    return cases;
}

TEST(BmpReader, DecodesEachVariantInBothModes)
{
    for (const auto &c : decodeCases()) {
        SCOPED_TRACE(c.name);
        expectDraws(c.bmp.bytes(), c.expected);
    }
}

// A picture larger than one read chunk, drawn through targets smaller and
// larger than itself and with its data cut off part way.
TEST(BmpReader, StreamingMatchesInMemoryByteForByte)
{
    // A keepBytes value counts from the start of the file, headers and palette included, since the
    // finished file is what gets cut.
    struct Shape {
        const char *name;
        int width, height, bitCount;
        bool topDown;
        std::size_t keepBytes; // 0 keeps all
    };
    // The cuts land inside a row: 650 rows of 2100 bytes plus 1000 is row 650 after 333 pixels and
    // one byte. In the narrow case 5 pixels take 15 bytes, padded to 16, and 7 bytes of row 2500
    // remain.
    const Shape shapes[] = {
        {"24-bit, three chunks", 700, 900, 24, false, 0},
        {"24-bit top-down, cut in the second chunk", 700, 900, 24, true, 54 + 2100 * 650 + 1000},
        {"8-bit, cut in the first chunk", 1500, 900, 8, false, 54 + 1024 + 1500 * 300 + 7},
        {"1-bit, rows wider than a chunk", 9000000, 2, 1, false, 0},
        // Rows read straight into targets of the picture's width: padding
        // the file fills with noise, more rows than one call takes, cuts.
        {"24-bit, padded rows", 701, 30, 24, false, 0},
        {"24-bit, more rows than IOV_MAX", 5, 3000, 24, false, 0},
        {"24-bit, cut in a row", 5, 3000, 24, true, 54 + 16 * 2500 + 7},
    };
    // The process id keeps test runs that go on at the same time from overwriting each other's
    // file.
    const fs::path file = fs::temp_directory_path() / ("tavirel-bmp-stream-" + std::to_string(::getpid()) + ".bmp");
    for (const auto &s : shapes) {
        SCOPED_TRACE(s.name);
        Bmp b{.width = s.width, .height = s.topDown ? -s.height : s.height, .bitCount = std::uint16_t(s.bitCount)};
        if (s.bitCount <= 8) {
            // The colour can be computed from the index, which lets the check at the end work out
            // what to expect without reading the palette.
            for (int i = 0; i < (1 << s.bitCount); ++i)
                b.palette.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
        }
        const std::size_t rowBytes = (std::size_t(s.width) * s.bitCount + 31) / 32 * 4;
        b.pixels.resize(rowBytes * s.height);
        // A fixed seed gives the same noise on every run, so a failure can be repeated. The noise
        // covers the row padding too.
        std::uint32_t seed = 12345;
        for (auto &p : b.pixels)
            p = std::uint8_t((seed = seed * 1103515245 + 12345) >> 16);
        Bytes bytes = b.bytes();
        if (s.keepBytes)
            bytes.resize(s.keepBytes);
        auto inMemory = load(bytes, false);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        // Smaller and larger than the pictures in each direction. The target of the picture's own
        // size is added for narrow pictures and left out for the one 9000000 pixels wide.
        std::vector<Size> targets = {{5, 5}, {701, 450}, {64, 901}, {1600, 3}};
        if (s.width <= 1000)
            targets.push_back({s.width, s.height});
        for (Size t : targets) {
            SCOPED_TRACE(std::to_string(t.width) + " x " + std::to_string(t.height));
            for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
                Image a(t.width, t.height, format), c(t.width, t.height, format), f(t.width, t.height, format);
                a.fill(kTint);
                c.fill(kTint);
                f.fill(kTint);
                inMemory->draw(a);
                // The in-memory picture is drawn again and again, while the drawOnce ones are
                // loaded anew for each target.
                load(bytes, true)->draw(c);
                readBmp(fileSource(file), ReadOptions{true})->draw(f);
                // Compares whole buffers, so pixels outside the picture must have kept the tint as
                // well.
                ASSERT_EQ(std::memcmp(a.bits(), c.bits(), a.byteCount()), 0);
                ASSERT_EQ(std::memcmp(a.bits(), f.bits(), a.byteCount()), 0);
            }
        }
        // The decode itself, checked at a few pixels against the raw bytes.
        Image full(std::min(s.width, 800), s.height);
        inMemory->draw(full);
        for (int y : {0, s.height - 1}) {
            // Turns a row on screen into its place in the file: in a bottom-up picture of 900
            // rows, the top row is stored row 899.
            const int stored = s.topDown ? y : s.height - 1 - y;
            // The palette has 4 << bitCount bytes: 8 for 1 bit and 1024 for 8 bits. The 54 are the
            // file header and the 40-byte info header.
            const std::size_t at = 54 + (s.bitCount <= 8 ? 4u << s.bitCount : 0) + stored * rowBytes;
            Color want = K;
            // Rows lost to the cut keep the black set above. With 8-bit, bottom-up data cut after
            // 300 rows, that is the top of the picture.
            if (at + 3 <= bytes.size()) {
                if (s.bitCount == 24) {
                    want = {bytes[at + 2], bytes[at + 1], bytes[at]};
                } else {
                    // At 1 bit, the leftmost pixel is the top bit of the first byte.
                    const int index = s.bitCount == 8 ? bytes[at] : bytes[at] >> 7;
                    want = {std::uint8_t(index), std::uint8_t(255 - index), std::uint8_t(index * 7)};
                }
            }
            EXPECT_EQ(full.pixel(0, y), want) << "row " << y;
        }
    }
    fs::remove(file);
}

struct BrokenCase {
    const char *name;
    Bytes bytes;
    const char *reason; // what readDibLayout names, or "" when the fault is outside the DIB
};

std::vector<BrokenCase> brokenCases()
{
    const Bmp good{.width = 2, .height = 2, .bitCount = 8, .palette = {A, B}, .pixels = Bytes(8, 1)};
    // Applies one change to a copy of the good bitmap, so each case differs from a readable file
    // just where its name says.
    auto with = [&](auto change) {
        Bmp b = good;
        change(b);
        return b.bytes();
    };
    // The lowest 32-bit height has a case of its own because its magnitude does not fit in 32
    // bits: it cannot be negated like other top-down heights. The mask 0x0505 sets bits 0, 2, 8
    // and 10, which have gaps between them.
    std::vector<BrokenCase> cases = {
        {"planes 0", with([](Bmp &b) { b.planes = 0; }), "planes"},
        {"planes 2", with([](Bmp &b) { b.planes = 2; }), "planes"},
        {"bit count 7", with([](Bmp &b) { b.bitCount = 7; }), "bit count 7"},
        {"bit count 30000", with([](Bmp &b) { b.bitCount = 30000; }), "bit count 30000"},
        {"bit count 64", with([](Bmp &b) { b.bitCount = 64; }), "bit count 64"},
        {"embedded JPEG", with([](Bmp &b) { b.bitCount = 0, b.compression = 4; }), "compression 4"},
        {"embedded PNG", with([](Bmp &b) { b.bitCount = 0, b.compression = 5; }), "compression 5"},
        {"compression 9", with([](Bmp &b) { b.compression = 9; }), "compression 9"},
        {"OS/2 Huffman", with([](Bmp &b) { b.headerSize = 64, b.bitCount = 1, b.compression = 3; }), "OS/2"},
        {"RLE8 at 24 bits", with([](Bmp &b) { b.bitCount = 24, b.compression = 1; }), "bit count 24"},
        {"RLE4 at 8 bits", with([](Bmp &b) { b.compression = 2; }), "bit count 8"},
        {"bitfields at 24 bits", with([](Bmp &b) { b.bitCount = 24, b.compression = 3, b.masks = {1, 2, 4}; }),
         "bit count 24"},
        {"top-down RLE8", with([](Bmp &b) { b.height = -2, b.compression = 1; }), "top-down"},
        {"width 0", with([](Bmp &b) { b.width = 0; }), "width 0"},
        {"negative width", with([](Bmp &b) { b.width = -2; }), "width -2"},
        {"height 0", with([](Bmp &b) { b.height = 0; }), "height 0"},
        {"height INT32_MIN", with([](Bmp &b) { b.height = INT32_MIN; }), "height -2147483648"},
        {"header size 66", with([](Bmp &b) { b.headerSize = 66; }), "header size 66"},
        {"header size 8", with([](Bmp &b) { b.headerSize = 8; }), "header size 8"},
        {"masks that are not one run of bits",
         with([](Bmp &b) { b.bitCount = 16, b.compression = 3, b.masks = {0x0505, 0x00F0, 0x000F}; }),
         "not one run"},
    };
    Bytes longPalette = with([](Bmp &b) { b.colorsUsed = 256, b.pixels.clear(); });
    // Patched after the file is built, because setting pixelOffset would have padded the file up
    // to 1078 bytes and so supplied the missing palette. The file itself ends at 62.
    set32(longPalette, 10, 14 + 40 + 1024);
    cases.push_back({"palette past the end of the file", longPalette, "past the end"});
    Bytes farPixels = good.bytes();
    // Patched for the same reason: the file has to stay shorter than its offset.
    set32(farPixels, 10, 100000);
    cases.push_back({"pixel offset past the end of the file", farPixels, ""});
    Bytes noSignature = good.bytes();
    noSignature[1] = 'A';
    cases.push_back({"BA signature", noSignature, ""});
    Bytes cut = good.bytes();
    // Leaves the file header and 16 of the 40 bytes that the info header claims.
    cut.resize(30);
    cases.push_back({"header cut off", cut, "past the end"});
    Bytes masksCut = with([](Bmp &b) { b.bitCount = 16, b.compression = 3, b.palette.clear(); });
    // Three masks need 12 bytes after the headers and 6 are left.
    masksCut.resize(14 + 40 + 6);
    cases.push_back({"masks cut off", masksCut, "past the end"});
    cases.push_back({"empty file", {}, ""});
    return cases;
}

TEST(BmpReader, RefusesHeadersItCannotRead)
{
    for (const auto &c : brokenCases()) {
        SCOPED_TRACE(c.name);
        for (bool drawOnce : {false, true}) {
            // The refusal must come from loading, in both modes, and with the same general message
            // whatever the cause. No drawing is attempted.
            try {
                load(c.bytes, drawOnce);
                ADD_FAILURE() << "loaded";
            } catch (const DecodeError &e) {
                EXPECT_STREQ(e.what(), messages::kBitmapNotValid);
            }
        }
        if (*c.reason) {
            try {
                // The exact reason is asked of the layout parser directly. The DIB starts after
                // the 14-byte file header; the empty file has no such part, and its empty reason
                // keeps it from getting here.
                readDibLayout(std::span(c.bytes).subspan(14), DibContainer::Bitmap);
                ADD_FAILURE() << "the DIB header was accepted";
            } catch (const DecodeError &e) {
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            }
        }
    }
}

TEST(BmpReader, RefusesPicturesTooLargeToHold)
{
    // None of these carries pixel data, so the refusal rests on the header. The last would take
    // 200 MB of 1-bit rows in a file, but 1.6 billion pixels at three bytes each come to 4.8 GB
    // once decoded.
    const Bmp huge[] = {
        {.width = 3000000, .height = 2000000, .bitCount = 24},
        {.width = INT32_MAX, .height = -1, .bitCount = 32},
        {.width = 40000, .height = 40000, .bitCount = 1, .palette = {A, B}},
    };
    for (const auto &b : huge)
        EXPECT_THROW(load(b.bytes(), true), UnsupportedError) << b.width << " x " << b.height;
}

TEST(BmpReader, LoadsCommittedFixturesFromFiles)
{
    // Through a file source, as the batch tool reads them.
    struct Fixture {
        const char *file;
        Rows expected;
    };
    // The expected pictures repeat those of the built cases, so a mismatch here alone points to
    // the files or the file source.
    const Fixture fixtures[] = {
        {"rle8-delta.bmp", {{K, K, D, D, K, K}, {K, K, K, K, K, K}, {B, B, B, C, D, B}}},
        {"rle4.bmp", {{D, C, A, B, D}, {B, C, B, C, B}}},
        {"rgb16-565.bmp", {{{0, 255, 0}, {0, 130, 0}, {255, 0, 0}, {8, 0, 8}}}},
        {"core-pal8.bmp", {{B, A, B}}},
        {"topdown-rgb24.bmp", {{A, B}, {C, D}}},
    };
    for (const auto &f : fixtures) {
        SCOPED_TRACE(f.file);
        const fs::path path = fs::path(TAVIREL_TEST_DATA) / "bmp" / f.file;
        for (bool drawOnce : {false, true}) {
            // The drawOnce pass reads from the file while drawing; the other hands over bytes
            // already read.
            auto source = drawOnce ? fileSource(path) : memorySource(readFile(path));
            auto picture = readBmp(source, ReadOptions{drawOnce});
            const int w = int(f.expected[0].size()), h = int(f.expected.size());
            ASSERT_EQ(picture->size(), (Size{w, h}));
            Image target(w, h);
            picture->draw(target);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    EXPECT_EQ(target.pixel(x, y), f.expected[y][x]) << x << "," << y;
        }
    }
}

// ---- public suites ----

struct Rgba {
    // Pixels are four bytes each, red first, in rows from the top without padding.
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// Any failure of the PNG library gives nullopt, which the caller reports as a failed reference.
// The bytes are declared before the context, so they outlive it: the library reads from that
// buffer and keeps no copy.
std::optional<Rgba> decodePng(const fs::path &path)
{
    const Bytes bytes = readFile(path);
    std::unique_ptr<spng_ctx, void (*)(spng_ctx *)> ctx(spng_ctx_new(0), spng_ctx_free);
    spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    spng_ihdr ihdr;
    std::size_t size = 0;
    // The library returns zero for success, so a nonzero result from either call means failure,
    // and the second is skipped when the first fails.
    if (spng_get_ihdr(ctx.get(), &ihdr) || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size))
        return std::nullopt;
    Rgba out{int(ihdr.width), int(ihdr.height), std::vector<std::uint8_t>(size)};
    if (spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_RGBA8, 0))
        return std::nullopt;
    return out;
}

// Where the reference is transparent (an undefined pixel) any colour passes.
bool matches(const Image &image, const Rgba &ref, std::string &why)
{
    // Sizes are compared first, because the loops below index both pictures by the reference's
    // size.
    if (image.width() != ref.width || image.height() != ref.height) {
        why = "size " + std::to_string(ref.width) + " x " + std::to_string(ref.height);
        return false;
    }
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const std::uint8_t *p = &ref.pixels[(std::size_t(y) * ref.width + x) * 4];
            if (p[3] == 0)
                continue;
            // A translucent reference pixel is compared by its colour alone; its alpha is not
            // applied.
            if (image.pixel(x, y) != Color{p[0], p[1], p[2]}) {
                why = "pixel " + std::to_string(x) + "," + std::to_string(y);
                return false;
            }
        }
    return true;
}

// Drawn onto white, at most 4096 x 4096.
Drawn drawInMode(const fs::path &path, bool drawOnce)
{
    // The cap keeps a file with a huge header from asking for a huge target; larger pictures are
    // clipped.
    return test::drawInMode(readBmp, path, drawOnce, [](Size size) { return Image(std::min(size.width, 4096), std::min(size.height, 4096)); });
}

// Both modes give the same outcome and draw the same bytes.
Drawn drawInBothModes(const fs::path &path)
{
    Drawn inMemory = drawInMode(path, false);
    const Drawn streamed = drawInMode(path, true);
    EXPECT_EQ(describe(streamed.outcome), describe(inMemory.outcome)) << "streamed, against in memory";
    // Pixels are compared when both modes produced a picture. When just one did, the differing
    // outcomes have already been reported above.
    if (inMemory.image && streamed.image) {
        EXPECT_EQ(std::memcmp(inMemory.image->bits(), streamed.image->bits(), inMemory.image->byteCount()), 0)
            << "streamed and in memory draw different pixels";
    }
    return inMemory;
}

// The drawn picture, or nullopt when the file fails.
std::optional<Image> drawSuiteFile(const fs::path &path)
{
    // An empty message is what marks success, so the image is taken only then.
    Drawn drawn = drawInBothModes(path);
    if (!drawn.outcome.message.empty())
        return std::nullopt;
    return std::move(drawn.image);
}

const fs::path kBmpSuite = fs::path(TAVIREL_SUITES) / "bmpsuite";

TEST(BmpSuite, GoodFilesMatchTheirReferences)
{
    // A missing suite skips the test, so it can run on machines without the downloads.
    if (!fs::exists(kBmpSuite / "references.tsv"))
        GTEST_SKIP() << "no bmpsuite under " << TAVIREL_SUITES;
    std::ifstream tsv(kBmpSuite / "references.tsv");
    std::string line;
    int checked = 0;
    while (std::getline(tsv, line)) {
        if (line.rfind("g/", 0) != 0)
            continue;
        // Fields are split at white space: first the bitmap, then one or more references.
        std::istringstream fields(line);
        std::string file, reference;
        fields >> file;
        SCOPED_TRACE(file);
        auto image = drawSuiteFile(kBmpSuite / file);
        ASSERT_TRUE(image) << "failed to decode";
        bool any = false;
        std::string whyNot;
        // One matching reference is enough, as several renderings of a file can be acceptable. A
        // line without references leaves the flag false and fails.
        while (fields >> reference) {
            auto ref = decodePng(kBmpSuite / reference);
            ASSERT_TRUE(ref) << reference;
            std::string why;
            if (matches(*image, *ref, why))
                any = true;
            else
                whyNot += " " + reference + " differs at " + why + ";";
        }
        EXPECT_TRUE(any) << whyNot;
        ++checked;
    }
    // A pinned count, so a shortened or damaged table cannot pass by checking fewer files.
    EXPECT_EQ(checked, 27);
}

// Every questionable and bad suite file. Compressions and bit counts the
// reader does not handle are refused like broken headers; bad palettes, RLE
// runs and short pixel data draw what they can.
const std::map<std::string, Outcome> kQuestionableAndBadOutcomes = {
    {"q/pal1huffmsb.bmp", refused(messages::kBitmapNotValid)},
    {"q/pal1p1.bmp", decodes(127, 64)},
    {"q/pal2.bmp", decodes(127, 64)},
    {"q/pal2color.bmp", decodes(127, 64)},
    {"q/pal4rlecut.bmp", decodes(127, 64)},
    {"q/pal4rletrns.bmp", decodes(127, 64)},
    {"q/pal8offs.bmp", decodes(127, 64)},
    {"q/pal8os2-hs.bmp", decodes(127, 64)},
    {"q/pal8os2-sz.bmp", decodes(127, 64)},
    {"q/pal8os2sp.bmp", decodes(127, 64)},
    {"q/pal8os2v2-16.bmp", decodes(127, 64)},
    {"q/pal8os2v2-40sz.bmp", decodes(127, 64)},
    {"q/pal8os2v2-sz.bmp", decodes(127, 64)},
    {"q/pal8os2v2.bmp", decodes(127, 64)},
    {"q/pal8oversizepal.bmp", decodes(127, 64)},
    {"q/pal8rlecut.bmp", decodes(127, 64)},
    {"q/pal8rletrns.bmp", decodes(127, 64)},
    {"q/rgb16-231.bmp", decodes(127, 64)},
    {"q/rgb16-3103.bmp", decodes(127, 64)},
    {"q/rgb16faketrns.bmp", decodes(127, 64)},
    {"q/rgb24jpeg.bmp", refused(messages::kBitmapNotValid)},
    {"q/rgb24largepal.bmp", decodes(127, 64)},
    {"q/rgb24lprof.bmp", decodes(127, 64)},
    {"q/rgb24png.bmp", refused(messages::kBitmapNotValid)},
    {"q/rgb24prof.bmp", decodes(127, 64)},
    {"q/rgb24prof2.bmp", decodes(127, 64)},
    {"q/rgb24rle24.bmp", refused(messages::kBitmapNotValid)},
    {"q/rgb32-111110.bmp", decodes(127, 64)},
    {"q/rgb32-7187.bmp", decodes(127, 64)},
    {"q/rgb32-xbgr.bmp", decodes(127, 64)},
    {"q/rgb32fakealpha.bmp", decodes(127, 64)},
    {"q/rgb32h52.bmp", decodes(127, 64)},
    {"q/rgba16-1924.bmp", decodes(127, 64)},
    {"q/rgba16-4444.bmp", decodes(127, 64)},
    {"q/rgba16-5551.bmp", decodes(127, 64)},
    {"q/rgba32-1.bmp", decodes(127, 64)},
    {"q/rgba32-1010102.bmp", decodes(127, 64)},
    {"q/rgba32-2.bmp", decodes(127, 64)},
    {"q/rgba32-61754.bmp", decodes(127, 64)},
    {"q/rgba32-81284.bmp", decodes(127, 64)},
    {"q/rgba32abf.bmp", decodes(127, 64)},
    {"q/rgba32h56.bmp", decodes(127, 64)},
    {"q/rgba64.bmp", refused(messages::kBitmapNotValid)},
    {"b/badbitcount.bmp", refused(messages::kBitmapNotValid)},
    {"b/badbitssize.bmp", decodes(127, 64)},
    {"b/baddens1.bmp", decodes(127, 64)},
    {"b/baddens2.bmp", decodes(127, 64)},
    {"b/badfilesize.bmp", decodes(127, 64)},
    {"b/badheadersize.bmp", refused(messages::kBitmapNotValid)},
    {"b/badpalettesize.bmp", decodes(127, 64)},
    {"b/badplanes.bmp", refused(messages::kBitmapNotValid)},
    {"b/badrle.bmp", decodes(127, 64)},
    {"b/badrle4.bmp", decodes(127, 64)},
    {"b/badrle4bis.bmp", decodes(127, 64)},
    {"b/badrle4ter.bmp", decodes(127, 64)},
    {"b/badrlebis.bmp", decodes(127, 64)},
    {"b/badrleter.bmp", decodes(127, 64)},
    {"b/badwidth.bmp", refused(messages::kBitmapNotValid)},
    {"b/pal8badindex.bmp", decodes(127, 64)},
    {"b/reallybig.bmp",
     refused("picture of 3000000 x 2000000 pixels is too large: its working image would need more than 2048 MiB")},
    {"b/rgb16-880.bmp", decodes(127, 64)},
    {"b/rletopdown.bmp", refused(messages::kBitmapNotValid)},
    {"b/shortfile.bmp", decodes(127, 64)},
    {"x/ba-bm.bmp", refused(messages::kBitmapNotValid)},
};

// Compares folder and table in both directions: a file without a row fails, and so does a row
// without a file. A change in the suite therefore cannot go unnoticed.
TEST(BmpSuite, QuestionableAndBadFilesHaveTheirPinnedOutcomes)
{
    if (!fs::exists(kBmpSuite))
        GTEST_SKIP() << "no bmpsuite under " << TAVIREL_SUITES;
    std::set<std::string> seen;
    for (const char *folder : {"q", "b", "x"})
        for (const auto &entry : fs::directory_iterator(kBmpSuite / folder)) {
            const std::string name = std::string(folder) + "/" + entry.path().filename().string();
            SCOPED_TRACE(name);
            seen.insert(name);
            const std::string got = describe(drawInBothModes(entry.path()).outcome);
            const auto pinned = kQuestionableAndBadOutcomes.find(name);
            // The message prints the name and the outcome in the shape of a table row.
            if (pinned == kQuestionableAndBadOutcomes.end())
                ADD_FAILURE() << "not in the table: {\"" << name << "\", " << got << "},";
            else
                EXPECT_EQ(got, describe(pinned->second));
        }
    for (const auto &[name, outcome] : kQuestionableAndBadOutcomes)
        EXPECT_TRUE(seen.count(name)) << name << " is in the table but not in the suite";
}

TEST(BmpSuite, OtherPublicBitmapsDecode)
{
    const fs::path extra = fs::path(TAVIREL_SUITES) / "bmp-extra";
    if (!fs::exists(extra))
        GTEST_SKIP() << "no bmp-extra under " << TAVIREL_SUITES;
    int count = 0;
    for (const auto &entry : fs::recursive_directory_iterator(extra)) {
        // The comparison is case-sensitive: a name ending in ".BMP" is passed over.
        if (entry.path().extension() != ".bmp")
            continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_TRUE(drawSuiteFile(entry.path()));
        ++count;
    }
    // Guards against an empty folder, where the loop would check nothing and the test would pass.
    EXPECT_GT(count, 0);
}

// A BMP picture claims to cover its whole area, so callers skip clearing it:
// every file that loads, drawn over two different backgrounds in either
// mode, must give the same bytes (short data, RLE deltas and alpha included).
// Without the suites the project's own bitmaps are checked, each of which loads.
TEST(BmpSuite, EveryFileCoversTheBackground)
{
    const fs::path suites[] = {kBmpSuite, fs::path(TAVIREL_SUITES) / "bmp-extra"};
    const bool haveSuites = fs::exists(suites[0]) || fs::exists(suites[1]);
    std::vector<fs::path> files;
    for (const fs::path &root : {suites[0], suites[1], fs::path(TAVIREL_TEST_DATA) / "bmp",
                                 fs::path(TAVIREL_TEST_DATA) / "regress"}) {
        // A root that does not exist is skipped, because the directory iterator would throw on it.
        if (!fs::exists(root))
            continue;
        for (const auto &entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().extension() == ".bmp")
                files.push_back(entry.path());
    }
    int drawn = 0;
    for (const fs::path &path : files) {
        SCOPED_TRACE(path.string());
        for (bool drawOnce : {false, true}) {
            std::optional<Image> first;
            // The first background's result is kept and the second's compared with it. A pixel
            // that the picture left alone would be tinted in one and D in the other.
            for (Color background : {kTint, D}) {
                std::unique_ptr<Picture> picture;
                try {
                    // Loaded for each background, since a drawOnce picture cannot be drawn a
                    // second time. A file the reader refuses ends the loop and is not counted.
                    picture = readBmp(drawOnce ? fileSource(path) : memorySource(readFile(path)), ReadOptions{drawOnce});
                } catch (const ImageError &) {
                    break;
                }
                EXPECT_TRUE(picture->drawsOpaque());
                Image target(std::min(picture->size().width, 4096), std::min(picture->size().height, 4096));
                target.fill(background);
                picture->draw(target);
                if (!first) {
                    first = std::move(target);
                    continue;
                }
                ASSERT_EQ(std::memcmp(first->bits(), target.bits(), target.byteCount()), 0)
                    << (drawOnce ? "drawn once" : "in memory") << ": a pixel shows the background";
                // Reached on the second background, so each file counts once per mode.
                ++drawn;
            }
        }
    }
    if (haveSuites) {
        EXPECT_GT(drawn, 100);
    } else {
        // The project's own bitmaps must all load, so the count has to be exactly two for each
        // file. With the suites, which include refused files, a lower bound is used instead.
        EXPECT_EQ(drawn, 2 * int(files.size()));
        // The skip comes after the checks: failures above still count, while a good run is
        // reported as skipped, with the reason.
        GTEST_SKIP() << "no bitmap suites under " << TAVIREL_SUITES << "; the project's " << files.size()
                     << " bitmaps alone were checked";
    }
}

// Inputs the fuzzer once tripped on, each with the picture its header gives.
TEST(BmpReader, RegressionInputsGiveTheirPictures)
{
    const fs::path regress = fs::path(TAVIREL_TEST_DATA) / "regress";
    if (!fs::exists(regress))
        GTEST_SKIP() << "no regression inputs";
    const std::map<std::string, Rows> pictures = {
        // 2 x 3 at 24 bits, the file ending with the header: all rows missing, so black.
        {"bmp-header-without-rows.bmp", Rows(3, {K, K})},
    };
    std::set<std::string> seen;
    for (const auto &entry : fs::directory_iterator(regress)) {
        const std::string name = entry.path().filename().string();
        // The folder is filtered by name prefix, so inputs meant for other readers can lie in it
        // without needing a row here.
        if (name.rfind("bmp-", 0) != 0)
            continue;
        SCOPED_TRACE(name);
        seen.insert(name);
        const auto expected = pictures.find(name);
        ASSERT_NE(expected, pictures.end()) << "not in the table";
        expectDraws(readFile(entry.path()), expected->second);
    }
    // Every file found has a row by now, so equal counts mean that no row lacks its file.
    EXPECT_EQ(seen.size(), pictures.size());
}

} // namespace
