#include "metafile/bitmap.h"

#include "core/byte_reader.h"
#include "core/byte_source.h"
#include "core/errors.h"
#include "readers/dib.h"
#include "readers/jpeg_reader.h"
#include "readers/png_reader.h"

#include <vector>

namespace tavirel::metafile {
namespace {

// A bitmap record's picture is seldom larger than a scanned page; more comes
// only from files that claim sizes their data cannot fill.
constexpr std::uint64_t kMaxBitmapPixels = std::uint64_t(64) << 20;

enum class EmbeddedKind : std::uint8_t { None, Jpeg, Png };

constexpr std::uint32_t kBiJpeg = 4;
constexpr std::uint32_t kBiPng = 5;

// 32-bit pixels laid out as blue, green, red and a fourth byte: BI_RGB, or
// bit fields with exactly those masks, which blending records treat alike.
bool bgraPixels(const DibLayout &layout)
{
    if (layout.bitCount != 32)
        return false;
    if (layout.compression == DibCompression::None)
        return true;
    return layout.compression == DibCompression::Bitfields && layout.channels[0].mask == 0x00FF0000 &&
           layout.channels[1].mask == 0x0000FF00 && layout.channels[2].mask == 0x000000FF;
}

EmbeddedKind embeddedKind(std::span<const std::uint8_t> info)
{
    if (info.size() < 20)
        return EmbeddedKind::None;
    ByteReader r(info, "DIB");
    if (r.u32le() < 40)
        return EmbeddedKind::None;
    r.seek(16);
    const std::uint32_t compression = r.u32le();
    return compression == kBiJpeg ? EmbeddedKind::Jpeg : compression == kBiPng ? EmbeddedKind::Png : EmbeddedKind::None;
}

Bitmap wrap(Image pixels, bool bottomUp)
{
    Bitmap b{std::move(pixels), {}, bottomUp};
    b.view = QImage(b.pixels.bits(), b.pixels.width(), b.pixels.height(), qsizetype(b.pixels.stride()),
                    QImage::Format_BGR888);
    return b;
}

std::optional<Bitmap> decodeEmbedded(EmbeddedKind kind, std::span<const std::uint8_t> bits, PlayBudget &budget)
{
    auto source = memorySource(std::vector<std::uint8_t>(bits.begin(), bits.end()));
    auto picture = kind == EmbeddedKind::Jpeg ? readJpeg(std::move(source), {}) : readPng(std::move(source), {});
    const Size size = picture->size();
    if (size.width <= 0 || size.height <= 0 || std::uint64_t(size.width) * std::uint64_t(size.height) > kMaxBitmapPixels)
        return std::nullopt;
    if (!affordBitmap(std::uint64_t(size.width) * std::uint64_t(size.height), budget))
        return std::nullopt;
    Image pixels(size.width, size.height);
    picture->draw(pixels);
    return wrap(std::move(pixels), false);
}

} // namespace

bool affordBitmap(std::uint64_t pixels, PlayBudget &budget)
{
    constexpr std::uint64_t kBytesPerPixel = 3 + 4;
    return budget.spend(double(pixels)) && budget.fits(pixels * kBytesPerPixel);
}

std::optional<Bitmap> decodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                                PlayBudget &budget)
{
    try {
        if (const EmbeddedKind kind = embeddedKind(info); kind != EmbeddedKind::None)
            return decodeEmbedded(kind, bits, budget);
        const DibLayout layout = readDibLayout(info, DibContainer::Bitmap, info.size());
        if (layout.width <= 0 || layout.height <= 0 ||
            std::uint64_t(layout.width) * std::uint64_t(layout.height) > kMaxBitmapPixels)
            return std::nullopt;
        // Uncompressed rows must be there, give or take the last one's padding.
        if (!layout.compressed() && layout.rowBytes * std::uint64_t(layout.height) > bits.size() + layout.rowBytes)
            return std::nullopt;
        if (!affordBitmap(std::uint64_t(layout.width) * std::uint64_t(layout.height), budget))
            return std::nullopt;
        Image pixels(layout.width, layout.height);
        if (layout.compressed())
            decodeDibRle(layout, bits, pixels);
        else
            decodeDibRows(layout, bits, 0, layout.height, pixels);
        return wrap(std::move(pixels), !layout.topDown);
    } catch (const ImageError &) {
        return std::nullopt;
    }
}

std::optional<QImage> decodeDibWithAlpha(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                                         PlayBudget &budget)
{
    try {
        if (embeddedKind(info) == EmbeddedKind::None) {
            const DibLayout layout = readDibLayout(info, DibContainer::Bitmap, info.size());
            if (bgraPixels(layout) && layout.width > 0 && layout.height > 0 &&
                std::uint64_t(layout.width) * std::uint64_t(layout.height) <= kMaxBitmapPixels &&
                layout.rowBytes * std::uint64_t(layout.height) <= bits.size()) {
                if (!affordBitmap(std::uint64_t(layout.width) * std::uint64_t(layout.height), budget))
                    return std::nullopt;
                QImage image(layout.width, layout.height, QImage::Format_ARGB32_Premultiplied);
                for (int stored = 0; stored < layout.height; ++stored) {
                    const std::uint8_t *in = bits.data() + std::size_t(layout.rowBytes) * std::size_t(stored);
                    auto *out = reinterpret_cast<QRgb *>(image.scanLine(layout.imageRow(stored)));
                    for (int x = 0; x < layout.width; ++x, in += 4) {
                        const int a = in[3];
                        out[x] = qRgba(std::min<int>(in[2], a), std::min<int>(in[1], a), std::min<int>(in[0], a), a);
                    }
                }
                return image;
            }
        }
    } catch (const ImageError &) {
        return std::nullopt;
    }
    auto opaque = decodeDib(info, bits, budget);
    if (!opaque)
        return std::nullopt;
    return opaque->view.copy();
}

std::optional<Bitmap> decodePackedDib(std::span<const std::uint8_t> packed, PlayBudget &budget)
{
    try {
        if (const EmbeddedKind kind = embeddedKind(packed); kind != EmbeddedKind::None) {
            ByteReader r(packed, "DIB");
            const std::uint32_t headerSize = r.u32le();
            if (headerSize > packed.size())
                return std::nullopt;
            return decodeEmbedded(kind, packed.subspan(headerSize), budget);
        }
        const DibLayout layout = readDibLayout(packed, DibContainer::Bitmap, packed.size());
        if (layout.headerBytes > packed.size())
            return std::nullopt;
        return decodeDib(packed.first(std::size_t(layout.headerBytes)), packed.subspan(std::size_t(layout.headerBytes)),
                         budget);
    } catch (const ImageError &) {
        return std::nullopt;
    }
}

} // namespace tavirel::metafile
