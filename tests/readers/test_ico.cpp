/*
 * Builds small icon files in memory, reads them with readIco and compares the drawn pixels, then
 * checks icon files on disk against a table of expected outcomes. An IconImage turns pixel
 * functions into header, palette, rows and mask; entryOf pairs those bytes with directory fields,
 * and iconFile lays the entries out behind a directory. The same pixel functions also tell a test
 * what to expect, so fixture and check cannot drift apart. Failures are split by moment: a bad
 * file header or a directory with no usable entry throws from the load, bad image data only from
 * the draw.
 */
#include "core/byte_source.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/picture.h"
#include "readers/ico_reader.h"
#include "support/little_endian.h"
#include "support/suite_outcome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Fixtures name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavirel;
namespace fs = std::filesystem;

namespace {

using tavirel::test::decodes, tavirel::test::describe, tavirel::test::Drawn, tavirel::test::drawnInPart,
      tavirel::test::Outcome, tavirel::test::refused;

using tavirel::test::put16;
using tavirel::test::put32;

using Bytes = std::vector<std::uint8_t>;

// Background put under most drawings. Its three channels differ, and the fixtures' own colours
// avoid it, so a pixel equal to it was left alone by the icon.
const Color kTint{90, 91, 92};

// One icon image: a 40-byte header with the doubled height, a palette, the
// colour rows and the AND mask rows, both bottom-up. `colorAt` and `keepAt`
// give each pixel by its (x, y) from the top.
struct IconImage {
    int width = 16;
    int height = 16;
    int bitCount = 8;
    Color (*colorAt)(int x, int y) = nullptr;
    // By default no pixel is kept, so the whole image is painted; a true result sets the pixel's
    // mask bit and leaves the target showing.
    bool (*keepAt)(int x, int y) = [](int, int) { return false; };
    Color solid{};

    // Tests call this for the expected colour as well as bytes() for the stored one. Without a
    // colorAt function each pixel is `solid`.
    Color color(int x, int y) const { return colorAt ? colorAt(x, y) : solid; }

    // Writes the parts in file order: header, palette for 8 bits and below, colour rows, mask
    // rows. Bit counts under 8 must divide 8 (1, 2 or 4), because a pixel's index is never split
    // across two bytes.
    Bytes bytes() const
    {
        Bytes b;
        put32(b, 40);
        put32(b, std::uint32_t(width));
        // The stored height counts the colour rows and the mask rows together, so a 16-pixel image
        // stores 32.
        put32(b, std::uint32_t(height * 2));
        put16(b, 1);
        put16(b, std::uint16_t(bitCount));
        // Six zero fields fill the header up to its 40 bytes; the first of them, at byte 16, is
        // the compression, where 0 means uncompressed.
        for (int i = 0; i < 6; ++i)
            put32(b, 0);
        // Palette images give pixel (x, y) its own index when it fits, so a
        // palette lookup is checked too; deeper images store colours directly.
        std::vector<Color> palette;
        // Indices follow first appearance, scanning from the top row, so the colour of pixel (0,
        // 0) is index 0. A colour seen before gets its earlier index back, which is how a 64-pixel
        // image with 8 colours fits a 4-bit palette.
        auto indexOf = [&](Color c) {
            for (std::size_t i = 0; i < palette.size(); ++i)
                if (palette[i] == c)
                    return int(i);
            palette.push_back(c);
            return int(palette.size() - 1);
        };
        // All indices are worked out before anything is written, since the complete palette has to
        // precede the rows. Deeper images leave this table at zero and do not read it.
        std::vector<std::vector<int>> indices(height, std::vector<int>(width));
        if (bitCount <= 8) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    indices[y][x] = indexOf(color(x, y));
            // Must come before the resize below, which would otherwise drop the surplus colours
            // and leave indices pointing past the palette.
            if (palette.size() > (1u << bitCount))
                throw std::logic_error("fixture has too many colours for its bit count");
            // The header's colours-used field is 0, which stands for a full palette, so the unused
            // slots are padded: 4 bits always write 16 entries, 8 bits 256.
            palette.resize(1u << bitCount);
            for (Color c : palette)
                b.insert(b.end(), {c.blue, c.green, c.red, 0});
        }
        // Rows are padded to a multiple of 4 bytes. A 48-pixel row at 1 bit would need 6 bytes and
        // takes (48 + 31) / 32 * 4 = 8.
        const std::size_t rowBytes = (std::size_t(width) * bitCount + 31) / 32 * 4;
        for (int y = height - 1; y >= 0; --y) {
            Bytes row(rowBytes, 0);
            for (int x = 0; x < width; ++x) {
                const Color c = color(x, y);
                if (bitCount <= 8) {
                    const std::size_t bit = std::size_t(x) * bitCount;
                    // The leftmost pixel takes the highest bits. At 4 bits, x = 0 shifts by 4 into
                    // the high half and x = 1, with bit = 4, shifts by 0 into the low half.
                    row[bit / 8] |= std::uint8_t(indices[y][x] << (8 - bitCount - bit % 8));
                } else {
                    const std::size_t at = std::size_t(x) * (bitCount / 8);
                    row[at] = c.blue;
                    row[at + 1] = c.green;
                    row[at + 2] = c.red;
                    if (bitCount == 32)
                        row[at + 3] = 0x40; // alpha, which is not blended
                }
            }
            b.insert(b.end(), row.begin(), row.end());
        }
        // The mask has 1 bit per pixel whatever the colour depth, with the same 4-byte padding: 16
        // pixels need 2 bytes and take 4. The 32-bit images carry one too.
        const std::size_t maskBytes = (std::size_t(width) + 31) / 32 * 4;
        for (int y = height - 1; y >= 0; --y) {
            Bytes row(maskBytes, 0);
            for (int x = 0; x < width; ++x)
                if (keepAt(x, y))
                    row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
            b.insert(b.end(), row.begin(), row.end());
        }
        return b;
    }
};

