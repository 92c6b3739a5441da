/*
 * Decodes the device-independent bitmaps inside metafile records into images the canvas can paint,
 * charging each to the play's budget. The header decides the path: JPEG and PNG data go to those
 * readers, the rest to the DIB decoder. Either way the size is checked first, then memory and work
 * are leased through affordBitmap, and only then is the output image allocated. The lease travels
 * with the result, and ImageError is turned into nullopt at the public decoding functions.
 */
#include "metafile/bitmap.h"

#include "core/byte_reader.h"
#include "core/byte_source.h"
#include "core/errors.h"
#include "readers/dib.h"
#include "readers/jpeg_reader.h"
#include "readers/png_reader.h"

#include <algorithm>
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
    // The compression field is bytes 16 to 19, after the header's size, width, height, planes and
    // bit count, so a shorter block cannot name JPEG or PNG.
    if (info.size() < 20)
        return EmbeddedKind::None;
    ByteReader r(info, "DIB");
    // A header under 40 bytes, such as the 12-byte core header, has no compression field to read.
    if (r.u32le() < 40)
        return EmbeddedKind::None;
    r.seek(16);
    const std::uint32_t compression = r.u32le();
    return compression == kBiJpeg ? EmbeddedKind::Jpeg : compression == kBiPng ? EmbeddedKind::Png : EmbeddedKind::None;
}

// The view borrows the memory of b.pixels and copies nothing, so it must not outlive them; as the
// later member it is destroyed first. Format_BGR888 has the byte order of Bgr24, and the stride is
// passed because rows are padded.
Bitmap wrap(Image pixels, bool bottomUp, PlayBudget::Lease lease)
{
    Bitmap b{std::move(pixels), {}, bottomUp, std::move(lease)};
    b.view = QImage(b.pixels.bits(), b.pixels.width(), b.pixels.height(), qsizetype(b.pixels.stride()),
                    QImage::Format_BGR888);
    return b;
}

std::uint64_t imageBytes(std::uint64_t width, std::uint64_t height)
{
    // Callers bound the pixel count first, so the width fits an int here.
    return std::uint64_t(rowStride(int(width), PixelFormat::Bgr24)) * height;
}

std::optional<Bitmap> decodeEmbedded(EmbeddedKind kind, std::span<const std::uint8_t> bits, PlayBudget &budget,
                                     std::uint64_t copyBytes)
{
    auto source = memorySource(std::vector<std::uint8_t>(bits.begin(), bits.end()));
    auto picture = kind == EmbeddedKind::Jpeg ? readJpeg(std::move(source), {}) : readPng(std::move(source), {});
    const Size size = picture->size();
    // Negative sides count as 0 and end in the empty case below instead of wrapping to huge
    // unsigned values.
    const std::uint64_t pixels = std::uint64_t(std::max(size.width, 0)) * std::uint64_t(std::max(size.height, 0));
    if (pixels == 0 || pixels > kMaxBitmapPixels)
        return std::nullopt;
    // The lease covers the 24-bit image, the caller's copy and the decoder's own buffers: 100 x 50
    // with copyBytes 4 asks for 15000 + 20000 bytes plus workingMemory().
    auto lease = affordBitmap(pixels,
                              imageBytes(std::uint64_t(size.width), std::uint64_t(size.height)) + pixels * copyBytes +
                                  picture->workingMemory(),
                              kEmbeddedDecodeCost, budget);
    if (!lease)
        return std::nullopt;
    Image pixelsOut(size.width, size.height);
    picture->draw(pixelsOut);
    return wrap(std::move(pixelsOut), false, std::move(*lease));
}

} // namespace

std::optional<PlayBudget::Lease> affordBitmap(std::uint64_t pixels, std::uint64_t bytes, double cost,
                                              PlayBudget &budget)
{
    // Memory is asked for first, so a refusal there spends no work. The work is pixels times cost:
    // 1000 pixels at kDecodeCost spend 10000.
    auto lease = budget.lease(bytes);
    if (!lease || !budget.spend(double(pixels) * cost))
        return std::nullopt;
    return lease;
}

