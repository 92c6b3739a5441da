/*
 * Checks fadeEdges, which blends an image's border towards a colour ring by ring, against a slow
 * pixel-by-pixel model and against hand-computed values. The parameterized test runs the model and
 * the real function on clones of one random image and compares their bytes after each of two
 * passes. The other tests pin down what the comparison could hide if both sides erred alike: the
 * rounding, which pixels are blended twice, the progress steps, and images without pixels.
 */
#include "core/edge_fade.h"

#include "support/test_images.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace tavirel;
using tavirel::test::bytesOf, tavirel::test::randomImage;

namespace {

// The fade as the window does it: ring by ring, rows then columns, one pixel
// read and one write per visit.
void referenceFade(Image &image, int bandWidth, Color c)
{
    // Only the low byte of the width counts as the ring count: 256 gives no rings at all and 257
    // gives one.
    const int n = bandWidth & 0xFF, W = image.width(), H = image.height();
    auto blend = [&](int i, int x, int y) {
        const Color p = image.pixel(x, y);
        // On images smaller than the band, later rings reach past the far side, for example row H
        // - i = -1 for ring 6 of a 5-row image. Those visits are dropped here.
        if (!image.contains(x, y))
            return;
        // Ring 1, the outermost, takes the largest share of the fade colour, n parts in n + 1, and
        // ring n the smallest, 1 part. The weights a and i add up to d.
        const int d = n + 1, a = d - i;
        image.setPixel(x, y,
                       Color{std::uint8_t((c.red * a + p.red * i) / d), std::uint8_t((c.green * a + p.green * i) / d),
                             std::uint8_t((c.blue * a + p.blue * i) / d)});
    };
    for (int i = 1; i <= n; ++i) {
        if (W - i >= i - 1)
            for (int x = i - 1; x <= W - i; ++x) {
                // When i - 1 equals H - i, both calls hit the same row and the second blends the
                // first one's result. This is why the visits must stay separate and in this order.
                blend(i, x, i - 1);
                blend(i, x, H - i);
            }
        if (H - i - 1 >= i)
            for (int y = i; y <= H - i - 1; ++y) {
                // The columns run from y = i to H - i - 1, leaving out the ring's own top and
                // bottom rows, so corners are not blended again by the column pass.
                blend(i, i - 1, y);
                blend(i, W - i, y);
            }
    }
}

struct FadeCase {
    Size size;
    int bandWidth;
    Color fade;
    PixelFormat format;
};

std::vector<FadeCase> fadeCases()
{
    // Several sizes are narrower or lower than twice the band, so that rings overlap and run
    // outside. With the widths, colours and formats this makes 8 * 5 * 4 * 2 = 320 cases.
    const Size sizes[] = {{1, 1}, {2, 2}, {3, 7}, {100, 5}, {5, 100}, {100, 80}, {201, 3}, {19, 40}};
    const int widths[] = {1, 2, 10, 100, 255};
    const Color colours[] = {kWhite, kBlack, Color{255, 128, 0}, Color{17, 200, 99}};
    std::vector<FadeCase> cases;
    for (Size s : sizes)
        for (int w : widths)
            for (Color c : colours)
                for (PixelFormat f : {PixelFormat::Bgr24, PixelFormat::Bgrx32})
                    cases.push_back({s, w, c, f});
    return cases;
}

class EdgeFadeTest : public testing::TestWithParam<FadeCase> {};

TEST_P(EdgeFadeTest, MatchesPixelByPixelReference)
{
    const FadeCase c = GetParam();
    // The seed is computed from the size and band width, so it is the same on every run and a
    // failing case can be repeated.
    const Image original = randomImage(c.size.width, c.size.height, c.format,
                                       unsigned(c.size.width * 7919 + c.size.height * 31 + c.bandWidth));
    Image expected = original.clone();
    referenceFade(expected, c.bandWidth, c.fade);
    Image image = original.clone();
    fadeEdges(image, c.bandWidth, c.fade);
    EXPECT_EQ(bytesOf(image), bytesOf(expected));

    // Fading is cumulative: a second pass works over the first one's result.
    referenceFade(expected, c.bandWidth, c.fade);
    fadeEdges(image, c.bandWidth, c.fade);
    EXPECT_EQ(bytesOf(image), bytesOf(expected));
}

INSTANTIATE_TEST_SUITE_P(Table, EdgeFadeTest, testing::ValuesIn(fadeCases()), [](const auto &info) {
    // Test names must be unique and hold only letters, digits and underscores, so all four
    // parameters go in, as in 1x1_w1_FFFFFF_24.
    const FadeCase &c = info.param;
    return std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + "_w" + std::to_string(c.bandWidth) +
           "_" + hexReadout(c.fade) + (c.format == PixelFormat::Bgr24 ? "_24" : "_32");
});

TEST(EdgeFade, WorkedExamplesPerRing)
{
    struct Case {
        Color fade;
        std::uint8_t pixel;
        int ring;
        std::uint8_t expected;
    };
    // n = 10, so d = 11: (c * (11 - i) + p * i) / 11, truncated.
    const Case cases[] = {
        {kWhite, 0, 1, 231}, {kWhite, 0, 5, 139}, {kWhite, 0, 10, 23},
        {kBlack, 200, 1, 18}, {kBlack, 200, 10, 181},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("ring " + std::to_string(c.ring) + " fade " + hexReadout(c.fade));
        const Color p{c.pixel, c.pixel, c.pixel};
        EXPECT_EQ(blendPixel(p, c.fade, c.ring, 10), (Color{c.expected, c.expected, c.expected}));

        Image image(100, 80);
        image.fill(p);
        fadeEdges(image, 10, c.fade);
        // Ring i lies i - 1 pixels from the edge. Ring 5 is therefore probed at (4, 40), (95, 40),
        // (50, 4), (50, 75) and the corners (4, 4) and (95, 75).
        const int d = c.ring - 1;
        for (auto [x, y] : {std::pair{d, 40}, {99 - d, 40}, {50, d}, {50, 79 - d}, {d, d}, {99 - d, 79 - d}})
            EXPECT_EQ(image.pixel(x, y), (Color{c.expected, c.expected, c.expected})) << x << "," << y;
        // Ten rings cover distances 0 to 9, so (10, 10) and its mirror image (89, 69) are the
        // first pixels left alone.
        EXPECT_EQ(image.pixel(10, 10), p);
        EXPECT_EQ(image.pixel(89, 69), p);
    }
}

TEST(EdgeFade, BlendMixesChannelsSeparately)
{
    // n = 1: (c + p) / 2 per channel.
    EXPECT_EQ(blendPixel(Color{10, 100, 201}, kWhite, 1, 1), (Color{132, 177, 228}));
    // Green is (100 + 255) / 2 = 177 and blue (201 + 50) / 2 = 125, both rounded down.
    EXPECT_EQ(blendPixel(Color{10, 100, 201}, Color{0, 255, 50}, 1, 1), (Color{5, 177, 125}));
    // Only the low 8 bits of the band width count: 266 acts as 10.
    EXPECT_EQ(blendPixel(Color{0, 0, 0}, kWhite, 1, 266), (Color{231, 231, 231}));
}

TEST(EdgeFade, DoubleVisitsBlendTwice)
{
    // 1 x 1, width 1: the pixel is both the top and the bottom row.
    Image dot(1, 1);
    dot.setPixel(0, 0, kBlack);
    fadeEdges(dot, 1, kWhite);
    EXPECT_EQ(dot.pixel(0, 0), (Color{191, 191, 191})); // 0 -> 127 -> 191

    // 100 x 5, n = 10: row 2 is ring 3's top and bottom row; ring 4 revisits
    // rows 3 and 1 over x 3..96 and ring 5 rows 4 and 0 over x 4..95.
    Image strip(100, 5);
    strip.fill(kBlack);
    fadeEdges(strip, 10, kWhite);
    const auto blend = [](int p, int i) { return (255 * (11 - i) + p * i) / 11; };
    // Worked through: (255 * 8 + 0) / 11 = 185, then (255 * 8 + 185 * 3) / 11 = 235. Truncating
    // after each visit matters, so the two blends can't be merged into one.
    const int row2 = blend(blend(0, 3), 3);
    EXPECT_EQ(strip.pixel(50, 2).red, row2);
    EXPECT_EQ(strip.pixel(50, 1).red, blend(blend(0, 2), 4));
    EXPECT_EQ(strip.pixel(50, 3).red, blend(blend(0, 2), 4));
    EXPECT_EQ(strip.pixel(50, 0).red, blend(blend(0, 1), 5));
    EXPECT_EQ(strip.pixel(50, 4).red, blend(blend(0, 1), 5));
    // These last checks sit at the ends of the revisited spans: x = 3 is just outside ring 5's row
    // but is the first pixel of ring 4's. The pixel (0, 2) belongs to ring 1's left column and is
    // blended once.
    EXPECT_EQ(strip.pixel(3, 0).red, blend(0, 1));
    EXPECT_EQ(strip.pixel(3, 1).red, blend(blend(0, 2), 4));
    EXPECT_EQ(strip.pixel(2, 1).red, blend(0, 2));
    EXPECT_EQ(strip.pixel(2, 2).red, row2);
    EXPECT_EQ(strip.pixel(0, 2).red, blend(0, 1));
}

TEST(EdgeFade, ProgressRunsOneToTwiceTheRingCount)
{
    // Two steps are reported per ring whatever the image size, even for rings wholly outside: 1 x
    // 1 with width 100 still gives 200.
    const struct {
        Size size;
        int bandWidth;
        int steps;
    } cases[] = {{{100, 80}, 10, 20}, {{1, 1}, 100, 200}, {{3, 7}, 255, 510}, {{50, 50}, 256, 0}, {{50, 50}, 257, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.bandWidth));
        Image image(c.size.width, c.size.height);
        std::vector<int> seen;
        fadeEdges(image, c.bandWidth, kBlack, [&](int step) { seen.push_back(step); });
        std::vector<int> want(std::size_t(c.steps));
        for (int k = 0; k < c.steps; ++k)
            want[std::size_t(k)] = k + 1;
        // Comparing the whole sequence catches skipped, repeated and out-of-order steps as well as
        // a wrong total.
        EXPECT_EQ(seen, want);
    }
}

TEST(EdgeFade, ZeroRingsAndEmptyImagesChangeNothing)
{
    const Image original = randomImage(20, 20, PixelFormat::Bgr24, 5);
    Image image = original.clone();
    fadeEdges(image, 0, kBlack);
    fadeEdges(image, 256, kBlack);
    EXPECT_EQ(bytesOf(image), bytesOf(original));

    // An image can lack pixels in three ways: no size at all, width without rows, and rows without
    // width. Each has to pass through the ring loops without touching memory.
    Image empty;
    fadeEdges(empty, 10, kBlack);
    Image noRows(10, 0);
    fadeEdges(noRows, 10, kBlack);
    Image noColumns(0, 10);
    fadeEdges(noColumns, 10, kBlack);
    EXPECT_TRUE(empty.isEmpty());
}

} // namespace
