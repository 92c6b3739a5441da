#include "readers/png_whole_buffer.h"

#include "readers/png_chunks.h"
#include "readers/png_unfilter.h"

#include "core/huge_pages.h"
#include "core/picture.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tavirel::png {

namespace {

// Gives a target's pages back while the data is inflated. Where the data is
// the larger, the peak comes as the rows are drawn: then the pages come back
// a small page at a time, as taken back in huge pages each band would take a
// whole huge page at its first row, far ahead of what it gives back. Small
// pages cost more faults, so the others keep huge ones.
std::optional<SmallPageFaults> giveTargetPagesBack(Image &target, std::uint64_t streamBytes)
{
    return target.givePagesBack(streamBytes > target.byteCount());
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

bool filtersValid(const std::uint8_t *stream, std::size_t rowBytes, std::uint32_t height)
{
    for (std::uint32_t y = 0; y < height; ++y)
        if (stream[std::size_t(y) * (rowBytes + 1)] >= kFilterCount)
            return false;
    return true;
}

// Unfilters rows [first, last) of the inflated data one after another into
// a row of its own (in `scratch`, two rows long) and hands each to
// deliver(y, row), which may overwrite the data up to the end of row y: that
// row has been read by then. The first row sees zeros above it, so it must be
// the image's first or one whose filter looks at no row above.
template <class Deliver>
void unfilterRows(const std::uint8_t *stream, std::size_t rowBytes, int bytesPerPixel, std::uint32_t first,
                  std::uint32_t last, std::uint8_t *scratch, Deliver &deliver)
{
    std::uint8_t *row = scratch, *above = scratch + rowBytes;
    std::memset(above, 0, rowBytes);
    for (std::uint32_t y = first; y < last; ++y) {
        const std::uint8_t *filtered = stream + std::size_t(y) * (rowBytes + 1);
        unfilterRow(Filter(filtered[0]), bytesPerPixel, filtered + 1, above, row, rowBytes);
        deliver(y, static_cast<const std::uint8_t *>(row));
        std::swap(row, above);
    }
}

// Buffers this large are mappings of their own, in huge pages.
constexpr std::size_t kMinMappedBytes = 4 * kHugePageBytes;

// The data a band draws before it gives its pages back: whole rows, at
// least this many bytes of them, so that short rows too span whole pages.
constexpr std::size_t kBytesPerDiscard = 256 << 10;

// Gives a band's data back behind the rows it has drawn, a few hundred
// kilobytes at a time. Each piece starts at the page the last one ended
// in, which holds nothing but rows drawn by then.
class DrawnData {
public:
    void rowDrawn(PageBuffer &buffer, std::uint32_t y, std::size_t filteredRow)
    {
        static const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
        if (!m_from)
            m_from = std::size_t(y) * filteredRow;
        const std::size_t end = (std::size_t(y) + 1) * filteredRow;
        if (end - *m_from >= kBytesPerDiscard) {
            buffer.discard(*m_from, end);
            m_from = end & ~(page - 1);
        }
    }

private:
    std::optional<std::size_t> m_from;
};

// Small bands would cost more in threads than they save; a band of a few
// long rows, more in its rows' memory.
constexpr std::uint64_t kMinBandBytes = 32 << 10;
constexpr std::uint32_t kMinBandRows = 16;

// The most bands a picture is drawn in.
std::uint64_t maxBands(std::size_t rowBytes, std::uint32_t height, int threads)
{
    const std::uint64_t filteredRow = std::uint64_t(rowBytes) + 1;
    return std::max<std::uint64_t>(1, std::min({std::uint64_t(threads), filteredRow * height / kMinBandBytes,
                                                std::uint64_t(height / kMinBandRows)}));
}

// Where bands of rows can start, about evenly apart: the first row, and rows
// filtered None or Sub, which need no row above.
std::vector<std::uint32_t> bandStarts(const std::uint8_t *stream, std::size_t rowBytes, std::uint32_t height,
                                      int threads)
{
    const std::uint64_t filteredRow = std::uint64_t(rowBytes) + 1;
    const std::uint64_t bands = maxBands(rowBytes, height, threads);
    std::vector<std::uint32_t> starts{0};
    for (std::uint64_t k = 1; k < bands; ++k) {
        auto y = std::max(std::uint32_t(height * k / bands), starts.back() + 1);
        while (y < height && stream[y * filteredRow] != std::uint8_t(Filter::None) &&
               stream[y * filteredRow] != std::uint8_t(Filter::Sub))
            ++y;
        if (y >= height)
            break;
        starts.push_back(y);
    }
    return starts;
}

// Unfilters rows [0, height) in bands at once, each band handing its rows
// to its own copy of `deliver`, which must write only to its rows.
template <class Deliver>
void unfilterBands(const std::uint8_t *stream, std::size_t rowBytes, int bytesPerPixel, std::uint32_t height,
                   int threads, const Deliver &deliver)
{
    const std::vector<std::uint32_t> starts =
        threads > 1 ? bandStarts(stream, rowBytes, height, threads) : std::vector<std::uint32_t>{0};
    // Everything a band needs is made here, so that nothing throws on the
    // threads.
    std::vector<Deliver> delivers(starts.size(), deliver);
    std::vector<std::uint8_t> scratch(2 * rowBytes * starts.size());
    auto band = [&](std::size_t b) {
        unfilterRows(stream, rowBytes, bytesPerPixel, starts[b], b + 1 < starts.size() ? starts[b + 1] : height,
                     scratch.data() + 2 * rowBytes * b, delivers[b]);
    };
    std::vector<std::thread> workers;
    std::size_t firstInline = starts.size();
    for (std::size_t b = 1; b < starts.size(); ++b) {
        try {
            workers.emplace_back(band, b);
        } catch (const std::system_error &) {
            firstInline = b; // no more threads: the rest run here
            break;
        }
    }
    band(0);
    for (std::size_t b = firstInline; b < starts.size(); ++b)
        band(b);
    for (auto &worker : workers)
        worker.join();
}

// A target whose rows are all alike, as a freshly filled image's are, is
// known from one row: the decoder may then use its memory and still put it
// back as it was when the data turns out bad. A row of one colour, padded
// with zeros (as a fill leaves it), is kept as that colour alone.
class OneRowBackup {
public:
    static std::optional<OneRowBackup> of(const Image &target)
    {
        const std::uint8_t *first = target.row(0);
        const std::size_t stride = target.stride(), step = std::size_t(target.bytesPerPixel());
        const std::size_t used = step * std::size_t(target.width());
        for (int y = 1; y < target.height(); ++y)
            if (std::memcmp(target.row(y), first, stride) != 0)
                return std::nullopt;
        OneRowBackup rows;
        rows.m_pixel.assign(first, first + step);
        bool oneColour = std::all_of(first + used, first + stride, [](std::uint8_t b) { return b == 0; });
        for (std::size_t x = step; oneColour && x < used; x += step)
            oneColour = std::memcmp(first + x, first, step) == 0;
        if (!oneColour)
            rows.m_row.assign(first, first + stride);
        return rows;
    }

    void restore(Image &target, int first = 0) const
    {
        for (int y = first; y < target.height(); ++y)
            restoreRow(target, y);
    }

    void restoreRow(Image &target, int y) const
    {
        std::uint8_t *row = target.row(y);
        if (!m_row.empty()) {
            std::memcpy(row, m_row.data(), m_row.size());
            return;
        }
        const std::size_t step = m_pixel.size(), used = step * std::size_t(target.width());
        for (std::size_t x = 0; x < used; x += step)
            std::memcpy(row + x, m_pixel.data(), step);
        std::memset(row + used, 0, target.stride() - used);
    }

private:
    std::vector<std::uint8_t> m_pixel;
    std::vector<std::uint8_t> m_row; // empty when the row is of one colour
};

} // namespace

// The chunks' data packed at the end of a buffer that may also hold the
// inflated data in front of it.
struct WholeBufferDecoder::ImageData {
    PageBuffer buffer;
    std::size_t size = 0; // bytes of data

