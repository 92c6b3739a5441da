#include "readers/jpeg_reader.h"

#include "core/errors.h"
#include "readers/grey_dither.h"
#include "readers/jpeg_decompressor.h"
#include "readers/jpeg_strips.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace tavirel {
namespace {

enum class OutputKind { Color, Grey, Cmyk };

// A decompressor reading a byte source from its start.
struct FileDecoder {
    explicit FileDecoder(const ByteSource &source) : input(source), decompressor(input.pub) {}
    JpegByteSource input;
    Decompressor decompressor;
};

// Rows of the target written so far; volatile because a library error leaves
// the decoding loop by longjmp.
struct RowCount {
    volatile int done = 0;
};

OutputKind outputKind(const jpeg_decompress_struct &cinfo)
{
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        return OutputKind::Grey;
    case JCS_CMYK:
    case JCS_YCCK:
        return OutputKind::Cmyk;
    default:
        return OutputKind::Color;
    }
}

J_COLOR_SPACE outputSpace(OutputKind kind, PixelFormat format)
{
    switch (kind) {
    case OutputKind::Grey:
        return JCS_GRAYSCALE;
    case OutputKind::Cmyk:
        return JCS_CMYK;
    case OutputKind::Color:
        break;
    }
    return format == PixelFormat::Bgrx32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
}

inline std::uint8_t scale255(unsigned a, unsigned b) { return std::uint8_t((a * b + 127) / 255); }

// Turns decoded scanlines into the first `width` pixels of target rows.
// Colour rows that fit are decoded straight into the target; so are grey
// samples, at the start of their row, where the dither then works in place.
class RowConverter final : public StripRows {
public:
    RowConverter(OutputKind kind, bool adobeInks, Image &target, int width)
        : m_kind(kind), m_flip(adobeInks ? 0 : 255), m_target(target), m_clippedWidth(std::min(width, target.width())),
          m_bpp(target.bytesPerPixel()), m_wholeRows(target.width() >= width),
          m_dither(kind == OutputKind::Grey ? width : 0)
    {
        if (kind == OutputKind::Grey && !m_wholeRows)
            m_ditheredRow.resize(std::size_t(width) * std::size_t(m_bpp));
    }

    // Whether place() may hand back the scratch row.
    bool usesScratch() const { return m_kind == OutputKind::Cmyk || !m_wholeRows; }
    // Strips decode grey rows out of order, and the dither then needs every
    // sample in the target's own row.
    bool suitsStrips() const { return m_kind != OutputKind::Grey || m_wholeRows; }

    JSAMPROW place(int y, JSAMPROW scratch) override
    {
        return usesScratch() ? scratch : m_target.row(y);
    }

    void finish(int y, const JSAMPLE *decoded) override
    {
        std::uint8_t *out = m_target.row(y);
        switch (m_kind) {
        case OutputKind::Color:
            if (decoded != out)
                std::memcpy(out, decoded, std::size_t(m_clippedWidth) * std::size_t(m_bpp));
            return;
        case OutputKind::Grey:
            return; // dithered in order by dither()
        case OutputKind::Cmyk:
            // Adobe's files store the inks inverted, so C * K / 255 is already
            // the red level; plain CMYK is inverted first.
            for (int x = 0; x < m_clippedWidth; ++x, decoded += 4, out += m_bpp) {
                const unsigned k = decoded[3] ^ m_flip;
                out[0] = scale255(decoded[2] ^ m_flip, k);
                out[1] = scale255(decoded[1] ^ m_flip, k);
                out[2] = scale255(decoded[0] ^ m_flip, k);
                if (m_bpp == 4)
                    out[3] = 0xFF;
            }
            return;
        }
    }

    // The grey rows, each once it is decoded, in order from the top.
    void dither(int y, const JSAMPLE *decoded)
    {
        if (m_wholeRows) {
            m_dither.ditherRow(decoded, m_target.row(y), m_bpp);
            return;
        }
        m_dither.ditherRow(decoded, m_ditheredRow.data(), m_bpp);
        std::memcpy(m_target.row(y), m_ditheredRow.data(), std::size_t(m_clippedWidth) * std::size_t(m_bpp));
    }

