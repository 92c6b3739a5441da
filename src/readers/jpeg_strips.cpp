/*
 * Splits one JPEG scan at its restart markers and decodes the pieces side by side, one libjpeg
 * decoder to a strip. planStrips comes first: it works out where strips can start, copies the
 * header and finds each strip's byte range in the scan. decodeStrips then takes that plan and the
 * same source, and StripSource feeds each decoder a small JPEG made of the copied header, the
 * strip's data and an EOI. The strips share an atomic failure flag and a StripRows that receives
 * the kept rows. Anything unusual ends in an empty plan or a false result, and the caller then
 * decodes the whole file with one decoder.
 */
#include "readers/jpeg_strips.h"

#include "core/byte_reader.h"
#include "core/errors.h"
#include "readers/jpeg_decompressor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <span>
#include <thread>

#include <jerror.h>

namespace tavirel {
namespace {

// Below this many pixels a strip costs more in thread and decoder set-up
// than it saves.
constexpr std::uint64_t kMinStripPixels = 2048;
// Each strip's decoder holds a few dozen rows of samples and its tables
// (about 12 bytes per pixel of a row and component, and 40 KiB); together
// they stay within a fortieth of the image, or 1 MiB for small ones.
constexpr std::uint64_t kStripRowBytes = 12;
constexpr std::uint64_t kStripFixedBytes = 40 << 10;
constexpr std::uint64_t kImageShare = 40;
constexpr std::uint64_t kMinStripMemory = 1 << 20;
// The segments the strips' decoders read are tables and a few short ones;
// a header holding more than this is left to the one decoder.
constexpr std::size_t kMaxHeaderBytes = std::size_t(1) << 20;
// Planning holds a single buffer of this size, while kStripChunk is allocated once for every
// strip.
constexpr std::size_t kScanChunk = std::size_t(1) << 16;
constexpr std::size_t kStripChunk = std::size_t(1) << 14;

constexpr std::uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kRst0 = 0xD0, kRst7 = 0xD7;
constexpr std::uint8_t kSof0 = 0xC0, kSof1 = 0xC1, kTem = 0x01;

bool isRst(std::uint8_t code) { return code >= kRst0 && code <= kRst7; }

// APP1 to APP13, APP15 and COM: libjpeg skips them unread.
bool skippedByDecoder(std::uint8_t code) { return (code >= 0xE1 && code <= 0xED) || code == 0xEF || code == 0xFE; }

// A short read counts as failure, so callers never look at bytes that were not filled in.
bool readExactly(const ByteSource &source, std::uint64_t offset, std::uint8_t *out, std::size_t n)
{
    return source.read(offset, {out, n}) == n;
}

// SOI and the segments up to the scan's data, without those the decoder
// skips; empty when anything there is out of the ordinary: bytes between
// segments, stand-alone markers, a frame other than one baseline or
// extended sequential Huffman frame.
std::optional<StripPlan> decoderHeader(const ByteSource &source, std::uint64_t scanData)
{
    StripPlan plan;
    std::uint8_t marker[4];
    if (!readExactly(source, 0, marker, 2) || marker[0] != 0xFF || marker[1] != kSoi)
        return std::nullopt;
    plan.header = {0xFF, kSoi};
    int frames = 0;
    for (std::uint64_t offset = 2; offset < scanData;) {
        if (!readExactly(source, offset, marker, 2) || marker[0] != 0xFF)
            return std::nullopt;
        // A marker code may follow several 0xFF bytes. Moving offset along with them keeps the
        // code at offset + 1: for FF FF DB at 100, offset becomes 101 and the code is read from
        // 102.
        while (marker[1] == 0xFF) {
            ++offset;
            if (!readExactly(source, offset + 1, marker + 1, 1))
                return std::nullopt;
        }
        const std::uint8_t code = marker[1];
        // These codes carry no length or have no place between SOI and the scan. The length bytes
        // are read only once the code has passed, because the read is the last operand.
        if (code == 0 || code == kTem || isRst(code) || code == kSoi || code == kEoi ||
            !readExactly(source, offset + 2, marker + 2, 2))
            return std::nullopt;
        // The length counts its own two bytes but not the marker's, so a value below 2 is
        // malformed and the segment ends at offset + 2 + length.
        const std::size_t length = ByteReader(std::span(marker).subspan(2), "JPEG").u16be();
        const std::uint64_t end = offset + 2 + length;
        if (length < 2 || end > scanData)
            return std::nullopt;
        // APP0 and APP14 are copied, as libjpeg judges the colour space by their JFIF and Adobe
        // data.
        if (!skippedByDecoder(code)) {
            if (plan.header.size() + 2 + length > kMaxHeaderBytes)
                return std::nullopt;
            if (code == kSof0 || code == kSof1) {
                ++frames;
                // The height follows the marker (2 bytes), the length (2) and the precision (1).
                // With only SOI in the header so far, it lies at 2 + 5 = 7. The length check below
                // ensures that both height bytes exist before StripSource overwrites them.
                plan.heightAt = plan.header.size() + 5;
                if (length < 8)
                    return std::nullopt;
            }
            const std::size_t at = plan.header.size();
            plan.header.resize(at + 2 + length);
            plan.header[at] = 0xFF;
            plan.header[at + 1] = code;
            if (!readExactly(source, offset + 2, plan.header.data() + at + 2, length))
                return std::nullopt;
        }
        offset = end;
        // The segment walk must end exactly where the first decoder stands, or the two have read
        // the header differently. Other frame types are not counted in frames, so they are refused
        // here too.
        if (code == kSos)
            return frames == 1 && end == scanData ? std::optional(std::move(plan)) : std::nullopt;
    }
    return std::nullopt;
}

// The scan's data as restart intervals: the offsets where the wanted ones
// begin (after their RST marker) and end (at the next marker). Every
// restart marker up to the last wanted interval must come in sequence.
struct IntervalBounds {
    // For wanted interval n, end is where the data before n stops, not where n itself stops. A
    // strip covering intervals a up to but not including b therefore runs from begin of a to end
    // of b.
    std::vector<std::uint64_t> begin, end; // by index into `wanted`
};

// Needs `wanted` in ascending order, with no value above `intervals`. Reading stops after the
// chunk that settles the last wanted bound, so a picture clipped at the bottom need not be read to
// its end.
std::optional<IntervalBounds> findIntervals(const ByteSource &source, std::uint64_t scanData, std::int64_t intervals,
                                            const std::vector<std::int64_t> &wanted)
{
    IntervalBounds bounds{std::vector<std::uint64_t>(wanted.size()), std::vector<std::uint64_t>(wanted.size())};
    std::size_t nextBegin = 0, nextEnd = 0; // wanted[] is sorted
    const auto reached = [&](std::int64_t interval, std::uint64_t markerAt, std::uint64_t dataAt) {
        while (nextEnd < wanted.size() && wanted[nextEnd] == interval)
            bounds.end[nextEnd++] = markerAt;
        while (nextBegin < wanted.size() && wanted[nextBegin] == interval)
            bounds.begin[nextBegin++] = dataAt;
    };
    // No RST marker precedes interval 0, so both of its bounds are the start of the scan's data.
    reached(0, scanData, scanData);

    std::vector<std::uint8_t> chunk(kScanChunk);
    std::int64_t current = 0; // the interval being read
    // Both this flag and markerAt outlive a chunk, so a marker whose 0xFF ends one chunk and whose
    // code starts the next is still found at its right offset.
    bool afterFf = false;
    std::uint64_t markerAt = 0;
    for (std::uint64_t offset = scanData; nextBegin < wanted.size() || nextEnd < wanted.size();) {
        const std::size_t got = source.read(offset, chunk);
        if (got == 0)
            return std::nullopt;
        const std::uint8_t *p = chunk.data();
        for (std::size_t i = 0; i < got; ++i) {
            if (!afterFf) {
                const void *ff = std::memchr(p + i, 0xFF, got - i);
                if (!ff)
                    break;
                i = std::size_t(static_cast<const std::uint8_t *>(ff) - p);
                afterFf = true;
                markerAt = offset + i;
                continue;
            }
            const std::uint8_t code = p[i];
            // Further 0xFF bytes are padding before the code; markerAt stays at the first of them,
            // which leaves the padding out of the strip.
            if (code == 0xFF)
                continue;
            afterFf = false;
            // 0xFF 0x00 is a data byte of 0xFF, not a marker.
            if (code == 0)
                continue;
            // RST numbers run from 0 to 7 and start over: the marker after interval 0 is RST0, and
            // the one after interval 9 is RST1 (9 & 7).
            if (isRst(code) && code == kRst0 + (current & 7) && current + 1 < intervals) {
                ++current;
                reached(current, markerAt, offset + i + 1);
                continue;
            }
            // Any other marker may only follow the last interval. Earlier on, it means a lost,
            // repeated or foreign marker, and interval numbers could no longer be matched to rows.
            if (current + 1 != intervals)
                return std::nullopt;
            reached(intervals, markerAt, markerAt);
            break;
        }
        offset += got;
    }
    return bounds;
}

// How restart intervals line up with pixel rows. An iMCU row is the smallest band holding whole
// blocks of every component, 16 pixel rows high for 4:2:0.
struct Layout {
    int iMcuHeight;
    std::int64_t mcusPerIMcuRow;
    std::int64_t intervals;
    int stepRows; // iMCU rows from one strip boundary to the next
    bool context; // chroma upsampling reads the rows above and below
};

std::optional<Layout> layoutOf(const jpeg_decompress_struct &cinfo)
{
    // A strip can start only where the entropy decoder resets, so restart markers are required,
    // and all components must come in one sequential scan for a byte range to hold complete rows.
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.restart_interval == 0 || cinfo.data_precision != 8 ||
        cinfo.comps_in_scan != cinfo.num_components ||
        jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo)))
        return std::nullopt;
    Layout layout{};
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info &comp = cinfo.comp_info[c];
        // Components may have full or half resolution in each direction. 4:2:0 passes with factors
        // 2 and 1; 4:1:1 with factors 4 and 1 is refused.
        for (const auto &[factor, largest] : {std::pair(comp.h_samp_factor, cinfo.max_h_samp_factor),
                                             std::pair(comp.v_samp_factor, cinfo.max_v_samp_factor)})
            if (factor != largest && factor * 2 != largest)
                return std::nullopt;
        layout.context = layout.context || comp.v_samp_factor != cinfo.max_v_samp_factor;
    }
    layout.iMcuHeight = cinfo.max_v_samp_factor * DCTSIZE;
    const std::int64_t height = cinfo.image_height;
    if (std::int64_t(cinfo.total_iMCU_rows) != (height + layout.iMcuHeight - 1) / layout.iMcuHeight)
        return std::nullopt;
    // The scan's MCU layout, which libjpeg works out only when decoding
    // starts: a scan of one component has one block to the MCU.
    std::int64_t mcusPerRow, mcuRows, mcuRowsPerIMcuRow;
    // A lone component is stored without padding to its sampling factors. Grey with factors 2x2
    // and a width of 100 has 13 blocks to a row and two block rows to an iMCU row, thus 26 MCUs.
    if (cinfo.comps_in_scan == 1) {
        const jpeg_component_info &comp = *cinfo.cur_comp_info[0];
        mcusPerRow = comp.width_in_blocks;
        mcuRows = comp.height_in_blocks;
        mcuRowsPerIMcuRow = comp.v_samp_factor;
    } else {
        const std::int64_t mcuWidth = cinfo.max_h_samp_factor * DCTSIZE;
        mcusPerRow = (std::int64_t(cinfo.image_width) + mcuWidth - 1) / mcuWidth;
        mcuRows = cinfo.total_iMCU_rows;
        mcuRowsPerIMcuRow = 1;
    }
    layout.mcusPerIMcuRow = mcusPerRow * mcuRowsPerIMcuRow;
    const std::int64_t restart = cinfo.restart_interval;
    const std::int64_t mcus = mcusPerRow * mcuRows;
    layout.intervals = (mcus + restart - 1) / restart;
    // The fewest iMCU rows that hold a whole number of restart intervals. For 1920 pixels of 4:2:0
    // a row has 120 MCUs; with a restart interval of 80 the gcd is 40 and the step is 2, as 240
    // MCUs make 3 intervals.
    const std::int64_t step = restart / std::gcd(restart, layout.mcusPerIMcuRow);
    // No boundary falls inside the picture, so there is nothing to split.
    if (step >= std::int64_t(cinfo.total_iMCU_rows))
        return std::nullopt;
    layout.stepRows = int(step);
    return layout;
}

