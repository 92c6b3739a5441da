#include "metafile/metafile_reader.h"

#include "core/errors.h"
#include "metafile/players.h"

#include <algorithm>
#include <cmath>

namespace tavirel {
namespace {

using metafile::Canvas;
using metafile::DeviceSpace;
using metafile::EmfHeader;
using metafile::Mapping;
using metafile::WmfHeader;

constexpr double kHundredthsOfMmPerInch = 2540;
// What the records may hold beside the picture (objects, saved states, the
// path, decoded bitmaps): far more than drawings hold, far less than the
// machine has.
constexpr std::uint64_t kMaxRecordMemory = std::uint64_t(256) << 20;
// Less than this and even plain drawings lose their objects: a caller's
// limit that leaves less refuses the picture instead of drawing it blank.
constexpr std::uint64_t kMinRecordMemory = std::uint64_t(1) << 20;
// The records play into a 32-bit copy of the picture, whose spans the
// painter fills far faster than 24-bit ones, unless the copy would be larger
// than this or than the caller's limit leaves.
constexpr std::uint64_t kMaxWideCopyBytes = std::uint64_t(1) << 30;

// Picture pixels for a length in 0.01 mm, never less than one.
std::int64_t pixelsOf(double hundredthsOfMm, double dpi)
{
    // A length of 21000, or 210 mm, at 96 dpi is 793.7 and rounds to 794 pixels. The lower bound
    // keeps a tiny or empty frame from giving a side of zero.
    return std::max<std::int64_t>(1, std::llround(hundredthsOfMm * dpi / kHundredthsOfMmPerInch));
}

double usableDpi(const ReadOptions &options)
{
    // A resolution of zero or less, or of 10000 and more, is replaced by 96.
    return options.screenDpi > 0 && options.screenDpi < 10000 ? options.screenDpi : 96;
}

// Both kinds: a physical size in pixels, and the records played onto a
// QImage over the target's own pixels.
class MetafilePicture : public Picture {
public:
    MetafilePicture(std::shared_ptr<const ByteSource> source, std::int64_t width, std::int64_t height,
                    const ReadOptions &options)
        : m_source(std::move(source))
    {
        checkImageSize(width, height);
        m_size = {int(width), int(height)};
        // A caller's own limit covers the target and the file's bytes too.
        const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
        std::uint64_t left = ~std::uint64_t(0);
        if (options.memory > 0) {
            const std::uint64_t taken =
                std::uint64_t(rowStride(int(width), PixelFormat::Bgr24)) * std::uint64_t(height) + m_source->size();
            left = options.memory > taken ? options.memory - taken : 0;
        }
        if (pixels * 4 <= kMaxWideCopyBytes && left >= kMinRecordMemory && pixels * 4 <= left - kMinRecordMemory)
            m_wideCopyBytes = pixels * 4;
        m_memoryLimit = std::clamp(left - m_wideCopyBytes, kMinRecordMemory, kMaxRecordMemory);
    }

    Size size() const override { return m_size; }
    std::uint64_t workingMemory() const override { return m_wideCopyBytes + m_memoryLimit; }

    void draw(Image &target) override
    {
        if (target.isEmpty())
            return;
        QImage view(target.bits(), target.width(), target.height(), qsizetype(target.stride()),
                    target.format() == PixelFormat::Bgr24 ? QImage::Format_BGR888 : QImage::Format_RGB32);
        QImage wide;
        if (view.depth() != 32 && m_wideCopyBytes > 0)
            wide = QImage(view.size(), QImage::Format_RGB32);
        QImage &picture = wide.isNull() ? view : wide;
        if (!wide.isNull())
            widen(target, wide);
        // Fonts on the picture are sized in pixels whatever its resolution says.
        picture.setDotsPerMeterX(3780);
        picture.setDotsPerMeterY(3780);
        play(picture);
        if (!wide.isNull())
            narrow(wide, target);
    }

protected:
    virtual void play(QImage &picture) = 0;

