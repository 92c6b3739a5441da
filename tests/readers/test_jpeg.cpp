/*
 * Tests the JPEG reader by building files in memory with libjpeg's compressor, sending them
 * through readJpeg and comparing the drawn pixels with a direct libjpeg decode or with known
 * colours. Load and draw are separate steps: header faults must surface from readJpeg, faults in
 * the coded data from the picture's draw, and both are turned into text by one helper so that
 * tests can compare messages. The restart-strip tests go a level lower, planning and decoding
 * strips themselves, and then check that the reader gives the same bytes and errors at different
 * thread counts. Damaged files are made by patching good ones at marker offsets. The last tests
 * run over files on disk, with a table that fixes the expected outcome of each suite file.
 */
#include "readers/jpeg_reader.h"
#include "readers/jpeg_decompressor.h"
#include "readers/jpeg_strips.h"
#include "support/suite_outcome.h"

#include "core/errors.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <spng.h>

using namespace tavirel;
namespace fs = std::filesystem;

namespace {

using tavirel::test::decodes, tavirel::test::describe, tavirel::test::Drawn, tavirel::test::drawnInPart,
      tavirel::test::Outcome, tavirel::test::refused;

using Bytes = std::vector<std::uint8_t>;

// The message the reader gives for a libjpeg error, as errorOf returns it. Tests pass the JERR_
// names from jerror.h, so the number in the text follows the installed header and need not be
// written out.
std::string jpegError(int code) { return "JPEG error #" + std::to_string(code); }

// The casts keep the low eight bits, so larger values wrap: 280 becomes 24. The callers that
// compute levels stay within 0 to 255, but patterned relies on the wrap.
Color rgb(int r, int g, int b) { return {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)}; }

// ---- Fixture making: libjpeg's compressor, used plainly -------------------

struct EncodeSettings {
    // Several test cases fill this struct by position, as in {85, true, true} for quality,
    // subsampling and progressive. A new field therefore belongs at the end, or those cases change
    // meaning without a compile error where the types convert.
    int quality = 90;
    bool subsample = false; // 4:2:0 instead of 4:4:4
    bool progressive = false;
    J_COLOR_SPACE stored = JCS_UNKNOWN; // JCS_UNKNOWN: libjpeg's default for the input
    // Matters for four-component files: CMYK written with the marker is read as inverted inks,
    // without it as plain inks.
    bool adobeMarker = true;
    int restartRows = 0;     // a restart marker every this many MCU rows
    // libjpeg gives the row setting precedence: when restartRows is above zero it computes the
    // interval from it and this value has no effect.
    unsigned restartMcus = 0; // or every this many MCUs
    // lumaH switches the pair on, so lumaV must be set with it. The pair is applied last and
    // overrides subsample, and it reaches one-component files too, which subsample does not.
    int lumaH = 0, lumaV = 0; // the first component's sampling, when set
};

// Compresses tightly packed rows of width * height * components bytes; a shorter buffer would be
// read past its end. The standard libjpeg error handler ends the process on an error, so the
// settings passed here must form a valid file.
Bytes encode(int width, int height, int components, J_COLOR_SPACE in, const Bytes &pixels,
             const EncodeSettings &settings = {})
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // an error through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // A null pointer and zero size tell jpeg_mem_dest to allocate the output itself and to grow it
    // as needed. The buffer comes from malloc, so this function has to free it.
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = in;
    // Derives the stored colour space, tables and sampling from in_color_space, so that must be
    // set before it. The calls and assignments after it replace single defaults and would be lost
    // if they came earlier.
    jpeg_set_defaults(&cinfo);
    // This call also resets the component sampling and the Adobe marker flag for the new colour
    // space, so both are assigned after it.
    if (settings.stored != JCS_UNKNOWN)
        jpeg_set_colorspace(&cinfo, settings.stored);
    cinfo.write_Adobe_marker = settings.adobeMarker ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, settings.quality, TRUE);
    // libjpeg's default for colour is a 2 x 2 first component. Setting all factors to 1 first
    // makes 4:4:4 the starting point, from which the two conditions below depart on request.
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    // Doubling the first component while the other two stay at 1 x 1 gives 4:2:0: one chroma
    // sample for each 2 x 2 pixels, and MCUs of 16 x 16 pixels.
    if (settings.subsample && cinfo.num_components == 3)
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    if (settings.lumaH > 0) {
        cinfo.comp_info[0].h_samp_factor = settings.lumaH;
        cinfo.comp_info[0].v_samp_factor = settings.lumaV;
    }
    cinfo.restart_in_rows = settings.restartRows;
    cinfo.restart_interval = settings.restartMcus;
    // The scan script is built from the component count and stored colour space at the time of the
    // call, so it comes after both are final.
    if (settings.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, so the row address is worked out anew for
        // each pass. The const_cast is there because JSAMPROW points to non-const samples; the
        // compressor reads its input rows without changing them.
        JSAMPROW row = const_cast<JSAMPLE *>(pixels.data()) +
                       std::size_t(cinfo.next_scanline) * std::size_t(width) * std::size_t(components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The output pointer and size are final once jpeg_finish_compress has run, since the buffer
    // may have moved while growing. The copy must be taken before the free below.
    Bytes bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

// Smooth colour ramps with some texture: real chroma, every sample value.
Bytes photoLike(int width, int height, int components)
{
    Bytes px(std::size_t(width) * std::size_t(height) * std::size_t(components));
    // A fixed seed gives the same pixels on each run, so a failing comparison can be repeated.
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                noise = noise * 1103515245u + 12345u;
                // The ramp spans the width, shifts by 80 per component and climbs down the rows.
                // With width 37, x = 36, c = 1 and y = 0 it is 255 + 80 = 335, which the modulo
                // brings to 79. The max keeps a one-pixel width from dividing by zero.
                const int base = (x * 255 / std::max(1, width - 1) + c * 80 + y * (c + 1) * 3) % 256;
                // The remainder is 0 to 8, so the texture adds -4 to +4. Clamping stops a base of
                // 0 or 255 from wrapping round to the other end of the range.
                px[(std::size_t(y) * width + x) * components + c] =
                    std::uint8_t(std::clamp(base + int((noise >> 16) % 9) - 4, 0, 255));
            }
    return px;
}

// The length of the sample list sets the number of components: three values make RGB pixels, one
// makes grey, four make CMYK. It must agree with the component count given to encode.
Bytes flat(int width, int height, std::initializer_list<std::uint8_t> sample)
{
    Bytes px;
    for (int i = 0; i < width * height; ++i)
        px.insert(px.end(), sample);
    return px;
}

// ---- Independent decode: libjpeg's decompressor with the same settings -----

Image bareDecode(const Bytes &bytes, PixelFormat format = PixelFormat::Bgr24)
{
    // Gives the expected picture without going through the reader. It uses libjpeg's standard
    // error handler, which ends the process on an error, so it is meant for files that decode.
    // CMYK and YCCK files are outside its reach, because libjpeg has no conversion from them to
    // RGB.
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Decoder settings come after jpeg_read_header, which fills in the defaults and would
    // overwrite them. The comparisons are exact, so the inverse DCT has to be the same kind on
    // both sides.
    cinfo.dct_method = JDCT_ISLOW;
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    if (grey) {
        // Grey goes through libjpeg's one-pass quantiser with Floyd-Steinberg dithering. With a
        // single output component the 236 colours become 236 evenly spread grey levels, the same
        // set that greyLevels computes.
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
        cinfo.dither_mode = JDITHER_FS;
        cinfo.two_pass_quantize = FALSE;
    } else {
        cinfo.out_color_space = JCS_RGB;
    }
    jpeg_start_decompress(&cinfo);
    Image image(int(cinfo.output_width), int(cinfo.output_height), format);
    // The output size and component count are settled by jpeg_start_decompress. A quantised row
    // holds one index per pixel, an RGB row three samples.
    std::vector<JSAMPLE> row(cinfo.output_width * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, because jpeg_read_scanlines moves output_scanline on to the next
        // row.
        const int y = int(cinfo.output_scanline);
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&cinfo, &p, 1);
        for (int x = 0; x < image.width(); ++x) {
            if (grey) {
                // The sample is an index into the colour map, not a grey level, so it has to be
                // looked up before it becomes a colour.
                const int v = cinfo.colormap[0][row[x]];
                image.setPixel(x, y, rgb(v, v, v));
            } else {
                image.setPixel(x, y, Color{row[3 * x], row[3 * x + 1], row[3 * x + 2]});
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

// ---- Reader helpers --------------------------------------------------------

std::unique_ptr<Picture> load(const Bytes &bytes, bool drawOnce = false, int threads = 1)
{
    // Runs the load step alone, so a fault thrown here was found before any drawing. Tests that
    // care about the difference call draw on the result separately.
    return readJpeg(memorySource(bytes), ReadOptions{.drawOnce = drawOnce, .threads = threads});
}

// Loads and draws onto a new image of the picture's own size, so nothing is cropped. Errors from
// either step reach the caller.
Image decode(const Bytes &bytes, bool drawOnce = false, PixelFormat format = PixelFormat::Bgr24, int threads = 1)
{
    auto picture = load(bytes, drawOnce, threads);
    Image target(picture->size().width, picture->size().height, format);
    picture->draw(target);
    return target;
}

// A background whose pixels reveal their position, used to show which pixels a draw left alone.
// Red and green wrap modulo 256 but, as 7 and 13 are odd, do not repeat within 256 columns or
// rows: column 40 has red 280 - 256 = 24.
Image patterned(int width, int height, PixelFormat format = PixelFormat::Bgr24)
{
    Image image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, rgb(x * 7, y * 13, 99));
    return image;
}

// Compares just the columns both images have, so a difference in width goes unnoticed here;
// samePixels checks the sizes first for that reason.
bool sameRow(const Image &a, const Image &b, int y)
{
    for (int x = 0; x < std::min(a.width(), b.width()); ++x)
        if (a.pixel(x, y).value() != b.pixel(x, y).value())
            return false;
    return true;
}

// Compares colours by value and not raw memory, so a 24-bit image can be held against a 32-bit
// one. Tests that care about padding or the fourth byte use memcmp or look at the row itself.
bool samePixels(const Image &a, const Image &b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (!sameRow(a, b, y))
            return false;
    return true;
}

// The largest error in one channel, so a tolerance applies to the worst channel and not to their
// average: (200, 100, 50) against (198, 101, 50) gives 2.
int maxChannelDiff(Color a, Color b)
{
    return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

// Turns an ImageError into its message so it can be compared with jpegError. Other exception types
// pass through and fail the test. The text for success is also tested for by drawBothWays and
// drawInMode, so it must change in all three places together.
std::string errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ImageError &e) {
        return e.what();
    }
    return "(no error)";
}

// A source whose reads fail past a given offset, as a disk or network file can.
class FailingSource final : public ByteSource {
public:
    FailingSource(Bytes bytes, std::uint64_t failFrom) : m_bytes(std::move(bytes)), m_failFrom(failFrom) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out) const override
    {
        // The start offset alone decides: with a limit of 150000, a read of 4096 bytes at 149000
        // still succeeds in full. Tests set the limit inside the file, so an offset that gets past
        // this check is below the size and the subtraction that follows cannot wrap.
        if (offset >= m_failFrom)
            throw IoError("read failed", "x.jpg");
        const std::size_t n = std::min<std::uint64_t>(out.size(), m_bytes.size() - offset);
        std::memcpy(out.data(), m_bytes.data() + offset, n);
        return n;
    }
    std::span<const std::uint8_t> bytes() const override { return m_bytes; }

private:
    Bytes m_bytes;
    std::uint64_t m_failFrom;
};

// Offset of the first marker with this code after SOI, or npos.
std::size_t findMarker(const Bytes &bytes, std::uint8_t code)
{
    // Looks for the raw byte pair and does not step from segment to segment. Starting at 2 skips
    // SOI, and stopping one short of the end keeps the second byte in range.
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == code)
            return i;
    return std::string::npos;
}

