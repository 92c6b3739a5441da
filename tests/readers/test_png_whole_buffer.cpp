// The whole-buffer decoder beside libpng: the same pixels and the same
// errors on every file, and libpng's result wherever the data is damaged.
#include "readers/png_reader.h"
#include "readers/png_unfilter.h"

#include "core/errors.h"
#include "support/png_chunks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace tavirel;

namespace {

using Bytes = std::vector<std::uint8_t>;

using test::appendChunk, test::putBe32;

Bytes zlibStream(const Bytes &raw, int windowBits = 15, int level = 9)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, uLong(raw.size())));
    z.next_in = const_cast<Bytef *>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

enum ColourType : std::uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

Bytes header(std::uint32_t width, std::uint32_t height, ColourType type, std::uint8_t interlace = 0)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    putBe32(ihdr, width);
    putBe32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, type, 0, 0, interlace});
    appendChunk(out, "IHDR", ihdr);
    return out;
}

// An 8-bit picture whose rows use every filter in turn over varied samples,
// so that each filter's vector code is on the path.
Bytes filteredRows(std::uint32_t width, std::uint32_t height, int channels)
{
    std::mt19937 random(width * 131 + height * 7 + std::uint32_t(channels));
    Bytes out;
    for (std::uint32_t y = 0; y < height; ++y) {
        out.push_back(std::uint8_t(y % png::kFilterCount));
        for (std::uint32_t i = 0; i < width * std::uint32_t(channels); ++i)
            out.push_back(std::uint8_t(i * 3 + y * 5 + (random() & 15)));
    }
    return out;
}

// Signature, IHDR, `before`, then each of `idat` as an IDAT chunk, then IEND.
Bytes makePng(Bytes head, const std::vector<Bytes> &idat, const std::vector<std::pair<const char *, Bytes>> &before = {})
{
    for (const auto &[type, data] : before)
        appendChunk(head, type, data);
    for (const auto &data : idat)
        appendChunk(head, "IDAT", data);
    appendChunk(head, "IEND", {});
    return head;
}

Bytes readAll(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What one decoding gives: the message of a failed load or draw, and the
// target after the draw (partial rows included), drawn over grey.
struct Outcome {
    std::string error;
    Bytes pixels;
};

Outcome decode(const Bytes &file, bool drawOnce, PngDecoding decoding, PixelFormat format = PixelFormat::Bgr24,
               int threads = 1)
{
    Outcome out;
    try {
        auto picture = readPng(memorySource(file), ReadOptions{.drawOnce = drawOnce, .threads = threads}, decoding);
        Image target(picture->size().width, picture->size().height, format);
        target.fill(Color{77, 77, 77});
        try {
            picture->draw(target);
        } catch (const ImageError &e) {
            out.error = std::string("draw: ") + e.what();
        }
        out.pixels.assign(target.bits(), target.bits() + target.byteCount());
    } catch (const ImageError &e) {
        out.error = std::string("load: ") + e.what();
    }
    return out;
}

// Automatic against libpng alone, held and streamed, on both target formats,
// on one thread and on three.
void expectSameAsLibpng(const Bytes &file)
{
    for (const bool drawOnce : {false, true})
        for (const PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
            const Outcome libpng = decode(file, drawOnce, PngDecoding::LibpngOnly, format);
            for (const int threads : {1, 3}) {
                SCOPED_TRACE(std::string(drawOnce ? "drawn once" : "held") +
                             (format == PixelFormat::Bgr24 ? ", 24-bit, " : ", 32-bit, ") + std::to_string(threads) +
                             " threads");
                const Outcome automatic = decode(file, drawOnce, PngDecoding::Automatic, format, threads);
                EXPECT_EQ(automatic.error, libpng.error);
                EXPECT_TRUE(automatic.pixels == libpng.pixels) << "pixels differ";
            }
        }
}

// Whether the whole-buffer decoder took the file, in both modes, with
// libpng's pixels; false when it declined.
bool wholeBufferTakes(const Bytes &file)
{
    bool took = true;
    for (const bool drawOnce : {false, true}) {
        const Outcome wholeBuffer = decode(file, drawOnce, PngDecoding::WholeBufferOnly);
        if (!wholeBuffer.error.empty()) {
            took = false;
            continue;
        }
        EXPECT_TRUE(wholeBuffer.pixels == decode(file, drawOnce, PngDecoding::LibpngOnly).pixels)
            << (drawOnce ? "drawn once" : "held");
    }
    return took;
}

// The IHDR's own say on whether the whole-buffer decoder applies.
bool eligible(const Bytes &file) { return file.size() > 28 && file[24] == 8 && file[28] == 0; }

} // namespace