std::optional<StripPlan> planFromFile(const ByteSource &source, const jpeg_decompress_struct &cinfo,
                                      std::uint64_t scanData, int rows, int threads)
{
    const std::optional<Layout> layout = layoutOf(cinfo);
    if (!layout || rows <= 0)
        return std::nullopt;
    const int height = int(cinfo.image_height);
    // Everything below counts in units of stepRows iMCU rows, each starting on a restart interval.
    // Continuing the example at height 1080 with 500 rows wanted: a unit is 2 * 16 = 32 rows, the
    // frame has 34 units and 16 are needed.
    const std::int64_t unitRows = std::int64_t(layout->stepRows) * layout->iMcuHeight;
    const std::int64_t units = (std::int64_t(cinfo.total_iMCU_rows) + layout->stepRows - 1) / layout->stepRows;
    const std::int64_t neededUnits = (rows + unitRows - 1) / unitRows;
    const std::uint64_t pixels = std::uint64_t(cinfo.image_width) * std::uint64_t(rows);
    // The example takes 12 * 1920 * 3 + 40960 = 110080 bytes per strip, so the 1 MiB minimum
    // allows nine strips.
    const std::uint64_t stripBytes =
        kStripRowBytes * cinfo.image_width * std::uint64_t(cinfo.num_components) + kStripFixedBytes;
    const std::uint64_t memory = std::max(kMinStripMemory, pixels * 3 / kImageShare);
    const int count = int(std::min({std::int64_t(threads), neededUnits, std::int64_t(pixels / kMinStripPixels),
                                    std::int64_t(memory / stripBytes)}));
    if (count < 2)
        return std::nullopt;

    // Upsampling at a strip's edge reads chroma from the neighbouring rows. One extra unit on
    // either side supplies it, so that the kept rows match those of an undivided decode.
    const int context = layout->context ? 1 : 0;
    // Exact for units inside the frame: unit 4 starts at interval 4 * 2 * 120 / 80 = 12. The last
    // unit may be short, so the end of the frame maps to the interval count instead.
    const auto intervalAt = [&](std::int64_t unit) {
        return unit >= units ? layout->intervals : unit * layout->stepRows * layout->mcusPerIMcuRow /
                                                       std::int64_t(cinfo.restart_interval);
    };
    struct Units {
        std::int64_t decodeBegin, decodeEnd, keepBegin, keepEnd;
    };
    std::vector<Units> parts;
    std::vector<std::int64_t> wanted;
    for (int s = 0; s < count; ++s) {
        // Neighbours share a boundary, so the kept ranges cover the needed units without gap or
        // overlap. 16 units in 3 strips give 0-5, 5-10 and 10-16; with context the middle one
        // decodes 4-11.
        const std::int64_t begin = s * neededUnits / count, end = (s + 1) * neededUnits / count;
        parts.push_back({std::max<std::int64_t>(0, begin - context), std::min(units, end + context), begin, end});
        wanted.push_back(intervalAt(parts.back().decodeBegin));
        wanted.push_back(intervalAt(parts.back().decodeEnd));
    }
    // Strips overlap and share boundaries, so duplicates are likely; findIntervals and the binary
    // search in boundsOf rely on the order.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    std::optional<StripPlan> plan = decoderHeader(source, scanData);
    if (!plan)
        return std::nullopt;
    plan->width = cinfo.image_width;
    plan->components = cinfo.num_components;
    plan->colorSpace = cinfo.jpeg_color_space;
    plan->restartInterval = cinfo.restart_interval;
    const std::optional<IntervalBounds> bounds = findIntervals(source, scanData, layout->intervals, wanted);
    if (!bounds)
        return std::nullopt;
    const auto boundsOf = [&](std::int64_t interval) {
        return std::size_t(std::lower_bound(wanted.begin(), wanted.end(), interval) - wanted.begin());
    };
    for (const Units &part : parts) {
        const std::int64_t first = intervalAt(part.decodeBegin);
        StripPlan::Strip strip{};
        strip.dataBegin = bounds->begin[boundsOf(first)];
        strip.dataEnd = bounds->end[boundsOf(intervalAt(part.decodeEnd))];
        strip.firstInterval = int(first);
        strip.firstRow = int(part.decodeBegin * unitRows);
        // The height written into the strip's header. The middle strip starts at row 128 and is
        // 352 - 128 = 224 rows high; a strip reaching the bottom is cut to the image height.
        strip.frameHeight = int(std::min<std::int64_t>(height, part.decodeEnd * unitRows)) - strip.firstRow;
        strip.keepBegin = int(part.keepBegin * unitRows);
        // Only wanted rows are kept: the last strip's units end at row 512, but it stops at 500.
        strip.keepEnd = int(std::min<std::int64_t>(rows, part.keepEnd * unitRows));
        if (strip.dataEnd < strip.dataBegin)
            return std::nullopt;
        plan->strips.push_back(strip);
    }
    return plan;
}

} // namespace

