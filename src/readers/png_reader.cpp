#include "readers/png_reader.h"

#include "core/checked.h"
#include "core/errors.h"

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
// it does the decoding; everything after the byte-per-sample rows is ours.

constexpr std::uint32_t kMaxSide = 0x7fffffff;
constexpr png_alloc_size_t kMaxChunkBytes = 64u << 20;

enum class DrawMode { Opaque, Keyed, Alpha };

// What libpng hands over per pixel after strip_16 and packing.
enum class RowLayout { Grey, GreyAlpha, Rgb, Rgba, Index };

// A display pixel's bytes in the order a target row holds them: blue, green,
// red. Kept as bytes so that palette expansion copies them whole.
using PixelBytes = std::array<std::uint8_t, 3>;

// Shared with libpng's callbacks. Kept trivially destructible: libpng leaves
// through longjmp.
struct PngIo {
    const ByteSource *source = nullptr;
    std::uint64_t offset = 0;
    bool haveGamma = false;
    std::uint32_t gamma = 0;
    char message[200] = {};
    char lastWarning[200] = {};
};

void readCallback(png_structp png, png_bytep out, size_t length)
{
    auto *io = static_cast<PngIo *>(png_get_io_ptr(png));
    const std::size_t got = io->source->read(io->offset, {out, length});
    io->offset += got;
    if (got != length)
        png_error(png, "Unexpected end of PNG file");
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

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    bool interlaced() const { return m_interlaced; }
    int passes() const { return m_passes; }
    RowLayout layout() const { return m_layout; }
    std::size_t rowBytes() const { return m_rowBytes; }
    DrawMode mode() const { return m_mode; }
    const std::array<PixelBytes, 256> &colors() const { return m_colors; }
    const std::array<std::uint8_t, 256> &alphas() const { return m_alphas; }
    const std::array<std::uint8_t, 256> &gamma() const { return m_gamma; }
    PixelBytes key() const { return m_key; }
    bool hasKey() const { return m_hasKey; }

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
    void chooseMode();

    std::shared_ptr<const ByteSource> m_source;
    PngIo m_io;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;

    std::uint32_t m_width = 0, m_height = 0;
    int m_bitDepth = 0, m_colorType = 0;
    bool m_interlaced = false;
    int m_passes = 1;
    RowLayout m_layout = RowLayout::Rgb;
    std::size_t m_rowBytes = 0;
    DrawMode m_mode = DrawMode::Opaque;
    std::array<std::uint8_t, 256> m_gamma{};
    // Display colour per grey level or palette index; alpha per palette index.
    std::array<PixelBytes, 256> m_colors{};
    std::array<std::uint8_t, 256> m_alphas{};
    PixelBytes m_key;
    bool m_hasKey = false;
};

void PngDecoder::readInfo()
{
    png_set_read_fn(m_png, &m_io, readCallback);
    png_set_user_limits(m_png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(m_png, kMaxChunkBytes);
    png_set_chunk_cache_max(m_png, 1000);
    static const png_byte gama[] = {'g', 'A', 'M', 'A', 0};
    png_set_keep_unknown_chunks(m_png, PNG_HANDLE_CHUNK_NEVER, gama, 1);
    png_set_read_user_chunk_fn(m_png, &m_io, chunkCallback);
    png_read_info(m_png, m_info);

    m_width = png_get_image_width(m_png, m_info);
    m_height = png_get_image_height(m_png, m_info);
    m_bitDepth = png_get_bit_depth(m_png, m_info);
    m_colorType = png_get_color_type(m_png, m_info);
    m_interlaced = png_get_interlace_type(m_png, m_info) != PNG_INTERLACE_NONE;
}

// Bytes of IDAT data in the file, walking the chunk headers; nullopt when
// the walk is cut short (too many chunks to be worth walking).
std::optional<std::uint64_t> idatBytes(const ByteSource &source)
{
    constexpr int kMaxChunks = 100000;
    std::uint64_t total = 0;
    std::uint64_t offset = 8; // the signature
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        std::uint8_t head[8];
        if (source.read(offset, head) < sizeof head)
            return total;
        const std::uint64_t length = std::uint64_t(head[0]) << 24 | std::uint64_t(head[1]) << 16 |
                                     std::uint64_t(head[2]) << 8 | head[3];
        if (std::memcmp(head + 4, "IDAT", 4) == 0)
            total += length;
        else if (std::memcmp(head + 4, "IEND", 4) == 0)
            return total;
        offset += 12 + length;
    }
    return std::nullopt;
}

// Deflate cannot do better than about 1032 to 1, so IDAT data that would
// have to do better cannot hold the image: it is refused before its rows
// take any memory, with the message libpng gives once it runs out.
void checkImageDataCanSuffice(const ByteSource &source, std::uint64_t filteredBytes)
{
    constexpr std::uint64_t kBestDeflateRatio = 1032;
    constexpr std::uint64_t kZlibOverhead = 64;
    const auto idat = idatBytes(source);
    if (idat && (*idat + kZlibOverhead) * kBestDeflateRatio < filteredBytes)
        throw DecodeError("Not enough image data");
}

