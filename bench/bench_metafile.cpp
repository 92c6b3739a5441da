// Every metafile sample of the shared suites opened and played onto a fresh
// white picture, as the window does; the median over the samples closes the run.
#include "core/byte_source.h"
#include "core/errors.h"
#include "metafile/metafile_reader.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

using namespace tavirel;
namespace fs = std::filesystem;

namespace {

// Reading and drawing are both inside the timed loop; the file itself was loaded earlier, so disk
// access is not counted.
void playSample(benchmark::State &state, const std::vector<std::uint8_t> &bytes, bool emf)
{
    for (auto _ : state) {
        auto picture = (emf ? readEmf : readWmf)(memorySource(bytes), {});
        Image image(picture->size().width, picture->size().height);
        picture->draw(image);
        benchmark::DoNotOptimize(image.bits());
    }
}

// Prints the usual console table and keeps each reported time for the closing line. The times come
// in the unit of their benchmark, so the "ms" printed at the end holds because main registers each
// sample in milliseconds.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            m_ms.push_back(r.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // With no samples there is no middle element and no last one to read.
        if (m_ms.empty())
            return;
        std::sort(m_ms.begin(), m_ms.end());
        const std::size_t n = m_ms.size();
        // An even count averages the two middle values: 1, 2, 4 and 9 give (2 + 4) / 2 = 3.
        const double median = n % 2 ? m_ms[n / 2] : (m_ms[n / 2 - 1] + m_ms[n / 2]) / 2;
        std::printf("median over %zu samples: %.3f ms, slowest %.3f ms\n", n, median, m_ms.back());
    }

private:
    std::vector<double> m_ms;
};

} // namespace

int main(int argc, char **argv)
{
    // Qt gets an argument list of its own, which forces the offscreen platform and leaves the real
    // argv for the benchmark library. QGuiApplication keeps references to these variables, so they
    // must outlive it.
    int qtArgc = 3;
    char name[] = "bench_metafile", platform[] = "-platform", offscreen[] = "offscreen";
    char *qtArgv[] = {name, platform, offscreen, nullptr};
    QGuiApplication app(qtArgc, qtArgv);

    const fs::path suite = fs::path(TAVIREL_SUITES) / "metafile";
    if (!fs::is_directory(suite)) {
        std::printf("bench_metafile: %s is absent, nothing to time\n", suite.c_str());
        return 0;
    }
    std::vector<fs::path> files;
    // Only the name of the directory directly above a file is tested for "corrupted", not those
    // further up.
    for (const auto &entry : fs::recursive_directory_iterator(suite))
        if (entry.path().parent_path().filename().string().find("corrupted") == std::string::npos)
            files.push_back(entry.path());
    // Directory iteration has no defined order; sorting keeps the report in the same order from
    // run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files) {
        std::string ext = file.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext != ".emf" && ext != ".wmf")
            continue;
        std::vector<std::uint8_t> bytes = readFile(file);
        const bool emf = ext == ".emf";
        // A trial read outside the timing, so that a sample refused with ImageError is never
        // registered and cannot throw from inside a benchmark.
        try {
            (emf ? readEmf : readWmf)(memorySource(bytes), {});
        } catch (const ImageError &) {
            continue; // refused at load: nothing to play
        }
        // The path relative to the suite becomes the benchmark's name, which a benchmark filter
        // can then match.
        benchmark::RegisterBenchmark(fs::relative(file, suite).c_str(), playSample, bytes, emf)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
