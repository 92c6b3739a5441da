/*
 * Converts between the program's images and QImage: wrapping lends the existing pixels, while the
 * way back builds an independent Bgrx32 image.
 */
#include "qt_bridge.h"

#include <cstring>

namespace tavirel::app {

namespace {
QImage::Format qtFormat(PixelFormat format)
{
    return format == PixelFormat::Bgr24 ? QImage::Format_BGR888 : QImage::Format_RGB32;
}
} // namespace

// Writable pixels give a QImage that paints into them, read-only ones one
// that copies itself before any change.
template <typename Bits> QImage wrap(Bits *bits, const Image &image)
{
    if (image.isEmpty())
        return {};
    // The stride is passed on because QImage would otherwise assume rows padded to 32 bits.
    return QImage(bits, image.width(), image.height(), qsizetype(image.stride()), qtFormat(image.format()));
}

QImage wrapImage(Image &image) { return wrap(image.bits(), image); }

QImage wrapImage(const Image &image) { return wrap(image.bits(), image); }

Image imageFromQImage(const QImage &source)
{
    if (source.isNull())
        return Image(PixelFormat::Bgrx32);
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    Image out(rgb.width(), rgb.height(), PixelFormat::Bgrx32);
    const std::size_t rowBytes = std::size_t(rgb.width()) * 4;
    for (int y = 0; y < rgb.height(); ++y) {
        std::uint8_t *dst = out.row(y);
        std::memcpy(dst, rgb.constScanLine(y), rowBytes);
        // Offsets 3, 7, 11 and so on hold each pixel's fourth byte, which becomes 0xFF whatever
        // the source had there.
        for (std::size_t x = 3; x < rowBytes; x += 4)
            dst[x] = 0xFF;
    }
    return out;
}

} // namespace tavirel::app
