/*
 * Builds small GIF files byte by byte, then checks what readGif makes of them, both when loading
 * and when drawing over a base colour. The helpers stack up: code lists become LZW data blocks,
 * blocks go into a one-frame or many-frame file, and the drawn target is compared with strings of
 * palette digits. Failures are pinned to a stage: damaged structure and bad LZW codes must fail at
 * load, a missing colour table only at draw. The later tests run GIF suites from disk, against a
 * table of outcomes and against reference pixels, and skip when the directories are absent.
 */
#include "readers/gif_reader.h"

#include "core/errors.h"
#include "support/little_endian.h"
#include "support/suite_outcome.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace tavirel;

namespace {

using tavirel::test::decodes, tavirel::test::describe, tavirel::test::Drawn, tavirel::test::drawnInPart,
      tavirel::test::Outcome, tavirel::test::refused;

using tavirel::test::put16;

using Bytes = std::vector<std::uint8_t>;

// This colour is not in kMap8, so a pixel the reader left alone can't be mistaken for one it drew.
constexpr Color kBase{10, 120, 230};
// The eight entries all differ, so a colour read back names exactly one index. Entry 0 is black,
// which the tests also rely on as the colour of filled or out-of-range pixels.
const std::vector<Color> kMap8 = {{0, 0, 0},    {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                  {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {90, 91, 92}};

// The flag bits for a colour table of this many entries (2, 4 or 8).
std::uint8_t mapFlags(const std::vector<Color> &map)
{
    // With no table the presence bit 0x80 must stay clear, or a reader would take the bytes that
    // follow for colours.
    if (map.empty())
        return 0;
    // The low three bits hold n for a table of 2^(n+1) entries: 2 gives 0, 4 gives 1 and 8 gives
    // 2, so eight colours yield 0x82. The same bits serve the screen descriptor and the image
    // descriptor.
    return std::uint8_t(0x80 | (map.size() <= 2 ? 0 : map.size() <= 4 ? 1 : 2));
}

// Writes three bytes per entry with no padding, so the map's size has to be exactly the 2, 4 or 8
// that mapFlags announced; otherwise everything after the table shifts.
void putMap(Bytes &out, const std::vector<Color> &map)
{
    for (Color c : map)
        out.insert(out.end(), {c.red, c.green, c.blue});
}

// LZW codes packed as a decoder reads them, in data blocks after the code
// size byte: the width starts one above the code size and grows once the next
// table entry needs another bit.
Bytes lzwBlocks(const std::vector<int> &codes, int codeSize = 3, std::size_t blockSize = 255)
{
    // The two codes after the literals are reserved: with code size 3, literals are 0 to 7, clear
    // is 8 and end is 9.
    const int clear = 1 << codeSize, end = clear + 1;
    // Starts in the state a clear code would leave, so a stream without a leading clear is packed
    // correctly too. For code size 3 that is width 4 and next entry 10.
    int width = codeSize + 1, next = end + 1;
    // True until one code has followed the start or a clear. That code has no predecessor, so the
    // decoder adds no table entry for it.
    bool first = true;
    Bytes packed;
    // Holds the bits not yet written, the oldest lowest. At most 7 are left over when a code of up
    // to 12 bits is added, so 19 bits are enough.
    unsigned acc = 0;
    int bits = 0;
    for (int c : codes) {
        // GIF packs codes from the low bit up: 8 then 1 at 4 bits each become the single byte
        // 0x18.
        acc |= unsigned(c) << bits;
        bits += width;
        while (bits >= 8) {
            packed.push_back(std::uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
        // The reset comes after packing, because the clear code itself is still written at the old
        // width.
        if (c == clear) {
            width = codeSize + 1, next = end + 1, first = true;
            continue;
        }
        // Counts entries as the decoder does, one per code after the first, and stops at 4096
        // because a full table takes no more.
        if (!first && next < 4096)
            ++next;
        first = false;
        // With code size 3, next is 10 after the first code and reaches 16 after the seventh, so
        // the eighth is the first one of 5 bits. The width stays at 12 once there, the format's
        // limit.
        if (next >= (1 << width) && width < 12)
            ++width;
    }
    // The last 1 to 7 bits still need a byte; its unused high bits are zero.
    if (bits)
        packed.push_back(std::uint8_t(acc));
    Bytes out = {std::uint8_t(codeSize)};
    // Each block is a length byte and that many data bytes, so blockSize must lie in 1 to 255. A
    // smaller size lets a test cut a file between blocks.
    for (std::size_t at = 0; at < packed.size(); at += blockSize) {
        const std::size_t n = std::min(blockSize, packed.size() - at);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), packed.begin() + at, packed.begin() + at + n);
    }
    // A block of length zero ends the image data, even when there were no codes at all.
    out.push_back(0);
    return out;
}

// Code size 3 (8 colours): literal codes only, with a clear code every few
// so that the code width stays at 4 bits.
Bytes lzwData(const std::vector<std::uint8_t> &indices, std::size_t blockSize = 255)
{
    constexpr int kClear = 8, kEnd = 9;
    std::vector<int> codes;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // A clear and four literals take next from 10 to 13, short of the 16 that would widen the
        // codes. Each group of four pixels therefore costs five codes, or 20 bits, which makes
        // byte counts easy to work out.
        if (i % 4 == 0)
            codes.push_back(kClear);
        codes.push_back(indices[i]);
    }
    // Written even for an empty index list, where the result is four bytes: code size, length 1,
    // one data byte and the terminator.
    codes.push_back(kEnd);
    return lzwBlocks(codes, 3, blockSize);
}

// One image of a file under construction. An empty localMap leaves the frame to the global table.
// Setting interlaced only sets the flag: indices must already be in pass order, and their number
// is not checked against width times height, so a test can supply too few.
struct FrameSpec {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<Color> localMap;
    std::vector<std::uint8_t> indices; // in file order
    std::size_t blockSize = 255;
};

// With a global map of eight colours the layout is fixed: 13 bytes of signature and screen
// descriptor, 24 of colours, then 10 of image descriptor if there is no transparency block. Tests
// that damage a file compute their offsets from these sizes, so a change here moves them.
Bytes makeGif(int width, int height, const std::vector<Color> &globalMap, int transparent,
              const std::vector<FrameSpec> &frames)
{
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, width);
    put16(out, height);
    // Global table flag, 8 entries (size field 2).
    out.insert(out.end(), {mapFlags(globalMap), 0, 0});
    // Without a global map the first frame starts right at byte 13.
    if (!globalMap.empty())
        putMap(out, globalMap);
    for (const auto &f : frames) {
        // A graphic control block applies only to the image after it, so it is repeated before
        // each frame. The 0x01 marks the index as valid; a negative transparent writes no block,
        // which differs from index 0 being transparent.
        if (transparent >= 0)
            out.insert(out.end(), {0x21, 0xF9, 4, 0x01, 0, 0, std::uint8_t(transparent), 0});
        out.push_back(0x2C);
        put16(out, f.left);
        put16(out, f.top);
        put16(out, f.width);
        put16(out, f.height);
        // Bit 0x40 announces interlaced rows; the table bits come from mapFlags, and are zero when
        // the frame has no map of its own.
        out.push_back(std::uint8_t(mapFlags(f.localMap) | (f.interlaced ? 0x40 : 0)));
        if (!f.localMap.empty())
            putMap(out, f.localMap);
        // Code size 3 is used whatever the map's size, so a frame with a two-colour map can still
        // carry indices up to 7.
        const Bytes data = lzwData(f.indices, f.blockSize);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0x3B);
    return out;
}

// One frame over the whole screen, with kMap8, its image data (the code
// size byte and the data blocks) as given.
Bytes gifWithData(int width, int height, const Bytes &data, bool interlaced = false)
{
    Bytes out = makeGif(width, height, kMap8, -1, {{0, 0, width, height, interlaced, {}, {}}});
    // Strips the placeholder data of the empty frame and the trailer, here 4 + 1 bytes, so that
    // the file ends right after the image descriptor. Measuring lzwData({}) keeps this correct if
    // its form changes.
    out.resize(out.size() - lzwData({}).size() - 1);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0x3B);
    return out;
}

