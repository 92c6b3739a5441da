/*
 * Opens an icon file and shows one of its images at the standard icon size. Opening reads only the
 * header and directory, dropping entries that cannot be chosen; the choice and the decoding wait
 * for the first draw, and the result is kept for later draws. The choice weighs colour count and
 * closeness to the standard size, and the chosen image is drawn unscaled from the top left corner.
 * A file of the stock type skips all this and gets the built-in icon.
 */
#include "readers/ico_reader.h"

#include "core/byte_reader.h"
#include "core/errors.h"
#include "readers/dib.h"
#include "readers/stock_icon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavirel {
namespace {

enum class IconType : std::uint16_t { Stock = 0, Icon = 1 };

// The system's standard icon size is the stock icon's.
constexpr int kStandardIconSize = kStockIconSize;
constexpr std::size_t kDirectoryEntrySize = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

[[noreturn]] void invalidIcon() { throw DecodeError(messages::kIconNotValid); }

// offset + size never passes the end of the source, so size is also a sound bound for allocating a
// buffer.
struct IconEntry {
    int width = 0; // as the directory gives them
    int height = 0;
    int directoryColors = 0;
    std::uint64_t offset = 0; // the entry's bytes, clipped to the file
    std::uint64_t size = 0;
};

// 256-colour and deeper images count alike: the display shows them all.
int colorsOfBitCount(unsigned bitCount) { return bitCount >= 8 ? 256 : 1 << bitCount; }

// The result is shorter than asked when the source ends early, and callers compare its size to
// notice. The buffer is allocated before reading, so size must already be bounded, by the file or
// by the 16-bit entry count.
std::vector<std::uint8_t> readRange(const ByteSource &source, std::uint64_t offset, std::uint64_t size)
{
    std::vector<std::uint8_t> bytes(size);
    if (size > 0)
        bytes.resize(source.read(offset, bytes));
    return bytes;
}

// The colour count comes from the image's own header when it has one: many
// files leave the directory's bit count at 0.
int entryColors(const ByteSource &source, const IconEntry &e)
{
    const auto head = readRange(source, e.offset, std::min<std::uint64_t>(e.size, 16));
    if (head.size() == 16) {
        ByteReader r(head, "ICO");
        const std::uint32_t headerSize = r.u32le();
        // The bit count sits at byte 10 of the 12-byte core header and at byte 14 of the longer
        // info headers; the 16 bytes read cover both.
        r.seek(headerSize == 12 ? 10 : 14);
        const unsigned bitCount = r.u16le();
        if (bitCount >= 1 && bitCount <= 32)
            return colorsOfBitCount(bitCount);
    }
    return e.directoryColors;
}

// Whether a later image replaces the current choice; for each side, a
// larger image never replaces a smaller one that is as near to the standard size.
bool replaces(const IconEntry &next, int nextColors, const IconEntry &current, int currentColors)
{
    // For a standard size of 32, 16 and 48 are equally near: 16 may replace 48, but 48 may not
    // replace 16. Equal sizes pass.
    auto nearer = [](int n, int c) {
        return std::abs(n - kStandardIconSize) <= std::abs(c - kStandardIconSize) &&
               (n <= kStandardIconSize || c >= n);
    };
    // Colours and both sides must all hold, so a full tie goes to the later entry and the outcome
    // depends on directory order. An image of the exact size with fewer colours does not replace a
    // worse-sized one with more.
    return nextColors >= currentColors && nearer(next.width, current.width) &&
           nearer(next.height, current.height);
}

struct DecodedIcon {
    Image colors;
    // One byte per pixel in image order, top row first, with the colour image's width as stride.
    std::vector<std::uint8_t> keep; // 1 where the AND mask keeps the target's pixel
};

// An entry holds the header, then the colour rows, then a mask of one bit per pixel with as many
// rows.
DecodedIcon decodeEntry(std::span<const std::uint8_t> bytes)
{
    const DibLayout L = readDibLayout(bytes, DibContainer::Icon);
    const std::uint64_t colorBytes = L.rowBytes * std::uint64_t(L.height);
    // Mask rows are padded to 4 bytes: a width of 33 gives 64 / 32 * 4 = 8 bytes.
    const std::uint64_t maskRowBytes = (std::uint64_t(L.width) + 31) / 32 * 4;
    ByteReader r(bytes, "ICO image");
    const auto colorData = r.sub(L.headerBytes, colorBytes);
    const auto maskData = r.sub(L.headerBytes + colorBytes, maskRowBytes * std::uint64_t(L.height));

    DecodedIcon icon{Image(L.width, L.height), std::vector<std::uint8_t>(std::size_t(L.width) * L.height)};
    decodeDibRows(L, colorData.bytes(), 0, L.height, icon.colors);
    for (int s = 0; s < L.height; ++s) {
        const auto row = maskData.bytes().subspan(std::size_t(s) * maskRowBytes, maskRowBytes);
        // Mask rows are stored in the same order as colour rows, so imageRow serves both: of 32
        // bottom-up rows, stored row 0 is image row 31.
        std::uint8_t *keep = icon.keep.data() + std::size_t(L.imageRow(s)) * L.width;
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
        for (int x = 0; x < L.width; ++x)
            keep[x] = (row[std::size_t(x) >> 3] >> (7 - (x & 7))) & 1;
    }
    return icon;
}

// Keeps the source because decoding is deferred. The entries must not be empty, as choose() starts
// from the first; readDirectory guarantees that.
class IcoPicture final : public Picture {
public:
    IcoPicture(std::shared_ptr<const ByteSource> source, std::vector<IconEntry> entries)
        : m_source(std::move(source)), m_entries(std::move(entries))
    {
    }

