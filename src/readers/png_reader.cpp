#include "readers/png_reader.h"

#include "core/checked.h"
#include "core/errors.h"
#include "readers/png_chunks.h"
#include "readers/png_draw.h"
#include "readers/png_whole_buffer.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tavirel {

namespace {

// libpng is measured faster than libspng here (inflate and filters bound), so
// it reads the header and decodes whatever the whole-buffer decoder
// (png_whole_buffer.h) does not; everything after the byte-per-sample rows is ours.

constexpr std::uint32_t kMaxSide = 0x7fffffff;
constexpr png_alloc_size_t kMaxChunkBytes = 64u << 20;

using png::DrawMode;
using png::DrawRules;
using png::PixelBytes;
using png::RowLayout;

// Shared with libpng's callbacks. Kept trivially destructible: libpng leaves
// through longjmp.
struct PngIo {
    const ByteSource *source = nullptr;
    std::uint64_t offset = 0;
    bool haveGamma = false;
    std::uint32_t gamma = 0;
    char message[200] = {};
    char lastWarning[200] = {};
    std::uint64_t nextChunk = 8; // where the next chunk's header starts
};

// libpng takes memory for a chunk's declared length before it reads the
// data (and clears it), so a chunk that declares more than the file holds
// is a cut file as soon as its header is read. IDAT is read piece by piece,
// and the other critical chunks are checked against their own sizes first.
void checkChunkHeader(png_structp png, PngIo &io, std::uint64_t at, const png_byte *header)
{
    const std::uint64_t length = png_get_uint_32(header);
    io.nextChunk = at + 12 + length;
    for (const char *streamed : {"IDAT", "IHDR", "PLTE", "IEND"})
        if (std::memcmp(header + 4, streamed, 4) == 0)
            return;
    if (io.nextChunk > io.source->size())
        png_error(png, "Unexpected end of PNG file");
}

void readCallback(png_structp png, png_bytep out, size_t length)
{
    auto *io = static_cast<PngIo *>(png_get_io_ptr(png));
    const std::uint64_t at = io->offset;
    const std::size_t got = io->source->read(at, {out, length});
    io->offset += got;
    if (got != length)
        png_error(png, "Unexpected end of PNG file");
    if (length == 8 && at == io->nextChunk)
        checkChunkHeader(png, *io, at, out);
}

void errorCallback(png_structp png, png_const_charp message)
{
    auto *io = static_cast<PngIo *>(png_get_error_ptr(png));
    std::snprintf(io->message, sizeof io->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng names an IHDR fault in a warning and then fails with a generic
// "Invalid IHDR data"; the warning is the clearer message.
void warningCallback(png_structp png, png_const_charp message)
{
    auto *io = static_cast<PngIo *>(png_get_error_ptr(png));
    std::snprintf(io->lastWarning, sizeof io->lastWarning, "%s", message);
}

// gAMA is taken raw: libpng would also derive a gamma from sRGB or iCCP, and
// only the chunk's own value counts.
int chunkCallback(png_structp png, png_unknown_chunkp chunk)
{
    auto *io = static_cast<PngIo *>(png_get_user_chunk_ptr(png));
    if (std::memcmp(chunk->name, "gAMA", 4) != 0)
        return 0;
    if (chunk->size == 4 && !io->haveGamma) {
        io->gamma = png_get_uint_32(chunk->data);
        io->haveGamma = true;
    }
    return 1;
}

std::array<std::uint8_t, 256> gammaTable(bool haveGamma, std::uint32_t gamma)
{
    std::array<std::uint8_t, 256> table{};
    const double exponent = haveGamma && gamma != 0 ? 100000.0 / (2.2 * gamma) : 1.0;
    for (int s = 0; s < 256; ++s)
        table[s] = std::uint8_t(std::lround(255.0 * std::pow(s / 255.0, exponent)));
    return table;
}

// Owns the libpng structures. The read functions below hold no object with a
// destructor, because an error longjmps out of them.
class PngDecoder {
public:
    explicit PngDecoder(std::shared_ptr<const ByteSource> source) : m_source(std::move(source))
    {
        m_io.source = m_source.get();
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_io, errorCallback, warningCallback);
        if (m_png)
            m_info = png_create_info_struct(m_png);
        if (!m_png || !m_info)
            throw UnsupportedError("PNG: out of memory");
    }
    ~PngDecoder() { png_destroy_read_struct(&m_png, &m_info, nullptr); }
    PngDecoder(const PngDecoder &) = delete;
    PngDecoder &operator=(const PngDecoder &) = delete;

    void readHeader();
    void readRows(png_bytepp rows, std::uint32_t count);
    void readRow(png_bytep row);
    // The chunks after the image data, up to IEND, checked as the rest are.
    void readEnd();

    std::uint32_t width() const { return m_rules.width; }
    std::uint32_t height() const { return m_height; }
    bool interlaced() const { return m_interlaced; }
    std::size_t rowBytes() const { return m_rowBytes; }
    const DrawRules &rules() const { return m_rules; }
    // The whole-buffer decoder over the same file, for a non-interlaced
    // 8-bit image whose first IDAT run was found; nullopt otherwise.
    std::optional<png::WholeBufferDecoder> wholeBufferDecoder(int threads) const;

private:
    // Every libpng call goes through here: its error exit jumps back to this
    // frame and the failure is thrown from C++. The callable must hold
    // nothing with a destructor, since a library error leaves it by longjmp.
    template <class Step> void guarded(Step &&step)
    {
        if (setjmp(png_jmpbuf(m_png)) == 0) {
            step();
            return;
        }
        fail();
    }
    void readInfo();
    [[noreturn]] void fail() const
    {
        if (std::strcmp(m_io.message, "Invalid IHDR data") == 0 && m_io.lastWarning[0])
            throw DecodeError(m_io.lastWarning);
        throw DecodeError(m_io.message);
    }
    // The tRNS chunk as libpng gives it: alphas for palette images, a
    // colour for the others.
    struct Transparency {
        png_bytep alphas = nullptr;
        int count = 0;
        png_color_16p color = nullptr;
    };
    void chooseMode();
    void chooseGreyMode(const Transparency &trns);
    void chooseRgbMode(const Transparency &trns);
    void choosePaletteMode(const Transparency &trns);

    std::shared_ptr<const ByteSource> m_source;
    PngIo m_io;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;

    std::uint32_t m_height = 0;
    int m_bitDepth = 0, m_colorType = 0, m_fileChannels = 0;
    bool m_interlaced = false;
    int m_passes = 1;
    std::size_t m_rowBytes = 0;
    DrawRules m_rules;
    // Where libpng stopped in png_read_info: just past the first IDAT's
    // chunk header.
    std::uint64_t m_dataOffset = 0;
    std::optional<png::IdatRun> m_idatRun;
};

void PngDecoder::readInfo()
{
    png_set_read_fn(m_png, &m_io, readCallback);
    png_set_user_limits(m_png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(m_png, kMaxChunkBytes);
    png_set_chunk_cache_max(m_png, 1000);
    // A bad checksum fails wherever it is.
    png_set_crc_action(m_png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    // Chunks passed to the callback are held within the chunk limit (larger
    // ones are skipped), where libpng's own handlers of the chunks it would
    // buffer whole, unused here, would take any size it declares.
    static const png_byte unknown[] = "gAMA\0sPLT\0tEXt\0zTXt\0iTXt\0pCAL\0sCAL\0eXIf";
    png_set_keep_unknown_chunks(m_png, PNG_HANDLE_CHUNK_NEVER, unknown, int(sizeof unknown / 5));
    png_set_read_user_chunk_fn(m_png, &m_io, chunkCallback);
    png_read_info(m_png, m_info);

    m_rules.width = png_get_image_width(m_png, m_info);
    m_height = png_get_image_height(m_png, m_info);
    m_bitDepth = png_get_bit_depth(m_png, m_info);
    m_colorType = png_get_color_type(m_png, m_info);
    m_interlaced = png_get_interlace_type(m_png, m_info) != PNG_INTERLACE_NONE;
    m_fileChannels = png_get_channels(m_png, m_info);
    m_dataOffset = m_io.offset;
}

// Walks the chunk headers from the signature: the bytes of IDAT data the
// whole file holds (not what a cut chunk declares), and where the first run
// of IDAT chunks lies.
struct IdatWalk {
    std::optional<std::uint64_t> total; // nullopt: too many chunks to be worth walking
    bool cut = false;                   // the file ends before IEND
    std::optional<png::IdatRun> firstRun;
};

IdatWalk walkIdat(const ByteSource &source)
{
    constexpr int kMaxChunks = 100000;
    IdatWalk walk;
    std::uint64_t total = 0;
    std::optional<std::uint64_t> runBegin;
    png::ChunkWalker walker(source, 8); // past the signature
    for (int k = 0; k < kMaxChunks; ++k) {
        const std::uint64_t offset = walker.offset();
        const auto chunk = walker.next();
        const bool idat = chunk && chunk->is("IDAT");
        if (runBegin && !walk.firstRun && !idat)
            walk.firstRun = png::IdatRun{*runBegin, offset};
        if (!chunk) {
            walk.total = total;
            walk.cut = true;
            return walk;
        }
        if (idat) {
            total += std::min<std::uint64_t>(chunk->length, source.size() - std::min(source.size(), chunk->dataOffset()));
            if (!runBegin)
                runBegin = offset;
        } else if (chunk->is("IEND")) {
            walk.total = total;
            return walk;
        }
    }
    return walk;
}

// Deflate cannot do better than about 1032 to 1, so IDAT data that would
// have to do better cannot hold the image: it is refused before its rows
// take any memory, with the message libpng gives once it runs out (of data,
// or of the file, when that is cut).
void checkImageDataCanSuffice(const IdatWalk &walk, std::uint64_t filteredBytes)
{
    constexpr std::uint64_t kBestDeflateRatio = 1032;
    constexpr std::uint64_t kZlibOverhead = 64;
    if (walk.total && (*walk.total + kZlibOverhead) * kBestDeflateRatio < filteredBytes)
        throw DecodeError(walk.cut ? "Unexpected end of PNG file" : "Not enough image data");
}

// The largest IDAT chunk libpng takes for this header before it stops with
// "chunk data is too large": room for the filtered rows and deflate's
// overhead, but never less than the chunk limit set above.
std::uint64_t idatLimit(std::uint32_t width, std::uint32_t height, int channels)
{
    constexpr std::uint64_t kMaxLength = 0x7fffffff;
    const std::uint64_t rowFactor = std::uint64_t(width) * std::uint64_t(channels) + 1;
    std::uint64_t limit = height > 0xffffffffu / rowFactor ? kMaxLength : height * rowFactor;
    limit += 6 + 5 * (limit / std::min<std::uint64_t>(rowFactor, 32566) + 1);
    return std::max<std::uint64_t>(kMaxChunkBytes, std::min(limit, kMaxLength));
}

void PngDecoder::readHeader()
{
    guarded([this] { readInfo(); });
    checkImageSize(m_rules.width, m_height);
    const IdatWalk walk = walkIdat(*m_source);
    const std::uint64_t rowBits =
        std::uint64_t(m_rules.width) * std::uint64_t(m_bitDepth) * std::uint64_t(m_fileChannels);
    // Adam7's passes hold each pixel once, with filter bytes and padding of
    // their own.
    checkImageDataCanSuffice(walk, m_interlaced ? std::uint64_t(m_height) * rowBits / 8
                                                : std::uint64_t(m_height) * (1 + (rowBits + 7) / 8));
    if (!m_interlaced && walk.firstRun && walk.firstRun->begin + 8 == m_dataOffset &&
        walk.firstRun->end <= m_source->size())
        m_idatRun = walk.firstRun;
    m_rules.gamma = gammaTable(m_io.haveGamma, m_io.gamma);
    guarded([this] { chooseMode(); });

    // A byte per sample. libpng takes (and clears) its rows at the first one
    // read, not here: a picture is budgeted once its header is read, before
    // it holds any memory of its size.
    guarded([this] {
        if (m_bitDepth == 16)
            png_set_strip_16(m_png);
        if (m_bitDepth < 8)
            png_set_packing(m_png);
        m_passes = m_interlaced ? png_set_interlace_handling(m_png) : 1;
    });
    m_rowBytes = std::size_t(m_rules.width) * std::size_t(m_fileChannels);
}

void PngDecoder::chooseMode()
{
    Transparency trns;
    if (!png_get_tRNS(m_png, m_info, &trns.alphas, &trns.count, &trns.color))
        trns = {};
    switch (m_colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        chooseGreyMode(trns);
        break;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        chooseRgbMode(trns);
        break;
    case PNG_COLOR_TYPE_PALETTE:
        choosePaletteMode(trns);
        break;
    default:
        throw DecodeError("PNG: colour type " + std::to_string(m_colorType) + " is not valid");
    }
}

void PngDecoder::chooseGreyMode(const Transparency &trns)
{
    auto &colors = m_rules.colors;
    m_rules.layout = m_colorType == PNG_COLOR_TYPE_GRAY ? RowLayout::Grey : RowLayout::GreyAlpha;
    // Sub-byte depths arrive unscaled (packing only), 16-bit as the high byte.
    const int levels = m_bitDepth < 8 ? 1 << m_bitDepth : 256;
    for (int v = 0; v < levels; ++v) {
        const std::uint8_t g = m_rules.gamma[v * 255 / (levels - 1)];
        colors[v] = {g, g, g};
    }
    if (m_colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        m_rules.mode = DrawMode::Alpha;
    } else if (trns.color) {
        m_rules.mode = DrawMode::Keyed;
        const int index = trns.color->gray & 0xFF;
        // A level the image cannot hold leaves no pixel transparent.
        m_rules.hasKey = index < levels;
        m_rules.key = colors[index];
    }
}

void PngDecoder::chooseRgbMode(const Transparency &trns)
{
    const auto &gamma = m_rules.gamma;
    m_rules.layout = m_colorType == PNG_COLOR_TYPE_RGB ? RowLayout::Rgb : RowLayout::Rgba;
    if (m_colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
        m_rules.mode = DrawMode::Alpha;
    } else if (trns.color) {
        m_rules.mode = DrawMode::Keyed;
        m_rules.hasKey = true;
        m_rules.key = {gamma[trns.color->blue & 0xFF], gamma[trns.color->green & 0xFF], gamma[trns.color->red & 0xFF]};
    }
}

void PngDecoder::choosePaletteMode(const Transparency &trns)
{
    const auto &gamma = m_rules.gamma;
    auto &colors = m_rules.colors;
    m_rules.layout = RowLayout::Index;
    png_colorp palette = nullptr;
    int paletteCount = 0;
    if (!png_get_PLTE(m_png, m_info, &palette, &paletteCount))
        throw DecodeError("PNG: the palette image has no palette");
    // Indices past the palette show black, as an all-zero palette entry.
    auto &alphas = m_rules.alphas;
    alphas.fill(255);
    for (int i = 0; i < paletteCount && i < 256; ++i)
        colors[i] = {gamma[palette[i].blue], gamma[palette[i].green], gamma[palette[i].red]};
    if (!trns.alphas)
        return;
    const int count = std::clamp(trns.count, 0, 256);
    int belowOpaque = 0;
    int firstClear = -1;
    for (int i = 0; i < count; ++i) {
        alphas[i] = trns.alphas[i];
        belowOpaque += trns.alphas[i] != 255;
        if (trns.alphas[i] == 0 && firstClear < 0)
            firstClear = i;
    }
    if (belowOpaque == 1) {
        m_rules.mode = DrawMode::Keyed;
        m_rules.hasKey = true;
        m_rules.key = firstClear >= 0 ? colors[firstClear] : PixelBytes{gamma[0], gamma[0], gamma[0]};
    } else {
        m_rules.mode = DrawMode::Alpha;
    }
}

std::optional<png::WholeBufferDecoder> PngDecoder::wholeBufferDecoder(int threads) const
{
    if (m_interlaced || m_bitDepth != 8 || !m_idatRun)
        return std::nullopt;
    return png::WholeBufferDecoder(m_source, *m_idatRun, m_rules, m_fileChannels, m_height,
                               idatLimit(m_rules.width, m_height, m_fileChannels), threads);
}

void PngDecoder::readRows(png_bytepp rows, std::uint32_t count)
{
    guarded([this, rows, count] {
        for (int pass = 0; pass < m_passes; ++pass)
            for (std::uint32_t y = 0; y < count; ++y)
                png_read_row(m_png, rows[y], nullptr);
    });
}

void PngDecoder::readRow(png_bytep row)
{
    guarded([this, row] { png_read_row(m_png, row, nullptr); });
}

void PngDecoder::readEnd()
{
    guarded([this] { png_read_end(m_png, nullptr); });
}

[[noreturn]] void wholeBufferDeclined() { throw DecodeError("PNG: the whole-buffer decoder declined the file"); }

class PngPicture final : public Picture {
public:
    PngPicture(std::unique_ptr<PngDecoder> decoder, const ReadOptions &options, PngDecoding decoding)
        : m_decoder(std::move(decoder)), m_size{int(m_decoder->width()), int(m_decoder->height())},
          m_rules(m_decoder->rules()), m_decoding(decoding)
    {
        if (decoding != PngDecoding::LibpngOnly)
            m_wholeBuffer = m_decoder->wholeBufferDecoder(options.threads);
        if (decoding == PngDecoding::WholeBufferOnly && !m_wholeBuffer)
            wholeBufferDeclined();
        if (!options.drawOnce) {
            decodeHeld();
            m_decoder.reset();
            m_wholeBuffer.reset();
        }
    }

    Size size() const override { return m_size; }

    // libpng takes its row and the row above, and the reader its own and,
    // unless the rows are opaque, a display row, as it decodes; Adam7 keeps
    // every decoded row while the passes refine them. The whole-buffer
    // decoder holds the file's image data and, unless it can work inside the
    // target, the inflated rows.
    std::uint64_t workingMemory() const override
    {
        if (!m_decoder)
            return 0;
        const std::uint64_t row = m_decoder->rowBytes() + 1;
        const std::uint64_t display =
            m_rules.mode == DrawMode::Opaque ? 0 : std::uint64_t(m_size.width) * png::displayPixelBytes(m_rules.mode);
        const std::uint64_t libpng = 3 * row + display + (m_decoder->interlaced() ? (row - 1) * m_decoder->height() : 0);
        // libpng decodes what the whole-buffer decoder declines, after it.
        return m_wholeBuffer ? std::max(m_wholeBuffer->workingMemory(), libpng) : libpng;
    }

    // A draw that completes sets every pixel it covers. One drawn once that
    // throws has set the rows before the fault; the rows after it keep what
    // the target held, unless the whole-buffer decoder had used the target's
    // memory for its data (a target whose rows were not all alike cannot be
    // put back). A caller that skipped clearing the target must clear it (or
    // drop it) when draw() throws.
    bool drawsOpaque() const override { return m_rules.mode == DrawMode::Opaque; }

    void draw(Image &target) override
    {
        if (m_decoder) {
            // Streams straight into the target; the decoder is spent after,
            // whether or not the data held out.
            try {
                streamInto(target);
            } catch (...) {
                m_wholeBuffer.reset();
                m_decoder.reset();
                throw;
            }
            m_wholeBuffer.reset();
            m_decoder.reset();
            return;
        }
        const std::size_t rowBytes = std::size_t(m_size.width) * png::displayPixelBytes(m_rules.mode);
        const std::uint8_t *rows = m_wholeBufferRows ? m_wholeBufferRows.data() : m_rows.data();
        const int count = m_wholeBufferRows ? m_size.height : int(m_rows.size() / std::max<std::size_t>(rowBytes, 1));
        for (int y = 0; y < std::min(m_size.height, count); ++y)
            drawDisplayRow(target, y, rows + std::size_t(y) * rowBytes);
    }

private:
    void drawDisplayRow(Image &target, int y, const std::uint8_t *display) const
    {
        if (y >= target.height())
            return;
        const int count = std::min(m_size.width, target.width());
        png::drawRow(m_rules, display, target.row(y), count, target.bytesPerPixel());
    }

    void decodeHeld()
    {
        if (m_wholeBuffer) {
            if (auto rows = m_wholeBuffer->decodeDisplayRows()) {
                m_wholeBufferRows = std::move(*rows);
                return;
            }
            if (m_decoding == PngDecoding::WholeBufferOnly)
                wholeBufferDeclined();
        }
        decodeWithLibpng(nullptr);
    }

    void streamInto(Image &target)
    {
        if (m_wholeBuffer) {
            if (m_wholeBuffer->draw(target))
                return;
            if (m_decoding == PngDecoding::WholeBufferOnly)
                wholeBufferDeclined();
        }
        decodeWithLibpng(&target);
    }

    // Decodes every row and either keeps the display rows (target null) or
    // draws each at once.
    void decodeWithLibpng(Image *target)
    {
        PngDecoder &decoder = *m_decoder;
        const std::size_t displayBytes = std::size_t(decoder.width()) * png::displayPixelBytes(m_rules.mode);
        const std::uint32_t height = decoder.height();
        // Opaque rows land on a 24-bit target as its own rows, so they are
        // made in place where the target is wide enough.
        const bool inPlace = target && m_rules.mode == DrawMode::Opaque && target->format() == PixelFormat::Bgr24 &&
                             target->width() >= m_size.width;
        std::vector<std::uint8_t> display(inPlace ? 0 : displayBytes);
        auto deliver = [&](std::uint32_t y, const std::uint8_t *decoded) {
            if (inPlace) {
                if (int(y) < target->height())
                    png::convertRow(m_rules, decoded, target->row(int(y)));
                return;
            }
            png::convertRow(m_rules, decoded, display.data());
            if (target)
                drawDisplayRow(*target, int(y), display.data());
            else
                m_rows.insert(m_rows.end(), display.begin(), display.end());
        };
        if (!target) {
            // Grows with the data, so a huge header over little data fails
            // before it costs memory.
            const auto total = checkedMul(displayBytes, height);
            m_rows.reserve(std::min<std::uint64_t>(total.value_or(0), std::uint64_t(64) << 20));
        }
        if (decoder.interlaced()) {
            // Adam7 passes refine rows already read, so all rows stay live.
            const std::size_t rowBytes = decoder.rowBytes();
            std::unique_ptr<std::uint8_t[]> all(new std::uint8_t[rowBytes * height]);
            std::vector<png_bytep> rows(height);
            for (std::uint32_t y = 0; y < height; ++y)
                rows[y] = all.get() + rowBytes * y;
            decoder.readRows(rows.data(), height);
            for (std::uint32_t y = 0; y < height; ++y)
                deliver(y, rows[y]);
        } else {
            std::vector<std::uint8_t> decoded(decoder.rowBytes());
            for (std::uint32_t y = 0; y < height; ++y) {
                decoder.readRow(decoded.data());
                deliver(y, decoded.data());
            }
        }
        decoder.readEnd();
    }

    std::unique_ptr<PngDecoder> m_decoder;
    Size m_size;
    DrawRules m_rules;
    PngDecoding m_decoding;
    std::optional<png::WholeBufferDecoder> m_wholeBuffer;
    // Display rows of a picture decoded at load: all of them from the
    // whole-buffer decoder, or as many as libpng gave.
    PageBuffer m_wholeBufferRows;
    std::vector<std::uint8_t> m_rows;
};

} // namespace

std::unique_ptr<Picture> readPng(std::shared_ptr<const ByteSource> source, const ReadOptions &options,
                                 PngDecoding decoding)
{
    auto decoder = std::make_unique<PngDecoder>(std::move(source));
    decoder->readHeader();
    return std::make_unique<PngPicture>(std::move(decoder), options, decoding);
}

std::unique_ptr<Picture> readPng(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    return readPng(std::move(source), options, PngDecoding::Automatic);
}

} // namespace tavirel