// Joins the overloads for outcomes imported above. Comparing these strings instead of colours
// makes a failure print channel values such as 10,120,230.
std::string describe(Color c)
{
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

// Every pixel starts as kBase, so whatever a draw skips, by transparency, position or clipping,
// stays recognisable.
Image baseImage(int w, int h)
{
    Image img(w, h);
    img.fill(kBase);
    return img;
}

// Loads and draws in one go. The target's size is independent of the GIF's screen, which lets
// tests check clipping at either edge. Exceptions from either stage pass through to the caller.
Image drawn(const Bytes &file, Size targetSize)
{
    auto picture = readGif(memorySource(file), {});
    Image target = baseImage(targetSize.width, targetSize.height);
    picture->draw(target);
    return target;
}

// Expected pixels: '.' keeps the base colour, a digit is that entry of kMap8.
void expectPixels(const Image &img, const std::vector<std::string> &rows)
{
    // Only the number of rows is checked, so each string must have one character per pixel of the
    // width. A mismatch leaves this helper but not the calling test.
    ASSERT_EQ(img.height(), int(rows.size()));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const char k = rows[y][x];
            // The digit's offset from '0' is the index, so only '0' to '7' are valid besides the
            // dot.
            const Color want = k == '.' ? kBase : kMap8[k - '0'];
            EXPECT_EQ(describe(img.pixel(x, y)), describe(want)) << "at " << x << "," << y;
        }
}

} // namespace