    const std::uint8_t *data() const { return buffer.data() + (buffer.size() - size); }
};

WholeBufferDecoder::WholeBufferDecoder(std::shared_ptr<const ByteSource> source, IdatRun run, const DrawRules &rules,
                               int channels, std::uint32_t height, std::uint64_t idatLimit, int threads)
    : m_source(std::move(source)), m_run(run), m_rules(rules), m_channels(channels), m_height(height),
      m_idatLimit(idatLimit), m_threads(threadCount(threads)),
      m_rowBytes(std::size_t(rules.width) * std::size_t(channels)), m_streamBytes((std::uint64_t(m_rowBytes) + 1) * height)
{
}

std::uint64_t WholeBufferDecoder::workingMemory() const
{
    const std::uint64_t read = m_run.end - m_run.begin;
    const std::uint64_t rowBytes = m_rowBytes;
    const std::uint64_t stride = rowStride(int(m_rules.width), PixelFormat::Bgr24);
    const std::uint64_t target = stride * m_height;
    if (m_rules.mode == DrawMode::Opaque && stride > rowBytes && m_threads == 1)
        return read + 2 * rowBytes;
    // Each band's two rows and display row, the data of the rows it has drawn
    // and not yet given back, and, where the target takes its pages back in
    // huge pages, the one it has begun.
    const std::uint64_t displayRow =
        m_rules.mode == DrawMode::Opaque ? 0 : std::uint64_t(m_rules.width) * displayPixelBytes(m_rules.mode);
    const std::uint64_t band = 3 * rowBytes + 1 + displayRow + kBytesPerDiscard +
                               (m_streamBytes > target ? 0 : std::uint64_t(kHugePageBytes));
    // The buffer of the data and the inflated data while the target's pages
    // are given back, then as many as it gives back for the target to take;
    // in huge pages, its last one may be touched only in part.
    std::uint64_t buffer = m_streamBytes + read;
    if (buffer >= kMinMappedBytes)
        buffer += kHugePageBytes;
    return (buffer > target ? buffer - target : 0) + maxBands(m_rowBytes, m_height, m_threads) * band;
}

// The run is read again here, not trusted from the header walk: a file can
// change between the two. With `room`, the buffer has that many bytes in
// front of the data, for the inflated data. The data starts past their end:
// nothing short of that is safe, since a stream can hold any number of
// bytes that write nothing (empty blocks) after matches that write most of
// the data, so that output written at the start of the buffer can run over
// data not yet read.
std::optional<WholeBufferDecoder::ImageData> WholeBufferDecoder::readImageData(std::uint64_t room) const
{
    if (m_run.end < m_run.begin || m_run.end - m_run.begin > SIZE_MAX / 2)
        return std::nullopt;
    const std::size_t length = std::size_t(m_run.end - m_run.begin);
    const std::uint64_t size = room + length;
    if (size > SIZE_MAX)
        return std::nullopt;
    ImageData data{PageBuffer::allocate(std::size_t(size), kMinMappedBytes), 0};
    if (!data.buffer)
        return std::nullopt;
    const std::span<std::uint8_t> run(data.buffer.data() + (data.buffer.size() - length), length);
    if (m_source->read(m_run.begin, run) != length)
        return std::nullopt;
    std::vector<std::span<std::uint8_t>> chunks;
    for (ChunkWalker walker(run); walker.offset() < length;) {
        const auto chunk = walker.next();
        if (!chunk || !chunk->is("IDAT") || chunk->length > m_idatLimit || chunk->end() > length ||
            !walker.crcMatches(*chunk))
            return std::nullopt;
        chunks.push_back(run.subspan(std::size_t(chunk->dataOffset()), chunk->length));
    }
    // Packed from the last chunk back, each moves only towards the end.
    std::uint8_t *end = run.data() + length;
    for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk) {
        end -= chunk->size();
        std::memmove(end, chunk->data(), chunk->size());
        data.size += chunk->size();
    }
    return data;
}

