/*
 * Checks the pixel buffer, its resizing, copying and size limits, then the conversions between
 * colours and text and the wording of error messages. The image tests mostly draw a picture whose
 * pixel values depend on their coordinates, change or copy it, and compare the result with the
 * same formula, so a shifted or lost pixel shows up. Many then look at the raw row bytes, which
 * reading pixels cannot reveal. The tests share no state, so they can run in any order.
 */
#include "core/color.h"
#include "core/color_names.h"
#include "core/errors.h"
#include "core/image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace tavirel;

namespace {

// The casts satisfy the ban on narrowing inside braces and wrap modulo 256: at(1999, 1999) is (23,
// 24, 161). Red is always odd, so no pixel can be mistaken for black.
Color at(int x, int y) { return {std::uint8_t(x * 10 + 1), std::uint8_t(y * 10 + 2), std::uint8_t(x + y + 3)}; }

Image pattern(int width, int height, PixelFormat format)
{
    Image image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, at(x, y));
    return image;
}

// Has to return void, because a failed ASSERT does a plain return. That ends only this helper; the
// calling test carries on.
void expectPaddingZeroAndFourthByteSet(const Image &image)
{
    const std::size_t used = std::size_t(image.width()) * std::size_t(image.bytesPerPixel());
    ASSERT_EQ(image.stride() % 4, 0u);
    // A stride shorter than the pixels would otherwise go unnoticed, as the padding loop would
    // have nothing to visit.
    ASSERT_GE(image.stride(), used);
    for (int y = 0; y < image.height(); ++y) {
        // Three Bgr24 pixels use 9 bytes of a 12-byte row, so bytes 9 to 11 are checked here.
        for (std::size_t k = used; k < image.stride(); ++k)
            ASSERT_EQ(image.row(y)[k], 0) << "row " << y << " byte " << k;
        if (image.format() == PixelFormat::Bgrx32) {
            for (int x = 0; x < image.width(); ++x)
                ASSERT_EQ(image.row(y)[4 * x + 3], 0xFF) << x << "," << y;
        }
    }
}

TEST(Image, NewImageIsWhiteWithPaddedRows)
{
    // In Bgr24, widths 1 to 4 take 3, 6, 9 and 12 bytes and so need 1, 2, 3 and 0 bytes of
    // padding. Bgrx32 rows are multiples of four already.
    for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32})
        for (int width : {1, 2, 3, 4, 5, 7}) {
            SCOPED_TRACE(width);
            Image image(width, 3, format);
            // Rounds up to a multiple of four: 5 Bgr24 pixels give 15 + 3 = 18, and 18 / 4 * 4 is
            // 16.
            EXPECT_EQ(image.stride(), std::size_t((width * bytesPerPixel(format) + 3) / 4 * 4));
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(image.pixel(x, y), kWhite);
            expectPaddingZeroAndFourthByteSet(image);
        }
}

TEST(Image, PixelBytesAreBlueGreenRed)
{
    Image image(2, 2);
    image.setPixel(1, 1, Color{0x11, 0x22, 0x33});
    // Skips the three bytes of pixel 0, which holds because an image made without a format is
    // Bgr24.
    const std::uint8_t *p = image.row(1) + 3;
    EXPECT_EQ(p[0], 0x33);
    EXPECT_EQ(p[1], 0x22);
    EXPECT_EQ(p[2], 0x11);
    EXPECT_EQ(image.pixel(1, 1), (Color{0x11, 0x22, 0x33}));
}

TEST(Image, AccessOutsideHasNoEffect)
{
    for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
        Image image = pattern(3, 2, format);
        // The snapshot includes the padding. A stray write at x = 3 in a Bgr24 row lands in bytes
        // 9 to 11, where comparing pixels would miss it.
        const std::vector<std::uint8_t> before(image.bits(), image.bits() + image.byteCount());
        // Besides the nearest neighbours on each side, 1 << 30 is tried because multiplying it by
        // 3 or 4 bytes overflows a 32-bit int, so the range test must come before such an offset
        // is used.
        for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {3, 2}, {-1, -1}, {1 << 30, 1}, {1, -(1 << 30)}}) {
            image.setPixel(x, y, Color{1, 2, 3});
            EXPECT_EQ(image.pixel(x, y), kBlack) << x << "," << y;
        }
        EXPECT_EQ(std::vector<std::uint8_t>(image.bits(), image.bits() + image.byteCount()), before);
    }
}