    JSAMPROW placed(int y) { return place(y, nullptr); }

private:
    OutputKind m_kind;
    unsigned m_flip;
    Image &m_target;
    int m_clippedWidth;
    int m_bpp;
    bool m_wholeRows;
    GreyDither m_dither;
    std::vector<std::uint8_t> m_ditheredRow;
};

// Dithers grey rows on a thread of its own, each once the decoder has put
// it in the target, while the decoder goes on with the next rows. Closing
// waits for every row published and counts them as done.
class DitherThread {
public:
    DitherThread(RowConverter &converter, RowCount &rows) : m_converter(converter), m_rows(rows)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~DitherThread() { close(); }
    DitherThread(const DitherThread &) = delete;
    DitherThread &operator=(const DitherThread &) = delete;

    void publish(int decoded)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_decoded = decoded;
        }
        m_wake.notify_one();
    }

    void close()
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_wake.notify_one();
        m_thread.join();
        m_rows.done = m_decoded;
    }

private:
    void run()
    {
        for (int y = 0;;) {
            int decoded;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_decoded > y || m_closed; });
                decoded = m_decoded;
            }
            if (y >= decoded)
                return;
            for (; y < decoded; ++y)
                m_converter.dither(y, m_converter.placed(y));
        }
    }

    RowConverter &m_converter;
    RowCount &m_rows;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_decoded = 0;
    bool m_closed = false;
    std::thread m_thread;
};

void setOutput(jpeg_decompress_struct &cinfo, J_COLOR_SPACE space)
{
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.out_color_space = space;
}

// Decodes the picture over the target's top-left rows, clipped. Stops at the
// target's last row. On a failure the rows counted in `rows` are written.
// With more than one thread a file with suitable restart markers is decoded
// in strips; if any strip meets trouble, one decoder starts again from the
// top, so that the failure and the rows kept are those it always gives.
void decodeInto(const ByteSource &source, Image &target, RowCount &rows, int threads)
{
    FileDecoder file(source);
    file.decompressor.readHeader();
    jpeg_decompress_struct &cinfo = file.decompressor.cinfo();
    const OutputKind kind = outputKind(cinfo);
    const J_COLOR_SPACE space = outputSpace(kind, target.format());
    const int width = int(cinfo.image_width);
    const int lastRow = std::min(int(cinfo.image_height), target.height());
    RowConverter converter(kind, cinfo.saw_Adobe_marker, target, width);

    if (threads > 1 && converter.suitsStrips()) {
        const std::optional<StripPlan> plan = planStrips(source, cinfo, file.input.position(), lastRow, threads);
        if (plan && decodeStrips(source, *plan, space, converter)) {
            if (kind == OutputKind::Grey)
                for (int y = 0; y < lastRow; ++y)
                    converter.dither(y, converter.placed(y));
            rows.done = lastRow;
            return;
        }
    }

    setOutput(cinfo, space);
    file.decompressor.guarded([&cinfo] { jpeg_start_decompress(&cinfo); });
    std::vector<JSAMPLE> scratch(converter.usesScratch()
                                     ? std::size_t(cinfo.output_width) * std::size_t(cinfo.output_components)
                                     : 0);
    JSAMPROW const scratchRow = scratch.data();
    // Grey rows are dithered beside the decoder when there are threads to
    // spare and the samples stay in the target's rows.
    std::optional<DitherThread> ditherThread;
    if (kind == OutputKind::Grey && threads > 1 && converter.suitsStrips()) {
        try {
            ditherThread.emplace(converter, rows);
        } catch (const std::system_error &) {
            // no thread to spare after all: the decoder dithers each row
        }
    }
    DitherThread *const dithering = ditherThread ? &*ditherThread : nullptr;
    bool stalled = false;
    file.decompressor.guarded([&] {
        while (int(cinfo.output_scanline) < lastRow) {
            const int y = int(cinfo.output_scanline);
            JSAMPROW dest = converter.place(y, scratchRow);
            if (jpeg_read_scanlines(&cinfo, &dest, 1) != 1) {
                stalled = true;
                return;
            }
            converter.finish(y, dest);
            if (dithering) {
                dithering->publish(y + 1);
                continue;
            }
            if (kind == OutputKind::Grey)
                converter.dither(y, dest);
            rows.done = y + 1;
        }
    });
    if (dithering)
        dithering->close();
    if (stalled)
        throw DecodeError("JPEG: the decoder stopped at row " + std::to_string(rows.done));
}