// One directory record plus the image data it points to. The fields are independent of the data,
// so a test can make the directory contradict the image's own header.
struct Entry {
    int width; // directory bytes; 0 means 256
    int height;
    int directoryBitCount;
    Bytes data;
};

// A negative directoryBitCount means "same as the image". Zero cannot serve for that, because a
// directory bit count of 0 is itself a tested case.
Entry entryOf(const IconImage &image, int directoryBitCount = -1)
{
    return {image.width, image.height, directoryBitCount < 0 ? image.bitCount : directoryBitCount, image.bytes()};
}

// Writes a 6-byte header, 16 bytes for each entry, then the data blocks in directory order. With
// no entries the result is the header alone, which is what the type 0 and "no entries" tests use.
Bytes iconFile(const std::vector<Entry> &entries, std::uint16_t type = 1)
{
    Bytes b;
    put16(b, 0);
    put16(b, type);
    put16(b, std::uint16_t(entries.size()));
    // The first data block starts right behind the directory: 22 with one entry, 38 with two. Each
    // entry then moves it on by its data size, so the data must be appended in the same order.
    std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
    for (const auto &e : entries) {
        // Only the low byte is stored, so a width of 256 would become 0, the directory's way of
        // writing 256.
        b.push_back(std::uint8_t(e.width));
        b.push_back(std::uint8_t(e.height));
        b.push_back(0);
        b.push_back(0);
        put16(b, 1);
        put16(b, std::uint16_t(e.directoryBitCount));
        put32(b, std::uint32_t(e.data.size()));
        put32(b, offset);
        offset += std::uint32_t(e.data.size());
    }
    for (const auto &e : entries)
        b.insert(b.end(), e.data.begin(), e.data.end());
    return b;
}

std::unique_ptr<Picture> load(const Bytes &bytes, bool drawOnce = false)
{
    return readIco(memorySource(bytes), ReadOptions{drawOnce});
}

// Loads and draws once over a filled target. The picture has to report 32 x 32 whatever the size
// of the image inside or of the target; the check does not stop the drawing.
Image drawn(const Bytes &bytes, Size size = {32, 32}, Color background = kTint)
{
    auto picture = load(bytes);
    EXPECT_EQ(picture->size(), (Size{32, 32}));
    Image target(size.width, size.height);
    target.fill(background);
    picture->draw(target);
    return target;
}