TEST(Image, ResizingFillsWhiteAndCopiesBackAtOrigin)
{
    struct Case {
        int width, height;
    };
    // Covers growing, shrinking, one side of each, an unchanged width, and a zero on either side.
    const Case cases[] = {{5, 3}, {2, 3}, {3, 6}, {2, 1}, {8, 8}, {1, 1}, {0, 4}, {4, 0}};
    for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
            Image image = pattern(3, 4, format);
            // Width changes while all four rows exist. For 5x3 this adds white columns 3 and 4 to
            // each row, and setHeight then drops row 3.
            image.setWidth(c.width);
            EXPECT_EQ(image.size(), (Size{c.width, 4}));
            image.setHeight(c.height);
            ASSERT_EQ(image.size(), (Size{c.width, c.height}));
            EXPECT_EQ(image.format(), format);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    ASSERT_EQ(image.pixel(x, y), x < 3 && y < 4 ? at(x, y) : kWhite) << x << "," << y;
            expectPaddingZeroAndFourthByteSet(image);
        }
}

TEST(Image, EmptyImageGrowsToWhite)
{
    // What an open does to the fresh working image: width first, then height.
    Image image;
    EXPECT_EQ(image.format(), PixelFormat::Bgr24);
    image.setWidth(5);
    // The width must survive while there are no rows, since setHeight takes its row length from
    // it.
    EXPECT_EQ(image.size(), (Size{5, 0}));
    image.setHeight(3);
    ASSERT_EQ(image.size(), (Size{5, 3}));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ(image.pixel(x, y), kWhite);
    expectPaddingZeroAndFourthByteSet(image);
}

TEST(Image, SettingTheCurrentSizeKeepsTheSameMemory)
{
    Image image = pattern(3, 4, PixelFormat::Bgr24);
    image.setPixel(0, 0, Color{9, 9, 9});
    const std::uint8_t *bits = image.bits();
    image.setWidth(3);
    image.setHeight(4);
    // Equal pointers show that nothing was reallocated; the marked pixel shows that the memory was
    // not refilled either.
    EXPECT_EQ(image.bits(), bits);
    EXPECT_EQ(image.pixel(0, 0), (Color{9, 9, 9}));
}

// For a picture about to cover the whole image: the old pixels may stay, but
// the padding the writer sends as it is must be zero, and a size that does
// not fit leaves the image as it was.
TEST(Image, AllocatingUnfilledKeepsOrReplacesTheMemory)
{
    for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
        SCOPED_TRACE(bytesPerPixel(format) * 8);
        Image image = pattern(5, 3, format);
        const std::size_t used = 5 * std::size_t(bytesPerPixel(format));
        // Dirties byte 15 of each 16-byte Bgr24 row. For Bgrx32 the 20 used bytes fill the stride
        // and the loop does nothing.
        for (int y = 0; y < 3; ++y)
            for (std::size_t k = used; k < image.stride(); ++k)
                image.row(y)[k] = 0xA5;
        const std::uint8_t *bits = image.bits();
        // Same size, so the memory and pixels stay, but the dirtied padding has to be zeroed.
        image.allocateUnfilled(5, 3);
        EXPECT_EQ(image.bits(), bits);
        EXPECT_EQ(image.pixel(4, 2), at(4, 2));
        expectPaddingZeroAndFourthByteSet(image);

        // Each size starts from the one before, so the buffer both shrinks and grows. The checks
        // after the loop rely on 2000x2000 coming last.
        for (auto [width, height] : {std::pair{7, 2}, {1, 1}, {0, 3}, {2000, 2000}}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            // Pixel contents are unspecified after this call, so only size, format and stride are
            // checked until copyOpaque has covered the image.
            image.allocateUnfilled(width, height);
            ASSERT_EQ(image.size(), (Size{width, height}));
            EXPECT_EQ(image.format(), format);
            EXPECT_EQ(image.stride(), rowStride(width, format));
            // What an opaque picture does next.
            copyOpaque(pattern(width, height, format), image);
            expectPaddingZeroAndFourthByteSet(image);
        }

        // The request is refused before the image is touched: size and last pixel are still those
        // of the 2000x2000 picture.
        EXPECT_THROW(image.allocateUnfilled(100000, 100000), UnsupportedError);
        EXPECT_EQ(image.size(), (Size{2000, 2000}));
        EXPECT_EQ(image.pixel(1999, 1999), at(1999, 1999));
    }
}

