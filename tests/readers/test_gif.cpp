#include "readers/gif_reader.h"

#include "core/errors.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tavirel;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Color kBase{10, 120, 230};
const std::vector<Color> kMap8 = {{0, 0, 0},    {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                  {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {90, 91, 92}};

void put16(Bytes &out, int v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }

// The flag bits for a colour table of this many entries (2, 4 or 8).
std::uint8_t mapFlags(const std::vector<Color> &map)
{
    if (map.empty())
        return 0;
    return std::uint8_t(0x80 | (map.size() <= 2 ? 0 : map.size() <= 4 ? 1 : 2));
}

void putMap(Bytes &out, const std::vector<Color> &map)
{
    for (Color c : map)
        out.insert(out.end(), {c.red, c.green, c.blue});
}

// Code size 3 (8 colours): literal codes only, with a clear code every few
// so that the code width stays at 4 bits.
Bytes lzwData(const std::vector<std::uint8_t> &indices, std::size_t blockSize = 255)
{
    constexpr int kClear = 8, kEnd = 9, kWidth = 4;
    std::vector<int> codes;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i % 4 == 0)
            codes.push_back(kClear);
        codes.push_back(indices[i]);
    }
    codes.push_back(kEnd);
    Bytes packed;
    unsigned acc = 0;
    int bits = 0;
    for (int c : codes) {
        acc |= unsigned(c) << bits;
        bits += kWidth;
        while (bits >= 8) {
            packed.push_back(std::uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits)
        packed.push_back(std::uint8_t(acc));
    Bytes out = {3}; // minimum code size
    for (std::size_t at = 0; at < packed.size(); at += blockSize) {
        const std::size_t n = std::min(blockSize, packed.size() - at);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), packed.begin() + at, packed.begin() + at + n);
    }
    out.push_back(0);
    return out;
}

struct FrameSpec {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<Color> localMap;
    std::vector<std::uint8_t> indices; // in file order
    std::size_t blockSize = 255;
};

Bytes makeGif(int width, int height, const std::vector<Color> &globalMap, int transparent,
              const std::vector<FrameSpec> &frames)
{
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, width);
    put16(out, height);
    // Global table flag, 8 entries (size field 2).
    out.insert(out.end(), {mapFlags(globalMap), 0, 0});
    if (!globalMap.empty())
        putMap(out, globalMap);
    for (const auto &f : frames) {
        if (transparent >= 0)
            out.insert(out.end(), {0x21, 0xF9, 4, 0x01, 0, 0, std::uint8_t(transparent), 0});
        out.push_back(0x2C);
        put16(out, f.left);
        put16(out, f.top);
        put16(out, f.width);
        put16(out, f.height);
        out.push_back(std::uint8_t(mapFlags(f.localMap) | (f.interlaced ? 0x40 : 0)));
        if (!f.localMap.empty())
            putMap(out, f.localMap);
        const Bytes data = lzwData(f.indices, f.blockSize);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0x3B);
    return out;
}

std::string describe(Color c)
{
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

Image baseImage(int w, int h)
{
    Image img(w, h);
    img.fill(kBase);
    return img;
}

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
    ASSERT_EQ(img.height(), int(rows.size()));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const char k = rows[y][x];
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
    auto picture = readGif(memorySource(makeGif(2, 1, kMap8, 1, {{0, 0, 2, 1, false, {}, {1, 4}}, {0, 0, 2, 1, false, {}, {3, 3}}})), {});
    EXPECT_EQ(picture->size(), (Size{2, 1}));
    Image target = baseImage(2, 1);
    picture->draw(target);
    target.setPixel(0, 0, kMap8[6]);
    target.setPixel(1, 0, kMap8[6]);
    picture->draw(target);
    expectPixels(target, {"64"});
}

TEST(GifReader, CutOffInsideTheDataFillsTheRestSilently)
{
    std::vector<std::uint8_t> indices(64);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = std::uint8_t(1 + i % 7);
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
            EXPECT_EQ(describe(img.pixel(x, 0)), describe(kMap8[indices[x]]));
            EXPECT_EQ(describe(img.pixel(x, 7)), describe(fill));
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const Color got = img.pixel(x, y);
                EXPECT_TRUE(got == kMap8[indices[y * 8 + x]] || got == fill) << x << "," << y;
            }
    }
    // Ends right after the code size byte: nothing decoded, all fill.
    Bytes bare = makeGif(2, 1, kMap8, -1, {{0, 0, 2, 1, false, {}, {5, 5}}});
    bare.resize(bare.size() - (lzwData({5, 5}).size() - 1) - 1);
    expectPixels(drawn(bare, {2, 1}), {"00"});
}

