#pragma once

#include "core/color.h"
#include "core/huge_pages.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace tavirel {

// Bgr24: blue, green, red per pixel, the working image's format from start-up.
// Bgrx32: blue, green, red and a fourth byte kept at 0xFF, the fixed format a
// paste brings. Rows are top-down and padded with zero bytes to a multiple of
// four, which is both a BMP row and what QImage accepts over the same memory.
enum class PixelFormat : std::uint8_t { Bgr24, Bgrx32 };

constexpr int bytesPerPixel(PixelFormat f) { return f == PixelFormat::Bgr24 ? 3 : 4; }

struct Size {
    int width = 0;
    int height = 0;
    friend constexpr bool operator==(Size, Size) = default;
};

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Small enough that no input costs the fuzzers more than a millisecond or so
// of filling memory; every code path stays reachable with small pictures.
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t(256) << 10;
#else
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t(2) << 30;
#endif

// Bytes of one padded row, or 0 if the size is negative or the whole image
// would need more than kMaxImageBytes.
std::size_t rowStride(int width, PixelFormat format);

// Throws UnsupportedError unless a width x height image of this format fits
// under kMaxImageBytes. Readers call it with a picture's size before they
// allocate anything for it.
void checkImageSize(std::int64_t width, std::int64_t height, PixelFormat format = PixelFormat::Bgr24);

class Image {
public:
    explicit Image(PixelFormat format = PixelFormat::Bgr24) : m_format(format) {}
    // A new image filled white.
    Image(int width, int height, PixelFormat format = PixelFormat::Bgr24);

    Image(Image &&) noexcept = default;
    Image &operator=(Image &&) noexcept = default;
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    Image clone() const;

    int width() const { return m_width; }
    int height() const { return m_height; }
    Size size() const { return {m_width, m_height}; }
    PixelFormat format() const { return m_format; }
    int bytesPerPixel() const { return tavirel::bytesPerPixel(m_format); }
    std::size_t stride() const { return m_stride; }
    std::size_t byteCount() const { return m_stride * std::size_t(m_height); }
    bool isEmpty() const { return m_width == 0 || m_height == 0; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }

    std::uint8_t *bits() { return m_pixels.data(); }
    const std::uint8_t *bits() const { return m_pixels.data(); }
    std::uint8_t *row(int y) { return m_pixels.data() + std::size_t(y) * m_stride; }
    const std::uint8_t *row(int y) const { return m_pixels.data() + std::size_t(y) * m_stride; }

    // Outside the image a read gives black and a write does nothing.
    Color pixel(int x, int y) const;
    void setPixel(int x, int y, Color c);

    // Each makes a new image of the new size, white, with the old pixels
    // copied back at (0, 0); the current size changes nothing.
    void setWidth(int width);
    void setHeight(int height);

    void fill(Color c);

    // Gives the image this size with its pixels left unset, for a caller
    // about to set every one of them: no white fill, and the same memory when
    // the size does not change. The row padding is zero, as in any image.
    void allocateUnfilled(int width, int height);

    // Gives the pixels' pages back to the system, for a caller about to set
    // every pixel again: what they held is lost, padding included. With
    // `smallPagesAfter`, the pages taken back while the returned guard lives
    // come a small page at a time, for pixels set again piece by piece.
    [[nodiscard]] std::optional<SmallPageFaults> givePagesBack(bool smallPagesAfter);

private:
    void allocate(int width, int height);

    // Images from one huge page up live in their own mapping so they can use
    // huge pages: touching one then costs a page fault per huge page rather
    // than one per small page.
    PageBuffer m_pixels;
    int m_width = 0;
    int m_height = 0;
    std::size_t m_stride = 0;
    PixelFormat m_format = PixelFormat::Bgr24;
};

// Copies src onto dst with its top-left at (0, 0), clipped, converting the
// format; the fourth byte of a Bgrx32 destination stays 0xFF. `maxRows`
// copies only the top rows.
void copyOpaque(const Image &src, Image &dst, int maxRows = std::numeric_limits<int>::max());

} // namespace tavirel