// Removes the first segment with this code; later ones with the same code stay. The marker must be
// present, as the search result is used without a check.
Bytes withoutSegment(Bytes bytes, std::uint8_t code)
{
    const std::size_t at = findMarker(bytes, code);
    // The length is big-endian and counts its own two bytes but not the two of the marker, hence
    // at + 2 + length as the end. A length of 00 43 is 67, and 69 bytes are erased.
    const std::size_t length = (std::size_t(bytes[at + 2]) << 8) | bytes[at + 3];
    bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at + 2 + length));
    return bytes;
}

// Rewrites the claimed size and leaves the coded data as it is, which makes a tiny file announce a
// huge picture. The marker code must match the kind of frame: 0xC0 for baseline, 0xC2 for
// progressive.
Bytes withSize(Bytes bytes, int width, int height, std::uint8_t sofMarker = 0xC0)
{
    const std::size_t sof = findMarker(bytes, sofMarker);
    // After the marker come two length bytes and one of precision, so height starts at offset 5
    // and width at 7, high byte first. A width of 30000 is 0x7530 and is stored as 75 30.
    bytes[sof + 5] = std::uint8_t(height >> 8);
    bytes[sof + 6] = std::uint8_t(height);
    bytes[sof + 7] = std::uint8_t(width >> 8);
    bytes[sof + 8] = std::uint8_t(width);
    return bytes;
}

// ---- Colour ------------------------------------------------------------------

TEST(JpegColour, FlatColoursComeBackInTheirChannels)
{
    struct Case {
        Color color;
        bool subsample;
    } cases[] = {
        {{255, 0, 0}, false}, {{0, 255, 0}, false}, {{0, 0, 255}, false},
        {{200, 100, 50}, false}, {{17, 140, 230}, true}, {{255, 255, 255}, true}, {{0, 0, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hexReadout(c.color) + (c.subsample ? " 4:2:0" : " 4:4:4"));
        // Quality 100 on a flat picture leaves little but the rounding of the colour conversion,
        // which the tolerance of 2 allows for. With 4:2:0 the width of 24 ends halfway through the
        // second 16-pixel MCU, so cropping at the right edge is covered as well.
        EncodeSettings settings;
        settings.quality = 100;
        settings.subsample = c.subsample;
        const Bytes file = encode(24, 16, 3, JCS_RGB,
                                  flat(24, 16, {std::uint8_t(c.color.red), std::uint8_t(c.color.green),
                                                std::uint8_t(c.color.blue)}),
                                  settings);
        const Image image = decode(file);
        ASSERT_EQ(image.size(), (Size{24, 16}));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_LE(maxChannelDiff(image.pixel(x, y), c.color), 2) << x << "," << y;
    }
}

TEST(JpegColour, QuadrantsKeepTheirPlaces)
{
    // 32 x 32, four 16 x 16 quadrants: red, green / blue, yellow.
    const Color quad[2][2] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 0}}};
    Bytes px;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The quadrant borders at 16 fall on 8 x 8 block borders, so no block mixes two
            // colours and none rings. Swapped axes or a flipped row order would put the green and
            // blue quadrants in each other's place.
            const Color c = quad[y / 16][x / 16];
            px.insert(px.end(), {std::uint8_t(c.red), std::uint8_t(c.green), std::uint8_t(c.blue)});
        }
    EncodeSettings settings;
    settings.quality = 100;
    const Image image = decode(encode(32, 32, 3, JCS_RGB, px, settings));
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx)
            EXPECT_LE(maxChannelDiff(image.pixel(qx * 16 + 8, qy * 16 + 8), quad[qy][qx]), 2);
}

TEST(JpegColour, MatchesPlainLibjpegDecodeInBothFormats)
{
    // 37 x 29 is a multiple of neither 8 nor 16, so the last blocks are partly padding in both
    // directions. The one-pixel file is the extreme of that: a whole MCU is decoded to yield a
    // single pixel.
    struct Case {
        const char *name;
        int width, height;
        EncodeSettings settings;
    } cases[] = {
        {"4:4:4 odd size", 37, 29, {75, false, false}},
        {"4:2:0 odd size", 37, 29, {75, true, false}},
        {"4:2:0 progressive", 50, 33, {85, true, true}},
        {"one pixel", 1, 1, {90, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = encode(c.width, c.height, 3, JCS_RGB, photoLike(c.width, c.height, 3), c.settings);
        const Image expected = bareDecode(file);
        for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
            for (bool drawOnce : {false, true}) {
                const Image image = decode(file, drawOnce, format);
                EXPECT_TRUE(samePixels(image, expected))
                    << "format " << int(format) << " drawOnce " << drawOnce;
                // The fourth byte of each 32-bit pixel is read from the raw row and must be 0xFF,
                // which checks that the reader fills the byte that belongs to no colour channel.
                if (format == PixelFormat::Bgrx32) {
                    for (int y = 0; y < image.height(); ++y)
                        for (int x = 0; x < image.width(); ++x)
                            ASSERT_EQ(image.row(y)[4 * x + 3], 0xFF);
                }
            }
        }
    }
}

// ---- Greyscale -------------------------------------------------------------

std::set<int> greyLevels()
{
    // 236 evenly spread levels from 0 to 255, each rounded to nearest.
    std::set<int> levels;
    // The step is 255 / 235, a little over 1.085, so 20 of the 256 values are skipped. The first
    // is 6: j = 5 gives 5.43, rounded to 5, and j = 6 gives 6.51, rounded to 7.
    for (int j = 0; j < 236; ++j)
        levels.insert(int(std::lround(j * 255.0 / 235.0)));
    return levels;
}

TEST(JpegGrey, RampTakesOnly236GreyLevels)
{
    Bytes px;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 512; ++x)
            px.push_back(std::uint8_t(x / 2));
    EncodeSettings settings;
    settings.quality = 100;
    const Bytes file = encode(512, 64, 1, JCS_GRAYSCALE, px, settings);
    const Image image = decode(file);
    const std::set<int> allowed = greyLevels();
    ASSERT_EQ(allowed.size(), 236u);
    std::set<int> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const Color c = image.pixel(x, y);
            ASSERT_TRUE(c.red == c.green && c.green == c.blue) << x << "," << y;
            ASSERT_TRUE(allowed.count(c.red)) << "level " << c.red << " at " << x << "," << y;
            seen.insert(c.red);
        }
    EXPECT_EQ(seen.size(), 236u);
    EXPECT_TRUE(samePixels(image, bareDecode(file)));
}

TEST(JpegGrey, InBetweenGreyIsDitheredToItsNeighbours)
{
    const std::set<int> allowed = greyLevels();
    int between = -1;
    // Finds the first value above 100 that is not one of the levels. Here that is 108: level 99
    // rounds to 107 and level 100 to 109.
    for (int v = 1; v < 255 && between < 0; ++v)
        if (!allowed.count(v) && v > 100)
            between = v;
    ASSERT_GT(between, 0);
    EncodeSettings settings;
    settings.quality = 100;
    const Image image = decode(encode(64, 64, 1, JCS_GRAYSCALE, flat(64, 64, {std::uint8_t(between)}), settings));
    std::set<int> seen;
    double sum = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            seen.insert(image.pixel(x, y).red);
            sum += image.pixel(x, y).red;
        }
    // A flat 108 has to come out as a mix of 107 and 109 alone. The average must also stay within
    // 0.25 of 108, which means that between 37.5 and 62.5 percent of the pixels are the lighter
    // level, so plain rounding to one neighbour fails.
    EXPECT_EQ(seen, (std::set<int>{between - 1, between + 1}));
    EXPECT_NEAR(sum / (64 * 64), between, 0.25);
}

