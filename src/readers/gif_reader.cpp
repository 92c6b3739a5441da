/*
 * Decodes the first image of a GIF through giflib and paints it over whatever the target already
 * holds. Opening does all the file work: records are walked in order up to an image descriptor,
 * whose rows are decoded at once into colour-map indices cut to the logical screen. Drawing only
 * looks those indices up, so by then neither giflib nor the source is needed. The transparent
 * index links both halves: it marks pixels to leave alone and also stands in for pixels the file
 * never delivered.
 */
#include "readers/gif_reader.h"

#include "core/color.h"
#include "core/errors.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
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

// Reads the frame's rows in file order. A file that ends or breaks inside
// the pixel data keeps what arrived; the rest shows the fill index.
void decodeRows(GifFileType *gif, Frame &frame, int frameLeft, int frameTop)
{
    const GifImageDesc &desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0)
        return;
    // As wide as the stored row, not the visible part, because each row is decoded in full before
    // it is cut.
    std::vector<GifPixelType> line(std::size_t(desc.Width));
    auto readRow = [&](int row) {
        // Refilled before each read, so a row that breaks off midway ends in the fill index
        // instead of the previous row's pixels.
        std::fill(line.begin(), line.end(), frame.fill);
        const bool ok = DGifGetLine(gif, line.data(), desc.Width) == GIF_OK;
        // From a row of the stored image to a row of the clipped frame. Rows outside it are still
        // decoded, since the compressed stream can only be read in sequence.
        const int y = frameTop + row - frame.top;
        if (y >= 0 && y < frame.height) {
            // Keeps the visible columns: a 20-pixel row at left 90 on a 100-pixel screen has
            // frame.width 10, so its first 10 indices are stored.
            const auto begin = line.begin() + (frame.left - frameLeft);
            frame.rows[std::size_t(y)].assign(begin, begin + frame.width);
        }
        // Returned only after the row is stored, so a failed read ends the loop but keeps its
        // partial row.
        return ok;
    };
    if (desc.Interlace) {
        // Ten rows arrive as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. Visible rows turn up in
        // the later passes too, so there is no early stop at the screen's edge.
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = kStart[pass]; row < desc.Height; row += kStep[pass])
                if (!readRow(row))
                    return;
    } else {
        // Rows below the screen are never shown, so reading stops there.
        const int lastShown = frame.top + frame.height - frameTop;
        // An image 50 rows high at top 80 on a 100-row screen has frame.height 20, so lastShown is
        // 20 and 30 rows stay unread.
        for (int row = 0; row < desc.Height && row < lastShown; ++row)
            if (!readRow(row))
                return;
    }
}

Frame readFrame(GifFileType *gif, Size screen, int transparent)
{
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        throwGifError(gif->Error);
    const GifImageDesc &desc = gif->Image;
    Frame frame;
    frame.transparent = transparent;
    // With transparency, undelivered pixels leave the target showing; without it they take colour
    // 0.
    frame.fill = transparent >= 0 ? std::uint8_t(transparent) : 0;
    // A local colour map replaces the global one entirely.
    takeColorMap(desc.ColorMap ? desc.ColorMap : gif->SColorMap, frame);

    const std::int64_t left = std::max<std::int64_t>(desc.Left, 0);
    const std::int64_t top = std::max<std::int64_t>(desc.Top, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(desc.Left) + desc.Width, screen.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(desc.Top) + desc.Height, screen.height);
    // An image wholly off the screen keeps its zero size and no rows, so drawing it changes
    // nothing.
    if (desc.Width > 0 && desc.Height > 0 && right > left && bottom > top) {
        frame.left = int(left);
        frame.top = int(top);
        frame.width = int(right - left);
        frame.height = int(bottom - top);
        checkImageSize(frame.width, frame.height);
        // Creates only empty rows; each gets its bytes when it is decoded, so a file cut short
        // does not pay for the full frame.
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