// scanData must be the decoder's position right after its header was read. Only read errors become
// an empty plan; other exceptions pass through.
std::optional<StripPlan> planStrips(const ByteSource &source, const jpeg_decompress_struct &cinfo,
                                    std::uint64_t scanData, int rows, int threads)
{
    try {
        return planFromFile(source, cinfo, scanData, rows, threads);
    } catch (const IoError &) {
        // The one decoder meets the same read and reports it in its own words.
        return std::nullopt;
    }
}

namespace {

// One strip as a file of its own: the header with the strip's height, its
// intervals with their RST markers renumbered from zero, then EOI.
struct StripSource {
    StripSource(const ByteSource &file, const StripPlan &plan, const StripPlan::Strip &strip)
        : source(&file), header(plan.header), position(strip.dataBegin), end(strip.dataEnd),
          shift(strip.firstInterval & 7), buffer(kStripChunk)
    {
        // The height is stored high byte first. The header is this strip's own copy, so the shared
        // plan stays unchanged.
        header[plan.heightAt] = std::uint8_t(strip.frameHeight >> 8);
        header[plan.heightAt + 1] = std::uint8_t(strip.frameHeight);
        pub.init_source = [](j_decompress_ptr) {};
        pub.fill_input_buffer = fill;
        pub.skip_input_data = skip;
        pub.resync_to_restart = jpeg_resync_to_restart;
        pub.term_source = [](j_decompress_ptr) {};
        pub.next_input_byte = nullptr;
        // An empty buffer makes libjpeg call fill() for its first byte, which hands over the
        // header.
        pub.bytes_in_buffer = 0;
    }