TEST(JpegGrey, DitherMatchesLibjpegsQuantiserAtEveryWidthAndThreadCount)
{
    // Noise at quality 100 reaches every sample value and error sum; the
    // widths take in one- and two-pixel rows and both directions' edges.
    const Size sizes[] = {{1, 9}, {2, 7}, {3, 3}, {17, 40}, {64, 64}, {301, 57}};
    for (Size size : sizes) {
        Bytes px(std::size_t(size.width) * std::size_t(size.height));
        // The seed depends on the size, so the noise differs between sizes yet is the same on each
        // run. The top byte is used as the sample because the low bits of such a generator follow
        // short cycles.
        std::uint32_t noise = std::uint32_t(size.width * 7919 + size.height);
        for (std::uint8_t &p : px) {
            noise = noise * 1103515245u + 12345u;
            p = std::uint8_t(noise >> 24);
        }
        EncodeSettings settings;
        settings.quality = 100;
        const Bytes file = encode(size.width, size.height, 1, JCS_GRAYSCALE, px, settings);
        for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
            // The reference is drawn in the tested format because the check below compares whole
            // buffers, row padding and fourth bytes included.
            const Image expected = bareDecode(file, format);
            // Error diffusion hands rounding errors from row to row, so dithering the parts of a
            // picture independently would change the pixels below each seam. Comparing with the
            // serial libjpeg result at 2 and 8 threads would show such a seam.
            for (int threads : {1, 2, 8})
                for (bool drawOnce : {false, true}) {
                    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " format " +
                                 std::to_string(int(format)) + " threads " + std::to_string(threads) +
                                 (drawOnce ? " drawOnce" : ""));
                    const Image image = decode(file, drawOnce, format, threads);
                    // Equal sizes are asserted first, since memcmp would otherwise read past the
                    // end of the smaller buffer.
                    ASSERT_EQ(image.byteCount(), expected.byteCount());
                    EXPECT_EQ(std::memcmp(image.bits(), expected.bits(), image.byteCount()), 0);
                }
        }
    }
}

// ---- CMYK and YCCK -----------------------------------------------------------

TEST(JpegCmyk, InksBecomeRgb)
{
    // The expected colours are worked out by hand. For C = 200 and K = 128 in an Adobe file, red
    // is 200 * 128 / 255 = 100. The plain case holds the complements, 55 and 127, and (255 - 55) *
    // (255 - 127) / 255 gives 100 again.
    struct Case {
        const char *name;
        J_COLOR_SPACE stored;
        bool adobe;
        std::uint8_t c, m, y, k;
        Color expected;
    } cases[] = {
        // Adobe files hold inverted inks: R = C * K / 255 and so on.
        {"Adobe CMYK", JCS_CMYK, true, 200, 100, 255, 128, {100, 50, 128}},
        {"Adobe YCCK", JCS_YCCK, true, 200, 100, 255, 128, {100, 50, 128}},
        {"Adobe CMYK white", JCS_CMYK, true, 255, 255, 255, 255, {255, 255, 255}},
        // Without the marker the inks are plain: R = (255 - C) * (255 - K) / 255.
        {"plain CMYK", JCS_CMYK, false, 55, 155, 0, 127, {100, 50, 128}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EncodeSettings settings;
        settings.quality = 100;
        settings.stored = c.stored;
        settings.adobeMarker = c.adobe;
        // The input is handed over as CMYK in each case; for the YCCK case libjpeg converts it
        // while compressing, and decoding has to undo that before the inks are turned into RGB.
        const Bytes file = encode(16, 16, 4, JCS_CMYK, flat(16, 16, {c.c, c.m, c.y, c.k}), settings);
        for (bool drawOnce : {false, true}) {
            const Image image = decode(file, drawOnce);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_LE(maxChannelDiff(image.pixel(x, y), c.expected), 2)
                        << x << "," << y << " drawOnce " << drawOnce << " got " << hexReadout(image.pixel(x, y));
        }
    }
}

// ---- Drawing over the target ----------------------------------------------

TEST(JpegDraw, BothModesGiveTheSameBytesOverAnyTarget)
{
    EncodeSettings cmyk;
    cmyk.stored = JCS_YCCK;
    const Bytes files[] = {
        encode(40, 30, 3, JCS_RGB, photoLike(40, 30, 3), {80, true}),
        encode(40, 30, 1, JCS_GRAYSCALE, photoLike(40, 30, 1)),
        encode(40, 30, 4, JCS_CMYK, photoLike(40, 30, 4), cmyk),
    };
    // The picture's own size, larger in both directions, smaller in both, and two mixed shapes
    // that are larger in one and smaller in the other. The mixed ones would expose clipping that
    // uses one limit for both axes.
    const Size targets[] = {{40, 30}, {55, 41}, {23, 17}, {55, 12}, {13, 41}};
    for (const Bytes &file : files) {
        const Image full = decode(file);
        for (Size t : targets)
            for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
                SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + " format " +
                             std::to_string(int(format)));
                // Both modes start from clones of one background, so the memcmp also covers the
                // bytes that drawing must leave alone.
                const Image before = patterned(t.width, t.height, format);
                Image normal = before.clone();
                Image once = before.clone();
                load(file, false)->draw(normal);
                load(file, true)->draw(once);
                ASSERT_EQ(std::memcmp(normal.bits(), once.bits(), normal.byteCount()), 0);
                for (int y = 0; y < t.height; ++y)
                    for (int x = 0; x < t.width; ++x) {
                        // Inside the 40 x 30 picture the pixel comes from the full decode, cropped
                        // and not scaled; outside it the background must survive.
                        const Color want = x < 40 && y < 30 ? full.pixel(x, y) : before.pixel(x, y);
                        ASSERT_EQ(once.pixel(x, y).value(), want.value()) << x << "," << y;
                    }
            }
    }
}

TEST(JpegDraw, EveryPixelIsSetWhateverTheTargetHeld)
{
    EncodeSettings cmyk;
    cmyk.stored = JCS_YCCK;
    EncodeSettings progressive;
    progressive.progressive = true;
    EncodeSettings restarts;
    restarts.subsample = true;
    restarts.restartRows = 1;
    const Bytes files[] = {
        encode(90, 70, 3, JCS_RGB, photoLike(90, 70, 3), {80, true}),
        encode(90, 70, 1, JCS_GRAYSCALE, photoLike(90, 70, 1)),
        encode(90, 70, 4, JCS_CMYK, photoLike(90, 70, 4), cmyk),
        encode(90, 70, 3, JCS_RGB, photoLike(90, 70, 3), progressive),
        encode(90, 70, 3, JCS_RGB, photoLike(90, 70, 3), restarts),
    };
    for (std::size_t f = 0; f < std::size(files); ++f)
        for (bool drawOnce : {false, true})
            for (int threads : {1, 4}) {
                SCOPED_TRACE("file " + std::to_string(f) + (drawOnce ? " drawOnce" : "") + " threads " +
                             std::to_string(threads));
                auto picture = load(files[f], drawOnce, threads);
                EXPECT_TRUE(picture->drawsOpaque());
                // The same picture is drawn over white and over black. A pixel the reader skipped,
                // or mixed with what was there, would differ between the two buffers, which is
                // what a picture that calls itself opaque must not allow.
                Image overWhite(90, 70);
                Image overBlack(90, 70);
                overBlack.fill(Color{0, 0, 0});
                // In the normal mode the second draw uses the same picture again, so it tests the
                // redraw path too. In drawOnce mode the second target gets a freshly loaded
                // picture.
                picture->draw(overWhite);
                (drawOnce ? load(files[f], true, threads) : std::move(picture))->draw(overBlack);
                EXPECT_EQ(std::memcmp(overWhite.bits(), overBlack.bits(), overWhite.byteCount()), 0);
            }
}

TEST(JpegDraw, LoadReportsHeaderSizeAndRedrawsAreEqual)
{
    const Bytes file = encode(70, 9, 3, JCS_RGB, photoLike(70, 9, 3));
    auto picture = load(file);
    EXPECT_EQ(picture->size(), (Size{70, 9}));
    Image first(70, 9);
    picture->draw(first);
    // The second target starts with a pattern and the first one blank, so a redraw that left
    // pixels untouched would show as a difference.
    Image second = patterned(70, 9);
    picture->draw(second);
    EXPECT_TRUE(samePixels(first, second));
}

// ---- Truncation and damage ----------------------------------------------------

TEST(JpegDamage, FileCutInsideItsDataDecodesWithoutMessage)
{
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        EncodeSettings settings;
        settings.progressive = progressive;
        const Bytes file = encode(64, 64, 3, JCS_RGB, photoLike(64, 64, 3), settings);
        const Image whole = bareDecode(file);
        // Keeps the first 60 percent of the bytes. No end marker remains, and the reader is
        // expected to treat this as a picture that ends early and not as an error.
        const Bytes cut(file.begin(), file.begin() + long(file.size() * 6 / 10));
        for (bool drawOnce : {false, true}) {
            Image image(64, 64);
            ASSERT_NO_THROW(load(cut, drawOnce)->draw(image));
            // Baseline data is stored from top to bottom, so the first 16 rows lie well before the
            // cut and must be exact. In a progressive file each later scan refines the whole
            // picture, so no row can be expected to be final.
            if (!progressive) {
                for (int y = 0; y < 16; ++y)
                    ASSERT_TRUE(sameRow(image, whole, y)) << "row " << y;
            }
            // Makes sure that the cut really cost some picture data; otherwise the test would pass
            // without having tested anything.
            EXPECT_FALSE(samePixels(image, whole));
        }
    }
}

TEST(JpegDamage, ReadFailureMidwayKeepsDecodedRowsAndReloadIsSilent)
{
    const int w = 512, h = 512;
    EncodeSettings settings;
    settings.quality = 98;
    const Bytes file = encode(w, h, 3, JCS_RGB, photoLike(w, h, 3), settings);
    // The source fails from byte 150000 on, so the file has to be well beyond that for the failure
    // to come in the middle of the picture.
    ASSERT_GT(file.size(), 300000u);
    const Image whole = bareDecode(file);
    const auto source = [&] { return std::make_shared<FailingSource>(file, 150000); };

    for (bool drawOnce : {false, true}) {
        SCOPED_TRACE(drawOnce ? "drawOnce" : "normal");
        auto picture = readJpeg(source(), ReadOptions{drawOnce});
        Image target(w, h);
        // The source throws an IoError with its own text, but what must reach the caller is
        // libjpeg's file-read code.
        EXPECT_EQ(errorOf([&] { picture->draw(target); }), jpegError(JERR_FILE_READ));
        int kept = 0;
        // Counts the leading rows that match the undamaged decode. The bounds below require the
        // failure to fall inside the picture: more than 16 rows done and more than 16 still to
        // come.
        while (kept < h && sameRow(target, whole, kept))
            ++kept;
        EXPECT_GT(kept, 16);
        EXPECT_LT(kept, h - 16);
        // Rows that were not reached must still hold the white of the new image. Looking at every
        // 37th column is enough to notice a row that was written.
        for (int y = kept; y < h; ++y)
            for (int x = 0; x < w; x += 37)
                ASSERT_EQ(target.pixel(x, y).value(), kWhite.value()) << x << "," << y;

        // The normal mode keeps its partial result: the second draw raises no error, repeats the
        // decoded rows and paints the remaining ones black over the pattern. Drawing once has no
        // such second pass to check.
        if (!drawOnce) {
            Image reload = patterned(w, h);
            ASSERT_NO_THROW(picture->draw(reload));
            for (int y = 0; y < h; ++y)
                if (y < kept)
                    ASSERT_TRUE(sameRow(reload, whole, y)) << "row " << y;
                else
                    for (int x = 0; x < w; x += 37)
                        ASSERT_EQ(reload.pixel(x, y).value(), 0u) << x << "," << y;
        }
    }
}

