/*
 * Checks toggleBandFrame, which inverts a one-pixel ring inside an image, and bandFrameSides,
 * which gives that ring as four rectangles. Parameterized tests compare the result byte for byte
 * with a slow pixel-by-pixel walk, then toggle again to get the original back. The other tests
 * rely on expectations worked out by hand, so they do not depend on that walk. Images are filled
 * from fixed seeds, and each test toggles a clone so that the original stays available for
 * comparison.
 */
#include "core/band_frame.h"

#include "support/test_images.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace tavirel;
using tavirel::test::bytesOf, tavirel::test::randomImage;

namespace {

// The operator ~ promotes each channel to int, so the casts are needed to cut it back to 8 bits.
// Applying this twice returns the starting color.
Color inverted(Color c) { return {std::uint8_t(~c.red), std::uint8_t(~c.green), std::uint8_t(~c.blue)}; }

// A pen walking the closed path one pixel at a time, each line from its start
// point up to but not including its end point.
void referenceFrame(Image &image, int bandWidth)
{
    // Only the low 8 bits of the width count, so 266 and -246 both act as 10. A width of 0 gives b
    // = -1 and far corners at W and H, which puts the whole path just outside the image.
    const int w = bandWidth & 0xFF, b = w - 1, W = image.width(), H = image.height();
    const int xs[] = {b, W - w, W - w, b, b};
    const int ys[] = {b, b, H - w, H - w, b};
    for (int k = 0; k < 4; ++k) {
        int x = xs[k], y = ys[k];
        const int dx = (xs[k + 1] > x) - (xs[k + 1] < x), dy = (ys[k + 1] > y) - (ys[k + 1] < y);
        // Neighboring corners differ in one coordinate at most, so a single step direction is
        // nonzero and the walk hits the end point exactly. Leaving out the end point means each
        // corner is inverted by one line only; a line of zero length draws nothing.
        while (x != xs[k + 1] || y != ys[k + 1]) {
            // Points outside are skipped but still walked over, because a line may re-enter the
            // image or cross it entirely.
            if (image.contains(x, y))
                image.setPixel(x, y, inverted(image.pixel(x, y)));
            x += dx;
            y += dy;
        }
    }
}

struct FrameCase {
    int width;
    int height;
    int bandWidth;
};

class BandFrameTest : public testing::TestWithParam<std::tuple<FrameCase, PixelFormat>> {};

TEST_P(BandFrameTest, MatchesPenWalkAndIsSelfInverse)
{
    const auto [c, format] = GetParam();
    const Image original = randomImage(c.width, c.height, format, unsigned(c.width * 1000 + c.height));

    Image expected = original.clone();
    referenceFrame(expected, c.bandWidth);
    Image image = original.clone();
    toggleBandFrame(image, c.bandWidth);
    EXPECT_EQ(bytesOf(image), bytesOf(expected));

    toggleBandFrame(image, c.bandWidth);
    EXPECT_EQ(bytesOf(image), bytesOf(original));
}

// For 19x19 with width 10 all four corners meet at (9,9), so nothing changes. For 100x80 with
// width 100 the horizontal lines miss the image and just columns 0 and 99 are inverted.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BandFrameTest,
    testing::Combine(testing::Values(FrameCase{100, 80, 10}, FrameCase{100, 80, 1}, FrameCase{100, 80, 100},
                                     FrameCase{10, 10, 10}, FrameCase{19, 40, 10}, FrameCase{40, 19, 10},
                                     FrameCase{19, 19, 10}, FrameCase{12, 30, 8}, FrameCase{5, 3, 4},
                                     FrameCase{1, 1, 1}, FrameCase{2, 2, 1}, FrameCase{7, 9, 255},
                                     FrameCase{30, 30, 266}, FrameCase{30, 30, 0}, FrameCase{30, 30, 256},
                                     FrameCase{30, 30, -246}),
                     testing::Values(PixelFormat::Bgr24, PixelFormat::Bgrx32)),
    [](const auto &info) {
        // Test names may not contain a minus sign, so -246 is written as "m246".
        const FrameCase c = std::get<0>(info.param);
        return std::to_string(c.width) + "x" + std::to_string(c.height) + "_w" +
               (c.bandWidth < 0 ? "m" + std::to_string(-c.bandWidth) : std::to_string(c.bandWidth)) +
               (std::get<1>(info.param) == PixelFormat::Bgr24 ? "_24" : "_32");
    });