    // Each RST marker in the data gets the number it has counted from the
    // strip's first interval.
    void renumber(std::span<std::uint8_t> data)
    {
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (!afterFf) {
                const void *ff = std::memchr(data.data() + i, 0xFF, data.size() - i);
                if (!ff)
                    return;
                i = std::size_t(static_cast<const std::uint8_t *>(ff) - data.data());
                afterFf = true;
                continue;
            }
            if (data[i] == 0xFF)
                continue;
            afterFf = false;
            // A decoder expects RST0 first. For a strip starting at interval 12 the shift is 4:
            // RST4 becomes RST0, and RST1, which ends interval 17, becomes (1 - 4) & 7 = 5.
            if (isRst(data[i]))
                data[i] = std::uint8_t(kRst0 + ((data[i] - kRst0 - shift) & 7));
        }
    }

    // Hands out the header, then the data chunk by chunk, then EOI. It always leaves at least one
    // byte in the buffer, which skip() needs to make progress.
    static boolean fill(j_decompress_ptr cinfo)
    {
        auto *self = reinterpret_cast<StripSource *>(cinfo->src);
        static const JOCTET kEnd[] = {0xFF, kEoi};
        switch (self->phase) {
        case Phase::Header:
            self->pub.next_input_byte = self->header.data();
            self->pub.bytes_in_buffer = self->header.size();
            self->phase = self->position < self->end ? Phase::Data : Phase::End;
            return TRUE;
        case Phase::Data: {
            const std::size_t want = std::size_t(std::min<std::uint64_t>(kStripChunk, self->end - self->position));
            std::size_t got = 0;
            bool failed = false;
            try {
                got = self->source->read(self->position, std::span(self->buffer.data(), want));
            } catch (...) {
                failed = true; // reported below: no exception may cross libjpeg's frames
            }
            // ERREXIT leaves by longjmp, so it waits until the catch block has ended and the
            // exception has been destroyed.
            if (failed)
                ERREXIT(cinfo, JERR_FILE_READ);
            // The warning makes decodeStrip give up the strip; the bytes that did arrive are still
            // handed over.
            if (got < want) // the file changed since it was planned
                WARNMS(cinfo, JWRN_JPEG_EOF);
            self->renumber(std::span(self->buffer.data(), got));
            self->position += got;
            if (got < want || self->position == self->end)
                self->phase = Phase::End;
            if (got > 0) {
                self->pub.next_input_byte = self->buffer.data();
                self->pub.bytes_in_buffer = got;
                return TRUE;
            }
            break;
        }
        case Phase::End:
            self->phase = Phase::Past;
            break;
        // The first EOI is the normal end. Being asked for more means that the strip's data did
        // not suffice, which the warning reports.
        case Phase::Past:
            WARNMS(cinfo, JWRN_JPEG_EOF);
            break;
        }
        self->pub.next_input_byte = kEnd;
        self->pub.bytes_in_buffer = sizeof kEnd;
        return TRUE;
    }