TEST(JpegDamage, MissingTablesFailAtDrawAndTheReloadDrawsBlack)
{
    // Cuts out the first quantisation table. The frame header is intact, so loading succeeds and
    // gives the size; the gap is reported when the draw needs the table.
    const Bytes file = withoutSegment(encode(16, 8, 3, JCS_RGB, photoLike(16, 8, 3)), 0xDB);
    auto picture = load(file);
    ASSERT_EQ(picture->size(), (Size{16, 8}));
    Image target(16, 8);
    EXPECT_EQ(errorOf([&] { picture->draw(target); }), jpegError(JERR_NO_QUANT_TABLE));
    // A draw that fails before the first row must leave the target as it was created. The second
    // draw is silent and gives black, as it does for the undecoded rows after a read failure.
    EXPECT_TRUE(samePixels(target, Image(16, 8)));
    Image reload = patterned(16, 8);
    ASSERT_NO_THROW(picture->draw(reload));
    Image black(16, 8);
    black.fill(Color{0, 0, 0});
    EXPECT_TRUE(samePixels(reload, black));

    Image once(16, 8);
    EXPECT_EQ(errorOf([&] { load(file, true)->draw(once); }), jpegError(JERR_NO_QUANT_TABLE));
}

// ---- Bad files at load --------------------------------------------------------

TEST(JpegBadFiles, FailAtLoadWithTheLibrarysCode)
{
    const Bytes good = encode(8, 8, 3, JCS_RGB, photoLike(8, 8, 3));
    // The 40-byte cut depends on libjpeg's layout: SOI, JFIF and Adobe segments take 2 + 18 + 16 =
    // 36 bytes, and the table's marker and length fill 36 to 39. The table index is the first byte
    // lost, which explains the index error. A file without the Adobe marker would need another
    // cut.
    struct Case {
        const char *name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"empty", {}, jpegError(JERR_INPUT_EMPTY)},
        {"PNG signature", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, jpegError(JERR_NO_SOI)},
        {"SOI only", {0xFF, 0xD8}, jpegError(JERR_NO_IMAGE)},
        {"cut inside the first table", Bytes(good.begin(), good.begin() + 40), jpegError(JERR_DQT_INDEX)},
        {"cut before the frame", Bytes(good.begin(), good.begin() + long(findMarker(good, 0xC0))),
         jpegError(JERR_NO_IMAGE)},
        {"zero width", withSize(good, 0, 8), jpegError(JERR_EMPTY_IMAGE)},
        {"no SOF", withoutSegment(good, 0xC0), jpegError(JERR_SOS_NO_SOF)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Draw is not called here, so a fault that showed up only while drawing would give the
        // no-error text and fail the case.
        EXPECT_EQ(errorOf([&] { load(c.bytes); }), c.message);
    }
}

TEST(JpegBadFiles, HugeClaimedSizeIsRefusedBeforeAnyDecoding)
{
    const Bytes good = encode(8, 8, 3, JCS_RGB, photoLike(8, 8, 3));
    // At three bytes per pixel 60000 x 60000 would need 10.8 GB, while 30000 x 20000 needs 1.8 GB,
    // about 1717 MiB, and stays under the limit of 2048 MiB.
    EXPECT_THROW(load(withSize(good, 60000, 60000)), UnsupportedError);
    // Just under the cap still loads: only the header is read.
    EXPECT_EQ(load(withSize(good, 30000, 20000))->size(), (Size{30000, 20000}));
}

TEST(JpegBadFiles, ProgressiveFrameBeyondTheMemoryCapFailsAtDraw)
{
    // 4:4:4 colour keeps 6 bytes of coefficients per pixel for the whole
    // frame: 3.6 GB here, over libjpeg's cap, though the image itself fits.
    EncodeSettings settings;
    settings.progressive = true;
    const Bytes file = withSize(encode(8, 8, 3, JCS_RGB, photoLike(8, 8, 3), settings), 30000, 20000, 0xC2);
    auto picture = load(file, true);
    // One pixel is enough as a target: the error comes from reserving the coefficients of the
    // whole frame, whatever part of the picture is wanted.
    Image target(1, 1);
    EXPECT_EQ(errorOf([&] { picture->draw(target); }), jpegError(JERR_NO_BACKING_STORE));
}