// Distinct solid colours tell which entry was drawn.
Color entryColor(int i) { return {std::uint8_t(40 + 50 * i), std::uint8_t(200 - 30 * i), std::uint8_t(7 * i)}; }

// `chosen` is an index into `entries` and also the argument of entryColor, so each entry that may
// win must be built with its own position as its colour index.
struct ChoiceCase {
    const char *name;
    std::vector<Entry> entries;
    int chosen;
};

// A one-colour image, so a single pixel identifies it. The colour index is separate from size and
// depth, and directoryBitCount can be set to disagree with the real depth.
Entry solid(int index, int size, int bitCount, int directoryBitCount = -1)
{
    IconImage image{.width = size, .height = size, .bitCount = bitCount};
    image.solid = entryColor(index);
    return entryOf(image, directoryBitCount);
}

Entry solidRect(int index, int width, int height, int bitCount)
{
    IconImage image{.width = width, .height = height, .bitCount = bitCount};
    image.solid = entryColor(index);
    return entryOf(image);
}

// Each case gives entries in file order, and order matters: at equal size and colour count the
// later entry wins, as the third of three 32 x 32 images does in the "count alike" case. At equal
// distance from 32 the smaller wins, so 16 beats 48 from either position.
TEST(IcoReader, ChoosesTheImageNearestTheStandardSizeWithTheMostColours)
{
    // The PNG signature and the start of its first chunk. Its entry claims 32 x 32 at 32 bits,
    // which would win if the directory were believed.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const ChoiceCase cases[] = {
        {"16, 32, 48: the standard size", {solid(0, 16, 4), solid(1, 32, 4), solid(2, 48, 4)}, 1},
        {"48, 32, 16: the standard size", {solid(0, 48, 4), solid(1, 32, 4), solid(2, 16, 4)}, 1},
        {"fewer colours never replace", {solid(0, 32, 8), solid(1, 32, 4)}, 0},
        {"more colours replace", {solid(0, 32, 4), solid(1, 32, 8)}, 1},
        {"256 colours and true colour count alike", {solid(0, 32, 8), solid(1, 32, 24), solid(2, 32, 8)}, 2},
        {"a larger image never replaces a smaller one as far away", {solid(0, 16, 8), solid(1, 48, 8)}, 0},
        {"a smaller image replaces a larger one as far away", {solid(0, 48, 8), solid(1, 16, 8)}, 1},
        {"farther away never replaces", {solid(0, 24, 8), solid(1, 16, 8), solid(2, 40, 8)}, 0},
        {"nearer but with fewer colours does not replace", {solid(0, 16, 8), solid(1, 32, 1)}, 0},
        {"each side on its own", {solidRect(0, 64, 32, 8), solidRect(1, 32, 32, 8), solidRect(2, 32, 16, 8)}, 1},
        {"colour count from the image header, not a directory bit count of 0",
         {solid(0, 32, 8, 0), solid(1, 32, 4, 0)}, 0},
        {"a directory bit count that lies", {solid(0, 32, 4, 32), solid(1, 32, 4, 1)}, 1},
        {"256-pixel entries take no part", {{0, 0, 32, solid(9, 32, 8).data}, solid(1, 16, 4)}, 1},
        {"PNG entries take no part", {{32, 32, 32, png}, solid(1, 48, 4), solid(2, 64, 4)}, 1},
    };
    // In the case of the lying directory, both images are really 4-bit, so the later one wins the
    // tie; trusting the directory's 32 against 1 would pick the first. The 256-pixel case holds
    // real 32 x 32 data, so only its directory zeros rule it out.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = drawn(iconFile(c.entries));
        // One pixel is enough: the images are solid, mask nothing and all cover the top left
        // corner.
        EXPECT_EQ(image.pixel(0, 0), entryColor(c.chosen));
    }
}