TEST(GifReader, IndexPastTheColourMapShowsBlack)
{
    const std::vector<Color> two = {kMap8[4], kMap8[5]};
    Bytes file = makeGif(3, 1, {}, -1, {{0, 0, 3, 1, false, two, {0, 6, 1}}});
    expectPixels(drawn(file, {3, 1}), {"405"});
}

TEST(GifReader, NoColourTableFailsWhenDrawn)
{
    auto picture = readGif(memorySource(makeGif(2, 2, {}, -1, {{0, 0, 2, 2, false, {}, {1, 2, 3, 4}}})), {});
    EXPECT_EQ(picture->size(), (Size{2, 2}));
    Image target = baseImage(2, 2);
    EXPECT_THROW(picture->draw(target), DecodeError);
    expectPixels(target, {"..", ".."});
}

TEST(GifReader, BadFilesFailAtLoad)
{
    const Bytes good = makeGif(2, 1, kMap8, -1, {{0, 0, 2, 1, false, {}, {1, 2}}});
    Bytes badSig = good;
    badSig[2] = 'X';
    const Bytes shortHeader(good.begin(), good.begin() + 9);
    const Bytes shortMap(good.begin(), good.begin() + 20);
    const Bytes shortDescriptor(good.begin(), good.begin() + 13 + 24 + 5);
    Bytes zeroScreen = good;
    zeroScreen[6] = zeroScreen[7] = 0;
    Bytes badRecord = good;
    badRecord[13 + 24] = 0x55;
    Bytes huge = good;
    huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;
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

Bytes readAll(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::filesystem::path suiteDir() { return std::filesystem::path(TAVIREL_SUITES) / "gif"; }

} // namespace

TEST(GifReader, EverySuiteFileDecodesOrFailsCleanly)
{
    if (!std::filesystem::is_directory(suiteDir()))
        GTEST_SKIP() << "no GIF suites at " << suiteDir();
    int decoded = 0, failed = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(suiteDir())) {
        if (e.path().extension() != ".gif")
            continue;
        SCOPED_TRACE(e.path().string());
        try {
            auto picture = readGif(memorySource(readAll(e.path())), {});
            Image target(std::min(picture->size().width, 4096), std::min(picture->size().height, 4096));
            picture->draw(target);
            ++decoded;
        } catch (const ImageError &) {
            ++failed;
        }
    }
    std::printf("GIF suites: %d decoded, %d failed cleanly\n", decoded, failed);
    EXPECT_GT(decoded, 100);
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
        const auto ref = dir / "reference" / rel.parent_path() / (rel.filename().string() + ".png");
        if (!std::filesystem::exists(ref))
            continue;
        SCOPED_TRACE(rel.string());
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, ref.c_str()));
        image.format = PNG_FORMAT_RGBA;
        std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
        auto picture = readGif(memorySource(readAll(e.path())), {});
        ASSERT_EQ(picture->size(), (Size{int(image.width), int(image.height)}));
        // Over the base colour: clear reference pixels must keep it.
        Image target = baseImage(int(image.width), int(image.height));
        picture->draw(target);
        int mismatches = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                const std::uint8_t *p = &rgba[(std::size_t(y) * image.width + x) * 4];
                const Color want = p[3] == 0 ? kBase : Color{p[0], p[1], p[2]};
                mismatches += target.pixel(x, y) != want;
            }
        EXPECT_EQ(mismatches, 0);
        ++compared;
    }
    EXPECT_GT(compared, 3);
}

TEST(GifReader, SingleImageFilesMatchGiflibReferences)
{
    const auto dir = suiteDir() / "giflib";
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "no giflib pictures at " << dir;
    for (const char *name : {"porsche", "solid2", "treescap", "treescap-interlaced", "gifgrid"}) {
        SCOPED_TRACE(name);
        const Bytes rgb = readAll(dir / "tests" / (std::string(name) + ".rgb"));
        auto picture = readGif(memorySource(readAll(dir / "pic" / (std::string(name) + ".gif"))), {});
        const Size s = picture->size();
        ASSERT_EQ(rgb.size(), std::size_t(s.width) * s.height * 3);
        Image target = baseImage(s.width, s.height);
        picture->draw(target);
        int mismatches = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const std::uint8_t *p = &rgb[(std::size_t(y) * s.width + x) * 3];
                mismatches += target.pixel(x, y) != Color{p[0], p[1], p[2]};
            }
        EXPECT_EQ(mismatches, 0);
    }
}