TEST(PngWholeBuffer, SuiteAndFixturesDecodeAsWithLibpng)
{
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(TAVIREL_TEST_DATA) / "png"))
        files.push_back(entry.path());
    const std::filesystem::path suite = std::filesystem::path(TAVIREL_SUITES) / "pngsuite";
    const bool haveSuite = std::filesystem::is_directory(suite);
    if (haveSuite)
        for (const auto &entry : std::filesystem::directory_iterator(suite))
            if (entry.path().extension() == ".png")
                files.push_back(entry.path());
    int compared = 0, taken = 0;
    for (const auto &path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes file = readAll(path);
        expectSameAsLibpng(file);
        ++compared;
        // Every good file the header makes eligible goes through the whole-buffer decoder.
        const bool bad = path.filename().string()[0] == 'x' && path.parent_path() == suite;
        if (eligible(file) && !bad) {
            EXPECT_TRUE(wholeBufferTakes(file)) << "declined";
            ++taken;
        }
    }
    std::printf("%d files compared, %d of them through the whole-buffer decoder\n", compared, taken);
    if (!haveSuite)
        GTEST_SKIP() << "no PngSuite at " << suite << "; the project's fixtures alone were compared";
}

TEST(PngWholeBuffer, EachKindAndFilterOnSizesAroundTheVectorSteps)
{
    const std::pair<ColourType, int> kinds[] = {{kGrey, 1}, {kGreyAlpha, 2}, {kRgb, 3}, {kRgba, 4}, {kPalette, 1}};
    Bytes palette;
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
    for (const auto &[type, channels] : kinds)
        for (const std::uint32_t width : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 13u, 16u, 17u, 33u}) {
            SCOPED_TRACE("type " + std::to_string(type) + ", width " + std::to_string(width));
            std::vector<std::pair<const char *, Bytes>> before;
            if (type == kPalette)
                before.emplace_back("PLTE", palette);
            const Bytes file = makePng(header(width, 11, type), {zlibStream(filteredRows(width, 11, channels))}, before);
            expectSameAsLibpng(file);
            EXPECT_TRUE(wholeBufferTakes(file));
        }
}

// Big enough for bands on several threads: they start at the rows filtered
// None or Sub (every fifth row here, or only the first few, or none but the
// first) and must meet the rows of the band above exactly.
TEST(PngWholeBuffer, BandsOnSeveralThreadsMeetExactly)
{
    const std::pair<ColourType, int> kinds[] = {{kGrey, 1}, {kRgb, 3}, {kRgba, 4}};
    for (const auto &[type, channels] : kinds)
        for (const int independentRows : {-1, 3, 0}) {
            SCOPED_TRACE("type " + std::to_string(type) + ", independent rows " + std::to_string(independentRows));
            Bytes rows = filteredRows(301, 400, channels);
            if (independentRows >= 0)
                for (std::uint32_t y = std::uint32_t(independentRows); y < 400; ++y)
                    rows[y * (301 * std::size_t(channels) + 1)] = std::uint8_t(png::Filter::Paeth);
            const Bytes file = makePng(header(301, 400, type), {zlibStream(rows)});
            expectSameAsLibpng(file);
            for (const int threads : {2, 7})
                EXPECT_TRUE(decode(file, true, PngDecoding::WholeBufferOnly, PixelFormat::Bgr24, threads).pixels ==
                            decode(file, true, PngDecoding::LibpngOnly).pixels);
        }
}