// Keeps the frame and tables of a progressive file and repeats its first scan.
Bytes withRepeatedScan(const Bytes &progressive, int scans)
{
    const std::size_t sos = findMarker(progressive, 0xDA);
    std::size_t end = sos + 2;
    // Finds the end of the scan, which is the next real marker. FF 00 is a stuffed data byte and
    // FF D0 to FF D7 are restart markers inside the scan, so these are stepped over. A marker must
    // follow the scan, or the loop runs off the end.
    while (!(progressive[end] == 0xFF && progressive[end + 1] != 0 &&
             (progressive[end + 1] < 0xD0 || progressive[end + 1] > 0xD7)))
        ++end;
    // The part before the first SOS, with frame and tables, is kept once. The copied piece runs
    // from SOS up to the next marker, so each copy brings its own scan header, and the end marker
    // is added by hand.
    Bytes out(progressive.begin(), progressive.begin() + long(sos));
    for (int i = 0; i < scans; ++i)
        out.insert(out.end(), progressive.begin() + long(sos), progressive.begin() + long(end));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

TEST(JpegBadFiles, EndlessProgressiveScansAreCut)
{
    EncodeSettings settings;
    settings.progressive = true;
    const Bytes file = encode(8, 8, 1, JCS_GRAYSCALE, flat(8, 8, {90}), settings);
    Image target(8, 8);
    // Fixes the limit from both sides: 1000 scans must still draw and 1001 must not load.
    EXPECT_NO_THROW(load(withRepeatedScan(file, 1000))->draw(target));
    // One more is refused at load, before the frame's coefficients take memory.
    for (const bool drawOnce : {false, true})
        EXPECT_EQ(errorOf([&] { load(withRepeatedScan(file, 1001), drawOnce); }), "JPEG: more than 1000 scans");
}

// ---- Restart strips -----------------------------------------------------------

// The file's samples from libjpeg alone, row after row, as the reader asks
// for them in `space`.
Bytes plainSamples(const Bytes &file, J_COLOR_SPACE space)
{
    // Like bareDecode but without dithering or ink conversion, so strips can be compared with what
    // libjpeg itself produces. Rows are stored without padding, and the requested colour space
    // decides how many bytes each pixel takes.
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.out_color_space = space;
    jpeg_start_decompress(&cinfo);
    const std::size_t rowBytes = std::size_t(cinfo.output_width) * std::size_t(cinfo.output_components);
    Bytes samples(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = samples.data() + rowBytes * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return samples;
}

// Collects the strips' rows side by side in one buffer.
class SampleRows final : public StripRows {
public:
    SampleRows(std::size_t rowBytes, int height) : m_rowBytes(rowBytes), m_samples(rowBytes * std::size_t(height)) {}
    // Returns the final address of row y, so samples are decoded straight into place and the order
    // in which strips finish does not matter. The buffer has its full size from the constructor on
    // and is not resized, so these addresses stay valid.
    JSAMPROW place(int y, JSAMPROW) override { return m_samples.data() + m_rowBytes * std::size_t(y); }
    void finish(int, const JSAMPLE *) override {}
    const Bytes &samples() const { return m_samples; }

private:
    std::size_t m_rowBytes;
    Bytes m_samples;
};

// An empty plan means the file was not split; decoded is then false and samples empty. With a
// plan, samples are filled in even if decoding gave up, so they count only when decoded is true.
struct Strips {
    std::optional<StripPlan> plan;
    bool decoded = false;
    Bytes samples;
};

// Plans the file's strips for its first `rows` rows and decodes them.
Strips decodeInStrips(const Bytes &file, int threads, J_COLOR_SPACE space, int rows = -1)
{
    // Does by hand what leads up to strip decoding: read the header, plan from the position where
    // it ended, then decode. The source and the byte source are declared before the decompressor
    // that reads through them, so they outlive it.
    const auto source = memorySource(file);
    JpegByteSource input(*source);
    Decompressor header(input.pub);
    header.readHeader();
    const jpeg_decompress_struct &cinfo = header.cinfo();
    // A negative count stands for the full height. A smaller one mimics a target that shows just
    // the top of the picture.
    const int height = rows < 0 ? int(cinfo.image_height) : rows;
    Strips strips;
    strips.plan = planStrips(*source, cinfo, input.position(), height, threads);
    if (!strips.plan)
        return strips;
    // Must equal the number of samples libjpeg writes per pixel in this colour space, as it sets
    // the row length. Too small a value would make neighbouring rows overlap in the buffer.
    const int components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    SampleRows target(std::size_t(cinfo.image_width) * std::size_t(components), height);
    strips.decoded = decodeStrips(*source, *strips.plan, space, target);
    strips.samples = target.samples();
    return strips;
}

struct StripCase {
    const char *name;
    int width, height, components;
    EncodeSettings settings;
    bool qualifies;
};

// Chroma stays at 1 x 1 from encode, so the luma factors name the layout: 2, 2 is 4:2:0, 2, 1 is
// 4:2:2 and 1, 2 is 4:4:0. Zero for both rows and mcus gives a file without restart markers.
EncodeSettings restartsEvery(int rows, unsigned mcus, int lumaH, int lumaV)
{
    EncodeSettings settings;
    settings.quality = 85;
    settings.restartRows = rows;
    settings.restartMcus = mcus;
    settings.lumaH = lumaH;
    settings.lumaV = lumaV;
    return settings;
}

// Other tests pick entry 2 by its index and count on a 4:2:0 file of 301 x 197 with a restart
// after each MCU row. New cases should go after it. The cases marked false must be left to the one
// decoder.
std::vector<StripCase> stripCases()
{
    EncodeSettings ycck = restartsEvery(1, 0, 1, 1);
    ycck.stored = JCS_YCCK;
    EncodeSettings progressive = restartsEvery(1, 0, 2, 2);
    progressive.progressive = true;
    // A scan of one component has single blocks as its MCUs whatever the sampling factors say, so
    // the grey 2x2 case restarts after each 8 x 8 block. The last case is 16 pixels high, one MCU
    // row in 4:2:0, which leaves nothing to share out.
    return {
        {"4:4:4, a restart each MCU row", 301, 197, 3, restartsEvery(1, 0, 1, 1), true},
        {"4:2:2, every two MCU rows", 203, 150, 3, restartsEvery(2, 0, 2, 1), true},
        {"4:2:0, each MCU row", 301, 197, 3, restartsEvery(1, 0, 2, 2), true},
        {"4:2:0, each MCU", 150, 131, 3, restartsEvery(0, 1, 2, 2), true},
        // 10 MCUs to the row: intervals and rows meet every 7 rows.
        {"4:2:0, every 7 MCUs", 150, 131, 3, restartsEvery(0, 7, 2, 2), true},
        {"4:4:0, each MCU row", 97, 203, 3, restartsEvery(1, 0, 1, 2), true},
        {"grey, each block row", 301, 197, 1, restartsEvery(1, 0, 1, 1), true},
        {"grey sampled 2x2, each block", 131, 97, 1, restartsEvery(0, 1, 2, 2), true},
        {"YCCK, each MCU row", 120, 90, 4, ycck, true},
        {"4:1:1", 301, 197, 3, restartsEvery(1, 0, 4, 1), false},
        {"progressive", 301, 197, 3, progressive, false},
        {"no restarts", 301, 197, 3, restartsEvery(0, 0, 2, 2), false},
        {"one MCU row", 301, 16, 3, restartsEvery(1, 0, 2, 2), false},
    };
}

Bytes stripCaseFile(const StripCase &c)
{
    const J_COLOR_SPACE in = c.components == 1 ? JCS_GRAYSCALE : c.components == 4 ? JCS_CMYK : JCS_RGB;
    return encode(c.width, c.height, c.components, in, photoLike(c.width, c.height, c.components), c.settings);
}

// Picks the output space by component count. The plain decode and the strips must be asked for the
// same one, or their bytes cannot be compared.
J_COLOR_SPACE samplesOf(int components)
{
    return components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_EXT_BGR;
}

TEST(JpegStrips, StripsGiveTheOneDecodersSamples)
{
    for (const StripCase &c : stripCases()) {
        const Bytes file = stripCaseFile(c);
        const J_COLOR_SPACE space = samplesOf(c.components);
        const Bytes expected = plainSamples(file, space);
        // 64 is far above the number of MCU rows, which is 13 for 197 lines in 4:2:0, so the plan
        // has to settle for fewer strips than threads. Whether a file qualifies must not depend on
        // the count.
        for (int threads : {2, 3, 7, 64}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            const Strips strips = decodeInStrips(file, threads, space);
            ASSERT_EQ(strips.plan.has_value(), c.qualifies);
            if (!c.qualifies)
                continue;
            EXPECT_GE(strips.plan->strips.size(), 2u);
            EXPECT_LE(strips.plan->strips.size(), std::size_t(threads));
            ASSERT_TRUE(strips.decoded);
            EXPECT_TRUE(strips.samples == expected);
        }
    }
}

TEST(JpegStrips, TopRowsOnlyStopAtTheTargetsLastRow)
{
    const StripCase c = stripCases()[2];
    const Bytes file = stripCaseFile(c);
    const Bytes all = plainSamples(file, JCS_EXT_BGR);
    // 17 and 33 reach one line into the second and third MCU row of 16 lines, and 196 stops one
    // line short of the full height, so the last strip has to end in the middle of an MCU row.
    for (int rows : {1, 17, 33, 100, 196}) {
        SCOPED_TRACE(rows);
        const Strips strips = decodeInStrips(file, 5, JCS_EXT_BGR, rows);
        if (!strips.plan) {
            EXPECT_LT(rows, 40); // too few rows to share
            continue;
        }
        ASSERT_TRUE(strips.decoded);
        // The strips hold fewer rows than the full decode, so this compares them with the start of
        // it. Each row is 301 * 3 = 903 bytes in both.
        EXPECT_TRUE(std::equal(strips.samples.begin(), strips.samples.end(), all.begin()));
    }
}

TEST(JpegStrips, ReaderGivesTheSameBytesAtEveryThreadCount)
{
    std::vector<Bytes> files;
    std::vector<bool> inks; // CMYK files, which the plain decode below does not convert
    for (const StripCase &c : stripCases()) {
        files.push_back(stripCaseFile(c));
        inks.push_back(c.components == 4);
    }
    for (const char *name : {"restart-rows-420.jpg", "restart-2rows-422.jpg", "restart-blocks-grey.jpg"})
    {
        files.push_back(readFile(fs::path(TAVIREL_TEST_DATA) / "jpeg" / name));
        inks.push_back(false);
    }
    const Size targets[] = {{0, 0}, {120, 61}, {400, 300}}; // {0, 0}: the picture's size
    for (std::size_t f = 0; f < files.size(); ++f)
        for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32})
            for (Size t : targets)
                for (bool drawOnce : {false, true}) {
                    const Size size = load(files[f])->size();
                    // The 400 x 300 target is larger than the generated files in both directions,
                    // and 120 x 61 crops several of them, so both leftover background and cropped
                    // strips are compared.
                    const Size target = t.width ? t : size;
                    std::optional<Image> serial;
                    for (int threads : {1, 2, 3, 7, 64}) {
                        SCOPED_TRACE("file " + std::to_string(f) + " format " + std::to_string(int(format)) +
                                     " target " + std::to_string(target.width) + "x" +
                                     std::to_string(target.height) + (drawOnce ? " drawOnce" : "") + " threads " +
                                     std::to_string(threads));
                        Image image = patterned(target.width, target.height, format);
                        load(files[f], drawOnce, threads)->draw(image);
                        // The first pass, at one thread, becomes the reference for the other
                        // counts, so 1 has to stay at the front of the list. The reference is new
                        // for each file, format, target and mode.
                        if (!serial) {
                            serial = std::move(image);
                            continue;
                        }
                        ASSERT_EQ(std::memcmp(image.bits(), serial->bits(), image.byteCount()), 0);
                    }
                    // Equality between thread counts would also hold if all were wrong in the same
                    // way. For a full-size 24-bit target the serial result is therefore tied to a
                    // plain libjpeg decode as well.
                    if (t.width == 0 && format == PixelFormat::Bgr24 && !inks[f]) {
                        EXPECT_TRUE(samePixels(*serial, bareDecode(files[f])));
                    }
                }
}

// Damage inside a qualifying file: the strips give up and the one decoder
// reports and keeps exactly what it does at one thread.
TEST(JpegStrips, DamagedFilesFallBackToTheOneDecoder)
{
    const StripCase c = stripCases()[2];
    const Bytes good = stripCaseFile(c);
    std::vector<std::size_t> rsts;
    // The search starts at SOS. In coded data a real FF is followed by 00, so FF with D0 to D7
    // there is a restart marker. The file has 13 MCU rows and so 12 markers, which covers the
    // indices used below.
    for (std::size_t i = findMarker(good, 0xDA); i + 1 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] >= 0xD0 && good[i + 1] <= 0xD7)
            rsts.push_back(i);
    ASSERT_GT(rsts.size(), 10u);

    Bytes junk = good;
    // The filler byte is not FF, so it brings in no new marker and the restart numbers still run
    // in order. The plan therefore succeeds and the trouble appears while decoding.
    junk.insert(junk.begin() + long(rsts[3]), 200, 0x5A);
    Bytes garbled = good;
    // Starts after the two marker bytes and changes 38 bytes of data. A result of FF is replaced
    // by 0 so that the change cannot create a marker by accident.
    for (std::size_t i = rsts[5] + 2; i < rsts[5] + 40; ++i)
        garbled[i] = std::uint8_t(garbled[i] * 7 + 1) == 0xFF ? 0 : std::uint8_t(garbled[i] * 7 + 1);
    Bytes misnumbered = good;
    // Restart numbers run from 0 to 7 and start again. Marker 4 carries number 4, and (4 + 3) & 7
    // = 7, so D4 becomes D7 and breaks the sequence.
    misnumbered[rsts[4] + 1] = std::uint8_t(0xD0 + ((misnumbered[rsts[4] + 1] - 0xD0 + 3) & 7));
    Bytes missing = good;
    // Drops both marker bytes, which joins two intervals and makes the numbers jump from 5 to 7.
    missing.erase(missing.begin() + long(rsts[6]), missing.begin() + long(rsts[6] + 2));
    const Bytes cut(good.begin(), good.begin() + long(good.size() * 7 / 10));
    // Markers out of order leave the file to the one decoder at once; junk
    // the decoder must skip is a warning that stops the strips; garbled data
    // may or may not decode without one.
    enum class Strips { NotPlanned, GiveUp, Either };
    struct Case {
        const char *name;
        const Bytes &file;
        Strips strips;
    } cases[] = {
        {"junk before a restart marker", junk, Strips::GiveUp}, {"garbled interval", garbled, Strips::Either},
        {"misnumbered restart marker", misnumbered, Strips::NotPlanned},
        {"missing restart marker", missing, Strips::NotPlanned}, {"cut short", cut, Strips::NotPlanned},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The local enum hides the struct of the same name inside this test, which is why the type
        // is left to auto.
        const auto strips = decodeInStrips(k.file, 4, JCS_EXT_BGR);
        EXPECT_EQ(strips.plan.has_value(), k.strips != Strips::NotPlanned);
        if (k.strips == Strips::GiveUp) {
            EXPECT_FALSE(strips.decoded);
        }
        for (bool drawOnce : {false, true}) {
            Image one(c.width, c.height), many(c.width, c.height);
            const std::string oneError = errorOf([&] { load(k.file, drawOnce, 1)->draw(one); });
            const std::string manyError = errorOf([&] { load(k.file, drawOnce, 4)->draw(many); });
            // The error text and the whole image have to be the same at four threads as at one,
            // including the pixels that were never decoded.
            EXPECT_EQ(manyError, oneError);
            EXPECT_EQ(std::memcmp(one.bits(), many.bits(), one.byteCount()), 0) << (drawOnce ? "drawOnce" : "");
        }
    }
}