TEST(GifReader, FirstFramePlacedClippedAndKeyed)
{
    struct Case {
        const char *name;
        Bytes file;
        Size target;
        std::vector<std::string> expected;
    };
    // In the frame past the screen only its first pixel, at 2,1, lies inside the 3 x 2 screen. The
    // 4 x 3 target is larger, so clipping to the target alone would leave extra pixels. The local
    // map swaps in entries 7 and 6, so indices 0 and 1 must show as "76".
    const std::vector<Case> cases = {
        {"offset frame leaves the rest of the screen alone",
         makeGif(4, 3, kMap8, -1, {{1, 1, 2, 2, false, {}, {1, 2, 3, 4}}}), {4, 3}, {"....", ".12.", ".34."}},
        {"transparent index keeps the pixel below",
         makeGif(3, 1, kMap8, 2, {{0, 0, 3, 1, false, {}, {1, 2, 3}}}), {3, 1}, {"1.3"}},
        {"transparent index 0", makeGif(2, 1, kMap8, 0, {{0, 0, 2, 1, false, {}, {0, 5}}}), {2, 1}, {".5"}},
        {"frame past the screen is cut to it",
         makeGif(3, 2, kMap8, -1, {{2, 1, 3, 2, false, {}, {1, 2, 3, 4, 5, 6}}}), {4, 3}, {"....", "..1.", "...."}},
        {"target smaller than the screen", makeGif(3, 2, kMap8, -1, {{0, 0, 3, 2, false, {}, {1, 2, 3, 4, 5, 6}}}),
         {2, 1}, {"12"}},
        {"local map wins", makeGif(2, 1, kMap8, -1, {{0, 0, 2, 1, false, {kMap8[7], kMap8[6]}, {0, 1}}}), {2, 1}, {"76"}},
        {"only the first frame",
         makeGif(2, 1, kMap8, -1, {{0, 0, 2, 1, false, {}, {1, 1}}, {0, 0, 2, 1, false, {}, {3, 3}}}), {2, 1}, {"11"}},
        // Pass order for 10 rows: 0 8 | 4 | 2 6 | 1 3 5 7 9.
        {"interlaced rows land in place",
         makeGif(1, 10, kMap8, -1, {{0, 0, 1, 10, true, {}, {0, 0, 4, 2, 6, 1, 3, 5, 7, 1}}}), {1, 10},
         {"0", "1", "2", "3", "4", "5", "6", "7", "0", "1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectPixels(drawn(c.file, c.target), c.expected);
    }
}

TEST(GifReader, ReloadDrawsTheFirstFrameAgain)
{
    // Index 1 is transparent and the second frame is all index 3, so a draw that went on to the
    // next frame would show a 3.
    auto picture = readGif(memorySource(makeGif(2, 1, kMap8, 1, {{0, 0, 2, 1, false, {}, {1, 4}}, {0, 0, 2, 1, false, {}, {3, 3}}})), {});
    EXPECT_EQ(picture->size(), (Size{2, 1}));
    Image target = baseImage(2, 1);
    picture->draw(target);
    // Painting over both pixels separates the two draws: the second must leave the transparent
    // pixel at 6 and restore 4 beside it, hence "64".
    target.setPixel(0, 0, kMap8[6]);
    target.setPixel(1, 0, kMap8[6]);
    picture->draw(target);
    expectPixels(target, {"64"});
}

TEST(GifReader, CutOffInsideTheDataFillsTheRestSilently)
{
    std::vector<std::uint8_t> indices(64);
    // The values run from 1 to 7 and never 0, so a decoded pixel can't be confused with the fill,
    // which is index 0.
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = std::uint8_t(1 + i % 7);
    // With index 0 transparent the filled part must show the target underneath; without it, black.
    for (int transparent : {-1, 0}) {
        SCOPED_TRACE(transparent);
        Bytes file = makeGif(8, 8, kMap8, transparent, {{0, 0, 8, 8, false, {}, indices, 6}});
        // 81 codes of 4 bits: 41 data bytes in blocks of 6. Dropping the end
        // keeps three whole blocks, about 28 pixels; giflib drops a block
        // that arrives only in part.
        file.resize(file.size() - 25);
        const Image img = drawn(file, {8, 8});
        const Color fill = transparent < 0 ? kMap8[0] : kBase;
        for (int x = 0; x < 8; ++x) {
            // The first row needs ten codes, two clears and eight literals, which is 5 bytes and
            // so fits in the first block. The last row starts at pixel 56, well past the 28 or so
            // that survive.
            EXPECT_EQ(describe(img.pixel(x, 0)), describe(kMap8[indices[x]]));
            EXPECT_EQ(describe(img.pixel(x, 7)), describe(fill));
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const Color got = img.pixel(x, y);
                // The exact pixel where decoding stops is left open. What matters is that each
                // pixel is either its own value or the fill, never something else.
                EXPECT_TRUE(got == kMap8[indices[y * 8 + x]] || got == fill) << x << "," << y;
            }
    }
    // Ends right after the code size byte: nothing decoded, all fill.
    Bytes bare = makeGif(2, 1, kMap8, -1, {{0, 0, 2, 1, false, {}, {5, 5}}});
    // Removes the trailer and all the image data but its first byte.
    bare.resize(bare.size() - (lzwData({5, 5}).size() - 1) - 1);
    expectPixels(drawn(bare, {2, 1}), {"00"});
}

// Code size 3: clear is 8, end is 9, and the first string entry is 10.
TEST(GifReader, LzwDataDecodesToItsPixels)
{
    std::vector<int> literals;
    std::vector<std::uint8_t> literalPixels;
    for (int i = 0; i < 4098; ++i) {
        // Five is coprime to 8, so each run of eight literals uses every colour, and i / 8 shifts
        // the next run. A code read at the wrong width then soon shows as wrong pixels.
        literals.push_back((i * 5 + i / 8) % 8);
        literalPixels.push_back(std::uint8_t(literals.back()));
    }
    // The last entry, 4095, is the 4086th literal and the one after it.
    std::vector<int> fullTable = literals;
    // Reads back the very last table entry, so the test fails if that entry was lost or if filling
    // the table reset it.
    fullTable.push_back(4095);
    std::vector<std::uint8_t> fullTablePixels = literalPixels;
    // Entry 10 joins literals 1 and 2, so entry 4095 joins literals 4086 and 4087, at indices 4085
    // and 4086. That makes 4098 + 2 = 4100 pixels, the 41 x 100 of the case below.
    fullTablePixels.insert(fullTablePixels.end(), {literalPixels[4085], literalPixels[4086]});
    // Takes the list by value, so the callers' literals stay unchanged while the clear and end
    // codes go round the copy.
    auto withEnd = [](std::vector<int> codes) {
        codes.insert(codes.begin(), 8);
        codes.push_back(9);
        return codes;
    };
    // In the first row, code 2 follows "1 1" and code 11 follows 2, so entry 13 is "2 1". The
    // codes expand to 1, 1 1, 1 1, 2, 1 1 1 and 2 1, eleven pixels for a picture of twelve, and
    // the last is filled with 0.
    const struct {
        const char *name;
        int codeSize;
        std::vector<int> codes;
        int width, height;
        std::vector<std::uint8_t> pixels; // in file order; 0 where the data ends first
    } cases[] = {
        // 10 is the entry the code itself defines ("1 1"), 11 is "1 1 1".
        {"strings from the table", 3, {8, 1, 10, 10, 2, 11, 13, 9}, 3, 4, {1, 1, 1, 1, 1, 2, 1, 1, 1, 2, 1, 0}},
        // The width is 4 bits up to the 7th code, 5 up to the 23rd, then 6.
        {"codes widen as the table fills", 3, withEnd({literals.begin(), literals.begin() + 40}), 8, 5,
         {literalPixels.begin(), literalPixels.begin() + 40}},
        // The table is full after 4087 codes; the rest stay 12 bits wide.
        {"a full table is kept without a clear", 3, withEnd(fullTable), 41, 100, fullTablePixels},
        // Width 3, and 4 from the end code on.
        {"code size 2", 2, {4, 3, 0, 6, 5}, 2, 2, {3, 0, 3, 0}},
        {"an end code inside the image", 3, {8, 1, 2, 3, 9, 4}, 3, 2, {1, 2, 3, 0, 0, 0}},
        {"no end code: the data blocks stop", 3, {8, 1, 2, 3}, 3, 2, {1, 2, 3, 0, 0, 0}},
        {"codes after the last pixel are not read", 3, {8, 1, 2, 3, 4, 15, 15}, 2, 2, {1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the table itself: the loop below indexes pixels by position and relies on one
        // value per pixel.
        ASSERT_EQ(c.pixels.size(), std::size_t(c.width) * c.height);
        const Image img = drawn(gifWithData(c.width, c.height, lzwBlocks(c.codes, c.codeSize)), {c.width, c.height});
        // Counting gives one failure per case instead of up to 4100 when a decode goes out of
        // step.
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                wrong += img.pixel(x, y) != kMap8[c.pixels[std::size_t(y) * c.width + x]];
        EXPECT_EQ(wrong, 0);
    }
}

TEST(GifReader, IndexPastTheColourMapShowsBlack)
{
    const std::vector<Color> two = {kMap8[4], kMap8[5]};
    // Index 6 is past the two entries but within the 3-bit code size, so the LZW data is valid and
    // only the colour lookup is out of range. Black appears in the expected string as 0.
    Bytes file = makeGif(3, 1, {}, -1, {{0, 0, 3, 1, false, two, {0, 6, 1}}});
    expectPixels(drawn(file, {3, 1}), {"405"});
}

TEST(GifReader, NoColourTableFailsWhenDrawn)
{
    // Loading has to succeed, as the size is known without any colours; the failure belongs to the
    // draw.
    auto picture = readGif(memorySource(makeGif(2, 2, {}, -1, {{0, 0, 2, 2, false, {}, {1, 2, 3, 4}}})), {});
    EXPECT_EQ(picture->size(), (Size{2, 2}));
    Image target = baseImage(2, 2);
    EXPECT_THROW(picture->draw(target), DecodeError);
    // The throw must come before any pixel is written, so the target is still all base colour.
    expectPixels(target, {"..", ".."});
}

TEST(GifReader, BadFilesFailAtLoad)
{
    // The 13 + 24 in the offsets below is the header and the global map, which puts the 0x2C of
    // the image descriptor at byte 37 and the LZW code size at byte 47.
    const Bytes good = makeGif(2, 1, kMap8, -1, {{0, 0, 2, 1, false, {}, {1, 2}}});
    Bytes badSig = good;
    badSig[2] = 'X';
    const Bytes shortHeader(good.begin(), good.begin() + 9);
    const Bytes shortMap(good.begin(), good.begin() + 20);
    const Bytes shortDescriptor(good.begin(), good.begin() + 13 + 24 + 5);
    Bytes zeroScreen = good;
    // Bytes 6 and 7 are the width, low byte first; the height stays 1, hence "0 x 1" in the
    // message.
    zeroScreen[6] = zeroScreen[7] = 0;
    Bytes badRecord = good;
    // Replaces the 0x2C that introduces the image, where a reader expects an image, an extension
    // or the trailer.
    badRecord[13 + 24] = 0x55;
    Bytes huge = good;
    huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;
    // Ends after the whole ten-byte image descriptor, so the next byte to read is the code size.
    const Bytes cutBeforeCodeSize(good.begin(), good.begin() + 13 + 24 + 10);
    auto codeSize = [&](std::uint8_t size) {
        Bytes file = good;
        file[13 + 24 + 10] = size;
        return file;
    };
    const Bytes codeSize9 = codeSize(9), codeSize255 = codeSize(255);
    // No global map: the code size follows a local map of two colours.
    Bytes afterLocalMap = makeGif(2, 1, {}, -1, {{0, 0, 2, 1, false, {kMap8[1], kMap8[2]}, {0, 1}}});
    // There is no global map, so 13 bytes of header, 10 of image descriptor and 6 of local colours
    // put the code size at byte 29.
    afterLocalMap[13 + 10 + 6] = 11;
    // Code size 3: clear is 8, end is 9, and the first string entry is 10.
    auto badCodes = [](std::vector<int> codes, bool interlaced = false) {
        return gifWithData(2, 5, lzwBlocks(codes), interlaced);
    };
    // Messages count the clear and end codes, so an empty table has 10 entries. After 8, 1, 2
    // entry 10 exists and 11 may still define itself, which makes 12 the first bad code. After the
    // second clear and a 4 the table is back at 10, so the old entry 11 is gone. In the interlaced
    // case four literals make entries 10 to 12, 13 in all, and 14 is one too far.
    const Bytes stringFirst = badCodes({8, 12, 9}), selfFirst = badCodes({8, 10, 9}),
                noClearFirst = badCodes({1, 13, 9}), pastNext = badCodes({8, 1, 2, 12, 9}),
                fromBeforeClear = badCodes({8, 1, 2, 3, 8, 4, 11, 9}),
                laterPass = badCodes({8, 1, 2, 3, 4, 14, 9}, true); // rows 0 and 4, then 2
    // The file members are references, so the vectors above must live through the loop. The {} row
    // binds to a temporary that lasts as long as the array.
    const struct {
        const char *name;
        const Bytes &file;
        const char *message;
    } cases[] = {
        {"bad signature", badSig, "Invalid GIF signature"},
        {"empty file", {}, "Premature end of data"},
        {"cut inside the screen descriptor", shortHeader, "Premature end of data"},
        {"cut inside the global map", shortMap, "Premature end of data"},
        {"cut inside the image descriptor", shortDescriptor, "Premature end of data"},
        {"zero screen", zeroScreen, "GIF: the logical screen is 0 x 1 pixels"},
        {"unknown record", badRecord, "GIF: Wrong record type detected"},
        {"screen over 2 GiB", huge, "65535 x 65535 pixels is too large"},
        {"cut before the LZW code size", cutBeforeCodeSize, "Premature end of data"},
        {"LZW code size 9", codeSize9, "GIF: LZW code size 9 is out of range"},
        {"LZW code size 255", codeSize255, "GIF: LZW code size 255 is out of range"},
        {"LZW code size 11 after a local map", afterLocalMap, "GIF: LZW code size 11 is out of range"},
        {"a string code with an empty table", stringFirst, "GIF: LZW code 12 is not in the table (10 entries)"},
        {"the next entry's code with nothing before it", selfFirst, "GIF: LZW code 10 is not in the table (10 entries)"},
        {"no clear code first", noClearFirst, "GIF: LZW code 13 is not in the table (10 entries)"},
        {"a code past the next entry", pastNext, "GIF: LZW code 12 is not in the table (11 entries)"},
        {"an entry from before a clear", fromBeforeClear, "GIF: LZW code 11 is not in the table (10 entries)"},
        {"interlaced, in a later pass", laterPass, "GIF: LZW code 14 is not in the table (13 entries)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readGif(memorySource(c.file), {});
            ADD_FAILURE() << "loaded";
        } catch (const ImageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

namespace {

// Reads the file unformatted, so whitespace and line ends survive. A file that can't be opened
// gives an empty vector, not an exception.
Bytes readAll(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The root comes from a macro set by the build; callers check that the directory exists before
// using it.
std::filesystem::path suiteDir() { return std::filesystem::path(TAVIREL_SUITES) / "gif"; }

} // namespace

namespace {

// Drawn over the base colour, at most 4096 x 4096.
Drawn drawInMode(const std::filesystem::path &path, bool drawOnce)
{
    // The cap keeps the target small for pictures such as 1 x 65535, which are then drawn only in
    // part; pinned sizes beyond 4096 show that the outcome does not take its size from the target.
    return test::drawInMode(readGif, path, drawOnce, [](Size size) { return baseImage(std::min(size.width, 4096), std::min(size.height, 4096)); });
}

// Every suite GIF. A frame whose code size byte is missing is cut short; one
// that has the trailer there instead reads as code size 59.
const std::map<std::string, Outcome> kSuiteOutcomes = {
    {"dotnet/81773-interlaced.gif", decodes(16, 256)},
    {"dotnet/animated-timer-0-delay-all-frames.gif", decodes(137, 127)},
    {"dotnet/animated-timer-1fps-repeat-2.gif", decodes(137, 127)},
    {"dotnet/animated-timer-1fps-repeat-infinite.gif", decodes(137, 127)},
    {"dotnet/nature24bits.gif", decodes(110, 100)},
    {"dotnet/nature24bits87.gif", decodes(110, 100)},
    {"giflib/pic/fire.gif", decodes(30, 60)},
    {"giflib/pic/gifgrid.gif", decodes(100, 100)},
    {"giflib/pic/porsche.gif", decodes(320, 200)},
    {"giflib/pic/solid2.gif", decodes(640, 400)},
    {"giflib/pic/treescap-interlaced.gif", decodes(40, 40)},
    {"giflib/pic/treescap.gif", decodes(40, 40)},
    {"giflib/pic/welcome2.gif", decodes(290, 48)},
    {"giflib/pic/x-trans.gif", decodes(100, 100)},
    {"giflib/tests/wedge.gif", decodes(640, 350)},
    {"image-rs/images/anim/any-disposal.gif", decodes(32, 32)},
    {"image-rs/images/anim/border_touching_layers.gif", decodes(100, 100)},
    {"image-rs/images/anim/interlaced.gif", decodes(32, 32)},
    {"image-rs/images/anim/issue_1455_undersized.gif", decodes(100, 100)},
    {"image-rs/images/anim/large-gif-anim-combine.gif", decodes(1000, 1000)},
    {"image-rs/images/anim/large-gif-anim-full-frame-replace.gif", decodes(1000, 1000)},
    {"image-rs/images/anim/mixed-disposal.gif", decodes(32, 32)},
    {"image-rs/images/anim/oob.gif", decodes(32, 32)},
    {"image-rs/images/simple/alpha_gif_a.gif", decodes(256, 256)},
    {"image-rs/images/simple/issue_1455_oversized.gif", decodes(10, 10)},
    {"image-rs/images/simple/sample_1.gif", decodes(10, 10)},
    {"peterdn-gif-test-suite/gifs/animated_loop.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/animated_loop_interlaced.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/animated_loop_variable_delay.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/animated_noloop.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/animated_transparent_firstframerestoreprev_loop.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/animated_transparent_frame_norestore_loop.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/animated_transparent_frame_restorebackground_loop.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/animated_transparent_frame_restoreprev_loop.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/animated_transparent_loop.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/animated_transparent_loop_frames_out_of_bounds.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/animated_transparent_restoreprev_loop.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/static_nontransparent.gif", decodes(100, 100)},
    {"peterdn-gif-test-suite/gifs/static_transparent.gif", decodes(100, 100)},
    {"pygif-test-suite/255-codes.gif", decodes(100, 100)},
    {"pygif-test-suite/4095-codes-clear.gif", decodes(100, 100)},
    {"pygif-test-suite/4095-codes.gif", decodes(100, 100)},
    {"pygif-test-suite/all-blues.gif", decodes(16, 16)},
    {"pygif-test-suite/all-greens.gif", decodes(16, 16)},
    {"pygif-test-suite/all-reds.gif", decodes(16, 16)},
    {"pygif-test-suite/animation-multi-image-explicit-zero-delay.gif", decodes(2, 2)},
    {"pygif-test-suite/animation-multi-image.gif", decodes(2, 2)},
    {"pygif-test-suite/animation-no-delays.gif", decodes(2, 2)},
    {"pygif-test-suite/animation-speed.gif", decodes(2, 2)},
    {"pygif-test-suite/animation-zero-delays.gif", decodes(2, 2)},
    {"pygif-test-suite/animation.gif", decodes(2, 2)},
    {"pygif-test-suite/comment.gif", decodes(1, 1)},
    {"pygif-test-suite/depth1.gif", decodes(1, 1)},
    {"pygif-test-suite/depth2.gif", decodes(1, 1)},
    {"pygif-test-suite/depth3.gif", decodes(1, 1)},
    {"pygif-test-suite/depth4.gif", decodes(1, 1)},
    {"pygif-test-suite/depth5.gif", decodes(1, 1)},
    {"pygif-test-suite/depth6.gif", decodes(1, 1)},
    {"pygif-test-suite/depth7.gif", decodes(1, 1)},
    {"pygif-test-suite/depth8.gif", decodes(1, 1)},
    {"pygif-test-suite/disabled-transparent.gif", decodes(2, 2)},
    {"pygif-test-suite/dispose-keep.gif", decodes(2, 2)},
    {"pygif-test-suite/dispose-none.gif", decodes(2, 2)},
    {"pygif-test-suite/dispose-restore-background.gif", decodes(2, 2)},
    {"pygif-test-suite/dispose-restore-previous.gif", decodes(2, 2)},
    {"pygif-test-suite/double-clears.gif", decodes(8, 8)},
    {"pygif-test-suite/extra-data.gif", decodes(1, 1)},
    {"pygif-test-suite/extra-pixels.gif", decodes(1, 1)},
    {"pygif-test-suite/four-colors.gif", decodes(2, 2)},
    {"pygif-test-suite/gif87a-animation.gif", decodes(2, 2)},
    {"pygif-test-suite/gif87a.gif", decodes(1, 1)},
    {"pygif-test-suite/high-color.gif", decodes(32, 32)},
    {"pygif-test-suite/icc-color-profile-empty.gif", decodes(1, 1)},
    {"pygif-test-suite/icc-color-profile.gif", decodes(1, 1)},
    {"pygif-test-suite/image-inside-bg.gif", decodes(2, 2)},
    {"pygif-test-suite/image-outside-bg.gif", decodes(2, 2)},
    {"pygif-test-suite/image-overlap-bg.gif", decodes(2, 2)},
    {"pygif-test-suite/image-zero-height.gif", refused("Premature end of data")},
    {"pygif-test-suite/image-zero-size.gif", refused("Premature end of data")},
    {"pygif-test-suite/image-zero-width.gif", refused("GIF: LZW code size 59 is out of range (at most 8)")},
    {"pygif-test-suite/images-combine.gif", decodes(2, 2)},
    {"pygif-test-suite/images-overlap.gif", decodes(1, 1)},
    {"pygif-test-suite/interlace.gif", decodes(16, 16)},
    {"pygif-test-suite/invalid-ascii-comment.gif", decodes(1, 1)},
    {"pygif-test-suite/invalid-background.gif", decodes(1, 1)},
    {"pygif-test-suite/invalid-code.gif", refused("GIF: LZW code 7 is not in the table (6 entries)")},
    {"pygif-test-suite/invalid-colors.gif", decodes(1, 1)},
    {"pygif-test-suite/invalid-transparent.gif", decodes(2, 2)},
    {"pygif-test-suite/invalid-utf8-comment.gif", decodes(1, 1)},
    {"pygif-test-suite/large-codes.gif", decodes(100, 100)},
    {"pygif-test-suite/large-comment.gif", decodes(1, 1)},
    {"pygif-test-suite/local-color-table.gif", decodes(1, 1)},
    {"pygif-test-suite/loop-animexts.gif", decodes(1, 1)},
    {"pygif-test-suite/loop-buffer.gif", decodes(1, 1)},
    {"pygif-test-suite/loop-buffer_max.gif", decodes(1, 1)},
    {"pygif-test-suite/loop-infinite.gif", decodes(1, 1)},
    {"pygif-test-suite/loop-max.gif", decodes(1, 1)},
    {"pygif-test-suite/loop-once.gif", decodes(1, 1)},
    {"pygif-test-suite/many-clears.gif", decodes(8, 8)},
    {"pygif-test-suite/max-codes.gif", refused("GIF: LZW code size 11 is out of range (at most 8)")},
    {"pygif-test-suite/max-height.gif", decodes(1, 65535)},
    {"pygif-test-suite/max-size.gif",
     refused("picture of 65535 x 65535 pixels is too large: its working image would need more than 2048 MiB")},
    {"pygif-test-suite/max-width.gif", decodes(65535, 1)},
    {"pygif-test-suite/missing-pixels.gif", decodes(2, 2)},
    {"pygif-test-suite/no-clear-and-eoi.gif", decodes(2, 1)},
    {"pygif-test-suite/no-clear.gif", decodes(1, 1)},
    {"pygif-test-suite/no-data.gif", decodes(1, 1)},
    {"pygif-test-suite/no-eoi.gif", decodes(1, 1)},
    {"pygif-test-suite/no-global-color-table.gif", decodes(1, 1)},
    {"pygif-test-suite/nul-application-extension.gif", decodes(1, 1)},
    {"pygif-test-suite/nul-comment.gif", decodes(1, 1)},
    {"pygif-test-suite/overflow-codes-max.gif", refused("GIF: LZW code size 255 is out of range (at most 8)")},
    {"pygif-test-suite/overflow-codes.gif", refused("GIF: LZW code size 12 is out of range (at most 8)")},
    {"pygif-test-suite/plain-text.gif", decodes(40, 8)},
    {"pygif-test-suite/transparent.gif", decodes(2, 2)},
    {"pygif-test-suite/unknown-application-extension.gif", decodes(1, 1)},
    {"pygif-test-suite/unknown-extension.gif", decodes(1, 1)},
    {"pygif-test-suite/unset-transparent.gif", decodes(1, 1)},
    {"pygif-test-suite/xmp-data-empty.gif", decodes(1, 1)},
    {"pygif-test-suite/xmp-data.gif", decodes(1, 1)},
    {"pygif-test-suite/zero-height.gif", refused("GIF: the logical screen is 1 x 0 pixels")},
    {"pygif-test-suite/zero-size.gif", refused("GIF: the logical screen is 0 x 0 pixels")},
    {"pygif-test-suite/zero-width.gif", refused("GIF: the logical screen is 0 x 1 pixels")},
    {"wuffs/animated-red-blue.gif", decodes(64, 48)},
    {"wuffs/artificial-gif/background-color.gif", decodes(4, 1)},
    {"wuffs/artificial-gif/empty-palette.gif", decodes(1, 1)},
    {"wuffs/artificial-gif/frame-out-of-bounds.gif", decodes(2, 2)},
    {"wuffs/artificial-gif/metadata-empty.gif", decodes(2, 2)},
    {"wuffs/artificial-gif/metadata-full.gif", decodes(2, 2)},
    {"wuffs/artificial-gif/multiple-graphic-controls.gif", decodes(1, 1)},
    {"wuffs/artificial-gif/multiple-loop-counts.gif", decodes(2, 2)},
    {"wuffs/artificial-gif/no-frames.gif", decodes(1, 1)},
    {"wuffs/artificial-gif/pixel-data-none.gif", decodes(2, 2)},
    {"wuffs/artificial-gif/pixel-data-not-enough.gif", decodes(2, 2)},
    {"wuffs/artificial-gif/pixel-data-too-much-bad-lzw.gif", decodes(2, 2)},
    {"wuffs/artificial-gif/pixel-data-too-much-good-lzw.gif", decodes(2, 2)},
    {"wuffs/artificial-gif/small-frame-interlaced.gif", decodes(5, 5)},
    {"wuffs/artificial-gif/transparent-index.gif", decodes(4, 2)},
    {"wuffs/artificial-gif/zero-width-frame.gif", decodes(2, 2)},
    {"wuffs/bricks-dither.gif", decodes(160, 120)},
    {"wuffs/bricks-gray.gif", decodes(160, 120)},
    {"wuffs/bricks-nodither.gif", decodes(160, 120)},
    {"wuffs/hat.gif", decodes(90, 112)},
    {"wuffs/hibiscus.primitive.gif", decodes(312, 442)},
    {"wuffs/hippopotamus.interlaced.gif", decodes(36, 28)},
    {"wuffs/hippopotamus.interlaced.truncated.gif", decodes(36, 28)},
    {"wuffs/hippopotamus.masked-with-muybridge.gif", decodes(36, 28)},
    {"wuffs/hippopotamus.regular.gif", decodes(36, 28)},
    {"wuffs/muybridge.gif", decodes(30, 20)},
    {"wuffs/pjw-thumbnail.gif", decodes(32, 32)},
};

} // namespace

// Checks table and disk in both directions: each GIF found needs an entry, and each entry needs a
// file. Each file is also drawn in both modes, which must agree in outcome and in pixels.
TEST(GifReader, EverySuiteFileHasItsPinnedOutcome)
{
    if (!std::filesystem::is_directory(suiteDir()))
        GTEST_SKIP() << "no GIF suites at " << suiteDir();
    std::set<std::string> seen;
    for (const auto &e : std::filesystem::recursive_directory_iterator(suiteDir())) {
        if (e.path().extension() != ".gif")
            continue;
        // The keys use forward slashes, which generic_string gives on every platform.
        const std::string name = std::filesystem::relative(e.path(), suiteDir()).generic_string();
        SCOPED_TRACE(name);
        seen.insert(name);
        // The flag is drawOnce: false gives the in-memory result, true the streamed one.
        const Drawn inMemory = drawInMode(e.path(), false), streamed = drawInMode(e.path(), true);
        EXPECT_EQ(describe(streamed.outcome), describe(inMemory.outcome)) << "streamed, against in memory";
        // A refused file may have no picture to compare; the outcome check above covers it.
        if (inMemory.image && streamed.image) {
            EXPECT_EQ(std::memcmp(inMemory.image->bits(), streamed.image->bits(), inMemory.image->byteCount()), 0)
                << "streamed and in memory draw different pixels";
        }
        const auto pinned = kSuiteOutcomes.find(name);
        // Prints the missing row in the table's own syntax, so a new suite file can be added by
        // copying the message once its outcome has been judged right.
        if (pinned == kSuiteOutcomes.end())
            ADD_FAILURE() << "not in the table: {\"" << name << "\", " << describe(inMemory.outcome) << "},";
        else
            EXPECT_EQ(describe(inMemory.outcome), describe(pinned->second));
    }
    // Catches renamed or deleted suite files, which the walk over the directory can't notice.
    for (const auto &[name, outcome] : kSuiteOutcomes)
        EXPECT_TRUE(seen.count(name)) << name << " is in the table but not in the suites";
}

TEST(GifReader, FirstFramesMatchImageRsReferences)
{
    const auto dir = suiteDir() / "image-rs";
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "no image-rs GIFs at " << dir;
    int compared = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir / "images")) {
        if (e.path().extension() != ".gif")
            continue;
        const auto rel = std::filesystem::relative(e.path(), dir / "images");
        // References mirror the picture tree with .png added to the full name:
        // images/anim/interlaced.gif goes with reference/anim/interlaced.gif.png.
        const auto ref = dir / "reference" / rel.parent_path() / (rel.filename().string() + ".png");
        // Pictures without a reference under that name are passed over; the count at the end keeps
        // this from hiding a missing reference tree.
        if (!std::filesystem::exists(ref))
            continue;
        SCOPED_TRACE(rel.string());
        png_image image{};
        // libpng's simplified API wants the structure zeroed and the version set before the first
        // call.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, ref.c_str()));
        // Must be set between the two read calls: it selects the conversion, and PNG_IMAGE_SIZE
        // depends on it. With RGBA, a pixel takes four bytes.
        image.format = PNG_FORMAT_RGBA;
        std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
        // A row stride of 0 means rows without padding, which the index calculation below relies
        // on.
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
        auto picture = readGif(memorySource(readAll(e.path())), {});
        // A fatal check, because the loop reads the reference and the target at the same
        // coordinates.
        ASSERT_EQ(picture->size(), (Size{int(image.width), int(image.height)}));
        // Over the base colour: clear reference pixels must keep it.
        Image target = baseImage(int(image.width), int(image.height));
        picture->draw(target);
        int mismatches = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                const std::uint8_t *p = &rgba[(std::size_t(y) * image.width + x) * 4];
                // Only alpha 0 counts as transparent. GIF transparency is all or nothing, so other
                // alpha values are not blended.
                const Color want = p[3] == 0 ? kBase : Color{p[0], p[1], p[2]};
                mismatches += target.pixel(x, y) != want;
            }
        EXPECT_EQ(mismatches, 0);
        ++compared;
    }
    // Without this the test would pass having compared nothing, for instance if the references
    // were moved.
    EXPECT_GT(compared, 3);
}

TEST(GifReader, SingleImageFilesMatchGiflibReferences)
{
    const auto dir = suiteDir() / "giflib";
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "no giflib pictures at " << dir;
    for (const char *name : {"porsche", "solid2", "treescap", "treescap-interlaced", "gifgrid"}) {
        SCOPED_TRACE(name);
        // The reference is bare RGB, three bytes per pixel in rows from the top, with no header to
        // give its size.
        const Bytes rgb = readAll(dir / "tests" / (std::string(name) + ".rgb"));
        auto picture = readGif(memorySource(readAll(dir / "pic" / (std::string(name) + ".gif"))), {});
        const Size s = picture->size();
        // The size check stands in for that missing header, and it keeps the loop below inside the
        // buffer. A missing reference reads as empty and stops the test here.
        ASSERT_EQ(rgb.size(), std::size_t(s.width) * s.height * 3);
        Image target = baseImage(s.width, s.height);
        picture->draw(target);
        int mismatches = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const std::uint8_t *p = &rgb[(std::size_t(y) * s.width + x) * 3];
                // There is no alpha to consult, so these pictures must cover their whole screen
                // with opaque pixels; anything left at kBase counts as a mismatch. The interlaced
                // picture is held to the same rule, with its rows in display order.
                mismatches += target.pixel(x, y) != Color{p[0], p[1], p[2]};
            }
        EXPECT_EQ(mismatches, 0);
    }
}
