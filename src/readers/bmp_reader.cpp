#include "readers/bmp_reader.h"

#include "core/byte_reader.h"
#include "core/errors.h"
#include "readers/dib.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace tavirel {
namespace {

constexpr std::uint64_t kFileHeaderSize = 14;
// File header, the largest info header, masks and a full palette: all a
// bitmap keeps in front of its pixels.
constexpr std::size_t kHeadBytes = 14 + 124 + 16 + 256 * 4;
constexpr std::uint64_t kChunkBytes = std::uint64_t(1) << 20;

struct BmpHeader {
    DibLayout layout;
    std::uint64_t pixelOffset = 0;
};

BmpHeader readBmpHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize)
{
    // The reason stays in the DecodeError for tests; the user sees the fixed text.
    try {
        ByteReader r(head, "BMP");
        if (r.u8() != 'B' || r.u8() != 'M')
            throw DecodeError("BMP: no BM signature");
        r.skip(8); // the file size field often lies, and the real size is known
        const std::uint32_t offset = r.u32le();
        BmpHeader h;
        h.layout = readDibLayout(head.subspan(kFileHeaderSize), DibContainer::BitmapFile,
                                 offset >= kFileHeaderSize ? offset - kFileHeaderSize : UINT64_MAX);
        // Some writers leave the offset at 0, and some point it inside the
        // headers or the palette; the pixels then follow the palette.
        h.pixelOffset = std::max<std::uint64_t>(offset, kFileHeaderSize + h.layout.headerBytes);
        if (h.pixelOffset > fileSize)
            throw DecodeError("BMP: pixel data offset " + std::to_string(h.pixelOffset) +
                              " is past the end of the file (" + std::to_string(fileSize) + " bytes)");
        return h;
    } catch (const DecodeError &) {
        throw DecodeError(messages::kBitmapNotValid);
    }
}

class BmpPicture final : public Picture {
public:
    BmpPicture(std::shared_ptr<const ByteSource> source, BmpHeader header, bool streaming)
        : m_source(std::move(source)), m_header(std::move(header))
    {
        if (streaming)
            return;
        m_image = Image(m_header.layout.width, m_header.layout.height);
        const auto bytes = m_source->bytes();
        decode(bytes.subspan(std::min<std::uint64_t>(m_header.pixelOffset, bytes.size())), 0,
               m_header.layout.height, m_image);
        m_source.reset();
    }

    Size size() const override { return {m_header.layout.width, m_header.layout.height}; }
    // Every pixel is set in every mode: what the data does not reach (short
    // files, RLE deltas and early ends) is black, and alpha is ignored.
    bool drawsOpaque() const override { return true; }

    std::optional<StoredBmpRows> storedBmpRows() const override
    {
        if (!m_source || !bgrRows() || m_header.layout.topDown || !holdsRows(m_header.layout.height))
            return std::nullopt;
        return StoredBmpRows{m_source, m_header.pixelOffset};
    }

    void draw(Image &target) override
    {
        if (m_source)
            stream(target);
        else
            copyOpaque(m_image, target);
    }

private:
    // Uncompressed 24-bit rows, each padded to four bytes: a 24-bit image's
    // rows byte for byte, but for the padding's bytes.
    bool bgrRows() const
    {
        return m_header.layout.bitCount == 24 && m_header.layout.compression == DibCompression::None;
    }

    // Whether the file holds every stored row before `end`.
    bool holdsRows(int end) const
    {
        return m_source->size() >= m_header.pixelOffset + m_header.layout.rowBytes * std::uint64_t(end);
    }

    void decode(std::span<const std::uint8_t> data, int firstStoredRow, int rowCount, Image &target) const
    {
        if (m_header.layout.compressed())
            decodeDibRle(m_header.layout, data, target);
        else
            decodeDibRows(m_header.layout, data, firstStoredRow, rowCount, target);
    }

