/*
 * Builds PNG files in memory, passes them to readPng() and compares the drawn pixels, the errors
 * and the memory used with values worked out here. Chunk builders turn filtered rows into a file,
 * while separate gamma and blending formulas give the expected colours without calling the reader.
 * Many files go through both read modes: a held picture, which may be drawn again, and one read
 * with drawOnce, which is loaded afresh for each draw. Memory is measured in forked children,
 * whose peaks are read against that of a baseline child. The last test needs the PngSuite
 * directory on disk and is skipped without it.
 */
#include "readers/png_reader.h"

#include "core/errors.h"
#include "support/png_chunks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tavirel;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fixed underlying type lets a value go straight into the IHDR bytes, and makes ColourType(1),
// which has no enumerator, a valid value for a test of a bad header.
enum ColourType : std::uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

using test::appendChunk, test::putBe32;

// Gives a complete zlib stream, as IDAT data requires. EXPECT is used because ASSERT returns
// without a value and so cannot stand in a function that returns Bytes.
Bytes deflate(const Bytes &raw)
{
    // `size` goes in as the room available and comes back as the length written. The buffer starts
    // at the worst case and is cut to that length, or padding bytes would follow the stream.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
    out.resize(size);
    return out;
}

// `type` must point at four characters that outlive the chunk; string literals do. The length and
// CRC are not stored, since appendChunk() is given only the type and the data.
struct Chunk {
    const char *type;
    Bytes data;
};

// A whole PNG file: `scanlines` are the filtered rows, filter bytes included,
// deflated here unless `stream` gives the image data.
Bytes makePng(std::uint32_t width, std::uint32_t height, int depth, ColourType type, const Bytes &scanlines,
              const std::vector<Chunk> &before = {}, bool interlaced = false, const Bytes &stream = {})
{
    // Nothing here checks that the header makes sense or that the rows fit it, so the tests of bad
    // files can ask for depth 3, width 0 or too few bytes through the same function.
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    putBe32(ihdr, width);
    putBe32(ihdr, height);
    // Depth, colour type, compression method, filter method and interlace flag bring IHDR to its
    // 13 bytes. With the signature, the length, the type and the CRC, the header takes 33 bytes,
    // an offset that several tests rely on.
    ihdr.insert(ihdr.end(), {std::uint8_t(depth), type, 0, 0, std::uint8_t(interlaced)});
    appendChunk(out, "IHDR", ihdr);
    // These chunks land between IHDR and IDAT in the order given, which is where PLTE, tRNS and
    // gAMA have to be, with PLTE ahead of tRNS.
    for (const auto &c : before)
        appendChunk(out, c.type, c.data);
    // An empty `stream` means there is none, so a file with a truly empty IDAT cannot be built
    // this way.
    appendChunk(out, "IDAT", stream.empty() ? deflate(scanlines) : stream);
    appendChunk(out, "IEND", {});
    return out;
}

