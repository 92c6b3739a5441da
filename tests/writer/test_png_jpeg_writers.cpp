/*
 * Saves generated pictures as PNG and JPEG and checks the results in three ways: by decoding them
 * and comparing pixels, by reading header bytes at fixed offsets, and by making the save fail and
 * looking at the exception or at what is left in the folder. PNG must give back exact pixels,
 * while JPEG is held to error bounds. Checks that apply to both formats loop over one table of
 * save functions. Apart from the full-device test, files go into the fixture's m_dir, so the tests
 * that list that folder depend on nothing else being left there.
 */
#include "core/errors.h"
#include "readers/reader.h"
#include "writer/jpeg_writer.h"
#include "writer/png_writer.h"

#include "support/test_images.h"
#include "support/scratch_folder.h"
#include "support/child_process.h"
#include "support/decoded_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tavirel;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened comes back as an empty vector, which is why the header tests assert
// a minimum size before indexing.
std::vector<std::uint8_t> fileBytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads the most significant byte first, so 00 00 00 0D gives 13. Each shifted byte is widened to
// unsigned first, since shifting a promoted int by 24 could reach the sign bit. The caller ensures
// that at + 3 is inside the vector.
std::uint32_t be32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

using test::decodedFile, test::difference, test::Difference, test::shadedImage;

using Save = std::function<void(const Image &, const fs::path &)>;

struct Format {
    const char *name;
    const char *extension;
    Save save;
};

// The order matters: the size test picks PNG as entry 0 and JPEG as entry 1. The lambdas give both
// writers one signature, leaving out the quality that saveJpeg can also take.
const Format kFormats[] = {
    {"PNG", ".png", [](const Image &image, const fs::path &p) { savePng(image, p); }},
    {"JPEG", ".jpg", [](const Image &image, const fs::path &p) { saveJpeg(image, p); }},
};

class PngJpegWriterTest : public test::ScratchFolderTest {
protected:
    PngJpegWriterTest() : ScratchFolderTest("png-jpeg") {}
};

TEST_F(PngJpegWriterTest, PngRoundTripIsExact)
{
    // Widths 3 and 5 make 24-bit rows of 9 and 15 bytes, not multiples of four, so a mistake over
    // row padding would displace pixels from the second row on.
    const struct {
        int width, height;
        PixelFormat format;
    } cases[] = {{1, 1, PixelFormat::Bgr24},  {3, 2, PixelFormat::Bgr24},   {5, 7, PixelFormat::Bgr24},
                 {64, 33, PixelFormat::Bgr24}, {3, 2, PixelFormat::Bgrx32}, {17, 9, PixelFormat::Bgrx32}};
    unsigned seed = 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     std::to_string(bytesPerPixel(c.format) * 8) + " bits");
        const Image image = test::randomImage(c.width, c.height, c.format, ++seed);
        const fs::path p = m_dir / "round.png";
        savePng(image, p);
        const Image back = decodedFile(p);
        ASSERT_EQ(back.size(), image.size());
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(back.pixel(x, y), image.pixel(x, y)) << x << "," << y;
    }
}

TEST_F(PngJpegWriterTest, PngHeaderOfATinyImage)
{
    const fs::path p = m_dir / "tiny.png";
    savePng(test::randomImage(3, 2), p);
    const auto b = fileBytes(p);
    // 33 bytes are the signature (8) plus the whole IHDR chunk: length 4, type 4, data 13,
    // checksum 4. This covers every fixed offset read below.
    ASSERT_GE(b.size(), 33u);
    const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 8), signature);
    EXPECT_EQ(be32(b, 8), 13u); // IHDR length
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
    EXPECT_EQ(be32(b, 16), 3u); // width
    EXPECT_EQ(be32(b, 20), 2u); // height
    EXPECT_EQ(b[24], 8);        // bit depth
    EXPECT_EQ(b[25], 2);        // truecolour
    EXPECT_EQ(b[26], 0);        // deflate
    EXPECT_EQ(b[27], 0);        // adaptive filtering
    EXPECT_EQ(b[28], 0);        // not interlaced
    // IEND carries no data, so the file ends with its length, type and checksum, four bytes each;
    // the type starts 8 bytes from the end.
    EXPECT_EQ(std::string(b.end() - 8, b.end() - 4), "IEND");
}