TEST(IcoReader, MaskKeepsTheTargetAndTheIconKeepsItsOwnSize)
{
    // Bottom-up rows in both bitmaps: an asymmetric picture and mask catch a flipped one.
    IconImage image{.width = 16, .height = 16, .bitCount = 24};
    // Multiples of 16 up to 240 give every pixel its own colour, and the fixed third channel of 77
    // can never match the tint's 92.
    image.colorAt = [](int x, int y) { return Color{std::uint8_t(x * 16), std::uint8_t(y * 16), 77}; };
    // Keeps the top four rows and one lone pixel. Read upside down the mask would keep rows 12 to
    // 15; mirrored, the lone pixel would move from x = 9 to x = 6.
    image.keepAt = [](int x, int y) { return y < 4 || (x == 9 && y == 10); };
    for (int bitCount : {24, 32}) {
        SCOPED_TRACE(bitCount);
        image.bitCount = bitCount;
        // Both read modes must give the same pixels.
        for (bool drawOnce : {false, true}) {
            auto picture = load(iconFile({entryOf(image)}), drawOnce);
            EXPECT_EQ(picture->size(), (Size{32, 32}));
            Image target(32, 32);
            target.fill(kTint);
            picture->draw(target);
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    // Outside 16 x 16 the tint must survive, which shows that the icon is placed
                    // at the top left and not stretched to the reported 32 x 32.
                    const bool drawnHere = x < 16 && y < 16 && !image.keepAt(x, y);
                    ASSERT_EQ(target.pixel(x, y), drawnHere ? image.color(x, y) : kTint) << x << "," << y;
                }
        }
    }
}

TEST(IcoReader, PaletteImagesAndDrawingAgain)
{
    IconImage image{.width = 8, .height = 8, .bitCount = 4};
    // Four values in one channel and two in another make 8 colours, within the 16 that a 4-bit
    // palette holds.
    image.colorAt = [](int x, int y) { return Color{std::uint8_t((x + y) % 4 * 60), 10, std::uint8_t(y % 2 * 200)}; };
    image.keepAt = [](int x, int) { return x == 7; };
    for (int bitCount : {4, 8, 24}) {
        SCOPED_TRACE(bitCount);
        image.bitCount = bitCount;
        auto picture = load(iconFile({entryOf(image)}));
        // One picture is drawn onto two targets. Column 7 is masked, so it must show the second
        // background the second time, not anything remembered from the first draw.
        for (Color background : {kTint, Color{1, 2, 3}}) {
            Image target(32, 32);
            target.fill(background);
            picture->draw(target); // the choice and decode happen once
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(target.pixel(x, y), x == 7 ? background : image.color(x, y)) << x << "," << y;
        }
    }
    // A checkerboard at 1 bit, where neighbouring pixels always differ, so bits taken in the wrong
    // order within a byte would show.
    IconImage mono{.width = 32, .height = 32, .bitCount = 1};
    mono.colorAt = [](int x, int y) { return (x ^ y) & 1 ? Color{255, 255, 255} : Color{0, 0, 0}; };
    const Image target = drawn(iconFile({entryOf(mono)}));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(target.pixel(x, y), mono.color(x, y)) << x << "," << y;
}

TEST(IcoReader, LargerIconIsClipped)
{
    IconImage image{.width = 48, .height = 40, .bitCount = 24};
    // The factors keep the largest values at 235 and 234, so nothing wraps and every pixel has its
    // own colour.
    image.colorAt = [](int x, int y) { return Color{std::uint8_t(x * 5), std::uint8_t(y * 6), 1}; };
    // The targets are smaller than the 48 x 40 icon both ways, narrower but taller, and larger
    // both ways. At 20 x 50 the icon is cut on the right while rows 40 to 49 stay tinted.
    for (Size size : {Size{32, 32}, Size{20, 50}, Size{60, 60}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const Image target = drawn(iconFile({entryOf(image)}), size);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                ASSERT_EQ(target.pixel(x, y), x < 48 && y < 40 ? image.color(x, y) : kTint) << x << "," << y;
    }
}

// The file is only a 6-byte header, so the picture comes from the reader. With no fixture to
// compare against, drawing over two backgrounds tells the pixels apart: one that follows the
// background is transparent, one that is equal on both is painted.
TEST(IcoReader, TypeZeroDrawsTheStockIcon)
{
    const Bytes stock = iconFile({}, 0);
    const Image onTint = drawn(stock);
    const Image onBlack = drawn(stock, {32, 32}, Color{0, 0, 0});
    int transparent = 0, painted = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            if (onTint.pixel(x, y) == kTint && onBlack.pixel(x, y) == Color{0, 0, 0})
                ++transparent;
            else if (onTint.pixel(x, y) == onBlack.pixel(x, y))
                ++painted;
        }
    // A pixel mixed with the background would differ between the two drawings without matching
    // either background, and would be missing from this sum.
    EXPECT_EQ(transparent + painted, 32 * 32) << "every pixel is either the icon's or the target's";
    EXPECT_GT(painted, 600);
    EXPECT_EQ(onTint.pixel(0, 0), kTint);
    EXPECT_NE(onTint.pixel(16, 16), kTint);
    // Clipped into a smaller target.
    const Image small = drawn(stock, {10, 10});
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(small.pixel(x, y), onTint.pixel(x, y));
}