// libpng reads on from the image data to IEND and fails at a cut or
// damaged chunk there, or at one it cannot take (IHDR again, a name that is
// no chunk's). Such files are declined, for libpng to report.
bool WholeBufferDecoder::endIsSound() const
{
    constexpr int kMaxChunks = 100000;
    constexpr std::uint32_t kMaxLength = 0x7fffffff;
    ChunkWalker walker(*m_source, m_run.end);
    for (int k = 0; k < kMaxChunks; ++k) {
        const auto chunk = walker.next();
        if (!chunk || chunk->length > kMaxLength || chunk->is("IHDR") ||
            !std::all_of(chunk->type.begin(), chunk->type.end(),
                         [](std::uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }) ||
            !walker.crcMatches(*chunk))
            return false;
        if (chunk->is("IEND"))
            return true;
    }
    return false;
}

bool WholeBufferDecoder::inflate(const ImageData &data, std::uint8_t *out) const
{
    if (data.size < 2)
        return false;
    // zlib keeps the window the stream's header declares and refuses a match
    // reaching back past it and the output of its current call; libdeflate
    // only checks against the start of the output. They agree where the
    // window is the largest or covers all of the data.
    const unsigned windowBits = (data.data()[0] >> 4) + 8u;
    if (windowBits < 15 && (std::uint64_t(1) << windowBits) < m_streamBytes)
        return false;
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    return decompressor && libdeflate_zlib_decompress(decompressor.get(), data.data(), data.size, out,
                                                      std::size_t(m_streamBytes), nullptr) == LIBDEFLATE_SUCCESS;
}