TEST(Image, CloneIsIndependent)
{
    Image image = pattern(3, 2, PixelFormat::Bgrx32);
    Image copy = image.clone();
    copy.setPixel(0, 0, kBlack);
    EXPECT_EQ(image.pixel(0, 0), at(0, 0));
    EXPECT_EQ(copy.format(), PixelFormat::Bgrx32);
    EXPECT_EQ(copy.pixel(2, 1), at(2, 1));
}

TEST(Image, FillSetsEveryPixel)
{
    for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
        Image image = pattern(5, 3, format);
        image.fill(Color{1, 2, 3});
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(image.pixel(x, y), (Color{1, 2, 3}));
        // Catches a fill that runs on through the whole stride: in Bgr24, byte 15 of each row must
        // stay zero.
        expectPaddingZeroAndFourthByteSet(image);
    }
}

TEST(Image, CopyOpaqueClipsAndConvertsFormats)
{
    const PixelFormat formats[] = {PixelFormat::Bgr24, PixelFormat::Bgrx32};
    struct Case {
        int srcW, srcH, dstW, dstH;
    };
    // Source smaller, larger, wider but shorter, narrower but taller, and empty. For 5x1 onto 2x3
    // only two pixels of row 0 change; the rest keep the fill colour.
    const Case cases[] = {{3, 2, 5, 4}, {5, 4, 3, 2}, {5, 1, 2, 3}, {1, 5, 3, 2}, {0, 0, 2, 2}};
    for (PixelFormat from : formats)
        for (PixelFormat to : formats)
            for (const Case &c : cases) {
                SCOPED_TRACE(std::to_string(int(from)) + "->" + std::to_string(int(to)) + " " +
                             std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " onto " +
                             std::to_string(c.dstW) + "x" + std::to_string(c.dstH));
                Image src = pattern(c.srcW, c.srcH, from);
                // setPixel leaves 0xFF in the fourth byte, so without this a plain row copy
                // between two Bgrx32 images would pass unnoticed.
                if (from == PixelFormat::Bgrx32)
                    for (int y = 0; y < c.srcH; ++y)
                        for (int x = 0; x < c.srcW; ++x)
                            src.row(y)[4 * x + 3] = 0x12; // must not reach the target
                Image dst(c.dstW, c.dstH, to);
                dst.fill(Color{7, 7, 7});
                copyOpaque(src, dst);
                for (int y = 0; y < c.dstH; ++y)
                    for (int x = 0; x < c.dstW; ++x)
                        ASSERT_EQ(dst.pixel(x, y), x < c.srcW && y < c.srcH ? at(x, y) : (Color{7, 7, 7}))
                            << x << "," << y;
                expectPaddingZeroAndFourthByteSet(dst);
            }
}

TEST(Image, SizeLimits)
{
    EXPECT_NO_THROW(checkImageSize(6000, 4000));
    EXPECT_NO_THROW(checkImageSize(0, 0));
    // Negative sizes raise DecodeError, while sizes that are merely too large raise
    // UnsupportedError.
    EXPECT_THROW(checkImageSize(-1, 10), DecodeError);
    EXPECT_THROW(checkImageSize(10, -1), DecodeError);
    EXPECT_THROW(checkImageSize(100000, 100000), UnsupportedError);
    // Cut down to 32 bits, this width would become 0 and be accepted, so the check has to work on
    // the 64-bit value.
    EXPECT_THROW(checkImageSize(std::int64_t(1) << 40, 1), UnsupportedError);
    // The byte count is just under 2^64 and would turn negative in a signed 64-bit product,
    // slipping below a simple comparison with the cap.
    EXPECT_THROW(checkImageSize(INT32_MAX, INT32_MAX, PixelFormat::Bgrx32), UnsupportedError);
    // The cap is on the padded rows: exactly at it passes, one row more does not.
    const std::int64_t rows = std::int64_t(kMaxImageBytes / 4);
    // One Bgr24 pixel takes 3 bytes but its row takes 4, hence the division by 4 for the row
    // count. Counting unpadded bytes would let the extra row through.
    EXPECT_NO_THROW(checkImageSize(1, rows, PixelFormat::Bgr24));
    EXPECT_THROW(checkImageSize(1, rows + 1, PixelFormat::Bgr24), UnsupportedError);
    EXPECT_THROW(Image(100000, 100000), UnsupportedError);
}