// The data is inflated in place, behind the rows being written: stored
// blocks, whose data outgrows the rows, and a stream whose second half codes
// far worse than its first, in chunks of a few hundred bytes to be packed.
// Large enough for the target's pages to be given back and taken again.
TEST(PngWholeBuffer, InflatesInPlaceWhereverTheDataEnds)
{
    constexpr std::uint32_t width = 1024, height = 800;
    Bytes flatThenNoisy = filteredRows(width, height, 4);
    std::fill(flatThenNoisy.begin(), flatThenNoisy.begin() + std::ptrdiff_t(flatThenNoisy.size() / 2), 0);
    const struct {
        const char *name;
        Bytes stream;
    } cases[] = {
        {"stored", zlibStream(filteredRows(width, height, 4), 15, 0)},
        {"flat then noisy", zlibStream(flatThenNoisy)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> chunks;
        for (std::size_t at = 0; at < c.stream.size(); at += 700)
            chunks.emplace_back(c.stream.begin() + std::ptrdiff_t(at),
                                c.stream.begin() + std::ptrdiff_t(std::min(at + 700, c.stream.size())));
        const Bytes file = makePng(header(width, height, kRgba), chunks);
        expectSameAsLibpng(file);
        EXPECT_TRUE(wholeBufferTakes(file));
    }
}

// Opaque data of 8 MiB and more goes into huge pages, which each band gives
// back behind the rows it has drawn: never a row it has yet to read, on one
// thread or several.
TEST(PngWholeBuffer, LargeOpaqueDataGivesBackOnlyRowsDrawn)
{
    constexpr std::uint32_t width = 2816, height = 1000;
    const Bytes rows = filteredRows(width, height, 3);
    ASSERT_GT(rows.size(), std::size_t(8) << 20);
    const Bytes file = makePng(header(width, height, kRgb), {zlibStream(rows, 15, 1)});
    const Outcome libpng = decode(file, true, PngDecoding::LibpngOnly);
    ASSERT_EQ(libpng.error, "");
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Outcome wholeBuffer = decode(file, true, PngDecoding::WholeBufferOnly, PixelFormat::Bgr24, threads);
        EXPECT_EQ(wholeBuffer.error, "");
        EXPECT_TRUE(wholeBuffer.pixels == libpng.pixels) << "pixels differ";
    }
}

TEST(PngWholeBuffer, VectorUnfilterEqualsThePortableCode)
{
    std::mt19937 random(7);
    for (int filter = 0; filter < png::kFilterCount; ++filter)
        for (int bpp = 1; bpp <= 4; ++bpp)
            for (const std::size_t pixels : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 11u, 15u, 16u, 17u, 31u, 64u, 101u}) {
                SCOPED_TRACE("filter " + std::to_string(filter) + ", " + std::to_string(bpp) + " bytes, " +
                             std::to_string(pixels) + " pixels");
                const std::size_t size = pixels * std::size_t(bpp);
                Bytes in(size), above(size);
                for (auto &b : in)
                    b = std::uint8_t(random());
                for (auto &b : above)
                    b = std::uint8_t(random());
                // One guard byte past the row catches a store beyond it.
                Bytes vector(size + 1, 0xA5), portable(size + 1, 0xA5);
                png::unfilterRow(png::Filter(filter), bpp, in.data(), above.data(), vector.data(), size);
                png::unfilterRowPortable(png::Filter(filter), bpp, in.data(), above.data(), portable.data(), size);
                EXPECT_EQ(vector, portable);
            }
}