// The fourth byte of a pasted image is never written: both formats give
// the same file as for the 24-bit image of the same pixels.
TEST_F(PngJpegWriterTest, FourByteRowsWriteTheSameFile)
{
    const Image narrow = shadedImage(23, 19);
    Image wide(23, 19, PixelFormat::Bgrx32);
    copyOpaque(narrow, wide);
    for (const Format &f : kFormats) {
        SCOPED_TRACE(f.name);
        f.save(narrow, m_dir / (std::string("narrow") + f.extension));
        f.save(wide, m_dir / (std::string("wide") + f.extension));
        // Bytes are compared, not pixels, so a writer that stored the file name or a time would
        // break this.
        EXPECT_EQ(fileBytes(m_dir / (std::string("narrow") + f.extension)),
                  fileBytes(m_dir / (std::string("wide") + f.extension)));
    }
}

TEST_F(PngJpegWriterTest, JpegRoundTripStaysNearTheImage)
{
    // With halved chroma JPEG codes units of 16 x 16 pixels. 64 x 48 fills 4 x 3 of them exactly;
    // 101 x 67 leaves 5 columns and 3 rows in the last ones, which tests the edge padding.
    for (const auto size : {Size{1, 1}, Size{7, 5}, Size{64, 48}, Size{101, 67}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Image image = shadedImage(size.width, size.height);
        const fs::path p = m_dir / "round.jpg";
        saveJpeg(image, p);
        const Image back = decodedFile(p);
        ASSERT_EQ(back.size(), image.size());
        const Difference d = difference(back, image);
        // The two bounds catch different errors: one bad spot hardly moves the mean, and a slight
        // shift of the whole picture stays under the largest.
        EXPECT_LE(d.largest, 12);
        EXPECT_LE(d.mean, 2.0);
    }
}

TEST_F(PngJpegWriterTest, JpegQualityTradesSizeForError)
{
    const Image image = test::randomImage(48, 32, PixelFormat::Bgr24, 5);
    const fs::path low = m_dir / "low.jpg", high = m_dir / "high.jpg";
    saveJpeg(image, low, 20);
    saveJpeg(image, high, 100);
    EXPECT_LT(fs::file_size(low), fs::file_size(high));
    EXPECT_LT(difference(decodedFile(high), image).mean, difference(decodedFile(low), image).mean);
}

// Baseline JFIF with 4:2:0 chroma: a SOF0 frame whose luma is sampled 2 x 2
// and both chroma components 1 x 1.
TEST_F(PngJpegWriterTest, JpegFrameIsBaselineWithHalvedChroma)
{
    const fs::path p = m_dir / "frame.jpg";
    saveJpeg(shadedImage(40, 30), p);
    const auto b = fileBytes(p);
    ASSERT_GE(b.size(), 20u);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xD8);
    // The explicit length keeps the terminating zero, which a plain literal would lose.
    EXPECT_EQ(std::string(b.begin() + 6, b.begin() + 11), std::string("JFIF\0", 5));
    std::size_t at = 2;
    // Walks the segments after the two-byte start marker. A segment's length counts its own two
    // bytes but not the marker, hence the extra 2: a length of 16 at offset 2 leads to 20. Any
    // marker from C0 to CF except C4 (Huffman tables) stops the walk, so a progressive frame is
    // found and then reported as not baseline. With no match the walk runs to the end and the next
    // assertion fails.
    while (at + 4 <= b.size() && !(b[at] == 0xFF && (b[at + 1] & 0xF0) == 0xC0 && b[at + 1] != 0xC4))
        at += 2 + (std::size_t(b[at + 2]) << 8 | b[at + 3]);
    ASSERT_LE(at + 19, b.size());
    EXPECT_EQ(b[at + 1], 0xC0) << "not a baseline frame";
    EXPECT_EQ(b[at + 5] << 8 | b[at + 6], 30); // height
    EXPECT_EQ(b[at + 7] << 8 | b[at + 8], 40); // width
    ASSERT_EQ(b[at + 9], 3);                   // components
    // Each component takes three bytes from at + 10: identifier, sampling, table. Sampling holds
    // the horizontal factor in the high four bits and the vertical one in the low four.
    EXPECT_EQ(b[at + 11], 0x22);
    EXPECT_EQ(b[at + 14], 0x11);
    EXPECT_EQ(b[at + 17], 0x11);
}