    Size size() const override { return {kStandardIconSize, kStandardIconSize}; }

    void draw(Image &target) override
    {
        // If decoding throws, m_icon stays null and the next draw tries again.
        if (!m_icon)
            decodeChoice();
        const Image &colors = m_icon->colors;
        // An image smaller than the target leaves the rest of it untouched; a larger one is cut.
        const int h = std::min(colors.height(), target.height());
        const int w = std::min(colors.width(), target.width());
        for (int y = 0; y < h; ++y) {
            const std::uint8_t *keep = m_icon->keep.data() + std::size_t(y) * colors.width();
            for (int x = 0; x < w; ++x)
                if (!keep[x])
                    target.setPixel(x, y, colors.pixel(x, y));
        }
    }

private:
    std::size_t choose() const
    {
        std::size_t best = 0;
        int bestColors = entryColors(*m_source, m_entries[0]);
        for (std::size_t i = 1; i < m_entries.size(); ++i) {
            const int colors = entryColors(*m_source, m_entries[i]);
            if (replaces(m_entries[i], colors, m_entries[best], bestColors)) {
                best = i;
                bestColors = colors;
            }
        }
        return best;
    }

    void decodeChoice()
    {
        const IconEntry &e = m_entries[choose()];
        // The read stands outside the try, so its own errors pass through unchanged; only decoding
        // errors turn into the general icon message.
        const auto bytes = readRange(*m_source, e.offset, e.size);
        try {
            m_icon = std::make_unique<DecodedIcon>(decodeEntry(bytes));
        } catch (const ImageError &) {
            invalidIcon();
        }
    }

    std::shared_ptr<const ByteSource> m_source;
    std::vector<IconEntry> m_entries;
    std::unique_ptr<DecodedIcon> m_icon;
};

class StockIconPicture final : public Picture {
public:
    Size size() const override { return {kStandardIconSize, kStandardIconSize}; }
    void draw(Image &target) override { drawStockIcon(target); }
};

// PNG-compressed images and 256-pixel ones take no part in the choice.
bool usable(const ByteSource &source, const IconEntry &e)
{
    // The directory has one byte per side, and 0 there stands for 256.
    if (e.width == 0 || e.height == 0)
        return false;
    const auto head = readRange(source, e.offset, std::min<std::uint64_t>(e.size, sizeof kPngSignature));
    return !(head.size() == sizeof kPngSignature && std::memcmp(head.data(), kPngSignature, head.size()) == 0);
}

std::vector<IconEntry> readDirectory(const ByteSource &source, unsigned count)
{
    const auto directory = readRange(source, 6, std::uint64_t(count) * kDirectoryEntrySize);
    // A directory cut short rejects the whole file, even if its first entries are complete.
    if (directory.size() != std::size_t(count) * kDirectoryEntrySize)
        invalidIcon();
    std::vector<IconEntry> entries;
    ByteReader r(directory, "ICO directory");
    for (unsigned i = 0; i < count; ++i) {
        IconEntry e;
        e.width = r.u8();
        e.height = r.u8();
        const unsigned colorCount = r.u8();
        r.skip(3); // reserved, planes
        const unsigned bitCount = r.u16le();
        const std::uint32_t size = r.u32le();
        const std::uint32_t offset = r.u32le();
        // The bit count comes first, then the colour count, then 256: a bit count of 4 gives 16,
        // and two zeros give 256.
        e.directoryColors = bitCount != 0 ? colorsOfBitCount(std::min(bitCount, 32u))
                            : colorCount != 0 ? int(colorCount)
                                              : 256;
        // Clamping the offset first keeps the subtraction below from wrapping. In a 1000-byte
        // file, offset 900 with size 400 becomes 100 bytes, and offset 2000 becomes an empty range
        // at 1000.
        e.offset = std::min<std::uint64_t>(offset, source.size());
        e.size = std::min<std::uint64_t>(size, source.size() - e.offset);
        if (usable(source, e))
            entries.push_back(e);
    }
    // Also reached when the header announces no entries at all.
    if (entries.empty())
        invalidIcon();
    return entries;
}

} // namespace

std::unique_ptr<Picture> readIco(std::shared_ptr<const ByteSource> source, const ReadOptions &)
{
    const auto header = readRange(*source, 0, 6);
    if (header.size() != 6)
        invalidIcon();
    ByteReader r(header, "ICO");
    r.skip(2); // reserved
    const std::uint16_t type = r.u16le();
    const std::uint16_t count = r.u16le();
    // Decided before the count is looked at, so a stock file needs no directory.
    if (type == std::uint16_t(IconType::Stock))
        return std::make_unique<StockIconPicture>();
    if (type != std::uint16_t(IconType::Icon))
        invalidIcon();
    // Must come before the source is moved into the picture.
    auto entries = readDirectory(*source, count);
    return std::make_unique<IcoPicture>(std::move(source), std::move(entries));
}

} // namespace tavirel
