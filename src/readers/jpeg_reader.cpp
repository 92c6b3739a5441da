#include "readers/jpeg_reader.h"

#include "core/errors.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
// jerror.h after jpeglib.h: it needs the error manager's declarations.
#include <jerror.h>

namespace tavirel {
namespace {

constexpr int kGreyLevels = 236;
// libjpeg-turbo has no scan limit of its own, and every scan of a progressive
// file is a pass over the whole frame: thousands of tiny scans, or dozens over
// a huge frame, would take minutes. Ordinary files have about ten.
constexpr int kMaxScans = 1000;
constexpr int kMinScanLimit = 10;
constexpr std::uint64_t kScanPixelBudget = kMaxImageBytes * 8;

int scanLimit(std::uint64_t width, std::uint64_t height)
{
    const std::uint64_t pixels = std::max<std::uint64_t>(1, width * height);
    return int(std::clamp<std::uint64_t>(kScanPixelBudget / pixels, kMinScanLimit, kMaxScans));
}
constexpr std::size_t kInputChunk = std::size_t(1) << 16;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int maxScans;
    bool tooManyScans;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Warnings (corrupt data, a premature end) pass without a message.
void emitMessage(j_common_ptr, int) {}

void progressMonitor(j_common_ptr cinfo)
{
    auto *dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    if (dinfo->input_scan_number > err->maxScans) {
        err->tooManyScans = true;
        std::longjmp(err->jump, 1);
    }
}

struct SourceManager {
    jpeg_source_mgr pub;
    const ByteSource *source;
    std::uint64_t offset;
    JOCTET *buffer;
    bool startOfFile;
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// At the end of the data the decoder gets a made-up EOI marker, as libjpeg's
// own file source does: a file cut off inside its scan data then decodes with
// the rest filled in, and only a warning (which is silenced).
boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<SourceManager *>(cinfo->src);
    std::size_t got = 0;
    bool failed = false;
    try {
        got = src->source->read(src->offset, std::span<std::uint8_t>(src->buffer, kInputChunk));
    } catch (...) {
        failed = true; // reported below: no exception may cross libjpeg's frames
    }
    if (failed)
        ERREXIT(cinfo, JERR_FILE_READ);
    if (got == 0) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    } else {
        src->offset += got;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    src->startOfFile = false;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    auto *src = reinterpret_cast<SourceManager *>(cinfo->src);
    if (count <= 0)
        return;
    const auto n = std::size_t(count);
    if (n <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        return;
    }
    src->offset += n - src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
}

enum class OutputKind { Color, Grey, Cmyk };

// One libjpeg decompressor over a byte source. Every libjpeg call goes through
// guarded(): the library's error exit jumps back there, and the failure is
// thrown from a C++ frame.
class Decompressor {
public:
    explicit Decompressor(const ByteSource &source) : m_buffer(kInputChunk)
    {
        std::memset(&m_cinfo, 0, sizeof m_cinfo);
        std::memset(&m_err, 0, sizeof m_err);
        m_err.maxScans = kMaxScans;
        m_cinfo.err = jpeg_std_error(&m_err.pub);
        m_err.pub.error_exit = errorExit;
        m_err.pub.emit_message = emitMessage;

        m_src.pub.init_source = initSource;
        m_src.pub.fill_input_buffer = fillInputBuffer;
        m_src.pub.skip_input_data = skipInputData;
        m_src.pub.resync_to_restart = jpeg_resync_to_restart;
        m_src.pub.term_source = termSource;
        m_src.pub.next_input_byte = nullptr;
        m_src.pub.bytes_in_buffer = 0;
        m_src.source = &source;
        m_src.offset = 0;
        m_src.buffer = m_buffer.data();
        m_src.startOfFile = true;

        m_progress.progress_monitor = progressMonitor;
    }
    ~Decompressor() { jpeg_destroy_decompress(&m_cinfo); }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;

    // The callable must hold nothing with a destructor: a library error
    // leaves it by longjmp.
    template <class Step> void guarded(Step &&step)
    {
        if (setjmp(m_err.jump) == 0) {
            step();
            return;
        }
        throwError();
    }

    void readHeader()
    {
        guarded([this] {
            jpeg_create_decompress(&m_cinfo);
            m_cinfo.src = &m_src.pub;
            m_cinfo.progress = &m_progress;
            m_cinfo.mem->max_memory_to_use = long(kMaxImageBytes);
            jpeg_read_header(&m_cinfo, TRUE);
        });
        checkImageSize(m_cinfo.image_width, m_cinfo.image_height);
        m_err.maxScans = scanLimit(m_cinfo.image_width, m_cinfo.image_height);
    }

    jpeg_decompress_struct &cinfo() { return m_cinfo; }

private:
    [[noreturn]] void throwError()
    {
        if (m_err.tooManyScans)
            throw DecodeError("JPEG: more than " + std::to_string(m_err.maxScans) + " scans");
        throw DecodeError("JPEG error #" + std::to_string(m_err.pub.msg_code));
    }