std::optional<PageBuffer> WholeBufferDecoder::decodeDisplayRows() const
{
    const std::size_t displayRow = std::size_t(m_rules.width) * displayPixelBytes(m_rules.mode);
    const std::uint64_t displayBytes = std::uint64_t(displayRow) * m_height;
    if (!endIsSound())
        return std::nullopt;
    auto data = readImageData(0);
    if (!data)
        return std::nullopt;
    // The inflated data goes at the end of the buffer: whichever kind of row
    // is the longer, a display row written ends before the next filtered row.
    PageBuffer display = PageBuffer::allocate(std::size_t(std::max(displayBytes, m_streamBytes)), kMinMappedBytes);
    if (!display)
        return std::nullopt;
    std::uint8_t *stream = display.data() + (display.size() - m_streamBytes);
    if (!inflate(*data, stream) || !filtersValid(stream, m_rowBytes, m_height))
        return std::nullopt;
    data.reset();
    auto deliver = [&](std::uint32_t y, const std::uint8_t *row) {
        convertRow(m_rules, row, display.data() + std::size_t(y) * displayRow);
    };
    std::vector<std::uint8_t> scratch(2 * m_rowBytes);
    unfilterRows(stream, m_rowBytes, m_channels, 0, m_height, scratch.data(), deliver);
    return display;
}

// The buffer the data was inflated into, ahead of the data read, with the
// pages past the inflated data given back.
PageBuffer WholeBufferDecoder::inflated(ImageData &&data) const
{
    PageBuffer buffer = std::move(data.buffer);
    buffer.discard(std::size_t(m_streamBytes), buffer.size());
    return buffer;
}

bool WholeBufferDecoder::draw(Image &target) const
{
    if (!endIsSound())
        return false;
    return m_rules.mode == DrawMode::Opaque ? drawOpaque(target) : drawOver(target);
}