    static void skip(j_decompress_ptr cinfo, long count)
    {
        auto *self = reinterpret_cast<StripSource *>(cinfo->src);
        if (count <= 0)
            return;
        auto n = std::size_t(count);
        // A skip may span several chunks. Going through fill() keeps the phase, the file position
        // and the marker renumbering in step.
        while (n > self->pub.bytes_in_buffer) {
            n -= self->pub.bytes_in_buffer;
            fill(cinfo);
        }
        self->pub.next_input_byte += n;
        self->pub.bytes_in_buffer -= n;
    }

    enum class Phase { Header, Data, End, Past };

    // Must stay the first member: libjpeg knows only this address, and fill() and skip() cast it
    // back to the StripSource.
    jpeg_source_mgr pub;
    const ByteSource *source;
    std::vector<std::uint8_t> header;
    std::uint64_t position, end;
    int shift;
    bool afterFf = false;
    Phase phase = Phase::Header;
    std::vector<JOCTET> buffer;
};

// The strip's decoder must see the frame the plan was made for.
bool frameAsPlanned(const jpeg_decompress_struct &strip, const StripPlan &plan, int frameHeight)
{
    // The header was read from the file a second time for the plan and lacks some segments, so the
    // decoder's view of it is compared with the first one.
    return strip.image_width == plan.width && int(strip.image_height) == frameHeight &&
           strip.num_components == plan.components && strip.jpeg_color_space == plan.colorSpace &&
           strip.restart_interval == plan.restartInterval && !strip.progressive_mode && !strip.arith_code;
}

