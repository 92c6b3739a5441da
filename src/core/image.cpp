/*
 * Owns the memory behind a picture's pixels and does the plain work on it: sizing, filling,
 * resizing and copying rows. A size passes checkImageSize before its buffer is asked for, and
 * allocate then sets the width, height and stride that row offsets are computed from. Resizing
 * builds a second image and moves it in, so a refused size or failed allocation leaves the old
 * picture as it was. An image without area has no buffer.
 */
#include "core/image.h"

#include "core/checked.h"
#include "core/errors.h"
#include "core/huge_pages.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tavirel {

std::size_t rowStride(int width, PixelFormat format)
{
    if (width < 0)
        return 0;
    // Adding 3 and clearing the low two bits rounds up to a multiple of four: five Bgr24 pixels
    // take 15 bytes, 15 + 3 is 18, and the row becomes 16.
    return (std::size_t(width) * std::size_t(bytesPerPixel(format)) + 3) & ~std::size_t(3);
}

void checkImageSize(std::int64_t width, std::int64_t height, PixelFormat format)
{
    if (width < 0 || height < 0)
        throw DecodeError("picture size " + std::to_string(width) + " x " + std::to_string(height) +
                          " is negative");
    // A width near the 64-bit limit can wrap this product, but the outcome does not depend on it
    // then, because the test below refuses anything past INT32_MAX by itself.
    const std::uint64_t stride = (std::uint64_t(width) * std::uint64_t(bytesPerPixel(format)) + 3) & ~3ull;
    auto bytes = checkedMul(stride, std::uint64_t(height));
    if (width > INT32_MAX || height > INT32_MAX || !bytes || *bytes > kMaxImageBytes)
        throw UnsupportedError("picture of " + std::to_string(width) + " x " + std::to_string(height) +
                               " pixels is too large: its working image would need more than " +
                               std::to_string(kMaxImageBytes >> 20) + " MiB");
}

Image::Image(int width, int height, PixelFormat format) : m_format(format)
{
    allocate(width, height);
    fill(kWhite);
}

void Image::allocate(int width, int height)
{
    checkImageSize(width, height, m_format);
    m_width = width;
    m_height = height;
    m_stride = rowStride(width, m_format);
    // Left uninitialised: every caller fills or overwrites all of it.
    m_pixels = PageBuffer();
    // byteCount() multiplies the stride and height just set, so it has to come after them. Zero
    // bytes leave the buffer empty, which is why clone() and fill() test the count first.
    const std::size_t bytes = byteCount();
    if (!bytes)
        return;
    m_pixels = PageBuffer::allocate(bytes, kHugePageBytes);
    if (!m_pixels)
        throw std::bad_alloc();
}

std::optional<SmallPageFaults> Image::givePagesBack(bool smallPagesAfter)
{
    std::optional<SmallPageFaults> small;
    // The guard is set up before the pages go, so that the first touches afterwards already fall
    // under it.
    if (smallPagesAfter)
        small.emplace(bits(), byteCount());
    tavirel::givePagesBack(bits(), byteCount());
    return small;
}

Image Image::clone() const
{
    Image copy(m_format);
    copy.allocate(m_width, m_height);
    if (byteCount())
        std::memcpy(copy.bits(), bits(), byteCount());
    return copy;
}

Color Image::pixel(int x, int y) const
{
    if (!contains(x, y))
        return kBlack;
    const std::uint8_t *p = row(y) + std::size_t(x) * std::size_t(bytesPerPixel());
    return {p[2], p[1], p[0]};
}

void Image::setPixel(int x, int y, Color c)
{
    if (!contains(x, y))
        return;
    std::uint8_t *p = row(y) + std::size_t(x) * std::size_t(bytesPerPixel());
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
}

void Image::fill(Color c)
{
    if (byteCount() == 0)
        return;
    const int bpp = bytesPerPixel();
    const std::size_t used = std::size_t(m_width) * std::size_t(bpp);
    for (int y = 0; y < m_height; ++y) {
        std::uint8_t *r = row(y);
        if (c == kWhite) {
            std::memset(r, 0xFF, used);
        } else {
            for (int x = 0; x < m_width; ++x, r += bpp) {
                r[0] = c.blue;
                r[1] = c.green;
                r[2] = c.red;
                if (bpp == 4)
                    r[3] = 0xFF;
            }
            // The loop has moved r past the last pixel; back at the row's start, r + used is again
            // the first padding byte.
            r = row(y);
        }
        std::memset(r + used, 0, m_stride - used);
    }
}

void Image::allocateUnfilled(int width, int height)
{
    if (!m_pixels || width != m_width || height != m_height) {
        Image next(m_format);
        next.allocate(width, height);
        *this = std::move(next);
    }
    // This runs for reused memory too, since givePagesBack() may have dropped the old zeros.
    const std::size_t used = std::size_t(m_width) * std::size_t(bytesPerPixel());
    if (used < m_stride)
        for (int y = 0; y < m_height; ++y)
            std::memset(row(y) + used, 0, m_stride - used);
}

void Image::setWidth(int width)
{
    if (width == m_width)
        return;
    Image next(width, m_height, m_format);
    // Strides may differ between the two images, so rows are copied one by one. If either width is
    // 0 the loop never starts.
    const std::size_t bytes = std::size_t(std::min(width, m_width)) * std::size_t(bytesPerPixel());
    for (int y = 0; bytes && y < m_height; ++y)
        std::memcpy(next.row(y), row(y), bytes);
    *this = std::move(next);
}

void Image::setHeight(int height)
{
    if (height == m_height)
        return;
    Image next(m_width, height, m_format);
    const int rows = std::min(height, m_height);
    // Width and format are unchanged, so both strides agree and the shared rows go over in one
    // block, padding included.
    if (rows > 0)
        std::memcpy(next.bits(), bits(), std::size_t(rows) * m_stride);
    *this = std::move(next);
}

void copyOpaque(const Image &src, Image &dst, int maxRows)
{
    const int w = std::min(src.width(), dst.width());
    const int h = std::min({src.height(), dst.height(), maxRows});
    if (w <= 0 || h <= 0)
        return;
    const int sb = src.bytesPerPixel();
    const int db = dst.bytesPerPixel();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t *s = src.row(y);
        std::uint8_t *d = dst.row(y);
        // Equal formats copy whole rows, but a Bgrx32 source may hold another fourth byte, so 0xFF
        // is written over it afterwards.
        if (sb == db) {
            std::memcpy(d, s, std::size_t(w) * std::size_t(sb));
            if (db == 4)
                for (int x = 0; x < w; ++x)
                    d[4 * x + 3] = 0xFF;
            continue;
        }
        for (int x = 0; x < w; ++x, s += sb, d += db) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            if (db == 4)
                d[3] = 0xFF;
        }
    }
}

} // namespace tavirel
