// The main window on big pictures, under the offscreen platform: a band-width
// change until the view is repainted, and opening plus first paint of a
// 24-megapixel JPEG beside a bare libjpeg decode of the same file.
#include "band_width_edit.h"
#include "image_view.h"
#include "unit1.h"

#include "core/image.h"
#include "writer/bmp_writer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include <jpeglib.h>

#include "bare_jpeg_decode.h"

namespace {

// Stands in for the user: each open request takes the next path from the front of answers, or gets
// no path once the queue is empty. Error texts are collected and no box is shown, so the
// benchmarks can check errors after opening.
class BenchForm : public TForm1 {
public:
    std::deque<QString> answers;
    QStringList errors;
    void showErrorBox(const QString &text) override { errors << text; }

protected:
    std::optional<QString> runOpenDialog() override
    {
        if (answers.empty())
            return std::nullopt;
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Counts the paints a widget gets, to show that the timed loop painted.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the widget, which still does the painting that is being
        // timed.
        return false;
    }
};

// One directory for the whole run, created on first use and deleted with its files when the
// program exits.
QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// A photo-like picture: smooth shading with some noise, so that the JPEG
// has realistic entropy.
std::uint8_t shade(int x, int y, int c, std::uint32_t &noise)
{
    // The generator state belongs to the caller and advances once per sample, so the same start
    // value and the same visiting order give the same picture.
    noise = noise * 1103515245u + 12345u;
    // The noise term runs from -8 to 8, and c shifts the waves so that the channels differ. The
    // sum stays between about 12 and 228.
    const double v = 120 + 60 * std::sin(x * 0.004 + c) + 40 * std::sin(y * 0.006 - c) + int(noise >> 16) % 17 - 8;
    return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

QString writeBmp(int width, int height)
{
    const QString path = scratch().filePath(QStringLiteral("big-%1x%2.bmp").arg(width).arg(height));
    tavirel::Image image(width, height);
    std::uint32_t noise = 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = image.row(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = shade(x, y, c, noise);
    }
    tavirel::saveBmp(image, QFile::encodeName(path).toStdString());
    return path;
}

// Encodes one row at a time, so the raw picture is never held in memory. Returns an empty string
// if the file cannot be created.
QString writeJpeg(int width, int height)
{
    const QString path = scratch().filePath(QStringLiteral("big-%1x%2.jpg").arg(width).arg(height));
    FILE *out = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!out)
        return {};
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    std::uint32_t noise = 7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = shade(x, y, c, noise);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
    return path;
}

// The baseline for opening a JPEG. The pixel buffer is allocated in each call, so its cost is part
// of the measured time.
void bareDecode(const QString &path)
{
    FILE *in = std::fopen(QFile::encodeName(path).constData(), "rb");
    bare_jpeg j;
    bare_jpeg_start(&j, in);
    // Rounds each row up to a multiple of four bytes; 6000 pixels take 18000 bytes and need no
    // padding.
    const std::size_t stride = (std::size_t(j.cinfo.output_width) * 3 + 3) & ~std::size_t(3);
    std::vector<std::uint8_t> pixels(stride * j.cinfo.output_height);
    while (j.cinfo.output_scanline < j.cinfo.output_height) {
        JSAMPROW row = pixels.data() + j.cinfo.output_scanline * stride;
        jpeg_read_scanlines(&j.cinfo, &row, 1);
    }
    bare_jpeg_finish(&j);
    std::fclose(in);
    benchmark::DoNotOptimize(pixels.data());
}

// Showing the form and opening the picture happen before the loop. The events are processed before
// the counter is installed, so the paints they cause are left out of the count.
void BM_BandWidthChangeRepaint(benchmark::State &state)
{
    BenchForm form;
    form.show();
    QApplication::processEvents();
    form.answers.push_back(writeBmp(8000, 6000));
    form.Megnyits1->trigger();
    QApplication::processEvents();
    if (!form.errors.isEmpty()) {
        state.SkipWithError(form.errors.first().toUtf8().constData());
        return;
    }
    PaintCounter counter;
    form.Image1->installEventFilter(&counter);
    int width = 10;
    for (auto _ : state) {
        // Alternates between 11 and 10, so each iteration sets a text that differs from the one
        // before; repeating a value might leave nothing to repaint.
        width = width == 10 ? 11 : 10;
        form.SpinEdit1->setText(QString::number(width));
        // Runs the pending events inside the timed iteration, so a repaint that was only queued is
        // measured too.
        QApplication::processEvents();
    }
    // An average over the run: 1 means one paint for each change.
    state.counters["paints/change"] = double(counter.paints) / double(state.iterations());
}
BENCHMARK(BM_BandWidthChangeRepaint)->Unit(benchmark::kMillisecond);

// Encoded on the first call only. Both JPEG benchmarks ask for it before their loops, so they time
// the same file and never its creation.
const QString &bigJpeg()
{
    static const QString path = writeJpeg(6000, 4000);
    return path;
}

void BM_OpenAndPaintJpeg24MP(benchmark::State &state)
{
    const QString path = bigJpeg();
    for (auto _ : state) {
        // Each iteration builds, shows and destroys its own form, and all of that is inside the
        // measured time.
        BenchForm form;
        form.show();
        QApplication::processEvents();
        form.answers.push_back(path);
        // Installed after the empty form has had its events processed, so the count starts with
        // the opening of the picture.
        PaintCounter counter;
        form.Image1->installEventFilter(&counter);
        form.Megnyits1->trigger();
        QApplication::processEvents();
        // Overwritten each time round, so the report shows the count of the last iteration, not a
        // sum.
        state.counters["paints"] = counter.paints;
        if (!form.errors.isEmpty()) {
            state.SkipWithError(form.errors.first().toUtf8().constData());
            return;
        }
    }
}

void BM_BareJpegDecode24MP(benchmark::State &state)
{
    const QString path = bigJpeg();
    for (auto _ : state)
        bareDecode(path);
}

BENCHMARK(BM_BareJpegDecode24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndPaintJpeg24MP)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication is constructed, since the platform is chosen there. It
    // replaces a value already set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication removes the options it knows from argv; the benchmark library parses what is
    // left.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