TEST(JpegStrips, ReadFailureKeepsWhatOneDecoderKeeps)
{
    EncodeSettings settings = restartsEvery(1, 0, 2, 2);
    settings.quality = 98;
    const int w = 512, h = 512;
    const Bytes file = encode(w, h, 3, JCS_RGB, photoLike(w, h, 3), settings);
    for (bool drawOnce : {false, true}) {
        SCOPED_TRACE(drawOnce ? "drawOnce" : "normal");
        Image one(w, h), many(w, h);
        // Makes a new source for each load. It fails from the middle of the file on, so loading
        // works and the failure meets the draw.
        const auto failing = [&] { return std::make_shared<FailingSource>(file, file.size() / 2); };
        const std::string oneError =
            errorOf([&] { readJpeg(failing(), {.drawOnce = drawOnce, .threads = 1})->draw(one); });
        const std::string manyError =
            errorOf([&] { readJpeg(failing(), {.drawOnce = drawOnce, .threads = 8})->draw(many); });
        // The serial message is checked against the expected code first; comparing the two runs
        // alone would accept the same wrong message from both.
        EXPECT_EQ(oneError, jpegError(JERR_FILE_READ));
        EXPECT_EQ(manyError, oneError);
        EXPECT_EQ(std::memcmp(one.bits(), many.bits(), one.byteCount()), 0);
    }
}

// ---- Our fixtures and fuzz regressions ---------------------------------------

// Both modes agree on the outcome and, where the file decodes, on every byte.
// Returns the error, empty when the file decoded.
std::string drawBothWays(const fs::path &file)
{
    // The two passes differ in more than the mode: the drawOnce one loads from the path through
    // the registry, the other hands the file's bytes to readJpeg directly.
    PictureRegistry registry;
    registry.add("jpg", readJpeg);
    registry.add("jpeg", readJpeg);
    Image normal, once;
    std::string normalError, onceError;
    for (bool drawOnce : {false, true}) {
        Image &target = drawOnce ? once : normal;
        (drawOnce ? onceError : normalError) = errorOf([&] {
            auto picture = drawOnce ? loadPicture(registry, file, ReadOptions{true})
                                    : readJpeg(memorySource(readFile(file)), {});
            const Size s = picture->size();
            // The cap keeps files that claim huge dimensions from needing huge targets. A larger
            // picture is cropped to its top left part.
            target = Image(std::min(s.width, 2048), std::min(s.height, 2048));
            // Draws twice, so a file that decodes must also redraw without an error in both modes.
            // If the first draw throws, the second is not reached and the target keeps what the
            // first one left.
            picture->draw(target);
            picture->draw(target);
        });
    }
    EXPECT_EQ(normalError, onceError);
    EXPECT_TRUE(samePixels(normal, once));
    return normalError == "(no error)" ? std::string() : normalError;
}

TEST(JpegFixtures, SeedsDecodeAndRegressionsFailCleanly)
{
    const fs::path data(TAVIREL_TEST_DATA);
    int seeds = 0;
    for (const auto &entry : fs::directory_iterator(data / "jpeg")) {
        SCOPED_TRACE(entry.path().string());
        // Files in the seed folder must decode. For the regression files below the returned
        // message is ignored: it is enough that both modes agree and nothing but an ImageError is
        // thrown.
        EXPECT_EQ(drawBothWays(entry.path()), "");
        ++seeds;
    }
    // Guards against an empty or wrong data folder, where the loop would pass without having
    // looked at a file.
    EXPECT_GE(seeds, 5);
    if (fs::exists(data / "regress"))
        for (const auto &entry : fs::directory_iterator(data / "regress"))
            if (entry.path().filename().string().rfind("jpeg-", 0) == 0) {
                SCOPED_TRACE(entry.path().string());
                drawBothWays(entry.path());
            }
}

// ---- Public suites ----------------------------------------------------------------

const fs::path kSuites = fs::path(TAVIREL_SUITES) / "jpeg";

// Gives 8-bit RGB whatever the PNG stores. On failure it returns false and leaves out untouched.
// The file's bytes must stay alive until decoding ends, because the context reads from them and
// holds no copy.
bool readPng(const fs::path &path, Image &out)
{
    const Bytes bytes = readFile(path);
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr;
    std::size_t size = 0;
    // The conditions stop at the first failure. The size then stays 0, the buffer is empty and the
    // decode is skipped, and the context is still freed before the return.
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0;
    std::vector<std::uint8_t> rgb(size);
    ok = ok && spng_decode_image(ctx, rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
    spng_ctx_free(ctx);
    if (!ok)
        return false;
    out = Image(int(ihdr.width), int(ihdr.height));
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            // Rows are packed without padding, three bytes to a pixel: with width 10, the pixel at
            // x = 2, y = 1 starts at (10 + 2) * 3 = 36.
            const std::uint8_t *p = &rgb[(std::size_t(y) * ihdr.width + x) * 3];
            out.setPixel(x, y, Color{p[0], p[1], p[2]});
        }
    return true;
}

using test::difference, test::Difference;

// Outcomes named by the library's message codes.
Outcome refused(J_MESSAGE_CODE code) { return refused(jpegError(code)); }
// Passing a string picks the overload from the test support code, so this one does not call
// itself. It lets the table below name a message code directly.
Outcome drawnInPart(int width, int height, J_MESSAGE_CODE code) { return drawnInPart(width, height, jpegError(code)); }

// Drawn onto white, at most 2048 x 2048.
Drawn drawInMode(const fs::path &path, bool drawOnce)
{
    // Sorts a file into one of three outcomes: refused when loading throws, decoded when the draw
    // is silent, drawn in part when the draw reports an error. A refused file has no image, the
    // other two do.
    std::unique_ptr<Picture> picture;
    try {
        // The modes also differ in where the bytes come from: drawOnce reads from the file as it
        // goes, the normal mode from a copy in memory. Comparing them covers both kinds of source.
        picture = readJpeg(drawOnce ? fileSource(path) : memorySource(readFile(path)), ReadOptions{drawOnce});
    } catch (const ImageError &e) {
        return {refused(e.what()), std::nullopt};
    }
    const Size size = picture->size();
    Image target(std::min(size.width, 2048), std::min(size.height, 2048));
    const std::string error = errorOf([&] { picture->draw(target); });
    if (error == "(no error)")
        return {decodes(size.width, size.height), std::move(target)};
    if (!drawOnce) {
        // The damage is reported once; the picture keeps what was decoded.
        Image again(target.width(), target.height());
        EXPECT_EQ(errorOf([&] { picture->draw(again); }), "(no error)") << "drawn again";
    }
    // The outcome records the full size from the header, even where the target was capped at 2048.
    return {drawnInPart(size.width, size.height, error), std::move(target)};
}