class JpegPicture final : public Picture {
public:
    JpegPicture(std::shared_ptr<const ByteSource> source, Size size, bool streaming, std::uint64_t coefficientBytes,
                int threads)
        : m_source(std::move(source)), m_size(size), m_streaming(streaming), m_coefficientBytes(coefficientBytes),
          m_threads(threads)
    {
    }

    Size size() const override { return m_size; }
    std::uint64_t workingMemory() const override { return m_source ? m_coefficientBytes : 0; }
    // A draw that completes sets every pixel it covers. One that throws has
    // set the rows before the fault it reports; the rows after it keep what
    // the target held, except that a read error striking a strip decoder
    // and then the one decoder that starts again may leave other strips'
    // rows behind. A caller that skipped clearing the target must clear it
    // (or drop it) when draw() throws.
    bool drawsOpaque() const override { return true; }

    void draw(Image &target) override
    {
        if (m_streaming) {
            RowCount rows;
            decodeInto(*m_source, target, rows, m_threads);
            return;
        }
        if (!m_decoded)
            decodeFirst(target);
        copyOpaque(*m_decoded, target);
    }

private:
    // Keeps the decoded image for later draws, also when decoding fails part
    // way: the rows that came out are drawn now, the rest stays black.
    void decodeFirst(Image &target)
    {
        Image decoded(m_size.width, m_size.height);
        RowCount rows;
        try {
            decodeInto(*m_source, decoded, rows, m_threads);
        } catch (const ImageError &) {
            const int done = rows.done;
            for (int y = done; y < decoded.height(); ++y)
                std::memset(decoded.row(y), 0, decoded.stride());
            copyOpaque(decoded, target, done);
            m_decoded = std::move(decoded);
            m_source.reset();
            throw;
        }
        m_decoded = std::move(decoded);
        m_source.reset();
    }

    std::shared_ptr<const ByteSource> m_source;
    Size m_size;
    bool m_streaming; // decodes into the target instead of keeping a decoded copy
    std::uint64_t m_coefficientBytes;
    int m_threads;
    std::optional<Image> m_decoded;
};

// A progressive or multi-scan file keeps every coefficient of the frame
// while it decodes: 64 of two bytes for each block of each component.
std::uint64_t coefficientBytes(const jpeg_decompress_struct &cinfo)
{
    if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo)))
        return 0;
    std::uint64_t bytes = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info &comp = cinfo.comp_info[c];
        bytes += std::uint64_t(comp.width_in_blocks) * comp.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

// Start-of-scan markers in the file: entropy-coded data stuffs every 0xFF
// with a zero, so 0xFF 0xDA is always a marker. Stops once past `limit`.
int countScans(const ByteSource &source, int limit)
{
    constexpr std::size_t kChunk = JpegByteSource::kChunk;
    std::vector<std::uint8_t> chunk(kChunk);
    int scans = 0;
    bool lastWasFf = false;
    for (std::uint64_t offset = 0; offset < source.size() && scans <= limit;) {
        const std::size_t got = source.read(offset, {chunk.data(), kChunk});
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got; ++i) {
            if (lastWasFf && chunk[i] == 0xDA)
                ++scans;
            lastWasFf = chunk[i] == 0xFF;
        }
        offset += got;
    }
    return scans;
}

} // namespace

std::unique_ptr<Picture> readJpeg(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    FileDecoder file(*source);
    file.decompressor.readHeader();
    const jpeg_decompress_struct &cinfo = file.decompressor.cinfo();
    const Size size{int(cinfo.image_width), int(cinfo.image_height)};
    const std::uint64_t coefficients = coefficientBytes(cinfo);
    // Too many scans would only be found after the frame's memory is taken.
    if (coefficients > 0) {
        const int limit = scanLimit(cinfo.image_width, cinfo.image_height);
        if (countScans(*source, limit) > limit)
            throw DecodeError("JPEG: more than " + std::to_string(limit) + " scans");
    }
    return std::make_unique<JpegPicture>(std::move(source), size, options.drawOnce, coefficients,
                                         threadCount(options.threads));
}

} // namespace tavirel