// Which pixels change, worked out by hand from the corner points.
TEST(BandFrame, ChangedPixelsOnKnownSizes)
{
    struct Case {
        const char *name;
        int width, height, bandWidth;
        bool (*changes)(int x, int y);
    };
    const Case cases[] = {
        {"100x80 w10: the rectangle (9,9)-(90,70)", 100, 80, 10,
         [](int x, int y) {
             return ((x == 9 || x == 90) && y >= 9 && y <= 70) || ((y == 9 || y == 70) && x >= 9 && x <= 90);
         }},
        {"10x10 w10: the outermost ring", 10, 10, 10,
         [](int x, int y) { return x == 0 || y == 0 || x == 9 || y == 9; }},
        {"19x40 w10: only (9,9) and (9,30)", 19, 40, 10,
         [](int x, int y) { return x == 9 && (y == 9 || y == 30); }},
        {"30x30 w0: nothing", 30, 30, 0, [](int, int) { return false; }},
        {"30x30 w256: low 8 bits are 0", 30, 30, 256, [](int, int) { return false; }},
        {"8x8 w200: entirely outside", 8, 8, 200, [](int, int) { return false; }},
        {"30x20 w266: low 8 bits are 10", 30, 20, 266,
         [](int x, int y) {
             return ((x == 9 || x == 20) && y >= 9 && y <= 10) || ((y == 9 || y == 10) && x >= 9 && x <= 20);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
            const Image original = randomImage(c.width, c.height, format, 7);
            Image image = original.clone();
            toggleBandFrame(image, c.bandWidth);
            int changed = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const Color want = c.changes(x, y) ? inverted(original.pixel(x, y)) : original.pixel(x, y);
                    ASSERT_EQ(image.pixel(x, y), want) << "pixel " << x << "," << y;
                    changed += c.changes(x, y);
                }
            // The fourth byte of each pixel must stay 0xFF, so inversion may touch the three color
            // bytes only.
            if (format == PixelFormat::Bgrx32) {
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x)
                        ASSERT_EQ(image.row(y)[4 * x + 3], 0xFF);
            }
            EXPECT_EQ(changed > 0, bytesOf(image) != bytesOf(original));
        }
    }
}

TEST(BandFrame, MovingTheFrameRestoresTheOldRing)
{
    const Image original = randomImage(60, 50, PixelFormat::Bgr24, 3);
    Image image = original.clone();
    toggleBandFrame(image, 10);
    toggleBandFrame(image, 10);
    toggleBandFrame(image, 12);
    Image onlyTwelve = original.clone();
    toggleBandFrame(onlyTwelve, 12);
    EXPECT_EQ(bytesOf(image), bytesOf(onlyTwelve));
    // Column 11 is the left side for width 12, while column 9 belonged to the ring for width 10.
    EXPECT_EQ(image.pixel(11, 20), inverted(original.pixel(11, 20)));
    EXPECT_EQ(image.pixel(9, 20), original.pixel(9, 20));
}

TEST(BandFrame, SidesAreClippedRectangles)
{
    using Sides = std::array<Rect, 4>;
    // Sides follow the path order, each without its end point: the top covers x 9 to 89, which is
    // 81 pixels, and leaves (90,9) to the right side.
    EXPECT_EQ(bandFrameSides({100, 80}, 10),
              (Sides{Rect{9, 9, 81, 1}, Rect{90, 9, 1, 61}, Rect{10, 70, 81, 1}, Rect{9, 10, 1, 61}}));
    // Lines that run backwards still cover their start point and not their end.
    EXPECT_EQ(bandFrameSides({10, 10}, 10),
              (Sides{Rect{1, 9, 9, 1}, Rect{0, 1, 1, 9}, Rect{0, 0, 9, 1}, Rect{9, 0, 1, 9}}));
    // Sides that are clipped away entirely must equal a value-initialized Rect, with no leftover
    // coordinates.
    EXPECT_EQ(bandFrameSides({4, 4}, 0), (Sides{}));
}

TEST(BandFrame, EmptyImageIsLeftAlone)
{
    Image empty;
    toggleBandFrame(empty, 10);
    EXPECT_TRUE(empty.isEmpty());
    Image wide(0, 5);
    toggleBandFrame(wide, 1);
    EXPECT_EQ(wide.size(), (Size{0, 5}));
}

} // namespace