    // Reads only the rows the target shows, a chunk at a time, straight into it.
    void stream(Image &target) const
    {
        const DibLayout &layout = m_header.layout;
        const int visibleRows = std::min(layout.height, target.height());
        const int visibleWidth = std::min(layout.width, target.width());
        if (visibleRows <= 0 || visibleWidth <= 0)
            return;
        if (layout.compressed()) {
            const std::uint64_t size = m_source->size() - m_header.pixelOffset;
            std::vector<std::uint8_t> data(size);
            if (size > 0)
                data.resize(m_source->read(m_header.pixelOffset, data));
            decodeDibRle(layout, data, target);
            return;
        }
        const int first = layout.topDown ? 0 : layout.height - visibleRows;
        const int end = first + visibleRows;
        if (readRowsInPlace(first, end, target))
            return;
        if (layout.rowBytes > kChunkBytes) {
            streamWideRows(first, end, visibleWidth, target);
            return;
        }
        const int rowsPerRead = std::min(int(kChunkBytes / layout.rowBytes), visibleRows);
        std::vector<std::uint8_t> buffer(std::size_t(rowsPerRead) * layout.rowBytes);
        for (int s = first; s < end; s += rowsPerRead) {
            const int rows = std::min(rowsPerRead, end - s);
            const std::size_t got = m_source->read(m_header.pixelOffset + std::uint64_t(s) * layout.rowBytes,
                                                   {buffer.data(), std::size_t(rows) * layout.rowBytes});
            decodeDibRows(layout, {buffer.data(), got}, s, rows, target);
        }
    }

    // Where the target is as wide as the picture and the file holds every
    // row it shows, 24-bit rows are read straight into it, IOV_MAX rows a call, and only the padding the
    // file may have left in them is cleared again.
    bool readRowsInPlace(int first, int end, Image &target) const
    {
        const DibLayout &layout = m_header.layout;
        if (!bgrRows() || target.format() != PixelFormat::Bgr24 || target.width() != layout.width ||
            target.stride() != layout.rowBytes || !holdsRows(end))
            return false;
        std::vector<std::span<std::uint8_t>> rows;
        rows.reserve(std::size_t(end - first));
        for (int s = first; s < end; ++s)
            rows.emplace_back(target.row(layout.imageRow(s)), layout.rowBytes);
        const std::uint64_t offset = m_header.pixelOffset + std::uint64_t(first) * layout.rowBytes;
        const std::size_t got = m_source->readPieces(offset, rows);
        const std::size_t used = std::size_t(layout.width) * 3;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            // The whole pixels read; the rest of the row (padding, and what a
            // read that failed part-way left) is black, as short data is.
            const std::size_t read = got - std::min(got, k * rows[k].size());
            const std::size_t kept = std::min(read, used) / 3 * 3;
            std::memset(rows[k].data() + kept, 0, rows[k].size() - kept);
        }
        return true;
    }

    // Rows wider than a chunk are read a chunk of whole bytes at a time, so
    // no buffer ever holds a row: a 700-megapixel row would double the memory.
    void streamWideRows(int first, int end, int visibleWidth, Image &target) const
    {
        const DibLayout &layout = m_header.layout;
        const std::uint64_t bits = std::uint64_t(layout.bitCount);
        const std::uint64_t columnsPerRead = kChunkBytes * 8 / bits / 8 * 8;
        std::vector<std::uint8_t> buffer(std::size_t(columnsPerRead * bits / 8));
        for (int s = first; s < end; ++s) {
            const std::uint64_t rowStart = m_header.pixelOffset + std::uint64_t(s) * layout.rowBytes;
            for (std::uint64_t column = 0; column < std::uint64_t(visibleWidth); column += columnsPerRead) {
                const std::uint64_t columns = std::min<std::uint64_t>(columnsPerRead, visibleWidth - column);
                const std::size_t got =
                    m_source->read(rowStart + column * bits / 8, {buffer.data(), std::size_t((columns * bits + 7) / 8)});
                decodeDibRowPart(layout, {buffer.data(), got}, s, int(column), int(columns), target);
            }
        }
    }

    std::shared_ptr<const ByteSource> m_source; // kept only while streaming
    BmpHeader m_header;
    Image m_image;
};

} // namespace

std::unique_ptr<Picture> readBmp(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(source->size(), kHeadBytes));
    if (!head.empty())
        head.resize(source->read(0, head));
    BmpHeader header = readBmpHeader(head, source->size());
    return std::make_unique<BmpPicture>(std::move(source), std::move(header), options.drawOnce);
}

} // namespace tavirel