void PngDecoder::readHeader()
{
    int fileChannels = 0;
    guarded([this, &fileChannels] {
        readInfo();
        fileChannels = png_get_channels(m_png, m_info);
    });
    checkImageSize(m_width, m_height);
    if (!m_interlaced) {
        const std::uint64_t rowBits = std::uint64_t(m_width) * std::uint64_t(m_bitDepth) * std::uint64_t(fileChannels);
        checkImageDataCanSuffice(*m_source, std::uint64_t(m_height) * (1 + (rowBits + 7) / 8));
    }
    m_gamma = gammaTable(m_io.haveGamma, m_io.gamma);
    guarded([this] { chooseMode(); });

    int channels = 0;
    guarded([this, &channels] {
        if (m_bitDepth == 16)
            png_set_strip_16(m_png);
        if (m_bitDepth < 8)
            png_set_packing(m_png);
        m_passes = m_interlaced ? png_set_interlace_handling(m_png) : 1;
        png_read_update_info(m_png, m_info);
        m_rowBytes = png_get_rowbytes(m_png, m_info);
        channels = png_get_channels(m_png, m_info);
    });
    if (m_rowBytes != std::size_t(m_width) * std::size_t(channels))
        throw DecodeError("PNG: unexpected row layout");
}

void PngDecoder::chooseMode()
{
    png_bytep trnsAlpha = nullptr;
    int trnsCount = 0;
    png_color_16p trnsColor = nullptr;
    const bool haveTrns = png_get_tRNS(m_png, m_info, &trnsAlpha, &trnsCount, &trnsColor) != 0;

    switch (m_colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA: {
        m_layout = m_colorType == PNG_COLOR_TYPE_GRAY ? RowLayout::Grey : RowLayout::GreyAlpha;
        // Sub-byte depths arrive unscaled (packing only), 16-bit as the high byte.
        const int levels = m_bitDepth < 8 ? 1 << m_bitDepth : 256;
        for (int v = 0; v < levels; ++v) {
            const std::uint8_t g = m_gamma[v * 255 / (levels - 1)];
            m_colors[v] = {g, g, g};
        }
        if (m_colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            m_mode = DrawMode::Alpha;
        } else if (haveTrns && trnsColor) {
            m_mode = DrawMode::Keyed;
            const int index = trnsColor->gray & 0xFF;
            // A level the image cannot hold leaves no pixel transparent.
            m_hasKey = index < levels;
            m_key = m_colors[index];
        }
        break;
    }
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        m_layout = m_colorType == PNG_COLOR_TYPE_RGB ? RowLayout::Rgb : RowLayout::Rgba;
        if (m_colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
            m_mode = DrawMode::Alpha;
        } else if (haveTrns && trnsColor) {
            m_mode = DrawMode::Keyed;
            m_hasKey = true;
            m_key = {m_gamma[trnsColor->blue & 0xFF], m_gamma[trnsColor->green & 0xFF],
                     m_gamma[trnsColor->red & 0xFF]};
        }
        break;
    case PNG_COLOR_TYPE_PALETTE: {
        m_layout = RowLayout::Index;
        png_colorp palette = nullptr;
        int paletteCount = 0;
        if (!png_get_PLTE(m_png, m_info, &palette, &paletteCount))
            throw DecodeError("PNG: the palette image has no palette");
        // Indices past the palette show black, as an all-zero palette entry.
        m_alphas.fill(255);
        for (int i = 0; i < paletteCount && i < 256; ++i)
            m_colors[i] = {m_gamma[palette[i].blue], m_gamma[palette[i].green], m_gamma[palette[i].red]};
        if (!haveTrns || !trnsAlpha)
            break;
        trnsCount = std::clamp(trnsCount, 0, 256);
        int belowOpaque = 0;
        int firstClear = -1;
        for (int i = 0; i < trnsCount; ++i) {
            m_alphas[i] = trnsAlpha[i];
            belowOpaque += trnsAlpha[i] != 255;
            if (trnsAlpha[i] == 0 && firstClear < 0)
                firstClear = i;
        }
        if (belowOpaque == 1) {
            m_mode = DrawMode::Keyed;
            m_hasKey = true;
            m_key = firstClear >= 0 ? m_colors[firstClear] : PixelBytes{m_gamma[0], m_gamma[0], m_gamma[0]};
        } else {
            m_mode = DrawMode::Alpha;
        }
        break;
    }
    default:
        throw DecodeError("PNG: colour type " + std::to_string(m_colorType) + " is not valid");
    }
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

// Turns one decoded row into display pixels: B, G, R (opaque and keyed
// modes) or B, G, R, A (alpha mode).
void convertRow(const PngDecoder &decoder, const std::uint8_t *in, std::uint8_t *out)
{
    const auto &gamma = decoder.gamma();
    const auto &colors = decoder.colors();
    const bool alpha = decoder.mode() == DrawMode::Alpha;
    const std::uint32_t n = decoder.width();
    switch (decoder.layout()) {
    case RowLayout::Grey:
    case RowLayout::Index:
        for (std::uint32_t x = 0; x < n; ++x) {
            std::memcpy(out, colors[in[x]].data(), 3);
            out += 3;
            if (alpha)
                *out++ = decoder.alphas()[in[x]];
        }
        break;
    case RowLayout::GreyAlpha:
        for (std::uint32_t x = 0; x < n; ++x, in += 2) {
            std::memcpy(out, colors[in[0]].data(), 3);
            out += 3;
            *out++ = in[1];
        }
        break;
    case RowLayout::Rgb:
        for (std::uint32_t x = 0; x < n; ++x, in += 3, out += 3) {
            out[0] = gamma[in[2]];
            out[1] = gamma[in[1]];
            out[2] = gamma[in[0]];
        }
        break;
    case RowLayout::Rgba:
        for (std::uint32_t x = 0; x < n; ++x, in += 4, out += 4) {
            out[0] = gamma[in[2]];
            out[1] = gamma[in[1]];
            out[2] = gamma[in[0]];
            out[3] = in[3];
        }
        break;
    }
}

std::size_t displayPixelBytes(DrawMode mode) { return mode == DrawMode::Alpha ? 4 : 3; }

// Draws `count` display pixels over one target row.
void drawRow(DrawMode mode, PixelBytes key, bool hasKey, const std::uint8_t *src, std::uint8_t *dst, int count,
             int dstStep)
{
    switch (mode) {
    case DrawMode::Opaque:
        for (int x = 0; x < count; ++x, src += 3, dst += dstStep)
            std::memcpy(dst, src, 3);
        break;
    case DrawMode::Keyed:
        for (int x = 0; x < count; ++x, src += 3, dst += dstStep)
            if (!hasKey || std::memcmp(src, key.data(), 3) != 0)
                std::memcpy(dst, src, 3);
        break;
    case DrawMode::Alpha:
        for (int x = 0; x < count; ++x, src += 4, dst += dstStep) {
            const unsigned a = src[3];
            for (int c = 0; c < 3; ++c)
                dst[c] = std::uint8_t((src[c] * a + (255 - a) * dst[c] + 255) >> 8);
        }
        break;
    }
}

class PngPicture final : public Picture {
public:
    PngPicture(std::unique_ptr<PngDecoder> decoder, bool drawOnce)
        : m_decoder(std::move(decoder)), m_size{int(m_decoder->width()), int(m_decoder->height())},
          m_mode(m_decoder->mode()), m_key(m_decoder->key()), m_hasKey(m_decoder->hasKey())
    {
        if (!drawOnce) {
            decode(nullptr);
            m_decoder.reset();
        }
    }

    Size size() const override { return m_size; }

    // Adam7 keeps every decoded row while the passes refine them.
    std::uint64_t workingMemory() const override
    {
        return m_decoder && m_decoder->interlaced() ? std::uint64_t(m_decoder->rowBytes()) * m_decoder->height() : 0;
    }

    void draw(Image &target) override
    {
        if (m_decoder) {
            // Streams straight into the target; the decoder is spent after,
            // whether or not the data held out.
            try {
                decode(&target);
            } catch (...) {
                m_decoder.reset();
                throw;
            }
            m_decoder.reset();
            return;
        }
        const std::size_t rowBytes = std::size_t(m_size.width) * displayPixelBytes(m_mode);
        const int rows = std::min(m_size.height, int(m_pixels.size() / std::max<std::size_t>(rowBytes, 1)));
        for (int y = 0; y < rows; ++y)
            drawDisplayRow(target, y, m_pixels.data() + std::size_t(y) * rowBytes);
    }

private:
    void drawDisplayRow(Image &target, int y, const std::uint8_t *display) const
    {
        if (y >= target.height())
            return;
        const int count = std::min(m_size.width, target.width());
        drawRow(m_mode, m_key, m_hasKey, display, target.row(y), count, target.bytesPerPixel());
    }

    // Decodes every row and either keeps the display rows (target null) or
    // draws each at once.
    void decode(Image *target)
    {
        PngDecoder &decoder = *m_decoder;
        const std::size_t displayBytes = std::size_t(decoder.width()) * displayPixelBytes(m_mode);
        const std::uint32_t height = decoder.height();
        std::vector<std::uint8_t> display(displayBytes);
        auto deliver = [&](std::uint32_t y, const std::uint8_t *decoded) {
            convertRow(decoder, decoded, display.data());
            if (target)
                drawDisplayRow(*target, int(y), display.data());
            else
                m_pixels.insert(m_pixels.end(), display.begin(), display.end());
        };
        if (!target) {
            // Grows with the data, so a huge header over little data fails
            // before it costs memory.
            const auto total = checkedMul(displayBytes, height);
            m_pixels.reserve(std::min<std::uint64_t>(total.value_or(0), std::uint64_t(64) << 20));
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
    }

    std::unique_ptr<PngDecoder> m_decoder;
    Size m_size;
    DrawMode m_mode;
    PixelBytes m_key;
    bool m_hasKey;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace

std::unique_ptr<Picture> readPng(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    auto decoder = std::make_unique<PngDecoder>(std::move(source));
    decoder->readHeader();
    return std::make_unique<PngPicture>(std::move(decoder), options.drawOnce);
}

} // namespace tavirel