// Worked by hand: a = left, b = up, c = upper left; Paeth takes the nearest
// of a, b, c to a + b - c, preferring a, then b, on ties.
TEST(PngWholeBuffer, PortableUnfilterHandValues)
{
    const Bytes above = {10, 200, 30, 90};
    struct Case {
        png::Filter filter;
        Bytes in, want;
    } cases[] = {
        {png::Filter::None, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {png::Filter::Sub, {1, 2, 3, 255}, {1, 3, 6, 5}},
        {png::Filter::Up, {1, 100, 3, 200}, {11, 44, 33, 34}},
        // (left + up) / 2: (0+10)/2 = 5 -> 6; (6+200)/2 = 103 -> 103; (103+30)/2 = 66 -> 66; (66+90)/2 = 78 -> 78.
        {png::Filter::Average, {1, 0, 0, 0}, {6, 103, 66, 78}},
        // x0: a=0 b=10 c=0, p=10: b -> 10+1 = 11. x1: a=11 b=200 c=10, p=201: b -> 200+0 = 200.
        // x2: a=200 b=30 c=200, p=30: b -> 30. x3: a=30 b=90 c=30, p=90: b -> 90+5 = 95.
        {png::Filter::Paeth, {1, 0, 0, 5}, {11, 200, 30, 95}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.filter));
        for (const bool portable : {true, false}) {
            Bytes out(4);
            (portable ? png::unfilterRowPortable : png::unfilterRow)(c.filter, 1, c.in.data(), above.data(), out.data(), 4);
            EXPECT_EQ(out, c.want) << (portable ? "portable" : "vector");
        }
    }
}

namespace {

// Deflate blocks written bit by bit, fixed codes and stored blocks: enough
// to make streams zlib's encoder never writes.
class DeflateWriter {
public:
    void bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            put((value >> i) & 1);
    }
    // Huffman codes go out from their top bit.
    void code(std::uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            put((value >> i) & 1);
    }
    void literalOrLength(int symbol)
    {
        if (symbol < 144)
            code(0x30u + std::uint32_t(symbol), 8);
        else if (symbol < 256)
            code(0x190u + std::uint32_t(symbol - 144), 9);
        else if (symbol < 280)
            code(std::uint32_t(symbol - 256), 7);
        else
            code(0xC0u + std::uint32_t(symbol - 280), 8);
    }
    void distance(int symbol) { code(std::uint32_t(symbol), 5); }
    // A match by the fixed codes, its extra bits included.
    void match(int length, int distance)
    {
        static constexpr int lengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr int distanceBase[] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                               33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        int l = 28;
        while (lengthBase[l] > length)
            --l;
        literalOrLength(257 + l);
        if (l >= 8 && l < 28)
            bits(std::uint32_t(length - lengthBase[l]), (l - 4) / 4);
        int d = 29;
        while (distanceBase[d] > distance)
            --d;
        this->distance(d);
        if (d >= 4)
            bits(std::uint32_t(distance - distanceBase[d]), (d - 2) / 2);
    }
    // A stored block's header: its 3 bits, the padding to the byte (as
    // `padding`'s low bits), the length and its complement.
    void storedHeader(bool last, std::uint16_t length, std::uint32_t padding = 0)
    {
        bits(last ? 1 : 0, 3);
        if (m_used % 8)
            bits(padding, int(8 - m_used % 8));
        for (const std::uint16_t v : {length, std::uint16_t(~length)}) {
            m_bytes.push_back(std::uint8_t(v));
            m_bytes.push_back(std::uint8_t(v >> 8));
            m_used += 16;
        }
    }
    void bytes(const Bytes &data)
    {
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        m_used += 8 * data.size();
    }
    std::size_t bitCount() const { return std::size_t(m_used); }
    const Bytes &written() const { return m_bytes; }
    // The zlib wrapper around the blocks, the adler of `raw` at the end.
    Bytes zlib(const Bytes &raw) const
    {
        Bytes out = {0x78, 0x01};
        out.insert(out.end(), m_bytes.begin(), m_bytes.end());
        putBe32(out, std::uint32_t(adler32(adler32(0, nullptr, 0), raw.data(), uInt(raw.size()))));
        return out;
    }

private:
    void put(std::uint32_t bit)
    {
        if (m_used % 8 == 0)
            m_bytes.push_back(0);
        m_bytes.back() = std::uint8_t(m_bytes.back() | bit << (m_used % 8));
        ++m_used;
    }
    Bytes m_bytes;
    std::size_t m_used = 0;
};