// Writes that fail at the end (a tiny image, one buffer) and in the middle
// (the library's own callback) both give the writer's message and the
// failing write's reason.
TEST_F(PngJpegWriterTest, FullDeviceGivesAWriteError)
{
    for (const Format &f : kFormats) {
        for (const int side : {2, 600}) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(side));
            try {
                f.save(test::randomImage(side, side), "/dev/full");
                ADD_FAILURE() << "nothing failed";
            } catch (const IoError &e) {
                EXPECT_EQ(std::string(e.what()), messages::kStreamWriteError);
                // The writer has to keep the errno of the failed write through any clean-up that
                // follows.
                EXPECT_EQ(e.reason(), ENOSPC);
            }
        }
    }
}

TEST_F(PngJpegWriterTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    for (const Format &f : kFormats) {
        SCOPED_TRACE(f.name);
        const fs::path p = m_dir / (std::string("keep") + f.extension);
        const std::string old(1000, 'o');
        // The temporary stream closes at the end of this statement, so the old content is in the
        // file before the save starts.
        std::ofstream(p, std::ios::binary) << old;

        // A file size limit in a child process makes the write fail part-way.
        EXPECT_EQ(test::saveUnderFileSizeLimit([&] { f.save(test::randomImage(200, 200), p); }),
                  messages::kStreamWriteError);
        const auto kept = fileBytes(p);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), old);
        EXPECT_EQ(entries(m_dir), std::vector<std::string>{p.filename().string()});
        // Without this, keep.png would still be listed when the JPEG pass checks the folder.
        fs::remove(p);
    }
}

TEST_F(PngJpegWriterTest, SizesTheFormatCannotHoldAreRefused)
{
    const struct {
        const char *name;
        Save save;
        Size size;
        const char *message;
    } cases[] = {
        {"PNG, empty", kFormats[0].save, {0, 0}, "PNG: a picture of 0 x 0 pixels cannot be saved"},
        {"JPEG, empty", kFormats[1].save, {0, 3}, "JPEG: a picture of 0 x 3 pixels cannot be saved (at most 65500 on a side)"},
        {"JPEG, too wide", kFormats[1].save, {65501, 1}, "JPEG: a picture of 65501 x 1 pixels cannot be saved (at most 65500 on a side)"},
        {"JPEG, too high", kFormats[1].save, {2, 70000}, "JPEG: a picture of 2 x 70000 pixels cannot be saved (at most 65500 on a side)"},
    };
    // One file serves all cases, because every refusal must leave its three bytes untouched.
    const fs::path p = m_dir / "old";
    std::ofstream(p) << "old";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.setWidth(c.size.width);
        image.setHeight(c.size.height);
        try {
            c.save(image, p);
            ADD_FAILURE() << "saved";
        } catch (const UnsupportedError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(entries(m_dir), std::vector<std::string>{"old"});
        EXPECT_EQ(fs::file_size(p), 3u);
    }
    // The largest accepted size, one below the refused 65501. Only the check is called, as a
    // 24-bit picture of that size would need about 12.9 GB.
    EXPECT_NO_THROW(checkJpegSize({65500, 65500}));
}

// A PNG wider than libpng's default limit of a million pixels is written
// and read back.
TEST_F(PngJpegWriterTest, PngWiderThanAMillionPixels)
{
    Image image(1200000, 1);
    image.fill(Color{1, 2, 3});
    // A distinct last pixel shows that the row was not cut short or filled with the first colour.
    image.setPixel(1199999, 0, Color{200, 100, 50});
    const fs::path p = m_dir / "wide.png";
    savePng(image, p);
    const Image back = decodedFile(p);
    ASSERT_EQ(back.size(), image.size());
    EXPECT_EQ(back.pixel(0, 0), (Color{1, 2, 3}));
    EXPECT_EQ(back.pixel(1199999, 0), (Color{200, 100, 50}));
}

} // namespace