// Every suite JPEG, by folder. Damage the library finds while decoding
// leaves the rows decoded before it; faults in the headers refuse the file.
const std::map<std::string, std::map<std::string, Outcome>> kSuiteOutcomes = {
    {"dotnet",
     {
         {"nature-greyscale.jpg", decodes(110, 100)},
         {"nature24bits.jpg", decodes(110, 100)},
     }},
    {"jpeg-decoder/crashtest",
     {
         {"dc-predictor-overflow.jpg", decodes(144, 144)},
         {"derive-huffman-codes-overflow.jpg", refused(JERR_BAD_HUFF_TABLE)},
         {"empty.jpg", refused(JERR_INPUT_EMPTY)},
         {"invalid-dimensions.jpg", refused(JERR_EMPTY_IMAGE)},
         {"invalid-prediction-shift.jpg", refused(JERR_SOF_UNSUPPORTED)},
         {"max_size.jpg", refused(JERR_IMAGE_TOO_BIG)},
         {"missing-frame-image-1410.jpg", refused(JERR_NO_IMAGE)},
         {"missing-sof.jpg", refused(JERR_NO_IMAGE)},
         {"missing-sos.jpg", refused(JERR_SOF_NO_SOS)},
         {"multiple-0xff-before-eoi.jpg", decodes(640, 480)},
         {"null_height.jpg", refused(JERR_EMPTY_IMAGE)},
         {"subtract-with-overflow.jpg", decodes(546, 340)},
     }},
    {"jpeg-decoder/crashtest/imagetestsuite",
     {
         {"138d3b9e0d9fbf641b8135981e597c3a.jpg", decodes(100, 100)},
         {"194531363df5b73f59c4c0517422f917.jpg", decodes(193, 31423)},
         {"1cbb1bb37d62c44f67374cd451643dc4.jpg", decodes(194, 71)},
         {"2183d39878e734cf79b62428b02fafb5.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"21a84b8472f6d18f5bb5c0026e97cfaa.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"21ad703b38e2c350215bb92a849486f3.jpg", decodes(182, 275)},
         {"255015e07b6f9137b53b0f97d67a8aef.jpg", decodes(260, 261)},
         {"28968137f4fc75fbf56f16d7a7a8551a.jpg", refused(JERR_EMPTY_IMAGE)},
         {"28c74d9284d9836017fd519f6932efd8.jpg", decodes(140, 140)},
         {"2c9e7a1805f8b47630bbb83d21bf8222.jpg", decodes(658, 97)},
         {"316be81dfdeeb942e904feb3a77f4f83.jpg", decodes(1443, 1071)},
         {"3976a754ef0aca80e84e2c403d714579.jpg", decodes(75, 80)},
         {"39f43f280b31152f1d27df3f9d189317.jpg", decodes(260, 261)},
         {"3ba6af611cc5467cfdbd5566561b8478.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"3cc4a7fc6481ea3681138da4643f3d16.jpg", decodes(177, 30)},
         {"3ea649db8e81a46ca4f92fb3238f78ff.jpg", decodes(80, 53)},
         {"3ef05501315073d9d4e1c6b654d99ac0.jpg", decodes(156, 5)},
         {"4085c929e00c446d3fee18b5b20a27f9.jpg", drawnInPart(100, 42, JERR_BAD_PROGRESSION)},
         {"46e5ac4a62d7a445a7c1fb704fafe05c.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"46f5d9c1b0fe352353688f736e5617b6.jpg", decodes(93, 25093)},
         {"4838ece0d3900220d33528ee027289bc.jpg", decodes(130, 51)},
         {"5315c35bbcc28d8eee419028ac9f38e0.jpg", decodes(100, 75)},
         {"5482a54657765056f1a94116a8dbffe7.jpg", decodes(100, 100)},
         {"551c2656a4f6f9f5ea7e9945b9081202.jpg", drawnInPart(140, 140, JERR_BAD_HUFF_TABLE)},
         {"5633ed9d0eb700d0093bf85d86a95ebf.jpg", refused(JERR_SOS_NO_SOF)},
         {"56d4a1bb53241f7c5ed6ab531320a542.jpg", decodes(5, 5)},
         {"59d3b529c78ac722127c41ba75b3355b.jpg", decodes(177, 30)},
         {"5a43fa2cf9c1e47f0331ef71b928ee55.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"5baad44ca4702949724234e35c5bb341.jpg", decodes(257, 8197)},
         {"5bc61724b33e34a6188a817f9f2f8138.jpg", decodes(260, 517)},
         {"5c67195f6993c9f8d0d32d4ffe0d8e62.jpg", decodes(251, 5)},
         {"5dc71b1d868ef137394d3cc23abea65a.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"627c0779eb46b98f751187c5c9f43aa3.jpg", refused(JERR_SOS_NO_SOF)},
         {"6903d4538fd33c8fd0ded32cb30d618e.jpg",
          refused("picture of 49157 x 27397 pixels is too large: its working image would need more than 2048 MiB")},
         {"6de166ee2a3a60df9017650e2a808408.jpg", refused(JERR_BAD_LENGTH)},
         {"72d091e08c93c9e590360130fa35221b.jpg", drawnInPart(180, 137, JERR_BAD_LENGTH)},
         {"754664a12e36abff7950e796c906ae39.jpg", refused(JERR_SOF_NO_SOS)},
         {"75e4bd7544a85af6438497980b62fba5.jpg", decodes(251, 87)},
         {"786b67badc535fc95a4a76c29a0e0146.jpg", drawnInPart(260, 261, JERR_BAD_HUFF_TABLE)},
         {"7997b6b229f25315d33f5c7085e37500.jpg", decodes(658, 97)},
         {"79f5fc6bca756e1f067c6fc83e18b32e.jpg", decodes(150, 150)},
         {"7acc832f70b2ca62e58a953f3b90fd82.jpg", drawnInPart(260, 261, JERR_DAC_VALUE)},
         {"7dbf474f80e466e9e25ee46b84166420.jpg", drawnInPart(260, 261, JERR_DQT_INDEX)},
         {"7e7cdf7f4ee50b308531313bbf43e0c3.jpg", refused(JERR_BAD_LENGTH)},
         {"8417a305e3b43d5b1bda4ff06a660c54.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"8546907dbe574744d7fea6ca9de1de6b.jpg", decodes(150, 200)},
         {"865db3dd2d380626f16b6f9dc6d62dba.jpg", decodes(200, 192)},
         {"897b8b6d8feb466aa6cad5f512c3fce2.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"8a9cc8eeed66aeb423a91c44111d9450.jpg", decodes(76, 36)},
         {"8e330afbd99ba01b66570ed62fcdc6ab.jpg", refused(JERR_BAD_HUFF_TABLE)},
         {"8e5e74dbf9b68a322fbb9512db837329.jpg", decodes(193, 31237)},
         {"90e46387f562ca8fa106b51dfcda1dc6.jpg", refused(JERR_BAD_PRECISION)},
         {"96b3e939852157613fa2e48d58fe35fe.jpg", decodes(100, 100)},
         {"9efd60f04cd971daa83d3131e6d6f389.jpg", decodes(196, 140)},
         {"a17806f32b45d63eea5230e7893e1f15.jpg", decodes(106, 81)},
         {"a54f8c866cbef6e6cda858c85d72dfc8.jpg", drawnInPart(257, 1285, JERR_BAD_HUFF_TABLE)},
         {"a7326ba8f3f4559991126474dd30083d.jpg", decodes(1099, 85)},
         {"acb1fac4e618f636d415f62496e8b70e.jpg", drawnInPart(260, 261, JERR_DAC_VALUE)},
         {"acce3629083f0e348e94fb58f952d3de.jpg", refused(JERR_NO_IMAGE)},
         {"adcb34b94f4c839bdd29037419a0ee53.jpg", refused(JERR_DAC_INDEX)},
         {"b0b8914cc5f7a6eff409f16d8cc236c5.jpg", drawnInPart(160, 60, JERR_BAD_PROGRESSION)},
         {"b4103df93880fc5677c2a081e4bfc712.jpg", decodes(90, 155)},
         {"b5369bcbddca7135a5708c5237ad64e4.jpg", drawnInPart(227, 149, JERR_DAC_VALUE)},
         {"b55977028a3a574336966b6536640fc9.jpg", decodes(4, 261)},
         {"ba60305ac83fe3d8ef01da1d9a0ecc79.jpg", decodes(251, 87)},
         {"bd8cf05698aee36b82b4caf58edea442.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"c1ca5583e4bfadc73e7fe9418b6e6bf4.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"c3018ebe53d0046eecb58858ca869a99.jpg", decodes(325, 407)},
         {"c4ced510f44a9bfe85c696c05a7f791d.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"c52ffdd6a0346c4d09271f8ccbdfd5a3.jpg", drawnInPart(77, 36, JERR_BAD_HUFF_TABLE)},
         {"c8bc97335529d069a753c67475b8c82c.jpg", refused(JERR_BAD_LENGTH)},
         {"c8c1a5675f82021d92b928a10c597bad.jpg", drawnInPart(5125, 70, JERR_BAD_LENGTH)},
         {"cc23dd79637b606cf5ba234a037e17ba.jpg", refused(JERR_DAC_INDEX)},
         {"cc4ee796d16c9fe68978166c7cd1ae1b.jpg", drawnInPart(5, 27397, JERR_DHT_INDEX)},
         {"ce380515a534e8226209daae00e7b4e8.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"d085a42245996e5750a30ccb48791bcf.jpg", drawnInPart(196, 140, JERR_NO_HUFF_TABLE)},
         {"d15b71b8cebe35a57cc6e996cc09218b.jpg", decodes(96, 132)},
         {"d3b044a94486cae0224c002800ddd642.jpg", refused(JERR_BAD_COMPONENT_ID)},
         {"de4ae285a275bcfe2ac87c0126742552.jpg", refused(JERR_DAC_INDEX)},
         {"de5884cec093257d239f3b8be3e2f2e5.jpg", drawnInPart(260, 261, JERR_BAD_HUFF_TABLE)},
         {"e18bb52107598f65b81b02be2c6c5124.jpg", refused(JERR_DQT_INDEX)},
         {"e6d9eca2c7405e13cfb850b7d0ef7476.jpg", drawnInPart(260, 261, JERR_DAC_VALUE)},
         {"eddea4ef9629be031f750a8ff0b7497c.jpg", refused(JERR_COMPONENT_COUNT)},
         {"eecb78b937a7c5f04aae2f5b0f5b5acc.jpg", decodes(193, 31431)},
         {"ef1f8a057bb6056674fad92f6b8c0acd.jpg", decodes(100, 100)},
         {"ef724193653930f52acffa90e6426fd2.jpg", refused(JERR_BAD_SAMPLING)},
         {"f006e96f3b27fdfaa075322d759ea2e8.jpg", decodes(358, 400)},
         {"f012a4321f00f12af6b1eee7580ffb9c.jpg", refused(JERR_NO_SOI)},
         {"f1fad47f213bb64c99f714652f30e49e.jpg", drawnInPart(248, 87, JERR_BAD_PROGRESSION)},
         {"f6419b06a39ff09604343848658b1a41.jpg", decodes(150, 200)},
         {"f6b4389c3cf0f5997b2e5a4b905aea8d.jpg", decodes(260, 261)},
         {"f6d3f522dcb693d9e731d5a0fb4e1393.jpg", drawnInPart(203, 152, JERR_BAD_PROGRESSION)},
         {"f8e19feecd246156b5d7e79efc455e99.jpg", drawnInPart(2820, 3077, JERR_BAD_LENGTH)},
         {"fd44dc63fa7bdd12ee34fc602231ef02.jpg", decodes(177, 30)},
         {"fddcfc778ada60229380c2493fc4c243.jpg", refused(JERR_SOF_NO_SOS)},
     }},
    {"jpeg-decoder/reftest",
     {
         {"16bit-qtables.jpg", decodes(1, 1)},
         {"blank_800x280.jpg", decodes(800, 280)},
         {"extraneous-data.jpg", decodes(16, 16)},
         {"grayscale_16x24_sampling2x2.jpg", decodes(16, 24)},
         {"grayscale_24x16_sampling2x2.jpg", decodes(24, 16)},
         {"grayscale_large.jpg", decodes(1000, 1)},
         {"grayscale_long.jpg", decodes(1, 1000)},
         {"grayscale_square.jpg", decodes(10, 10)},
         {"non-interleaved-mcu.jpg", decodes(64, 16)},
         {"partial_progressive.jpg", decodes(4, 4)},
         {"progressive-missing-ac.jpg", decodes(8, 8)},
         {"progressive-missing-dc.jpg", decodes(8, 8)},
         {"restarts.jpg", decodes(33, 33)},
     }},
    {"jpeg-decoder/reftest/lossless",
     {
         {"jpeg_lossless_sel1.jpg", refused(JERR_SOF_UNSUPPORTED)},
     }},
    {"jpeg-decoder/reftest/mozilla",
     {
         {"jpg-cmyk-1.jpg", decodes(32, 32)},
         {"jpg-cmyk-2.jpg", decodes(256, 256)},
         {"jpg-gray.jpg", decodes(32, 32)},
         {"jpg-progressive.jpg", decodes(32, 32)},
         {"jpg-size-15x15.jpg", decodes(15, 15)},
         {"jpg-size-16x16.jpg", decodes(16, 16)},
         {"jpg-size-17x17.jpg", decodes(17, 17)},
         {"jpg-size-1x1.jpg", decodes(1, 1)},
         {"jpg-size-2x2.jpg", decodes(2, 2)},
         {"jpg-size-31x31.jpg", decodes(31, 31)},
         {"jpg-size-32x32.jpg", decodes(32, 32)},
         {"jpg-size-33x33.jpg", decodes(33, 33)},
         {"jpg-size-3x3.jpg", decodes(3, 3)},
         {"jpg-size-4x4.jpg", decodes(4, 4)},
         {"jpg-size-5x5.jpg", decodes(5, 5)},
         {"jpg-size-6x6.jpg", refused(JERR_NO_SOI)},
         {"jpg-size-7x7.jpg", decodes(7, 7)},
         {"jpg-size-8x8.jpg", decodes(8, 8)},
         {"jpg-size-9x9.jpg", decodes(9, 9)},
         {"jpg-srgb-icc.jpg", decodes(1, 1)},
     }},
    {"libjpeg-turbo",
     {
         {"monkey12.jpg", refused(JERR_BAD_PRECISION)},
         {"testimgari.jpg", decodes(227, 149)},
         {"testimgint.jpg", decodes(227, 149)},
         {"testorig.jpg", decodes(227, 149)},
     }},
    {"wuffs/artificial-jpeg",
     {
         {"hippopotamus-bad-comment-length.jpeg", decodes(36, 28)},
         {"hippopotamus-sof-dht-swap.jpeg", decodes(36, 28)},
     }},
    {"wuffs",
     {
         {"bricks-color.jpeg", decodes(160, 120)},
         {"bricks-gray.jpeg", decodes(160, 120)},
         {"hat.jpeg", decodes(90, 112)},
         {"hippopotamus.jpeg", decodes(36, 28)},
         {"mona-lisa.21x32.q50.jpeg", decodes(21, 32)},
         {"mona-lisa.21x32.q90.jpeg", decodes(21, 32)},
         {"peacock.default.jpeg", decodes(100, 75)},
         {"peacock.default.truncated.jpeg", decodes(100, 75)},
         {"peacock.grayscale.jpeg", decodes(100, 75)},
         {"peacock.optimize.jpeg", decodes(100, 75)},
         {"peacock.progressive.jpeg", decodes(100, 75)},
         {"peacock.progressive.scan000.jpeg", decodes(100, 75)},
         {"peacock.progressive.scan001.jpeg", decodes(100, 75)},
         {"peacock.progressive.scan002.jpeg", decodes(100, 75)},
         {"peacock.progressive.scan003.jpeg", decodes(100, 75)},
         {"peacock.progressive.scan004.jpeg", decodes(100, 75)},
         {"peacock.progressive.scan005.jpeg", decodes(100, 75)},
         {"peacock.progressive.scan006.jpeg", decodes(100, 75)},
         {"peacock.progressive.scan007.jpeg", decodes(100, 75)},
         {"peacock.progressive.scan008.jpeg", decodes(100, 75)},
         {"peacock.progressive.scan009.jpeg", decodes(100, 75)},
         {"peacock.progressive.truncated.jpeg", decodes(100, 75)},
         {"peacock.q30.jpeg", decodes(100, 75)},
         {"peacock.q99.jpeg", decodes(100, 75)},
         {"peacock.s-very-weird.jpeg", decodes(100, 75)},
         {"peacock.s-weird.jpeg", decodes(100, 75)},
         {"peacock.s1x1-444.jpeg", decodes(100, 75)},
         {"peacock.s1x3.jpeg", decodes(100, 75)},
         {"peacock.s2x1-422.jpeg", decodes(100, 75)},
         {"peacock.s2x2-420.jpeg", decodes(100, 75)},
         {"pjw-thumbnail.jpeg", decodes(32, 32)},
     }},
};

TEST(JpegSuites, EveryFileHasItsPinnedOutcome)
{
    if (!fs::exists(kSuites))
        GTEST_SKIP() << "no JPEG suites at " << kSuites;
    std::set<std::string> seen;
    for (const auto &entry : fs::recursive_directory_iterator(kSuites)) {
        const std::string ext = entry.path().extension().string();
        // Skips the reference PNGs and other files that lie beside the JPEGs. The comparison is
        // case-sensitive, so an upper-case extension is skipped too.
        if (ext != ".jpg" && ext != ".jpeg")
            continue;
        // The path relative to the suite root, with forward slashes on each platform, is the key
        // of the outer table, for example jpeg-decoder/reftest/mozilla.
        const std::string folder = fs::relative(entry.path().parent_path(), kSuites).generic_string();
        const std::string file = entry.path().filename().string();
        SCOPED_TRACE(folder + "/" + file);
        seen.insert(folder + "/" + file);
        const Drawn inMemory = drawInMode(entry.path(), false), streamed = drawInMode(entry.path(), true);
        EXPECT_EQ(describe(streamed.outcome), describe(inMemory.outcome)) << "streamed, against in memory";
        // Partly drawn files are compared as well, so both modes must keep the same rows after
        // damage. Refused files have no image to compare.
        if (inMemory.image && streamed.image) {
            EXPECT_TRUE(samePixels(*inMemory.image, *streamed.image)) << "streamed and in memory draw different pixels";
        }
        const auto group = kSuiteOutcomes.find(folder);
        // A file without an entry fails the test and prints a line in the table's own form, with
        // the outcome just observed, so it can be checked and added.
        if (group == kSuiteOutcomes.end() || !group->second.count(file))
            ADD_FAILURE() << "not in the table: {\"" << file << "\", " << describe(inMemory.outcome) << "},";
        else
            EXPECT_EQ(describe(inMemory.outcome), describe(group->second.at(file)));
    }
    // The other direction: an entry whose file was not found also fails, so the table cannot keep
    // stale names.
    for (const auto &[folder, files] : kSuiteOutcomes)
        for (const auto &[file, outcome] : files)
            EXPECT_TRUE(seen.count(folder + "/" + file)) << folder << "/" << file << " is in the table, not on disk";
}

TEST(JpegSuites, OddKindsFailWithTheirCodes)
{
    if (!fs::exists(kSuites))
        GTEST_SKIP() << "no JPEG suites at " << kSuites;
    struct Case {
        const char *file;
        std::string message;
    } cases[] = {
        {"libjpeg-turbo/monkey12.jpg", jpegError(JERR_BAD_PRECISION)},
        {"jpeg-decoder/reftest/lossless/jpeg_lossless_sel1.jpg", jpegError(JERR_SOF_UNSUPPORTED)},
        {"jpeg-decoder/reftest/mozilla/jpg-size-6x6.jpg", jpegError(JERR_NO_SOI)},
        {"jpeg-decoder/crashtest/empty.jpg", jpegError(JERR_INPUT_EMPTY)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Load alone must raise these errors; the picture is not drawn.
        EXPECT_EQ(errorOf([&] { readJpeg(memorySource(readFile(kSuites / c.file)), {}); }), c.message);
    }
    // Arithmetic coding is built into Debian's libjpeg-turbo.
    const Image ari = decode(readFile(kSuites / "libjpeg-turbo/testimgari.jpg"));
    const Image huff = decode(readFile(kSuites / "libjpeg-turbo/testimgint.jpg"));
    // The two files are expected to show nearly the same picture though their data is coded
    // differently, so a small mean difference is allowed and equality is not asked for.
    EXPECT_LE(difference(ari, huff).mean, 1.0);
}

TEST(JpegSuites, ReferencePicturesMatchWithinTolerance)
{
    if (!fs::exists(kSuites))
        GTEST_SKIP() << "no JPEG suites at " << kSuites;
    // Converted to grey, or marked as not matching by the suite itself.
    const std::set<std::string> unusable = {"jpg-gray", "jpg-srgb-icc", "jpg-size-3x3", "jpg-size-4x4",
                                            "jpg-size-6x6"};
    int compared = 0;
    // The directory iterator does not descend, so the mozilla folder is listed on its own and the
    // lossless folder beside it stays out.
    for (const fs::path &dir : {kSuites / "jpeg-decoder/reftest", kSuites / "jpeg-decoder/reftest/mozilla"}) {
        for (const auto &entry : fs::directory_iterator(dir)) {
            const fs::path png = fs::path(entry.path()).replace_extension(".png");
            // A picture takes part only if a PNG with the same stem lies beside it and the stem is
            // not on the list above.
            if (entry.path().extension() != ".jpg" || !fs::exists(png) || unusable.count(entry.path().stem()))
                continue;
            SCOPED_TRACE(entry.path().string());
            Image reference;
            ASSERT_TRUE(readPng(png, reference));
            const Image image = decode(readFile(entry.path()));
            ASSERT_EQ(image.size(), reference.size());
            const Difference d = difference(image, reference);
            // Greyscale files are dithered to 236 levels; colour ones differ
            // only by the other decoder's rounding.
            EXPECT_LE(d.mean, 1.0);
            // The mean catches an overall shift in colour, the largest difference a few badly
            // wrong pixels that the mean would hide.
            EXPECT_LE(d.largest, 3);
            ++compared;
        }
    }
    // Keeps the test from passing when the filters above leave few or no pairs.
    EXPECT_GT(compared, 20);
}

TEST(JpegSuites, AdobeCmykMatchesItsReference)
{
    const fs::path file = kSuites / "jpeg-decoder/reftest/mozilla/jpg-cmyk-1.jpg";
    // Looks for the file itself and not just the suite folder, so a partial set of suites skips
    // this test.
    if (!fs::exists(file))
        GTEST_SKIP() << "no JPEG suites at " << kSuites;
    Image reference;
    ASSERT_TRUE(readPng(fs::path(file).replace_extension(".png"), reference));
    const Image image = decode(readFile(file));
    ASSERT_EQ(image.size(), reference.size());
    const Difference d = difference(image, reference);
    // Tighter than the limits in the test before: this picture is colour, so there is no dithering
    // to allow for, and a wrong ink formula would go far beyond 2.
    EXPECT_LE(d.mean, 0.5);
    EXPECT_LE(d.largest, 2);
}

} // namespace