    std::shared_ptr<const ByteSource> m_source;
    Size m_size;
    std::uint64_t m_wideCopyBytes = 0;
    std::uint64_t m_memoryLimit;

private:
    static void widen(const Image &from, QImage &to)
    {
        for (int y = 0; y < from.height(); ++y) {
            const std::uint8_t *in = from.row(y);
            auto *out = reinterpret_cast<QRgb *>(to.scanLine(y));
            for (int x = 0; x < from.width(); ++x, in += 3)
                out[x] = qRgb(in[2], in[1], in[0]);
        }
    }
    static void narrow(const QImage &from, Image &to)
    {
        for (int y = 0; y < to.height(); ++y) {
            const auto *in = reinterpret_cast<const QRgb *>(from.constScanLine(y));
            std::uint8_t *out = to.row(y);
            for (int x = 0; x < to.width(); ++x, out += 3) {
                out[0] = std::uint8_t(qBlue(in[x]));
                out[1] = std::uint8_t(qGreen(in[x]));
                out[2] = std::uint8_t(qRed(in[x]));
            }
        }
    }
};

class EmfPicture final : public MetafilePicture {
public:
    EmfPicture(std::shared_ptr<const ByteSource> source, const EmfHeader &header, const ReadOptions &options)
        : MetafilePicture(std::move(source), pixelsOf(header.frame.width(), usableDpi(options)),
                          pixelsOf(header.frame.height(), usableDpi(options)), options),
          m_header(header)
    {
    }

private:
    void play(QImage &picture) override
    {
        DeviceSpace space;
        const QSize &dev = m_header.device;
        const QSize &mm = m_header.millimetres;
        if (dev.width() > 0 && dev.height() > 0 && mm.width() > 0 && mm.height() > 0) {
            space.pixelsPerMmX = double(dev.width()) / mm.width();
            space.pixelsPerMmY = double(dev.height()) / mm.height();
        }
        // The frame, in device units, fills the picture.
        const QRectF &f = m_header.frame;
        const double left = f.left() / 100.0 * space.pixelsPerMmX;
        const double top = f.top() / 100.0 * space.pixelsPerMmY;
        const double width = f.width() / 100.0 * space.pixelsPerMmX;
        const double height = f.height() / 100.0 * space.pixelsPerMmY;
        space.deviceToPicture = QTransform::fromTranslate(-left, -top) *
                                QTransform::fromScale(m_size.width / width, m_size.height / height);
        Canvas canvas(picture, space, Mapping{}, m_memoryLimit);
        metafile::playEmf(m_source->bytes(), m_header, canvas);
    }

    EmfHeader m_header;
};

// A length of the placeable box in 0.01 mm.
double physicalLength(int units, int unitsPerInch)
{
    // The absolute value lets a box with swapped edges still have a size. At 1440 units per inch,
    // 2880 units give 5080, which is two inches.
    return double(std::llround(std::abs(double(units)) * kHundredthsOfMmPerInch / unitsPerInch));
}

class WmfPicture final : public MetafilePicture {
public:
    WmfPicture(std::shared_ptr<const ByteSource> source, const WmfHeader &header, const ReadOptions &options)
        : MetafilePicture(std::move(source),
                          pixelsOf(physicalLength(header.box.width(), header.unitsPerInch), usableDpi(options)),
                          pixelsOf(physicalLength(header.box.height(), header.unitsPerInch), usableDpi(options)),
                          options),
          m_header(header), m_dpi(usableDpi(options))
    {
    }

private:
    // The picture is the viewport; the placeable box is the window until
    // the records set their own.
    void play(QImage &picture) override
    {
        DeviceSpace space;
        space.pixelsPerMmX = space.pixelsPerMmY = m_dpi / 25.4;
        Mapping initial;
        initial.mode = metafile::MapMode::Anisotropic;
        initial.windowOrg = m_header.box.topLeft();
        initial.windowExt = QSizeF(m_header.box.width(), m_header.box.height());
        initial.viewportExt = QSizeF(m_size.width, m_size.height);
        Canvas canvas(picture, space, initial, m_memoryLimit);
        metafile::playWmf(m_source->bytes(), m_header, canvas);
    }

    WmfHeader m_header;
    double m_dpi;
};

} // namespace

std::unique_ptr<Picture> readEmf(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    const EmfHeader header = metafile::readEmfHeader(source->bytes());
    return std::make_unique<EmfPicture>(std::move(source), header, options);
}

std::unique_ptr<Picture> readWmf(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    const WmfHeader header = metafile::readWmfHeader(source->bytes());
    return std::make_unique<WmfPicture>(std::move(source), header, options);
}

} // namespace tavirel