// One RGB row of `width` pixels as a zlib stream built against a decoder
// that inflates in place with too little room: its data packed at the end
// of a buffer that ends lead(bytes of the IDAT run) past the end of the
// inflated data. Matches write most of the row from a few kilobytes; then
// one of 258 bytes from 30,000 back, in such a buffer, writes over the
// stored block still to be read that holds the last four bytes, leaving
// every other byte it covers as it was; empty blocks, a lead's worth, end
// the stream. Read from such a buffer, the last four bytes come out as the
// match wrote them, +1, -1, -1, +1 off, which keeps the Adler-32 as it is.
// `raw` receives the inflated data.
Bytes overtakingStream(std::uint32_t width, std::uint64_t (*lead)(std::uint64_t runBytes), Bytes &raw)
{
    constexpr std::size_t kLength = 258, kDistance = 30000;
    const std::size_t total = 1 + 3 * std::size_t(width);
    DeflateWriter tail; // from the match's code to the stored block's data
    tail.match(int(kLength), int(kDistance));
    tail.literalOrLength(256);
    tail.storedHeader(false, 4);
    const Bytes copied = {0x08, 0x00, 0x00, 0xFF}; // the first empty block's first bytes
    const Bytes last = {0x07, 0x01, 0x01, 0xFE};
    // What the match copies: anything over data already read, then the
    // stream's own bytes, then `copied` over the stored block's data.
    Bytes window(kLength - tail.written().size() - copied.size(), 0);
    window.insert(window.end(), tail.written().begin(), tail.written().end());
    window.insert(window.end(), copied.begin(), copied.end());
    const std::size_t matchAt = total - last.size() - kLength;

    DeflateWriter block;
    block.bits(0, 1); // not the last block
    block.bits(1, 2); // fixed codes
    block.literalOrLength(0);
    raw = {0};
    while (raw.size() < matchAt - kDistance) {
        const std::size_t left = matchAt - kDistance - raw.size();
        const std::size_t length = left > kLength + 2 ? kLength : left > kLength ? left - 3 : left;
        block.match(int(length), 1);
        raw.insert(raw.end(), length, 0);
    }
    Bytes literals = window;
    literals.insert(literals.end(), copied.begin(), copied.end());
    literals.resize(kDistance, 0);
    // The match's code starts a byte: literals of nine bits instead of
    // eight at the end make it so.
    std::size_t bits = block.bitCount() + 8 * literals.size();
    for (const std::uint8_t v : literals)
        bits += v >= 144;
    for (std::size_t k = 0; k < (8 - bits % 8) % 8; ++k)
        literals[literals.size() - 1 - k] = 0x90;
    for (const std::uint8_t v : literals)
        block.literalOrLength(v);
    raw.insert(raw.end(), literals.begin(), literals.end());
    EXPECT_EQ(block.bitCount() % 8, 0u);
    block.match(int(kLength), int(kDistance));
    block.literalOrLength(256);
    block.storedHeader(false, 4);
    block.bytes(last);
    raw.insert(raw.end(), window.begin(), window.end());
    raw.insert(raw.end(), last.begin(), last.end());
    EXPECT_EQ(raw.size(), total);

    // Empty blocks of 5 bytes (stored) and 6 (fixed codes, then stored), a
    // lead's worth in all, the first one starting with `copied`.
    const std::size_t head = 2 + block.written().size() + 4 + 12;
    std::uint64_t fill = lead(head);
    for (int k = 0; k < 8; ++k)
        fill = lead(head + fill);
    EXPECT_EQ(fill, lead(head + fill));
    EXPECT_GE(fill, 40u);
    block.storedHeader(false, 0, 1);
    const std::uint64_t sixes = (fill - 10) % 5, fives = (fill - 10 - 6 * sixes) / 5;
    for (std::uint64_t k = 0; k < sixes; ++k) {
        block.bits(0, 1);
        block.bits(1, 2);
        block.literalOrLength(256);
        block.storedHeader(false, 0);
    }
    for (std::uint64_t k = 0; k < fives; ++k)
        block.storedHeader(false, 0);
    block.storedHeader(true, 0);
    EXPECT_EQ(2 + block.written().size() + 4 + 12, head + fill);
    return block.zlib(raw);
}

