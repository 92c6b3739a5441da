#include "readers/gif_reader.h"

#include "core/color.h"
#include "core/errors.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavirel {

namespace {

constexpr const char *kInvalidSignature = "Invalid GIF signature";
constexpr const char *kPrematureEnd = "Premature end of data";

struct GifInput {
    const ByteSource *source = nullptr;
    std::uint64_t offset = 0;
};

int readCallback(GifFileType *gif, GifByteType *out, int length)
{
    auto *input = static_cast<GifInput *>(gif->UserData);
    if (length <= 0)
        return 0;
    const std::size_t got = input->source->read(input->offset, {out, std::size_t(length)});
    // Advances by what was really read, so the next call continues there; giflib takes a count
    // below the requested length as a failed read.
    input->offset += got;
    return int(got);
}

struct GifCloser {
    void operator()(GifFileType *gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// Truncation gets one common message whichever record it struck; other codes keep giflib's own
// text, or the bare number where giflib has none.
[[noreturn]] void throwGifError(int code)
{
    switch (code) {
    case D_GIF_ERR_NOT_GIF_FILE:
        throw DecodeError(kInvalidSignature);
    // giflib reports a short screen or image descriptor as missing.
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
    case D_GIF_ERR_NO_SCRN_DSCR:
    case D_GIF_ERR_NO_IMAG_DSCR:
        throw DecodeError(kPrematureEnd);
    default: {
        const char *text = GifErrorString(code);
        throw DecodeError(std::string("GIF: ") + (text ? text : "error " + std::to_string(code)));
    }
    }
}

// The first frame, cut to the logical screen, as colour-map indices.
struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    // Rows never decoded (the file ends first) stay empty and draw as `fill`.
    std::vector<std::vector<std::uint8_t>> rows;
    // Indices past the colour map show black, as zero entries of a full map.
    std::array<Color, 256> colors{};
    bool hasColorMap = false;
    // -1 means no transparency: an index is 0 to 255, so it can never compare equal.
    int transparent = -1;
    std::uint8_t fill = 0;
};

class GifPicture final : public Picture {
public:
    GifPicture(Size screen, std::optional<Frame> frame) : m_screen(screen), m_frame(std::move(frame)) {}
    Size size() const override { return m_screen; }
    void draw(Image &target) override;

private:
    Size m_screen;
    std::optional<Frame> m_frame;
};

void GifPicture::draw(Image &target)
{
    // A file without an image draws nothing, and the target keeps its pixels.
    if (!m_frame)
        return;
    const Frame &f = *m_frame;
    // A missing colour table is reported here rather than on opening, so size() still works for
    // such a file.
    if (!f.hasColorMap)
        throw DecodeError("GIF: the image has neither a global nor a local colour table");
    // The frame already lies inside the screen, but the target may be smaller than the screen.
    const int right = std::min(f.left + f.width, target.width());
    const int bottom = std::min(f.top + f.height, target.height());
    const int step = target.bytesPerPixel();
    for (int y = f.top; y < bottom; ++y) {
        const auto &row = f.rows[std::size_t(y - f.top)];
        std::uint8_t *dst = target.row(y) + std::size_t(f.left) * step;
        for (int x = f.left; x < right; ++x, dst += step) {
            const std::uint8_t index = row.empty() ? f.fill : row[std::size_t(x - f.left)];
            if (index == f.transparent)
                continue;
            const Color c = f.colors[index];
            dst[0] = c.blue;
            dst[1] = c.green;
            dst[2] = c.red;
        }
    }
}

void takeColorMap(const ColorMapObject *map, Frame &frame)
{
    if (!map || !map->Colors)
        return;
    frame.hasColorMap = true;
    // The clamp keeps the copy inside the 256 entries; entries past the count stay zero.
    const int count = std::clamp(map->ColorCount, 0, 256);
    for (int i = 0; i < count; ++i)
        frame.colors[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
}

// The frame's LZW data, decoded from the data blocks giflib hands over.
// giflib's own decoder draws a code that is not in the table yet as some
// other string, so the codes are checked here. The data ending, by an end
// code, an empty block or the end of the file, is no fault: the pixels
// decoded so far stand.
class LzwRows {
public:
    // giflib has read the code size (0 to 8) with the image descriptor.
    explicit LzwRows(GifFileType *gif) : m_gif(gif)
    {
        int codeSize = 0;
        GifByteType *block = nullptr;
        const int status = DGifGetCode(gif, &codeSize, &block);
        takeBlock(status, block);
        m_clear = 1 << codeSize;
        m_end = m_clear + 1;
        m_minWidth = codeSize + 1;
        reset();
    }

    // Fills `row` from its start; returns how many pixels arrived.
    std::size_t read(std::span<std::uint8_t> row)
    {
        std::size_t n = 0;
        while (n < row.size()) {
            if (m_pending > 0) {
                row[n++] = m_string[--m_pending];
                continue;
            }
            int code = 0;
            if (m_ended || !nextCode(code) || code == m_end) {
                m_ended = true;
                break;
            }
            if (code == m_clear)
                reset();
            else
                expand(code);
        }
        return n;
    }

private:
    static constexpr int kTableSize = 4096;
    static constexpr int kMaxWidth = 12;

    void reset()
    {
        m_next = m_end + 1;
        m_width = m_minWidth;
        m_previous = -1;
    }

    // A data block is its length byte and that many bytes. The empty block
    // ends the data, and so does a failed read: giflib fails one only when
    // the file ends.
    void takeBlock(int status, const GifByteType *block)
    {
        m_blockAt = 0;
        m_blockSize = status == GIF_OK && block ? block[0] : 0;
        m_block = m_blockSize > 0 ? block + 1 : nullptr;
        m_blocksDone = m_blocksDone || !m_block;
    }

    // The next data byte, fetching blocks as they run out.
    bool nextByte(std::uint8_t &byte)
    {
        while (m_blockAt == m_blockSize) {
            if (m_blocksDone)
                return false;
            GifByteType *block = nullptr;
            const int status = DGifGetCodeNext(m_gif, &block);
            takeBlock(status, block);
        }
        byte = m_block[m_blockAt++];
        return true;
    }

    bool nextCode(int &code)
    {
        while (m_bitCount < m_width) {
            std::uint8_t byte = 0;
            if (!nextByte(byte))
                return false;
            m_bits |= std::uint32_t(byte) << m_bitCount;
            m_bitCount += 8;
        }
        code = int(m_bits & ((1u << m_width) - 1));
        m_bits >>= m_width;
        m_bitCount -= m_width;
        return true;
    }

    // Puts the string of `code` on m_string, last pixel first, and adds the
    // table entry the code defines.
    void expand(int code)
    {
        const bool inTable = code < m_clear || (code > m_end && code < m_next);
        // The one code not in the table yet that may come: the entry this
        // code defines, the previous string and its own first pixel.
        const bool nextEntry = code == m_next && m_previous >= 0 && m_next < kTableSize;
        if (!inTable && !nextEntry)
            throw DecodeError("GIF: LZW code " + std::to_string(code) + " is not in the table (" +
                              std::to_string(m_next) + " entries)");
        std::size_t length = nextEntry ? 1 : 0;
        int walk = nextEntry ? m_previous : code;
        while (walk > m_end) {
            m_string[length++] = m_suffix[std::size_t(walk)];
            walk = m_prefix[std::size_t(walk)];
        }
        const auto first = std::uint8_t(walk);
        m_string[length++] = first;
        if (nextEntry)
            m_string[0] = first;
        m_pending = length;
        if (m_previous >= 0 && m_next < kTableSize) {
            m_prefix[std::size_t(m_next)] = std::uint16_t(m_previous);
            m_suffix[std::size_t(m_next)] = first;
            ++m_next;
        }
        m_previous = code;
        // As giflib counts: the width grows once the next entry needs it,
        // which for a code size of 1 is already after the first code.
        if (m_next >= (1 << m_width) && m_width < kMaxWidth)
            ++m_width;
    }

    GifFileType *m_gif;
    int m_clear = 0, m_end = 0, m_minWidth = 0;
    int m_next = 0, m_width = 0, m_previous = -1;
    std::array<std::uint16_t, kTableSize> m_prefix{};
    std::array<std::uint8_t, kTableSize> m_suffix{};
    std::array<std::uint8_t, kTableSize + 1> m_string{};
    std::size_t m_pending = 0;
    std::uint32_t m_bits = 0;
    int m_bitCount = 0;
    bool m_blocksDone = false; // the empty block came, or a read failed
    bool m_ended = false;      // and the bits are used up, or an end code came
    const GifByteType *m_block = nullptr;
    std::size_t m_blockSize = 0, m_blockAt = 0;
};

// Reads the frame's rows in file order. A file whose data ends inside the
// image keeps what arrived; the rest shows the fill index.
void decodeRows(GifFileType *gif, Frame &frame, int frameLeft, int frameTop)
{
    const GifImageDesc &desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0)
        return;
    LzwRows lzw(gif);
    std::vector<std::uint8_t> line(std::size_t(desc.Width));
    auto readRow = [&](int row) {
        std::fill(line.begin(), line.end(), frame.fill);
        const bool whole = lzw.read(line) == line.size();
        const int y = frameTop + row - frame.top;
        if (y >= 0 && y < frame.height) {
            const auto begin = line.begin() + (frame.left - frameLeft);
            frame.rows[std::size_t(y)].assign(begin, begin + frame.width);
        }
        return whole;
    };
    if (desc.Interlace) {
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = kStart[pass]; row < desc.Height; row += kStep[pass])
                if (!readRow(row))
                    return;
    } else {
        // Rows below the screen are never shown, so reading stops there.
        const int lastShown = frame.top + frame.height - frameTop;
        for (int row = 0; row < desc.Height && row < lastShown; ++row)
            if (!readRow(row))
                return;
    }
}

// giflib refuses an LZW code size over 8 as a failed read, and a file that
// ends before it with no error code at all; the byte after the descriptor
// and its colour table tells which it was.
[[noreturn]] void throwDescriptorError(GifFileType *gif, std::uint64_t descriptorAt)
{
    const ByteSource &source = *static_cast<const GifInput *>(gif->UserData)->source;
    std::array<std::uint8_t, 9> descriptor{};
    if (source.read(descriptorAt, descriptor) == descriptor.size()) {
        const std::uint8_t flags = descriptor[8];
        const std::uint64_t tableBytes = flags & 0x80 ? 3u << ((flags & 7) + 1) : 0;
        std::uint8_t codeSize = 0;
        const std::size_t got = source.read(descriptorAt + descriptor.size() + tableBytes, {&codeSize, 1});
        if (got == 0)
            throw DecodeError(kPrematureEnd);
        if (codeSize > 8)
            throw DecodeError("GIF: LZW code size " + std::to_string(codeSize) + " is out of range (at most 8)");
    }
    throwGifError(gif->Error);
}

Frame readFrame(GifFileType *gif, Size screen, int transparent)
{
    const std::uint64_t descriptorAt = static_cast<const GifInput *>(gif->UserData)->offset;
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        throwDescriptorError(gif, descriptorAt);
    const GifImageDesc &desc = gif->Image;
    Frame frame;
    frame.transparent = transparent;
    frame.fill = transparent >= 0 ? std::uint8_t(transparent) : 0;
    takeColorMap(desc.ColorMap ? desc.ColorMap : gif->SColorMap, frame);

    const std::int64_t left = std::max<std::int64_t>(desc.Left, 0);
    const std::int64_t top = std::max<std::int64_t>(desc.Top, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(desc.Left) + desc.Width, screen.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(desc.Top) + desc.Height, screen.height);
    if (desc.Width > 0 && desc.Height > 0 && right > left && bottom > top) {
        frame.left = int(left);
        frame.top = int(top);
        frame.width = int(right - left);
        frame.height = int(bottom - top);
        checkImageSize(frame.width, frame.height);
        frame.rows.resize(std::size_t(frame.height));
        decodeRows(gif, frame, desc.Left, desc.Top);
    }
    return frame;
}

// Walks the records up to the first image, remembering the transparency of
// the graphic control extension before it.
std::optional<Frame> readFirstFrame(GifFileType *gif, Size screen)
{
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            throwGifError(gif->Error);
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE:
            return readFrame(gif, screen, transparent);
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                throwGifError(gif->Error);
            // block[0] is the length of the data after it, so at least 4 makes block[4] readable.
            // A later control extension overrides an earlier one, also back to no transparency.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                // Flags bit 0 switches the transparent index on.
                transparent = (block[1] & 1) ? int(block[4]) : -1;
            }
            // The remaining sub-blocks must be consumed before the next record type can be read;
            // giflib sets block to null at the end.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    throwGifError(gif->Error);
            }
            break;
        }
        case TERMINATE_RECORD_TYPE:
            return std::nullopt;
        default:
            throwGifError(D_GIF_ERR_WRONG_RECORD);
        }
    }
}

} // namespace

std::unique_ptr<Picture> readGif(std::shared_ptr<const ByteSource> source, const ReadOptions &)
{
    // giflib keeps a pointer to this local, so it is declared before the handle and thus outlives
    // it.
    GifInput input{source.get(), 0};
    int error = 0;
    GifHandle gif(DGifOpen(&input, readCallback, &error));
    if (!gif)
        throwGifError(error);
    const Size screen{gif->SWidth, gif->SHeight};
    if (screen.width <= 0 || screen.height <= 0)
        throw DecodeError("GIF: the logical screen is " + std::to_string(screen.width) + " x " +
                          std::to_string(screen.height) + " pixels");
    checkImageSize(screen.width, screen.height);
    auto frame = readFirstFrame(gif.get(), screen);
    return std::make_unique<GifPicture>(screen, std::move(frame));
}

} // namespace tavirel