// Display rows are the target's rows here. The inflated data goes in the
// target's last bytes when each of its rows has room for a filter byte too
// and one thread decodes (bands at once would write over data other bands
// have yet to read); otherwise in the buffer of the data read, ahead of
// that data, while the target gives its pages back and takes them again row by row as
// the buffer gives its own back.
bool WholeBufferDecoder::drawOpaque(Image &target) const
{
    if (target.format() != PixelFormat::Bgr24 || target.width() != int(m_rules.width) ||
        target.height() != int(m_height))
        return false;
    const std::size_t filteredRow = m_rowBytes + 1;
    const bool inTarget = target.stride() >= filteredRow && m_threads == 1;
    auto data = readImageData(inTarget ? 0 : m_streamBytes);
    if (!data)
        return false;
    // Without a backup a fault leaves the target's pixels lost, its padding
    // zero: an opaque picture's draw sets every pixel when it completes.
    const auto backup = OneRowBackup::of(target);
    std::uint8_t *stream = nullptr;
    std::optional<SmallPageFaults> smallPages;
    if (inTarget) {
        stream = target.bits() + (target.byteCount() - m_streamBytes);
    } else {
        smallPages = giveTargetPagesBack(target, m_streamBytes);
        stream = data->buffer.data();
    }
    const std::size_t used = 3 * std::size_t(m_rules.width);
    if (!inflate(*data, stream) || !filtersValid(stream, m_rowBytes, m_height)) {
        if (backup)
            backup->restore(target);
        else
            for (int y = 0; y < target.height(); ++y)
                std::memset(target.row(y) + used, 0, target.stride() - used);
        return false;
    }
    PageBuffer separate;
    if (!inTarget)
        separate = inflated(std::move(*data));
    data.reset();
    // Each band gives back the data of the rows it has drawn, a few dozen at
    // a time.
    auto deliver = [&, drawn = DrawnData()](std::uint32_t y, const std::uint8_t *row) mutable {
        convertRow(m_rules, row, target.row(int(y)));
        std::memset(target.row(int(y)) + used, 0, target.stride() - used);
        if (separate)
            drawn.rowDrawn(separate, y, filteredRow);
    };
    unfilterBands(stream, m_rowBytes, m_channels, m_height, m_threads, deliver);
    return true;
}

// Keyed and alpha pictures draw over the target, so its pixels must stay
// until then: the data is inflated into the buffer of the data read, ahead
// of that data. A target whose rows are all alike (a freshly filled one) is known from one row: it gives
// its pages back while the data is inflated, and takes each row back just
// before the row is drawn over, as the buffer gives back the rows drawn.
bool WholeBufferDecoder::drawOver(Image &target) const
{
    auto data = readImageData(m_streamBytes);
    if (!data)
        return false;
    const auto backup = OneRowBackup::of(target);
    std::optional<SmallPageFaults> smallPages;
    if (backup)
        smallPages = giveTargetPagesBack(target, m_streamBytes);
    if (!inflate(*data, data->buffer.data()) || !filtersValid(data->buffer.data(), m_rowBytes, m_height)) {
        if (backup)
            backup->restore(target);
        return false;
    }
    PageBuffer stream = inflated(std::move(*data));
    data.reset();
    const auto rows = std::uint32_t(std::clamp<std::int64_t>(target.height(), 0, m_height));
    const int count = int(std::min<std::int64_t>(m_rules.width, target.width()));
    const std::size_t filteredRow = m_rowBytes + 1;
    auto deliver = [&, display = std::vector<std::uint8_t>(std::size_t(m_rules.width) * displayPixelBytes(m_rules.mode)),
                    drawn = DrawnData()](std::uint32_t y, const std::uint8_t *row) mutable {
        convertRow(m_rules, row, display.data());
        if (backup)
            backup->restoreRow(target, int(y));
        drawRow(m_rules, display.data(), target.row(int(y)), count, target.bytesPerPixel());
        drawn.rowDrawn(stream, y, filteredRow);
    };
    unfilterBands(stream.data(), m_rowBytes, m_channels, rows, m_threads, deliver);
    if (backup)
        backup->restore(target, int(rows));
    return true;
}

} // namespace tavirel::png