// A grey row of 259 zeros behind its filter byte, from one fixed-code
// block: two literal zeros and a match of distance 1 by `lengthSymbol`.
Bytes zerosByLengthSymbol(int lengthSymbol)
{
    DeflateWriter block;
    block.bits(1, 1); // the last block
    block.bits(1, 2); // fixed codes
    block.literalOrLength(0);
    block.literalOrLength(0);
    block.literalOrLength(lengthSymbol);
    block.distance(0);
    block.literalOrLength(256);
    return block.zlib(Bytes(260, 0));
}

struct DamagedCase {
    const char *name;
    Bytes file;
    bool wholeBufferTakes; // the whole-buffer decoder gives libpng's result itself
};

Bytes withByte(Bytes b, std::size_t at, std::uint8_t v)
{
    b.at(at) = v;
    return b;
}

std::vector<DamagedCase> damagedCases()
{
    // Targets of a few pages, so that pages lent out and given back show.
    const std::uint32_t width = 200, height = 100;
    const Bytes head = header(width, height, kRgb);
    const Bytes rows = filteredRows(width, height, 3);
    const Bytes stream = zlibStream(rows);
    const Bytes firstHalf(stream.begin(), stream.begin() + std::ptrdiff_t(stream.size() / 2));
    const Bytes secondHalf(stream.begin() + std::ptrdiff_t(stream.size() / 2), stream.end());
    const Bytes split = makePng(head, {firstHalf, secondHalf});
    // The second IDAT's CRC: the last four bytes before IEND's twelve.
    const std::size_t secondCrc = split.size() - 12 - 4;

    Bytes trailing = stream;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    Bytes badAdler = stream;
    badAdler.back() ^= 0x40;
    Bytes extraRow = rows;
    extraRow.insert(extraRow.end(), rows.begin(), rows.begin() + 3 * width + 1);
    Bytes badFilter = rows;
    badFilter[std::size_t(3 * width + 1) * 7] = 5;

    // A window of 512 bytes declared over a stream whose matches reach a
    // whole 4 KiB back: zlib refuses those matches, libdeflate would not.
    Bytes repeated(4096);
    std::mt19937 random(3);
    for (auto &b : repeated)
        b = std::uint8_t(random());
    repeated.insert(repeated.end(), repeated.begin(), repeated.end()); // 8192 bytes: 32 rows of 1 + 255
    for (std::size_t y = 0; y < 32; ++y)
        repeated[y * 256] = 0;
    Bytes smallWindow = zlibStream(repeated);
    smallWindow[0] = 0x18; // CINFO 1: a 512-byte window
    smallWindow[1] = std::uint8_t(31 - (smallWindow[0] * 256) % 31);

    // Alpha draws over the target, which the decoder may lend out meanwhile.
    const Bytes rgbaHead = header(width, height, kRgba);
    const Bytes rgbaStream = zlibStream(filteredRows(width, height, 4));
    Bytes rgbaBadAdler = rgbaStream;
    rgbaBadAdler.back() ^= 0x40;

    // Chunks after the image data: libpng reads on to IEND.
    auto withTail = [&](const std::vector<std::pair<const char *, Bytes>> &tail, bool end, std::size_t cut = 0) {
        Bytes file = head;
        appendChunk(file, "IDAT", stream);
        for (const auto &[type, data] : tail)
            appendChunk(file, type, data);
        if (end)
            appendChunk(file, "IEND", {});
        file.erase(file.end() - std::ptrdiff_t(cut), file.end());
        return file;
    };
    const Bytes text = {'k', 0, 'v'};

    return {
        {"whole", makePng(head, {stream}), true},
        {"text and a private chunk after the image data", withTail({{"tEXt", text}, {"prVt", {1}}}, true), true},
        {"bad CRC on a tEXt after the image data",
         [&] {
             Bytes file = withTail({{"tEXt", text}}, false);
             file.back() ^= 1;
             appendChunk(file, "IEND", {});
             return file;
         }(),
         false},
        {"bad CRC on IEND", withByte(withTail({}, true), withTail({}, true).size() - 1, 0), false},
        {"no IEND", withTail({{"tEXt", text}}, false), false},
        {"cut in the header after the image data", withTail({{"tEXt", text}}, true, 10), false},
        {"cut in a chunk after the image data", withTail({{"tEXt", text}}, false, 2), false},
        {"IHDR after the image data", withTail({{"IHDR", Bytes(head.begin() + 16, head.begin() + 29)}}, true), false},
        {"a name that is no chunk's after the image data", withTail({{"tE9t", text}}, true), false},
        {"split in two IDATs", split, true},
        {"bad CRC on the second IDAT", withByte(split, secondCrc, split[secondCrc] ^ 1), false},
        {"bad CRC on an IDAT past the stream's end", [&] {
             Bytes file = makePng(head, {stream, {9, 9}});
             const std::size_t crc = file.size() - 12 - 4;
             return withByte(file, crc, file[crc] ^ 1);
         }(), false},
        {"IDAT cut short", makePng(head, {firstHalf}), false},
        {"IDAT split by another chunk", [&] {
             Bytes file = head;
             appendChunk(file, "IDAT", firstHalf);
             appendChunk(file, "tEXt", {'a', 0, 'b'});
             appendChunk(file, "IDAT", secondHalf);
             appendChunk(file, "IEND", {});
             return file;
         }(), false},
        {"data after the stream", makePng(head, {trailing}), true},
        {"bad adler", makePng(head, {badAdler}), false},
        {"a row too many", makePng(head, {zlibStream(extraRow)}), false},
        {"unknown filter", makePng(head, {zlibStream(badFilter)}), false},
        {"empty IDAT", makePng(head, {{}}), false},
        {"window too small for its matches", makePng(header(255, 32, kGrey), {smallWindow}), false},
        {"fixed codes", makePng(header(259, 1, kGrey), {zerosByLengthSymbol(285)}), true},
        {"rgba, whole", makePng(rgbaHead, {rgbaStream}), true},
        {"rgba, bad adler", makePng(rgbaHead, {rgbaBadAdler}), false},
        {"rgba, IDAT cut short",
         makePng(rgbaHead, {Bytes(rgbaStream.begin(), rgbaStream.begin() + std::ptrdiff_t(rgbaStream.size() / 2))}),
         false},
    };
}

} // namespace

