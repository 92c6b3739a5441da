#include "metafile/metafile_reader.h"

#include "core/errors.h"
#include "metafile/players.h"

#include <cmath>

namespace tavirel {
namespace {

using metafile::Canvas;
using metafile::DeviceSpace;
using metafile::EmfHeader;
using metafile::Mapping;
using metafile::WmfHeader;

constexpr double kHundredthsOfMmPerInch = 2540;

// Picture pixels for a length in 0.01 mm, never less than one.
std::int64_t pixelsOf(double hundredthsOfMm, double dpi)
{
    return std::max<std::int64_t>(1, std::llround(hundredthsOfMm * dpi / kHundredthsOfMmPerInch));
}

QImage wrapTarget(Image &target)
{
    QImage view(target.bits(), target.width(), target.height(), qsizetype(target.stride()),
                target.format() == PixelFormat::Bgr24 ? QImage::Format_BGR888 : QImage::Format_RGB32);
    // Fonts on the picture are sized in pixels whatever its resolution says.
    view.setDotsPerMeterX(3780);
    view.setDotsPerMeterY(3780);
    return view;
}

class EmfPicture final : public Picture {
public:
    EmfPicture(std::shared_ptr<const ByteSource> source, const EmfHeader &header, double dpi)
        : m_source(std::move(source)), m_header(header)
    {
        const std::int64_t w = pixelsOf(header.frame.width(), dpi);
        const std::int64_t h = pixelsOf(header.frame.height(), dpi);
        checkImageSize(w, h);
        m_size = {int(w), int(h)};
    }

    Size size() const override { return m_size; }

    void draw(Image &target) override
    {
        if (target.isEmpty())
            return;
        QImage view = wrapTarget(target);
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
        Canvas canvas(view, space, Mapping{});
        metafile::playEmf(m_source->bytes(), m_header, canvas);
    }

private:
    std::shared_ptr<const ByteSource> m_source;
    EmfHeader m_header;
    Size m_size;
};

class WmfPicture final : public Picture {
public:
    WmfPicture(std::shared_ptr<const ByteSource> source, const WmfHeader &header, double dpi)
        : m_source(std::move(source)), m_header(header), m_dpi(dpi)
    {
        const auto physical = [&](int units) {
            return double(std::llround(std::abs(double(units)) * kHundredthsOfMmPerInch / header.unitsPerInch));
        };
        const std::int64_t w = pixelsOf(physical(header.box.width()), dpi);
        const std::int64_t h = pixelsOf(physical(header.box.height()), dpi);
        checkImageSize(w, h);
        m_size = {int(w), int(h)};
    }

    Size size() const override { return m_size; }

    void draw(Image &target) override
    {
        if (target.isEmpty())
            return;
        QImage view = wrapTarget(target);
        // The picture is the viewport; the placeable box is the window until
        // the records set their own.
        DeviceSpace space;
        space.pixelsPerMmX = space.pixelsPerMmY = m_dpi / 25.4;
        Mapping initial;
        initial.mode = metafile::MapMode::Anisotropic;
        initial.windowOrg = m_header.box.topLeft();
        initial.windowExt = QSizeF(m_header.box.width(), m_header.box.height());
        initial.viewportExt = QSizeF(m_size.width, m_size.height);
        Canvas canvas(view, space, initial);
        metafile::playWmf(m_source->bytes(), m_header, canvas);
    }

private:
    std::shared_ptr<const ByteSource> m_source;
    WmfHeader m_header;
    double m_dpi;
    Size m_size;
};

double usableDpi(const ReadOptions &options)
{
    return options.screenDpi > 0 && options.screenDpi < 10000 ? options.screenDpi : 96;
}

} // namespace

std::unique_ptr<Picture> readEmf(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    const EmfHeader header = metafile::readEmfHeader(source->bytes());
    return std::make_unique<EmfPicture>(std::move(source), header, usableDpi(options));
}

std::unique_ptr<Picture> readWmf(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    const WmfHeader header = metafile::readWmfHeader(source->bytes());
    return std::make_unique<WmfPicture>(std::move(source), header, usableDpi(options));
}

} // namespace tavirel