// These files must throw from the load itself, before any draw. Another exception type is not
// caught here and fails the test too.
TEST(IcoReader, RefusesAtLoad)
{
    IconImage image{.width = 16, .height = 16, .bitCount = 4};
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
    Bytes directoryCut = iconFile({entryOf(image), entryOf(image)});
    // Leaves the first directory entry whole and 5 of the second entry's 16 bytes; one complete
    // entry does not save a truncated directory.
    directoryCut.resize(6 + 16 + 5);
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"type 2 (cursor)", iconFile({entryOf(image)}, 2)},
        {"type 7", iconFile({entryOf(image)}, 7)},
        {"no entries", iconFile({})},
        {"only PNG entries", iconFile({{0, 0, 32, png}, {48, 48, 32, png}})},
        {"only 256-pixel entries", iconFile({{0, 16, 4, image.bytes()}, {16, 0, 4, image.bytes()}})},
        {"header cut off", {0, 0, 1}},
        {"directory cut off", directoryCut},
        {"empty file", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            load(c.bytes);
            ADD_FAILURE() << "loaded";
        } catch (const DecodeError &e) {
            EXPECT_STREQ(e.what(), messages::kIconNotValid);
        }
    }
}

// Damage inside the chosen image must not stop the load, only the draw. Each case changes one
// thing in an otherwise good 16 x 16 image at 8 bits.
TEST(IcoReader, BrokenImageDataFailsWhenDrawn)
{
    IconImage image{.width = 16, .height = 16, .bitCount = 8};
    // 1384 bytes: 40 of header, 1024 of palette, 256 of colour rows and 64 of mask. The offsets in
    // the cases below count from the start of this block.
    const Bytes good = image.bytes();
    auto changed = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // Byte 12 holds the planes, 14 the bit count and 16 the compression. A stored height of 1
    // halves to 0 rows. Setting bytes 7 and 11 to 0x7F makes width and height about two billion
    // each, so size arithmetic has to cope with them.
    const struct {
        const char *name;
        Bytes data;
    } cases[] = {
        {"mask cut off", changed([](Bytes &b) { b.resize(b.size() - 1); })},
        {"colour rows cut off", changed([](Bytes &b) { b.resize(40 + 1024 + 100); })},
        {"planes 0", changed([](Bytes &b) { b[12] = 0; })},
        {"bit count 5", changed([](Bytes &b) { b[14] = 5; })},
        {"run-length encoded", changed([](Bytes &b) { b[16] = 1; })},
        {"height leaves no rows", changed([](Bytes &b) { b[8] = 1, b[9] = 0; })},
        {"header size 3", changed([](Bytes &b) { b[0] = 3; })},
        {"claims an enormous size", changed([](Bytes &b) { b[7] = 0x7F, b[11] = 0x7F; })},
        {"no data at all", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Picture> picture;
        // The broken entry is the only one, so it is chosen, even with no data at all.
        ASSERT_NO_THROW(picture = load(iconFile({{16, 16, 8, c.data}})));
        Image target(32, 32);
        target.fill(kTint);
        try {
            picture->draw(target);
            ADD_FAILURE() << "drawn";
        } catch (const DecodeError &e) {
            EXPECT_STREQ(e.what(), messages::kIconNotValid);
        }
        // A failed draw must leave this corner as it was, although the icon would have covered it.
        EXPECT_EQ(target.pixel(0, 0), kTint);
    }
    // An entry's sizes and offsets reaching past the file get only what the file holds.
    Bytes pastEnd = iconFile({entryOf(image)});
    // Bytes 8 to 11 of the entry are its data size, now 0xFFFFFFFF. The image itself is complete
    // in the file, so this draw has to succeed.
    pastEnd[6 + 8] = 0xFF, pastEnd[6 + 9] = 0xFF, pastEnd[6 + 10] = 0xFF, pastEnd[6 + 11] = 0xFF;
    auto picture = load(pastEnd);
    Image target(32, 32);
    picture->draw(target);
    // Bytes 12 to 15 are the data offset, now 0xFFFFFFF0. Added to the size it exceeds 32 bits, so
    // a wrapped sum could look like a place inside the file. The check accepts the error from
    // either the load or the draw.
    pastEnd[6 + 12] = 0xF0, pastEnd[6 + 13] = 0xFF, pastEnd[6 + 14] = 0xFF, pastEnd[6 + 15] = 0xFF;
    EXPECT_THROW(load(pastEnd)->draw(target), DecodeError);
}

// Drawn over the tint, at its own size.
Drawn drawInMode(const fs::path &path, bool drawOnce)
{
    // Both modes start from the same fill, so masked pixels are equal too and the suite can
    // compare whole images byte by byte.
    return test::drawInMode(readIco, path, drawOnce, [](Size size) {
        Image image(size.width, size.height);
        image.fill(kTint);
        return image;
    });
}

// Outcomes that reach drawing use 32 x 32, the size the picture reports, not the size of the image
// stored in the file.
const Outcome kDrawn = decodes(32, 32);
const Outcome kRefused = refused(messages::kIconNotValid);
const Outcome kBrokenImage = drawnInPart(32, 32, messages::kIconNotValid);

// Every icon of the public sets and the fuzz regressions. PNG and 256-pixel
// entries take no part in the choice, so files holding only those are
// refused; an image whose data is cut short or malformed fails when drawn.
const std::map<std::string, Outcome> kIconOutcomes = {
    {"dotnet/10x16_one_entry_32bit.ico", kDrawn},
    {"dotnet/16x16_one_entry_4bit.ico", kDrawn},
    {"dotnet/256x256_one_entry_32bit.ico", kRefused},
    {"dotnet/256x256_seven_entries_multiple_bits.ico", kDrawn},
    {"dotnet/256x256_two_entries_multiple_bits.ico", kDrawn},
    {"dotnet/32x32_one_entry_4bit.ico", kDrawn},
    {"dotnet/415581.ico", kDrawn},
    {"dotnet/48x48_multiple_entries_32bit.ico", kDrawn},
    {"dotnet/48x48_multiple_entries_4bit.ico", kDrawn},
    {"dotnet/48x48_one_entry_1bit.ico", kDrawn},
    {"dotnet/64x64_one_entry_8bit.ico", kDrawn},
    {"dotnet/96x96_one_entry_8bit.ico", kDrawn},
    {"dotnet/VisualPng.ico", kDrawn},
    {"dotnet/VisualPng1.ico", kDrawn},
    {"dotnet/invalid.ico", kRefused},
    {"dotnet/overflowicon.ico", kBrokenImage},
    {"dotnet/pngwithheight_icon.ico", kDrawn},
    {"image-rs/bad/Bad_smile-incorrect-image-length.ico", kBrokenImage},
    {"image-rs/bad/crash-981fee302fe0fc543ee48292cc3d6ace7e97e633.ico", kBrokenImage},
    {"image-rs/bad/oom-0d0085eb7f66ea55d9119206235cd29e089b9140.ico", kRefused},
    {"image-rs/bad/oom-ff076e7064c13ec1f8e2c5bbbfb7a77a08db2361.ico", kRefused},
    {"image-rs/images/bmp-24bpp-mask.ico", kDrawn},
    {"image-rs/images/bmp-32bpp-alpha.ico", kDrawn},
    {"image-rs/images/bmp-32bpp-conflicting-and-mask.ico", kDrawn},
    {"image-rs/images/bmp_v5_with_icc.ico", kDrawn},
    {"image-rs/images/lenient-bpp.ico", kRefused},
    {"image-rs/images/multiple_entries_with_different_bit_depth.ico", kDrawn},
    {"image-rs/images/png-32bpp-alpha.ico", kRefused},
    {"image-rs/images/png_l8.ico", kRefused},
    {"image-rs/images/png_rgb8.ico", kRefused},
    {"image-rs/images/smile.ico", kDrawn},
    {"image-rs/images/truncated_mask_32bpp.ico", kBrokenImage},
    {"image-rs/images/two-entry-order-test.ico", kDrawn},
    {"regress/ico-entry-without-data.ico", kBrokenImage},
    {"wuffs/hippopotamus.regular.ico", kDrawn},
};

// Without the suites the project's own regression icons are checked.
TEST(IcoSuite, EveryIconHasItsPinnedOutcome)
{
    // Gathers the files first, keyed by the names the table uses, then checks both ways: each file
    // must be in the table, and each table entry that can be expected must have a file.
    const fs::path suites = fs::path(TAVIREL_SUITES) / "ico";
    const bool haveSuites = fs::exists(suites);
    std::map<std::string, fs::path> files;
    if (haveSuites)
        for (const auto &entry : fs::recursive_directory_iterator(suites))
            if (entry.path().extension() == ".ico")
                files[fs::relative(entry.path(), suites).generic_string()] = entry.path();
    const fs::path regress = fs::path(TAVIREL_TEST_DATA) / "regress";
    if (fs::exists(regress))
        for (const auto &entry : fs::directory_iterator(regress))
            if (entry.path().filename().string().rfind("ico-", 0) == 0)
                files["regress/" + entry.path().filename().string()] = entry.path();
    for (const auto &[name, path] : files) {
        SCOPED_TRACE(name);
        const Drawn inMemory = drawInMode(path, false), streamed = drawInMode(path, true);
        EXPECT_EQ(describe(streamed.outcome), describe(inMemory.outcome)) << "streamed, against in memory";
        if (inMemory.image && streamed.image) {
            EXPECT_EQ(std::memcmp(inMemory.image->bits(), streamed.image->bits(), inMemory.image->byteCount()), 0)
                << "streamed and in memory draw different pixels";
        }
        const auto pinned = kIconOutcomes.find(name);
        // An icon without a pinned outcome fails, and the message is shaped like a table row for
        // adding it.
        if (pinned == kIconOutcomes.end())
            ADD_FAILURE() << "not in the table: {\"" << name << "\", " << describe(inMemory.outcome) << "},";
        else
            EXPECT_EQ(describe(inMemory.outcome), describe(pinned->second));
    }
    for (const auto &[name, outcome] : kIconOutcomes) {
        // Without the suites only the regression entries can be expected on disk.
        if (haveSuites || name.rfind("regress/", 0) == 0) {
            EXPECT_TRUE(files.count(name)) << name << " is in the table but not on disk";
        }
    }
    if (!haveSuites)
        GTEST_SKIP() << "no ico suites under " << TAVIREL_SUITES << "; the project's " << files.size()
                     << " regression icons alone were checked";
}

// A 4-bit multi-size file whose directory bit counts are 0: its 32 x 32 image is drawn.
TEST(IcoSuite, MultiSizeFileDrawsItsStandardSizeImage)
{
    // The test after this one's drawing has two bounds: nothing may be painted beyond 32 x 32, and
    // something must be painted beyond 16 x 16.
    const fs::path file = fs::path(TAVIREL_SUITES) / "ico/dotnet/48x48_multiple_entries_4bit.ico";
    if (!fs::exists(file))
        GTEST_SKIP() << "no " << file;
    const Image onTint = drawn(readFile(file), {48, 48});
    const Image onBlack = drawn(readFile(file), {48, 48}, Color{0, 0, 0});
    // Nothing of a 48 x 48 image shows beyond 32 x 32.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            if (x >= 32 || y >= 32) {
                ASSERT_EQ(onTint.pixel(x, y), kTint);
                ASSERT_EQ(onBlack.pixel(x, y), (Color{0, 0, 0}));
            }
    int painted = 0;
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 32; ++x)
            painted += onTint.pixel(x, y) == onBlack.pixel(x, y);
    EXPECT_GT(painted, 0) << "the 32 x 32 image reaches past 16 x 16";
}

} // namespace