// True when the strip's rows are all in; false at its first fault or when
// another strip has failed.
bool decodeStrip(const ByteSource &source, const StripPlan &plan, const StripPlan::Strip &strip,
                 J_COLOR_SPACE outSpace, StripRows &rows,
                 std::atomic<bool> &failed)
{
    // Declared before the decompressor so that it outlives it.
    StripSource src(source, plan, strip);
    Decompressor decompressor(src.pub);
    decompressor.readHeader();
    jpeg_decompress_struct &cinfo = decompressor.cinfo();
    if (decompressor.warned() || !frameAsPlanned(cinfo, plan, strip.frameHeight))
        return false;
    // The same settings as the one decoder uses, so that both ways give the same pixels.
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.out_color_space = outSpace;
    decompressor.guarded([&cinfo] { jpeg_start_decompress(&cinfo); });
    std::vector<JSAMPLE> scratch(std::size_t(cinfo.output_width) * std::size_t(cinfo.output_components));
    JSAMPROW const scratchRow = scratch.data();
    bool complete = false;
    decompressor.guarded([&] {
        // y counts rows of the whole picture. Context rows above keepBegin are decoded into
        // scratch and dropped; those below keepEnd are never asked for.
        for (int y = strip.firstRow; y < strip.keepEnd; ++y) {
            // Relaxed order is enough, as the flag only saves work and no other data depends on
            // it.
            if (failed.load(std::memory_order_relaxed) || decompressor.warned())
                return;
            const bool kept = y >= strip.keepBegin;
            JSAMPROW dest = kept ? rows.place(y, scratchRow) : scratchRow;
            if (jpeg_read_scanlines(&cinfo, &dest, 1) != 1 || decompressor.warned())
                return;
            if (kept)
                rows.finish(y, dest);
        }
        complete = true;
    });
    return complete;
}

} // namespace

// Calls rows.place() and rows.finish() from several threads at once, but for a given y from one
// strip only. After a false result some rows may already be written.
bool decodeStrips(const ByteSource &source, const StripPlan &plan, J_COLOR_SPACE outSpace, StripRows &rows)
{
    std::atomic<bool> failed{false};
    const auto run = [&](const StripPlan::Strip &strip) {
        bool done = false;
        // An exception leaving a std::thread would end the program, so none may get out of here.
        try {
            done = decodeStrip(source, plan, strip, outSpace, rows, failed);
        } catch (...) {
            // Whatever went wrong, the one decoder does it all again and
            // reports it.
        }
        if (!done)
            failed = true;
    };
    std::vector<std::thread> threads;
    try {
        for (std::size_t s = 1; s < plan.strips.size(); ++s)
            threads.emplace_back(run, std::cref(plan.strips[s]));
    } catch (const std::system_error &) {
        // Tells the strips already running to stop early.
        failed = true;
    }
    if (!failed)
        run(plan.strips[0]);
    // Joined on failure too: the threads refer to locals of this function, and destroying a
    // joinable std::thread terminates the program.
    for (std::thread &t : threads)
        t.join();
    return !failed;
}

} // namespace tavirel