    jpeg_decompress_struct m_cinfo;
    ErrorManager m_err;
    SourceManager m_src;
    jpeg_progress_mgr m_progress{};
    std::vector<JOCTET> m_buffer;
};

// Rows of the target written so far; volatile because a library error leaves
// the decoding loop by longjmp.
struct RowCount {
    volatile int done = 0;
};

OutputKind chooseOutput(jpeg_decompress_struct &cinfo, PixelFormat format)
{
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = kGreyLevels;
        cinfo.dither_mode = JDITHER_FS;
        cinfo.two_pass_quantize = FALSE;
        return OutputKind::Grey;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo.out_color_space = JCS_CMYK;
        return OutputKind::Cmyk;
    default:
        cinfo.out_color_space = format == PixelFormat::Bgrx32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
        return OutputKind::Color;
    }
}

inline std::uint8_t scale255(unsigned a, unsigned b) { return std::uint8_t((a * b + 127) / 255); }

// Converts one decoded scanline in the row buffer into the first `width`
// pixels of a target row.
void convertRow(OutputKind kind, const jpeg_decompress_struct &cinfo, const JSAMPLE *in, std::uint8_t *out,
                int width, int bytesPerPixel)
{
    switch (kind) {
    case OutputKind::Color:
        std::memcpy(out, in, std::size_t(width) * std::size_t(bytesPerPixel));
        return;
    case OutputKind::Grey: {
        const JSAMPLE *levels = cinfo.colormap[0];
        for (int x = 0; x < width; ++x, out += bytesPerPixel) {
            out[0] = out[1] = out[2] = levels[in[x]];
            if (bytesPerPixel == 4)
                out[3] = 0xFF;
        }
        return;
    }
    case OutputKind::Cmyk:
        // Adobe's files store the inks inverted, so C * K / 255 is already the
        // red level; plain CMYK is inverted first.
        const unsigned flip = cinfo.saw_Adobe_marker ? 0 : 255;
        for (int x = 0; x < width; ++x, in += 4, out += bytesPerPixel) {
            const unsigned k = in[3] ^ flip;
            out[0] = scale255(in[2] ^ flip, k);
            out[1] = scale255(in[1] ^ flip, k);
            out[2] = scale255(in[0] ^ flip, k);
            if (bytesPerPixel == 4)
                out[3] = 0xFF;
        }
        return;
    }
}

// Decodes the picture over the target's top-left rows, clipped, writing
// straight into the target's rows where they hold a whole scanline. Stops at
// the target's last row. On a failure the rows counted in `rows` are written.
void decodeInto(const ByteSource &source, Image &target, RowCount &rows)
{
    Decompressor decompressor(source);
    decompressor.readHeader();
    jpeg_decompress_struct &cinfo = decompressor.cinfo();
    const OutputKind kind = chooseOutput(cinfo, target.format());
    decompressor.guarded([&cinfo] { jpeg_start_decompress(&cinfo); });

    const int width = int(cinfo.output_width);
    const int lastRow = std::min(int(cinfo.output_height), target.height());
    const int clippedWidth = std::min(width, target.width());
    const int bpp = target.bytesPerPixel();
    const bool direct = kind == OutputKind::Color && target.width() >= width;
    std::vector<JSAMPLE> rowBuffer(direct ? 0 : std::size_t(width) * std::size_t(cinfo.output_components));
    JSAMPLE *const buffer = rowBuffer.data();

    bool stalled = false;
    decompressor.guarded([&] {
        while (int(cinfo.output_scanline) < lastRow) {
            const int y = int(cinfo.output_scanline);
            JSAMPROW dest = direct ? target.row(y) : buffer;
            if (jpeg_read_scanlines(&cinfo, &dest, 1) != 1) {
                stalled = true;
                return;
            }
            if (!direct)
                convertRow(kind, cinfo, buffer, target.row(y), clippedWidth, bpp);
            rows.done = y + 1;
        }
    });
    if (stalled)
        throw DecodeError("JPEG: the decoder stopped at row " + std::to_string(rows.done));
}

class JpegPicture final : public Picture {
public:
    JpegPicture(std::shared_ptr<const ByteSource> source, Size size, bool drawOnce, std::uint64_t coefficientBytes)
        : m_source(std::move(source)), m_size(size), m_drawOnce(drawOnce), m_coefficientBytes(coefficientBytes)
    {
    }

    Size size() const override { return m_size; }
    std::uint64_t workingMemory() const override { return m_source ? m_coefficientBytes : 0; }

    void draw(Image &target) override
    {
        if (m_drawOnce) {
            RowCount rows;
            decodeInto(*m_source, target, rows);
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
            decodeInto(*m_source, decoded, rows);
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
    bool m_drawOnce;
    std::uint64_t m_coefficientBytes;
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
    std::vector<std::uint8_t> chunk(kInputChunk + 1);
    int scans = 0;
    bool lastWasFf = false;
    for (std::uint64_t offset = 0; offset < source.size() && scans <= limit;) {
        const std::size_t got = source.read(offset, {chunk.data(), kInputChunk});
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
    Decompressor decompressor(*source);
    decompressor.readHeader();
    const jpeg_decompress_struct &cinfo = decompressor.cinfo();
    const Size size{int(cinfo.image_width), int(cinfo.image_height)};
    const std::uint64_t coefficients = coefficientBytes(cinfo);
    // Too many scans would only be found after the frame's memory is taken.
    if (coefficients > 0) {
        const int limit = scanLimit(cinfo.image_width, cinfo.image_height);
        if (countScans(*source, limit) > limit)
            throw DecodeError("JPEG: more than " + std::to_string(limit) + " scans");
    }
    return std::make_unique<JpegPicture>(std::move(source), size, options.drawOnce, coefficients);
}

} // namespace tavirel