// Rows of already packed sample bytes, each behind filter type 0.
Bytes unfiltered(const std::vector<Bytes> &rows)
{
    Bytes out;
    for (const auto &r : rows) {
        out.push_back(0);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// The chunk holds the gamma times 100000 as one big-endian integer, so 100000 stands for a gamma
// of 1.0.
Chunk gama(std::uint32_t g)
{
    Bytes d;
    putBe32(d, g);
    return {"gAMA", d};
}

// PNG stores 16-bit samples and the grey and RGB tRNS values with the high byte first: 0x12FF
// becomes 0x12, 0xFF.
Bytes be16(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    return out;
}

// For g = 100000 the exponent is about 0.4545, so s = 128 gives 255 * 0.502^0.4545 = 186.4,
// rounded to 186. 0 and 255 map to themselves for any g above 0. g must not be 0, which is why the
// "gAMA 0" case writes its pixel out.
int gammaRef(int s, double g) { return int(std::lround(255.0 * std::pow(s / 255.0, 100000.0 / (2.2 * g)))); }

Color gammaRef(Color c, double g) { return {std::uint8_t(gammaRef(c.red, g)), std::uint8_t(gammaRef(c.green, g)), std::uint8_t(gammaRef(c.blue, g))}; }

// Adding 255 before the shift makes both ends exact: a = 0 returns dst and a = 255 returns src. In
// between the shift rounds down: src 200 at a = 128 over dst 10 is (25600 + 1270 + 255) >> 8 =
// 105. The sum is at most 65280, so the result fits a byte.
std::uint8_t blendRef(int src, int a, int dst) { return std::uint8_t((src * a + (255 - a) * dst + 255) >> 8); }

Color blendRef(Color src, int a, Color dst)
{
    return {blendRef(src.red, a, dst.red), blendRef(src.green, a, dst.green), blendRef(src.blue, a, dst.blue)};
}

// The three channels differ, so a swapped channel order shows. Where a case expects kBase, the
// picture must have left the target as it was.
constexpr Color kBase{10, 120, 230};
constexpr Color kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

// `expected` needs exactly width * height entries; the test that walks it asserts this before
// indexing.
struct DrawCase {
    const char *name;
    Bytes file;
    std::vector<Color> expected; // row-major over the picture
};

// Turns the channels into decimal text, so a failed comparison prints numbers where raw bytes
// could print as characters.
std::string describe(Color c)
{
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

std::vector<DrawCase> drawCases()
{
    std::vector<DrawCase> cases;
    const double g1 = 100000; // exponent 1/2.2: brightens
    const double g2 = 20000;  // exponent 2.27: darkens, folds low samples onto 0

    cases.push_back({"rgb8 opaque", makePng(2, 1, 8, kRgb, unfiltered({{200, 100, 50, 0, 255, 7}})),
                     {{200, 100, 50}, {0, 255, 7}}});
    cases.push_back({"rgb8 opaque with gAMA",
                     makePng(2, 1, 8, kRgb, unfiltered({{200, 100, 50, 0, 255, 128}}), {gama(100000)}),
                     {gammaRef(Color{200, 100, 50}, g1), {0, 255, 186}}});
    cases.push_back({"gAMA 0 maps nothing", makePng(1, 1, 8, kRgb, unfiltered({{200, 100, 50}}), {gama(0)}),
                     {{200, 100, 50}}});
    // The low byte is dropped, not rounded: 0x12FF must give 0x12 and 0x00FF must give 0, where
    // scaling to the nearest value would give 0x13 and 1.
    cases.push_back({"rgb16 by the high byte",
                     makePng(2, 1, 16, kRgb, unfiltered({be16({0x12FF, 0xAB01, 0x0080, 0xFFFF, 0x00FF, 0x7F7F})})),
                     {{0x12, 0xAB, 0x00}, {0xFF, 0x00, 0x7F}}});
    // The leftmost pixel sits in the highest bits, so the byte holds levels 0, 1, 2 and 3, and
    // each is scaled by 255 / 3 = 85.
    cases.push_back({"grey2 levels", makePng(4, 1, 2, kGrey, unfiltered({{0b00011011}})),
                     {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}}});
    // Each row begins on a new byte. Only the top three bits of each are pixels; the other five
    // are padding.
    cases.push_back({"grey1 two rows", makePng(3, 2, 1, kGrey, unfiltered({{0b10100000}, {0b01000000}})),
                     {kWhite, {0, 0, 0}, kWhite, {0, 0, 0}, kWhite, {0, 0, 0}}});
    // The table is applied after the cut to eight bits: 0x80FF becomes 0x80 = 128, and then 186.
    cases.push_back({"grey16 with gAMA",
                     makePng(2, 1, 16, kGrey, unfiltered({be16({0x80FF, 0x4000})}), {gama(100000)}),
                     {{186, 186, 186}, gammaRef(Color{0x40, 0x40, 0x40}, g1)}});

    // Single transparent colour.
    cases.push_back({"grey8 tRNS", makePng(3, 1, 8, kGrey, unfiltered({{10, 77, 200}}), {{"tRNS", be16({77})}}),
                     {{10, 10, 10}, kBase, {200, 200, 200}}});
    // Samples 5, 15 and 5. The key is the stored level 5, although that level would be drawn as 5
    // * 17 = 85.
    cases.push_back({"grey4 tRNS indexes the level",
                     makePng(3, 1, 4, kGrey, unfiltered({{0x5F, 0x50}}), {{"tRNS", be16({5})}}),
                     {kBase, kWhite, kBase}});
    // The key's low byte is 0x40. It matches the first two samples by their high byte whatever
    // follows, while 0x0040 has a high byte of 0 and is drawn black, although it equals the key as
    // a 16-bit value.
    cases.push_back({"grey16 tRNS by its low byte against the high byte",
                     makePng(3, 1, 16, kGrey, unfiltered({be16({0x4000, 0x40FF, 0x0040})}), {{"tRNS", be16({0x0040})}}),
                     {kBase, kBase, {0, 0, 0}}});
    // The middle pixel differs from the key only in blue, so a match has to cover all three
    // channels.
    cases.push_back({"rgb8 tRNS", makePng(3, 1, 8, kRgb, unfiltered({{1, 2, 3, 1, 2, 4, 1, 2, 3}}), {{"tRNS", be16({1, 2, 3})}}),
                     {kBase, {1, 2, 4}, kBase}});
    // Under a darkening gAMA both (1,1,1) and (2,2,2) show as black, so both
    // match the key (1,1,1) once mapped.
    cases.push_back({"rgb8 tRNS compared after gAMA",
                     makePng(3, 1, 8, kRgb, unfiltered({{1, 1, 1, 2, 2, 2, 200, 10, 10}}),
                             {gama(20000), {"tRNS", be16({1, 1, 1})}}),
                     {kBase, kBase, gammaRef(Color{200, 10, 10}, g2)}});
    // The key's low bytes are 0x10, 0x20, 0x30. The first pixel has these as its high bytes and
    // stays clear; the second differs in red alone, 0x11, and is drawn.
    cases.push_back({"rgb16 tRNS by low bytes",
                     makePng(2, 1, 16, kRgb, unfiltered({be16({0x1099, 0x2099, 0x3099, 0x1110, 0x2020, 0x3030})}),
                             {{"tRNS", be16({0x0010, 0x0020, 0x0030})}}),
                     {kBase, {0x11, 0x20, 0x30}}});

    const Bytes rgbPalette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    // Only entry 1 has a tRNS value of 0. Entry 3 lies past the tRNS data but repeats the same
    // green, and is expected to be clear too, so the match is by colour and not by index.
    cases.push_back({"palette one clear entry: its colour, wherever it appears",
                     makePng(4, 1, 8, kPalette, unfiltered({{0, 1, 2, 3}}),
                             {{"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0}}, {"tRNS", {255, 0}}}),
                     {kRed, kBase, kBlue, kBase}});
    // The one tRNS byte, 128, belongs to entry 0, which is still drawn as full red. Entry 1 has no
    // tRNS byte, yet being black it leaves the target alone.
    cases.push_back({"palette one partial entry: drawn opaque, black is the key",
                     makePng(3, 1, 8, kPalette, unfiltered({{0, 1, 2}}),
                             {{"PLTE", {255, 0, 0, 0, 0, 0, 0, 0, 255}}, {"tRNS", {128}}}),
                     {kRed, kBase, kBlue}});
    // Two values below 255 call for real blending. Entry 1 at 128 gives (5, 188, 115) over the
    // base, and entry 2, which has no tRNS byte, counts as opaque.
    cases.push_back({"palette two entries below 255: alpha, 255 past the data",
                     makePng(3, 1, 8, kPalette, unfiltered({{0, 1, 2}}), {{"PLTE", rgbPalette}, {"tRNS", {0, 128}}}),
                     {kBase, blendRef(kGreen, 128, kBase), kBlue}});
    // The byte holds indices 0, 1 and 2 and two bits of padding. Gamma is applied to the palette
    // colours before they are blended, never to the blended result; pure blue passes unchanged
    // because 0 and 255 are fixed points.
    cases.push_back({"palette 2-bit alpha with gAMA",
                     makePng(3, 1, 2, kPalette, unfiltered({{0b00011000}}),
                             {gama(100000), {"PLTE", {128, 64, 0, 0, 200, 0, 0, 0, 255}}, {"tRNS", {64, 200}}}),
                     {blendRef(gammaRef(Color{128, 64, 0}, g1), 64, kBase), blendRef(gammaRef(Color{0, 200, 0}, g1), 200, kBase),
                      kBlue}});

    // Alpha.
    cases.push_back({"rgba8", makePng(3, 1, 8, kRgba, unfiltered({{200, 100, 50, 0, 200, 100, 50, 128, 200, 100, 50, 255}})),
                     {kBase, blendRef({200, 100, 50}, 128, kBase), {200, 100, 50}}});
    // Alpha 128 goes into the blend as 128. Were it sent through the table like the colours, it
    // would act as 186.
    cases.push_back({"rgba8 with gAMA leaves alpha alone",
                     makePng(2, 1, 8, kRgba, unfiltered({{200, 100, 50, 128, 1, 2, 3, 77}}), {gama(100000)}),
                     {blendRef(gammaRef(Color{200, 100, 50}, g1), 128, kBase), blendRef(gammaRef(Color{1, 2, 3}, g1), 77, kBase)}});
    // Samples alternate between grey and alpha. The second pixel's alpha, 0xFF00, has a high byte
    // of 255 and so draws opaque.
    cases.push_back({"grey-alpha16 by the high bytes",
                     makePng(2, 1, 16, kGreyAlpha, unfiltered({be16({0x80FF, 0x40FF, 0x2000, 0xFF00})})),
                     {blendRef({0x80, 0x80, 0x80}, 0x40, kBase), {0x20, 0x20, 0x20}}});
    cases.push_back({"rgba16", makePng(1, 1, 16, kRgba, unfiltered({be16({0x1111, 0x9999, 0xEEEE, 0x80FF})})),
                     {blendRef({0x11, 0x99, 0xEE}, 0x80, kBase)}});
    return cases;
}

// Adam7 over an 8-bit RGB picture: passes of sub-images, each row filtered 0.
Bytes adam7Scanlines(int width, int height, Color (*pixelAt)(int, int))
{
    // Column and row at which each of the seven passes starts, with the steps between its pixels
    // below. zeroPng() has the same tables and must agree with them.
    static constexpr int x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr int dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    Bytes out;
    for (int p = 0; p < 7; ++p) {
        // A pass without pixels has no rows in the stream, not even filter bytes. For a 1 x 1
        // picture the passes that start at (4,0), (2,0) and (1,0) would otherwise each add a stray
        // 0.
        if (x0[p] >= width || y0[p] >= height)
            continue;
        for (int y = y0[p]; y < height; y += dy[p]) {
            out.push_back(0);
            for (int x = x0[p]; x < width; x += dx[p]) {
                const Color c = pixelAt(x, y);
                out.insert(out.end(), {c.red, c.green, c.blue});
            }
        }
    }
    return out;
}

// Gives neighbouring pixels different colours, so a pixel put in the wrong place shows. Large
// products wrap in a byte: x = 13 gives red 260 - 256 = 4.
Color ramp(int x, int y) { return {std::uint8_t(x * 20), std::uint8_t(y * 25), std::uint8_t((x * 7) ^ (y * 13))}; }

Image baseImage(int w, int h, PixelFormat f = PixelFormat::Bgr24)
{
    Image img(w, h, f);
    img.fill(kBase);
    return img;
}

std::unique_ptr<Picture> load(const Bytes &file, bool drawOnce = false)
{
    return readPng(memorySource(file), ReadOptions{drawOnce});
}

// Copies the raw bytes, so that a comparison also covers what pixel() does not report, such as the
// fourth byte of a 32-bit pixel.
std::vector<std::uint8_t> pixelsOf(const Image &img) { return {img.bits(), img.bits() + img.byteCount()}; }

} // namespace

TEST(PngReader, DrawModesMatchHandWorkedPixels)
{
    for (const auto &c : drawCases()) {
        SCOPED_TRACE(c.name);
        auto picture = load(c.file);
        const Size size = picture->size();
        // Has to be an ASSERT: the loops below index `expected` by the picture's size and would
        // run past its end if the sizes differed.
        ASSERT_EQ(std::size_t(size.width * size.height), c.expected.size());
        // One spare column and row show that nothing is drawn past the picture.
        Image target = baseImage(size.width + 1, size.height + 1);
        picture->draw(target);
        for (int y = 0; y <= size.height; ++y)
            for (int x = 0; x <= size.width; ++x) {
                const Color want = x < size.width && y < size.height ? c.expected[y * size.width + x] : kBase;
                EXPECT_EQ(describe(target.pixel(x, y)), describe(want)) << "at " << x << "," << y;
            }
    }
}

TEST(PngReader, StreamingDrawIsByteIdenticalOnBothTargetFormats)
{
    for (const auto &c : drawCases()) {
        SCOPED_TRACE(c.name);
        for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
            auto held = load(c.file);
            // Serves only for the size check; it is not drawn. The file is loaded again for each
            // target below.
            auto streamed = load(c.file, true);
            ASSERT_EQ(held->size(), streamed->size());
            // A target smaller than the picture clips on both paths alike.
            for (Size s : {Size{held->size().width + 2, held->size().height + 1}, Size{1, 1}}) {
                // Both targets start from the same fill, so a difference can only come from
                // drawing.
                Image a = baseImage(s.width, s.height, format), b = baseImage(s.width, s.height, format);
                held->draw(a);
                // A picture loaded with drawOnce gets a single draw, so each target needs a fresh
                // load, whereas `held` is drawn onto both sizes.
                auto again = load(c.file, true);
                again->draw(b);
                EXPECT_EQ(pixelsOf(a), pixelsOf(b));
                // The unused byte must read 0xFF after drawing. Checking `a` covers `b` as well,
                // since their bytes were just compared.
                if (format == PixelFormat::Bgrx32) {
                    EXPECT_EQ(a.row(0)[3], 0xFF);
                }
            }
        }
    }
}

// A second draw starts from what the first one left, not from the original background: red goes
// from 10 to 105 and then to 153.
TEST(PngReader, ReloadBlendsAgainOverTheCurrentPixels)
{
    auto picture = load(makePng(1, 1, 8, kRgba, unfiltered({{200, 100, 50, 128}})));
    Image target = baseImage(1, 1);
    picture->draw(target);
    const Color once = blendRef({200, 100, 50}, 128, kBase);
    EXPECT_EQ(describe(target.pixel(0, 0)), describe(once));
    picture->draw(target);
    EXPECT_EQ(describe(target.pixel(0, 0)), describe(blendRef({200, 100, 50}, 128, once)));
}

TEST(PngReader, InterlacedEqualsThePlainPicture)
{
    // 9 x 9 fills all seven passes, 1 x 1 only the first, and the narrow and the flat size each
    // leave some passes without columns or without rows.
    for (Size s : {Size{9, 9}, Size{1, 1}, Size{3, 10}, Size{17, 2}}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        auto picture = load(makePng(s.width, s.height, 8, kRgb, adam7Scanlines(s.width, s.height, ramp), {}, true));
        Image target = baseImage(s.width, s.height);
        picture->draw(target);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                ASSERT_EQ(describe(target.pixel(x, y)), describe(ramp(x, y))) << x << "," << y;
    }
}

// Fixed numbers here guard against a mistake that gammaRef() and the reader might share.
TEST(PngReader, GammaTableHandValues)
{
    // 255 * (s/255)^(1/2.2) for gAMA 100000, worked out by hand.
    const std::pair<int, int> rows[] = {{0, 0}, {1, 21}, {64, 136}, {128, 186}, {254, 255}, {255, 255}};
    for (auto [s, want] : rows) {
        SCOPED_TRACE(s);
        auto picture = load(makePng(1, 1, 8, kGrey, unfiltered({{std::uint8_t(s)}}), {gama(100000)}));
        Image target = baseImage(1, 1);
        picture->draw(target);
        EXPECT_EQ(target.pixel(0, 0).red, want);
    }
}

namespace {

struct BadCase {
    const char *name;
    Bytes file;
    const char *message; // a part of the message
};

// Takes its bytes by value, so the good file stays intact. at() throws if an offset lies outside
// the file.
Bytes withByte(Bytes b, std::size_t at, std::uint8_t v)
{
    b.at(at) = v;
    return b;
}

// Signature and IHDR only, 33 bytes, for tests that add the remaining chunks by hand or leave some
// out.
Bytes header(std::uint32_t w, std::uint32_t h, int depth, ColourType type, bool interlaced = false)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    putBe32(ihdr, w);
    putBe32(ihdr, h);
    ihdr.insert(ihdr.end(), {std::uint8_t(depth), type, 0, 0, std::uint8_t(interlaced)});
    appendChunk(out, "IHDR", ihdr);
    return out;
}

} // namespace

TEST(PngReader, BadFilesFailAtLoadWithAMessage)
{
    const Bytes good = makePng(2, 2, 8, kRgb, unfiltered({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}));
    Bytes cut = good;
    // The 20 bytes are the 12 of IEND, the 4 of the IDAT checksum and the last 4 of the compressed
    // data.
    cut.resize(good.size() - 20); // inside IDAT
    Bytes noIdat = header(2, 2, 8, kRgb);
    appendChunk(noIdat, "IEND", {});
    Bytes shortIdat = header(4, 4, 8, kGrey);
    // One row of four is present, in a complete and valid stream, so the fault is the number of
    // rows and not the compression.
    appendChunk(shortIdat, "IDAT", deflate(unfiltered({{1, 2, 3, 4}})));
    appendChunk(shortIdat, "IEND", {});
    Bytes badFilter = header(2, 1, 8, kGrey);
    // The first byte is the row's filter type. PNG defines 0 to 4, so 9 is invalid.
    appendChunk(badFilter, "IDAT", deflate({9, 1, 2}));
    appendChunk(badFilter, "IEND", {});
    // The good picture with a chunk before its image data or after it, and
    // then IEND or, when `end` is false, nothing more.
    const Bytes rows = unfiltered({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    auto with = [&](const char *type, const Bytes &data, bool before, bool badCrc, bool end = true) {
        Bytes file = header(2, 2, 8, kRgb);
        if (!before)
            appendChunk(file, "IDAT", deflate(rows));
        appendChunk(file, type, data);
        // Must come straight after appendChunk(), while the last byte of the file is still the
        // last byte of this chunk's CRC.
        if (badCrc)
            file.back() ^= 0x20;
        if (before)
            appendChunk(file, "IDAT", deflate(rows));
        if (end)
            appendChunk(file, "IEND", {});
        return file;
    };
    // A keyword, its zero separator and a one-letter value: a well-formed tEXt body.
    const Bytes text = {'k', 0, 'v'};
    Bytes cutInNextHeader = with("tEXt", text, false, false, false);
    // A length of 0 and half of a chunk type: the file stops two letters before the end of the
    // header.
    cutInNextHeader.insert(cutInNextHeader.end(), {0, 0, 0, 0, 'I', 'E'});
    Bytes cutInNextChunk = with("tEXt", text, false, false, false);
    // Drops the four CRC bytes and the last byte of data, so the cut falls in the chunk's body.
    cutInNextChunk.resize(cutInNextChunk.size() - 5);

    // Offsets follow from the layout: 17 lies in the IHDR width, size - 13 is the last CRC byte of
    // IDAT, just before the 12 of IEND, and 36 is the low byte of the length that follows the
    // header. Setting that one to 0x40 declares 64 bytes of data where 3 were written, more than
    // the file has left.
    const std::vector<BadCase> cases = {
        {"bad signature", withByte(good, 1, 'Q'), "Not a PNG file"},
        {"text-mode line ends", withByte(good, 4, '\n'), "PNG file corrupted by ASCII conversion"},
        {"IHDR checksum", withByte(good, 17, 3), "IHDR: CRC error"},
        {"IDAT checksum", withByte(good, good.size() - 13, good[good.size() - 13] ^ 1), "IDAT: CRC error"},
        {"cut inside IDAT", cut, "Unexpected end of PNG file"},
        {"empty file", {}, "Unexpected end of PNG file"},
        {"no IDAT", noIdat, "IEND: out of place"},
        {"too few rows", shortIdat, "Not enough image data"},
        {"unknown filter", badFilter, "bad adaptive filter value"},
        {"colour type 1", makePng(1, 1, 8, ColourType(1), unfiltered({{0}})), "Invalid color type in IHDR"},
        {"bit depth 3", makePng(1, 1, 3, kGrey, unfiltered({{0}})), "Invalid bit depth in IHDR"},
        {"16-bit palette", makePng(1, 1, 16, kPalette, unfiltered({{0, 0}}), {{"PLTE", {1, 2, 3}}}),
         "Invalid color type/bit depth combination in IHDR"},
        {"4-bit RGB", makePng(1, 1, 4, kRgb, unfiltered({{0, 0}})), "Invalid color type/bit depth combination in IHDR"},
        {"zero width", makePng(0, 1, 8, kGrey, unfiltered({{}})), "Image width is zero in IHDR"},
        {"palette image without PLTE", makePng(1, 1, 8, kPalette, unfiltered({{0}})), "Missing PLTE before IDAT"},
        {"PLTE of 2 bytes", makePng(1, 1, 8, kPalette, unfiltered({{0}}), {{"PLTE", {1, 2}}}), "PLTE: invalid"},
        {"over 2 GiB", makePng(40000, 40000, 8, kGrey, unfiltered({{0}})), "40000 x 40000 pixels is too large"},
        {"iCCP checksum", with("iCCP", {'p', 0, 0, 0x78, 0x9C, 3, 0, 0, 0, 0, 1}, true, true), "iCCP: CRC error"},
        {"tEXt checksum", with("tEXt", text, true, true), "tEXt: CRC error"},
        {"gAMA checksum", with("gAMA", {0, 1, 0x86, 0xA0}, true, true), "gAMA: CRC error"},
        {"private chunk checksum", with("prVt", {1, 2, 3}, true, true), "prVt: CRC error"},
        {"tEXt checksum after the image data", with("tEXt", text, false, true), "tEXt: CRC error"},
        {"tEXt longer than the file", withByte(with("tEXt", text, true, false), 36, 0x40), "Unexpected end of PNG file"},
        {"no IEND after the image data", with("tEXt", text, false, false, false), "Unexpected end of PNG file"},
        {"no IEND, cut in a chunk's header", cutInNextHeader, "Unexpected end of PNG file"},
        {"no IEND, cut in a chunk after the image data", cutInNextChunk, "Unexpected end of PNG file"},
    };
    for (const auto &c : cases)
        for (const bool drawOnce : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (drawOnce ? ", drawn once" : ", held"));
            // Load and draw share one try block, because a fault may surface in either, depending
            // on the mode. Only the type of the error and its text are fixed here.
            try {
                auto picture = load(c.file, drawOnce);
                Image target(picture->size().width, picture->size().height);
                picture->draw(target);
                ADD_FAILURE() << "drawn";
            } catch (const ImageError &e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
    // The same chunks, whole and sound, change nothing.
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "before the image data" : "after the image data");
        for (const bool drawOnce : {false, true}) {
            Image target(2, 2);
            // Pixel (1,1) is the last one of the picture, so the right value there shows that the
            // rows were read through to the end.
            load(with("tEXt", text, before, false), drawOnce)->draw(target);
            EXPECT_EQ(describe(target.pixel(1, 1)), "10,11,12");
        }
    }
}

namespace {

struct ChildPeak {
    int code = -1; // the exit code, -1 when the child did not exit
    long peakKiB = 0;
};

// Runs `body` (returning the exit code) in a forked child and measures its
// largest resident size.
template <typename Body> ChildPeak peakInChild(Body body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 99;
        try {
            // An exception must not leave the child, or the child would go on running the parent's
            // tests. It ends with code 99 instead, which no body returns.
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    rusage usage{};
    // wait4() reports the usage of this one child, where getrusage() would mix in the children
    // waited for earlier. If the fork or the wait fails, the result keeps the code -1.
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child)
        return {};
    // Linux gives ru_maxrss in KiB. A forked child can already count pages taken over from the
    // parent, so a peak means something only against that of another child.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// 0 when the file loads and draws, 1 when it fails with `message`, 2 otherwise.
int outcomeOf(Bytes file, bool drawOnce, const char *message)
{
    try {
        // The bytes are moved into the source, so that a large file is not copied here and does
        // not raise the measured peak.
        auto picture = readPng(memorySource(std::move(file)), ReadOptions{drawOnce});
        Image target(picture->size().width, picture->size().height);
        picture->draw(target);
        return 0;
    } catch (const ImageError &e) {
        return std::string(e.what()).find(message) != std::string::npos ? 1 : 2;
    }
}

} // namespace

// A chunk libpng would hold whole that declares a gigabyte in a file of 57
// bytes is a cut file before the memory is taken, whatever its kind; one
// over the chunk limit that the file does hold is passed over without a
// copy. Measured against a child that reads a good picture.
TEST(PngReader, ChunksCostNoMoreThanTheFileHoldsAndTheLimit)
{
    // 16 MiB of tolerance for noise, far below the gigabyte declared in the first part and the 80
    // MiB that a second copy would add in the last.
    constexpr long kSlackKiB = 16 << 10;
    const Bytes good = makePng(1, 1, 8, kRgb, unfiltered({{1, 2, 3}}));
    const ChildPeak baseline = peakInChild([&] { return outcomeOf(good, true, ""); });
    ASSERT_EQ(baseline.code, 0);
    for (const char *kind : {"sPLT", "tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "eXIf", "iCCP", "prVt"})
        for (const bool drawOnce : {false, true}) {
            SCOPED_TRACE(std::string(kind) + (drawOnce ? ", drawn once" : ", held"));
            Bytes file = header(1, 1, 8, kRgb);
            // Writes a length just under 1 GiB by hand, since appendChunk() would write the true
            // one. Sixteen bytes of data follow and no checksum: 33 + 8 + 16 = 57.
            putBe32(file, 0x3fffffff);
            file.insert(file.end(), kind, kind + 4);
            file.insert(file.end(), {'k', 0, 'v', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            ASSERT_EQ(file.size(), 57u);
            const ChildPeak cut = peakInChild([&] { return outcomeOf(file, drawOnce, "Unexpected end of PNG file"); });
            EXPECT_EQ(cut.code, 1);
            EXPECT_LT(cut.peakKiB, baseline.peakKiB + kSlackKiB);
        }
    constexpr std::size_t kTextBytes = 80 << 20; // over the limit of 64 MiB
    const ChildPeak skipped = peakInChild([&] {
        // Built in place: the file is the one copy of the text.
        Bytes file = header(1, 1, 8, kRgb);
        // Without this the vector would grow by reallocation and for a while hold both the old and
        // the new block, which would raise the peak being measured. The spare 100 bytes take the
        // checksum and the two closing chunks.
        file.reserve(file.size() + kTextBytes + 100);
        putBe32(file, std::uint32_t(kTextBytes));
        // Taken after the length, because a chunk's CRC covers its type and data but not its
        // length.
        const std::size_t start = file.size();
        file.insert(file.end(), {'t', 'E', 'X', 't'});
        file.insert(file.end(), kTextBytes, 'a');
        putBe32(file, std::uint32_t(crc32(0, file.data() + start, uInt(file.size() - start))));
        appendChunk(file, "IDAT", deflate(unfiltered({{1, 2, 3}})));
        appendChunk(file, "IEND", {});
        return outcomeOf(std::move(file), true, "");
    });
    EXPECT_EQ(skipped.code, 0);
    // The file itself accounts for 80 MiB above the baseline. A copy of the text would add another
    // 80 and break the bound.
    EXPECT_LT(skipped.peakKiB, baseline.peakKiB + long(kTextBytes >> 10) + kSlackKiB);
}

namespace {

// A picture of zeros (black, or clear with alpha), every row filtered None,
// in a stream too small to matter beside it.
Bytes zeroPng(std::uint32_t width, std::uint32_t height, ColourType type, int channels, bool interlaced)
{
    // Counts the bytes of the filtered rows, one filter byte for each row plus its samples. At
    // eight bits a sample, `channels` must match `type`; for RGB 20000000 wide and 1 high this
    // makes 60000001.
    std::uint64_t rows = 0;
    if (!interlaced) {
        rows = std::uint64_t(height) * (1 + std::uint64_t(width) * std::uint64_t(channels));
    } else {
        static constexpr int x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
        static constexpr int dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p) {
            // Divides upwards to count the pixels in a pass. Width 3000 in the second pass gives
            // (3000 + 7 - 4) / 8 = 375, while width 3 gives 6 / 8 = 0, an empty pass that must add
            // no rows.
            const std::uint64_t w = (width + dx[p] - 1 - x0[p]) / dx[p], h = (height + dy[p] - 1 - y0[p]) / dy[p];
            if (w && h)
                rows += h * (1 + w * std::uint64_t(channels));
        }
    }
    const Bytes zeros(rows, 0);
    uLongf size = compressBound(uLong(zeros.size()));
    Bytes stream(size);
    EXPECT_EQ(compress2(stream.data(), &size, zeros.data(), uLong(zeros.size()), 9), Z_OK);
    stream.resize(size);
    // The rows argument stays empty because the finished stream is given, so makePng() does not
    // compress anything itself.
    return makePng(width, height, 8, type, {}, {}, interlaced, stream);
}

} // namespace

// The memory a picture drawn once says it needs beside its target, with
// the target, is what drawing takes, within a tenth, on one thread and on
// three: the peak of a child that draws it onto a fresh target, as the
// batch tool does, over one that does nothing.
TEST(PngReader, WorkingMemoryIsWhatDrawingTakes)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory and red zones are part of every peak";
#endif
    const struct {
        const char *name;
        Bytes file;
    } cases[] = {
        {"wide", zeroPng(20000000, 1, kRgb, 3, false)},
        {"tall", zeroPng(4, 5000000, kRgb, 3, false)},
        {"interlaced", zeroPng(3000, 4000, kRgb, 3, true)},
        {"alpha", zeroPng(4000, 4000, kRgba, 4, false)},
        {"alpha, smaller", zeroPng(3000, 3000, kRgba, 4, false)},
        {"grey, inflated inside the target on one thread", zeroPng(4000, 4000, kGrey, 1, false)},
    };
    for (const auto &c : cases)
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            const ReadOptions options{.drawOnce = true, .threads = threads};
            // The work is the difference between the two children; what both take over from the
            // parent cancels out.
            const ChildPeak idle = peakInChild([] { return 0; });
            const ChildPeak drawn = peakInChild([&] {
                auto picture = readPng(memorySource(c.file), options);
                Image target;
                // Left unfilled, so that for an opaque picture the drawing itself first touches
                // the pixels. A picture that blends reads its background, which therefore has to
                // be filled first.
                target.allocateUnfilled(picture->size().width, picture->size().height);
                if (!picture->drawsOpaque())
                    target.fill(kWhite);
                picture->draw(target);
                return 0;
            });
            ASSERT_EQ(drawn.code, 0);
            const auto picture = readPng(memorySource(c.file), options);
            const Size size = picture->size();
            const double estimate =
                double(std::uint64_t(rowStride(size.width, PixelFormat::Bgr24)) * std::uint64_t(size.height) +
                       picture->workingMemory());
            const double peak = double(drawn.peakKiB - idle.peakKiB) * 1024;
            EXPECT_NEAR(estimate, peak, peak / 10) << "estimate " << estimate / (1 << 20) << " MiB, peak "
                                                   << peak / (1 << 20) << " MiB";
        }
}

TEST(PngReader, StreamingReportsDataFaultsFromDraw)
{
    Bytes shortIdat = header(4, 4, 8, kGrey);
    appendChunk(shortIdat, "IDAT", deflate(unfiltered({{1, 2, 3, 4}})));
    appendChunk(shortIdat, "IEND", {});
    // Loading succeeds, as only inflating the data shows that three of the four rows are missing.
    // The fault therefore comes out of draw(), after the first row has reached the target.
    auto picture = load(shortIdat, true);
    EXPECT_EQ(picture->size(), (Size{4, 4}));
    Image target = baseImage(4, 4);
    EXPECT_THROW(picture->draw(target), DecodeError);
    EXPECT_EQ(describe(target.pixel(0, 0)), "1,1,1"); // what arrived is kept
}

TEST(PngReader, HugeHeaderOverLittleDataFailsFast)
{
    // 1.4 GB of working image would fit; the data is one row.
    Bytes file = header(30000, 16000, 1, kGrey);
    // A row of 30000 one-bit pixels takes 3750 bytes, and 16000 rows with their filter bytes about
    // 60 MB.
    appendChunk(file, "IDAT", deflate(unfiltered({Bytes(3750, 0xAA)})));
    appendChunk(file, "IEND", {});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(load(file), DecodeError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// IDAT data too small for any deflate stream to fill the rows is refused at
// load in both modes, before the rows cost memory, counting only what the
// file holds of a chunk it cuts; data that merely ends early still loads
// (and fails when drawn, above).
TEST(PngReader, ImageDataThatCannotSufficeIsRefusedAtLoad)
{
    // Deflate expands by at most about 1032 to 1, so 60 MB of rows need some 58 KB of data. One
    // row of a repeated byte compresses to far less, which can be told without inflating it.
    Bytes tooLittle = header(30000, 16000, 1, kGrey), interlaced = header(30000, 16000, 1, kGrey, true);
    for (Bytes *file : {&tooLittle, &interlaced}) {
        appendChunk(*file, "IDAT", deflate(unfiltered({Bytes(3750, 0xAA)})));
        appendChunk(*file, "IEND", {});
    }
    // 1.9 GB of RGBA declared, and an IDAT of 2 GiB in a file of 53 bytes.
    Bytes declared = header(30000, 16000, 8, kRgba);
    putBe32(declared, 0x7fffffff);
    // The type and 12 bytes of data are all that follows the declared length: 33 + 4 + 16 = 53.
    declared.insert(declared.end(), {'I', 'D', 'A', 'T', 0x78, 0x9C, 0x63, 0x60, 0, 0, 0, 0, 0, 0, 0, 0});
    const struct {
        const char *name;
        Bytes file;
        const char *message;
    } cases[] = {
        {"too little data", tooLittle, "Not enough image data"},
        {"too little data, interlaced", interlaced, "Not enough image data"},
        {"an IDAT longer than the file", declared, "Unexpected end of PNG file"},
    };
    ASSERT_EQ(declared.size(), 53u);
    for (const auto &c : cases)
        for (const bool drawOnce : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (drawOnce ? ", drawn once" : ", held"));
            try {
                load(c.file, drawOnce);
                ADD_FAILURE() << "loaded";
            } catch (const DecodeError &e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
}

namespace {

// Walks from chunk to chunk after the 8-byte signature. Each step adds the data length and 12
// bytes for length, type and CRC. A length that leads past the end just stops the loop, and
// checksums are not looked at.
bool hasChunk(const Bytes &file, const char *type)
{
    for (std::size_t at = 8; at + 8 <= file.size();) {
        const std::uint32_t length = (file[at] << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        if (std::memcmp(&file[at + 4], type, 4) == 0)
            return true;
        at += 12 + std::size_t(length);
    }
    return false;
}

std::uint32_t le32(const Bytes &b, std::size_t at)
{
    // The top byte is widened before its shift, so a value of 0x80 or more does not run into the
    // sign bit of an int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

struct Rgba {
    Color colour;
    int alpha;
};

// The suite's 32-bit bitfield BMPs with straight alpha.
std::vector<Rgba> readReferenceBmp(const Bytes &bmp, int &width, int &height)
{
    width = int(le32(bmp, 18));
    height = int(le32(bmp, 22));
    const std::uint32_t offset = le32(bmp, 10);
    const std::uint32_t masks[4] = {le32(bmp, 54), le32(bmp, 58), le32(bmp, 62), le32(bmp, 66)};
    EXPECT_EQ(bmp[28], 32);
    // A positive height means that the last row is stored first. The sign is read before it is
    // dropped, and the output always runs from the top down.
    const bool bottomUp = height > 0;
    height = std::abs(height);
    std::vector<Rgba> out(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int fileRow = bottomUp ? height - 1 - y : y;
            // Rows of 32-bit pixels are multiples of four bytes by themselves, so no row padding
            // enters the offset.
            const std::uint32_t v = le32(bmp, offset + (std::size_t(fileRow) * width + x) * 4);
            int c[4];
            for (int k = 0; k < 4; ++k)
                c[k] = masks[k] ? int((v & masks[k]) >> __builtin_ctz(masks[k])) : 255;
            out[std::size_t(y) * width + x] = {{std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2])}, c[3]};
        }
    return out;
}

Bytes readAll(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(PngReader, PngSuiteDecodesAndMatchesItsReferences)
{
    const std::filesystem::path suite = std::filesystem::path(TAVIREL_SUITES) / "pngsuite";
    if (!std::filesystem::is_directory(suite))
        GTEST_SKIP() << "no PngSuite at " << suite;
    int decoded = 0, rejected = 0, compared = 0;
    for (const auto &entry : std::filesystem::directory_iterator(suite)) {
        if (entry.path().extension() != ".png")
            continue;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        const Bytes file = readAll(entry.path());
        // In PngSuite a leading x marks a deliberately broken file. Such a file must already fail
        // when it is loaded.
        if (name[0] == 'x') {
            EXPECT_THROW(load(file), ImageError);
            ++rejected;
            continue;
        }
        std::unique_ptr<Picture> picture;
        ASSERT_NO_THROW(picture = load(file));
        Image target(picture->size().width, picture->size().height);
        ASSERT_NO_THROW(picture->draw(target));
        ++decoded;

        // Exact where no gamma, colour key or 16-bit rounding is involved;
        // alpha files are blended over the white target by hand.
        const auto reference = suite / "bmp-converted" / (name + ".bmp");
        // Byte 24 is the bit depth in IHDR, after the 8-byte signature, the 8 of length and type,
        // and the 8 of width and height. The file has loaded by now, so the byte exists.
        const int depth = file[24];
        if (!std::filesystem::exists(reference) || depth > 8 || hasChunk(file, "gAMA") || hasChunk(file, "tRNS"))
            continue;
        int w = 0, h = 0;
        const auto ref = readReferenceBmp(readAll(reference), w, h);
        ASSERT_EQ(picture->size(), (Size{w, h}));
        int mismatches = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgba r = ref[std::size_t(y) * w + x];
                // Alpha 255 returns the colour exactly, so one formula serves opaque and
                // transparent references. Counting the differences gives one failure for a file
                // instead of one for each pixel.
                mismatches += target.pixel(x, y) != blendRef(r.colour, r.alpha, kWhite);
            }
        EXPECT_EQ(mismatches, 0);
        ++compared;
    }
    // These totals keep the loop from passing on an incomplete directory or when the filter above
    // skips too many references.
    EXPECT_EQ(rejected, 14);
    EXPECT_GT(decoded, 150);
    EXPECT_GT(compared, 10);
    std::printf("PngSuite: %d decoded, %d rejected, %d compared with references\n", decoded, rejected, compared);
}