TEST(Color, HexReadoutRoundTrip)
{
    const struct {
        Color color;
        const char *text;
    } cases[] = {{{255, 128, 0}, "FF8000"}, {{0, 0, 0}, "000000"}, {{255, 255, 255}, "FFFFFF"}, {{0x12, 0xAB, 0x0F}, "12AB0F"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hexReadout(c.color), c.text);
        EXPECT_EQ(parseHexReadout(c.text), c.color);
    }
    EXPECT_EQ(parseHexReadout("ff8000"), (Color{255, 128, 0}));
    // The numeric value holds red in the lowest byte and blue in the highest, the reverse of the
    // text: FF8000 is 0x0080FF.
    EXPECT_EQ(Color::fromValue(0x0080FF), (Color{255, 128, 0}));
    EXPECT_EQ((Color{255, 128, 0}).value(), 0x0080FFu);
}

TEST(Color, ParseRejectsAnythingButSixHexDigits)
{
    // The last six entries are six characters long, so a length test alone does not reject them. A
    // strtoul-style parser would take the leading space, 0x or minus sign.
    for (const char *text : {"", "FFFFF", "FFFFFFF", "GGGGGG", "#FFFFF", " FFFFF", "FFFFF ", "0xFFFF", "-12345"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseHexReadout(text), std::nullopt);
    }
}

// The CSS names: all of them, each once, in order, so that the lookup's
// binary search finds every one.
TEST(Color, NamedColorsAreTheCssTable)
{
    const auto table = namedColors();
    EXPECT_EQ(table.size(), 148u);
    for (std::size_t k = 0; k < table.size(); ++k) {
        SCOPED_TRACE(std::string(table[k].name));
        if (k > 0) {
            // Strictly less, so a duplicate name fails as well as a misplaced one.
            EXPECT_LT(table[k - 1].name, table[k].name);
        }
        // Table names are lower case only, yet "Black" and "GRAY" are found below, so the lookup
        // must ignore the case of its argument.
        EXPECT_EQ(table[k].name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string_view::npos);
        EXPECT_EQ(colorNamed(table[k].name), table[k].color);
    }
    const struct {
        const char *name;
        Color color;
    } known[] = {
        {"white", kWhite},
        {"Black", kBlack},
        {"rebeccapurple", {0x66, 0x33, 0x99}},
        {"RebeccaPurple", {0x66, 0x33, 0x99}},
        {"grey", {128, 128, 128}},
        {"GRAY", {128, 128, 128}},
        {"darkslategrey", {0x2F, 0x4F, 0x4F}},
        {"lightgoldenrodyellow", {0xFA, 0xFA, 0xD2}},
        {"orange", {255, 165, 0}},
        {"aliceblue", {0xF0, 0xF8, 0xFF}},
        {"yellowgreen", {0x9A, 0xCD, 0x32}},
    };
    for (const auto &c : known)
        EXPECT_EQ(colorNamed(c.name), c.color) << c.name;
    // Includes near misses around "red", and texts that sort before the first name and after the
    // last, where a binary search ends at the edges of the table.
    for (const char *text : {"", "transparent", "rebecca purple", " red", "red ", "reds", "re", "zzz", "FF0000"})
        EXPECT_EQ(colorNamed(text), std::nullopt) << "'" << text << "'";
}

TEST(Errors, SystemReasonIsTheSystemsEnglishText)
{
    EXPECT_EQ(systemReason(ENOENT), "No such file or directory");
    EXPECT_EQ(systemReason(EISDIR), "Is a directory");
    EXPECT_EQ(systemReason(EACCES), "Permission denied");
}

TEST(Errors, ErrorBoxAddsFullStopAfterLettersOnly)
{
    // A full stop follows a letter, a digit or a slash, but not "!", ")", "-" or an existing full
    // stop. Empty text stays empty, so the last character must not be read without a check.
    const struct {
        const char *message;
        const char *shown;
    } cases[] = {
        {"Stream write error", "Stream write error."},
        {"Érvénytelen fájlnév!", "Érvénytelen fájlnév!"},
        {"Cannot open file /tmp/a.bmp", "Cannot open file /tmp/a.bmp."},
        {"Unknown picture file extension (.xyz)", "Unknown picture file extension (.xyz)"},
        {"Done.", "Done."},
        {"size 10", "size 10."},
        {"a-", "a-"},
        {"a/", "a/."},
        {"fájlnév", "fájlnév."},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorBoxText(c.message), c.shown) << c.message;
}

} // namespace
