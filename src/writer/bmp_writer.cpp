#include "writer/bmp_writer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <sys/uio.h>

namespace tavirel {
namespace {

// Rows narrower than this are gathered into one buffer, so that a picture of
// a few pixels' width costs neither a system call nor an iovec per row;
// wider ones go out from the image itself, which is cheaper than copying.
constexpr std::size_t kGatherRowsBelow = 512;
constexpr std::size_t kGatherBytes = std::size_t(1) << 20;

void put16(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void put32(std::uint8_t *p, std::uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// The header, then the rows bottom-up straight from the image's memory (its
// rows are padded the way BMP pads them), at most IOV_MAX rows a call, or
// narrow rows gathered a megabyte at a time.
void writeBmpTo(int fd, const Image &image)
{
    const auto header = bmpHeader(image);
    writeBytes(fd, header.data(), header.size());
    if (image.byteCount() == 0)
        return; // no rows, or rows of no pixels: the header is the whole file
    const std::size_t stride = image.stride();
    int y = image.height() - 1;
    if (stride < kGatherRowsBelow) {
        const std::size_t rowsPerWrite = std::min<std::size_t>(kGatherBytes / std::max<std::size_t>(stride, 1),
                                                               std::size_t(image.height()));
        const std::size_t capacity = rowsPerWrite * stride;
        const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        while (y >= 0) {
            std::size_t used = 0;
            for (; y >= 0 && used + stride <= capacity; --y, used += stride)
                std::memcpy(buffer.get() + used, image.row(y), stride);
            writeBytes(fd, buffer.get(), used);
        }
        return;
    }
    std::array<iovec, IOV_MAX> batch;
    while (y >= 0) {
        std::size_t count = 0;
        for (; y >= 0 && count < batch.size(); --y)
            batch[count++] = {const_cast<std::uint8_t *>(image.row(y)), stride};
        writeVectors(fd, batch.data(), count);
    }
}

} // namespace

bool bmpRowsPadded(int width, PixelFormat format)
{
    return rowStride(width, format) != std::size_t(std::max(width, 0)) * std::size_t(bytesPerPixel(format));
}

std::array<std::uint8_t, kBmpHeaderSize> bmpHeader(const Image &image)
{
    return bmpHeader(image.size(), image.format());
}

std::array<std::uint8_t, kBmpHeaderSize> bmpHeader(Size size, PixelFormat format)
{
    std::array<std::uint8_t, kBmpHeaderSize> h{};
    const std::uint32_t imageSize = std::uint32_t(rowStride(size.width, format) * std::size_t(size.height));
    h[0] = 'B';
    h[1] = 'M';
    put32(&h[2], std::uint32_t(kBmpHeaderSize) + imageSize); // file size
    put32(&h[10], kBmpHeaderSize);                            // pixel data offset
    put32(&h[14], 40);                                        // info header size
    put32(&h[18], std::uint32_t(size.width));
    put32(&h[22], std::uint32_t(size.height));                // positive: bottom-up
    put16(&h[26], 1);                                         // planes
    put16(&h[28], std::uint32_t(bytesPerPixel(format) * 8));  // bits per pixel
    put32(&h[34], imageSize);                                 // rest stay 0
    return h;
}

std::filesystem::path bmpSaveName(const std::filesystem::path &chosen)
{
    std::string name = chosen.filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return chosen.parent_path() / (name + ".bmp");
}

void writeBmp(int fd, const Image &image) { writeBmpTo(fd, image); }

void saveBmp(const Image &image, const std::filesystem::path &path, const SaveOptions &options)
{
    saveFile(path, options, [&](int fd) { writeBmpTo(fd, image); });
}

} // namespace tavirel