TEST(PngWholeBuffer, DamagedDataGivesLibpngsResult)
{
    for (const auto &c : damagedCases()) {
        SCOPED_TRACE(c.name);
        expectSameAsLibpng(c.file);
        EXPECT_EQ(wholeBufferTakes(c.file), c.wholeBufferTakes);
    }
}

// A stream whose output, inflated in place with an encoder-sized margin,
// runs over data not yet read (the megabyte case), and the same shape on a
// small lead: the decoder gives libpng's pixels, and takes both.
TEST(PngWholeBuffer, InflatedDataNeverRunsOverDataNotYetRead)
{
    const struct {
        const char *name;
        std::uint32_t width;
        std::uint64_t (*lead)(std::uint64_t);
    } cases[] = {
        {"a megabyte and a 64th of the data", 1400000,
         [](std::uint64_t run) { return (std::uint64_t(1) << 20) + run / 64; }},
        {"4 KiB", 20000, [](std::uint64_t) { return std::uint64_t(4096); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes raw;
        const Bytes file = makePng(header(c.width, 1, kRgb), {overtakingStream(c.width, c.lead, raw)});
        const Outcome libpng = decode(file, true, PngDecoding::LibpngOnly);
        ASSERT_EQ(libpng.error, "");
        // The last two pixels as the stream holds them, blue first.
        EXPECT_EQ(Bytes(libpng.pixels.end() - 6, libpng.pixels.end()), (Bytes{0x07, 0xFF, 0x00, 0xFE, 0x01, 0x01}));
        expectSameAsLibpng(file);
        EXPECT_TRUE(wholeBufferTakes(file));
    }
}

// The one known difference. zlib refuses length symbols 286 and 287 and
// distance symbols 30 and 31 of the fixed codes, and codes that leave bit
// patterns unused; libdeflate reads them (286 as a length of 258). Only
// inflating a second time with zlib could tell, at about twice the cost of
// the whole-buffer decode, so such a stream, which no encoder writes, gives
// libdeflate's pixels where libpng fails.
TEST(PngWholeBuffer, LengthSymbolZlibRefusesIsReadByLibdeflate)
{
    const Bytes file = makePng(header(259, 1, kGrey), {zerosByLengthSymbol(286)});
    EXPECT_EQ(decode(file, false, PngDecoding::LibpngOnly).error, "load: IDAT: invalid literal/length code");
    const Outcome automatic = decode(file, false, PngDecoding::Automatic);
    EXPECT_EQ(automatic.error, "");
    Image black(259, 1);
    black.fill(Color{0, 0, 0});
    EXPECT_TRUE(automatic.pixels == Bytes(black.bits(), black.bits() + black.byteCount()));
}

TEST(PngWholeBuffer, OpaqueKindsDrawEveryPixel)
{
    const Bytes grey = filteredRows(5, 4, 1);
    const Bytes palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char *name;
        Bytes file;
        bool opaque;
    } cases[] = {
        {"grey", makePng(header(5, 4, kGrey), {zlibStream(grey)}), true},
        {"rgb", makePng(header(5, 4, kRgb), {zlibStream(filteredRows(5, 4, 3))}), true},
        {"palette", makePng(header(5, 4, kPalette), {zlibStream(filteredRows(5, 4, 1))}, {{"PLTE", palette}}), true},
        {"rgb, interlaced through libpng", makePng(header(1, 1, kRgb, 1), {zlibStream({0, 1, 2, 3})}), true},
        {"grey with tRNS", makePng(header(5, 4, kGrey), {zlibStream(grey)}, {{"tRNS", {0, 7}}}), false},
        {"palette with tRNS", makePng(header(5, 4, kPalette), {zlibStream(filteredRows(5, 4, 1))},
                                      {{"PLTE", palette}, {"tRNS", {0}}}), false},
        {"grey and alpha", makePng(header(5, 4, kGreyAlpha), {zlibStream(filteredRows(5, 4, 2))}), false},
        {"rgba", makePng(header(5, 4, kRgba), {zlibStream(filteredRows(5, 4, 4))}), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool drawOnce : {false, true}) {
            SCOPED_TRACE(drawOnce ? "drawn once" : "held");
            EXPECT_EQ(readPng(memorySource(c.file), ReadOptions{.drawOnce = drawOnce})->drawsOpaque(), c.opaque);
            if (!c.opaque)
                continue;
            // Whatever the target held before, every pixel comes out the same.
            Bytes drawn[2];
            for (int k = 0; k < 2; ++k) {
                auto picture = readPng(memorySource(c.file), ReadOptions{.drawOnce = drawOnce});
                Image target(picture->size().width, picture->size().height);
                target.fill(k == 0 ? Color{0, 0, 0} : Color{255, 255, 255});
                picture->draw(target);
                drawn[k].assign(target.bits(), target.bits() + target.byteCount());
            }
            EXPECT_EQ(drawn[0], drawn[1]);
        }
    }
}