std::optional<Bitmap> decodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                                PlayBudget &budget, std::uint64_t copyBytes)
{
    try {
        if (const EmbeddedKind kind = embeddedKind(info); kind != EmbeddedKind::None)
            return decodeEmbedded(kind, bits, budget, copyBytes);
        const DibLayout layout = readDibLayout(info, DibContainer::Bitmap, info.size());
        // The limit is 67108864 pixels: 8192 x 8192 just passes, one more column does not.
        if (layout.width <= 0 || layout.height <= 0 ||
            std::uint64_t(layout.width) * std::uint64_t(layout.height) > kMaxBitmapPixels)
            return std::nullopt;
        // Uncompressed rows must be there, give or take the last one's padding.
        if (!layout.compressed() && layout.rowBytes * std::uint64_t(layout.height) > bits.size() + layout.rowBytes)
            return std::nullopt;
        const std::uint64_t width = std::uint64_t(layout.width), height = std::uint64_t(layout.height);
        auto lease = affordBitmap(width * height, imageBytes(width, height) + width * height * copyBytes, kDecodeCost,
                                  budget);
        if (!lease)
            return std::nullopt;
        Image pixels(layout.width, layout.height);
        if (layout.compressed())
            decodeDibRle(layout, bits, pixels);
        else
            decodeDibRows(layout, bits, 0, layout.height, pixels);
        return wrap(std::move(pixels), !layout.topDown, std::move(*lease));
    } catch (const ImageError &) {
        return std::nullopt;
    }
}

std::optional<LeasedImage> decodeDibWithAlpha(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                                              PlayBudget &budget)
{
    try {
        if (embeddedKind(info) == EmbeddedKind::None) {
            const DibLayout layout = readDibLayout(info, DibContainer::Bitmap, info.size());
            const std::uint64_t pixels = std::uint64_t(std::max(layout.width, 0)) * std::uint64_t(std::max(layout.height, 0));
            // Every row must be present in full here, unlike in decodeDib, which forgives up to
            // one row. A bitmap that fails this test is not refused but falls through to the
            // opaque decoding below.
            if (bgraPixels(layout) && pixels > 0 && pixels <= kMaxBitmapPixels &&
                layout.rowBytes * std::uint64_t(layout.height) <= bits.size()) {
                auto lease = affordBitmap(pixels, pixels * 4, kDecodeCost, budget);
                if (!lease)
                    return std::nullopt;
                QImage image(layout.width, layout.height, QImage::Format_ARGB32_Premultiplied);
                for (int stored = 0; stored < layout.height; ++stored) {
                    const std::uint8_t *in = bits.data() + std::size_t(layout.rowBytes) * std::size_t(stored);
                    auto *out = reinterpret_cast<QRgb *>(image.scanLine(layout.imageRow(stored)));
                    for (int x = 0; x < layout.width; ++x, in += 4) {
                        const int a = in[3];
                        // Premultiplied colour may not exceed its alpha, so each channel is
                        // capped, not multiplied: red 200, green 100, blue 50 with alpha 128
                        // become 128, 100, 50.
                        out[x] = qRgba(std::min<int>(in[2], a), std::min<int>(in[1], a), std::min<int>(in[0], a), a);
                    }
                }
                return LeasedImage{std::move(image), std::move(*lease)};
            }
        }
    } catch (const ImageError &) {
        return std::nullopt;
    }
    // The 4 extra bytes a pixel pay for the copy below, which is needed because the view's memory
    // goes away with the Bitmap.
    auto opaque = decodeDib(info, bits, budget, 4);
    if (!opaque)
        return std::nullopt;
    return LeasedImage{opaque->view.copy(), std::move(opaque->lease)};
}

std::optional<Bitmap> decodePackedDib(std::span<const std::uint8_t> packed, PlayBudget &budget, std::uint64_t copyBytes)
{
    try {
        if (const EmbeddedKind kind = embeddedKind(packed); kind != EmbeddedKind::None) {
            ByteReader r(packed, "DIB");
            const std::uint32_t headerSize = r.u32le();
            // JPEG or PNG data starts right after the header, whose own size field gives the
            // offset; past the block's end, subspan would be undefined.
            if (headerSize > packed.size())
                return std::nullopt;
            return decodeEmbedded(kind, packed.subspan(headerSize), budget, copyBytes);
        }
        // This layout serves only to find where header and colour table end; decodeDib reads it
        // again from the first part and makes the size and budget checks.
        const DibLayout layout = readDibLayout(packed, DibContainer::Bitmap, packed.size());
        if (layout.headerBytes > packed.size())
            return std::nullopt;
        return decodeDib(packed.first(std::size_t(layout.headerBytes)), packed.subspan(std::size_t(layout.headerBytes)),
                         budget, copyBytes);
    } catch (const ImageError &) {
        return std::nullopt;
    }
}

} // namespace tavirel::metafile
