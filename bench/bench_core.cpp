/*
 * Times fadeEdges, toggleBandFrame and saveBmp on one large noise picture, next to plain loops and
 * a plain fwrite that serve as floors for them. The picture is built on first use and shared; the
 * fading and toggling benchmarks change it in place, so each starts from what the one before left.
 * The two file benchmarks write to the same scratch path, and each removes the file when its loop
 * ends.
 */
#include "core/band_frame.h"
#include "core/edge_fade.h"
#include "writer/bmp_writer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

using namespace tavirel;

namespace {

// The band must stay narrower than half of either side, because blendBandOnce jumps from column
// kBand to column kWidth - kBand.
constexpr int kWidth = 6000, kHeight = 4000, kBand = 100;
constexpr Color kFade{255, 128, 0};

Image &bigImage()
{
    // The fixed seed gives the same noise in every run of the program.
    static Image image = [] {
        Image im(kWidth, kHeight);
        std::mt19937 rng(1);
        for (std::size_t k = 0; k < im.byteCount(); ++k)
            im.bits()[k] = std::uint8_t(rng());
        return im;
    }();
    return image;
}

std::filesystem::path scratchFile()
{
    // On Linux /dev/shm is held in memory, which keeps disk speed out of the figures; the process
    // id keeps parallel runs apart.
    const std::filesystem::path dir = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    return dir / ("tavirel-bench-" + std::to_string(::getpid()) + ".bmp");
}

void BM_FadeEdges(benchmark::State &state)
{
    Image &image = bigImage();
    for (auto _ : state) {
        fadeEdges(image, kBand, kFade);
        // Makes the compiler treat the pixels as read, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FadeEdges)->Unit(benchmark::kMillisecond);

void BM_ToggleBandFrame(benchmark::State &state)
{
    Image &image = bigImage();
    for (auto _ : state) {
        toggleBandFrame(image, kBand);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ToggleBandFrame)->Unit(benchmark::kMicrosecond);

void BM_SaveBmp(benchmark::State &state)
{
    const Image &image = bigImage();
    const auto path = scratchFile();
    for (auto _ : state)
        saveBmp(image, path);
    std::filesystem::remove(path);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBmpHeaderSize + image.byteCount()));
}
BENCHMARK(BM_SaveBmp)->Unit(benchmark::kMillisecond);

// The floors: each band pixel blended once, the ring found per pixel, with no
// regard for the ring order or double visits.
int ringOf(int x, int y) { return std::min({x, y, kWidth - 1 - x, kHeight - 1 - y}) + 1; }

template <typename Blend>
void blendBandOnce(Image &image, Blend blend)
{
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t *row = image.row(y);
        const bool full = y < kBand || y >= kHeight - kBand;
        for (int x = 0; x < kWidth; ++x) {
            // Rows between the top and bottom bands skip their middle: x goes from 100 straight to
            // 5900, so 200 pixels are visited and not 6000.
            if (!full && x == kBand)
                x = kWidth - kBand;
            blend(row + 3 * x, ringOf(x, y));
        }
    }
}

void BM_FloorTablePerRing(benchmark::State &state)
{
    Image &image = bigImage();
    // Indexed directly by ring, 1 to kBand, so entry 0 stays unused. The tables are filled before
    // the timed loop and their cost is not measured.
    std::vector<std::array<std::array<std::uint8_t, 256>, 3>> tables(kBand + 1);
    const std::uint8_t fade[3] = {kFade.blue, kFade.green, kFade.red};
    // The weights add up to 101. In ring 1 the fade colour counts 100 parts and the pixel 1, so a
    // fade value of 255 over a pixel of 0 gives 25500 / 101 = 252; in ring 100 the parts are
    // swapped.
    for (int i = 1; i <= kBand; ++i)
        for (int c = 0; c < 3; ++c)
            for (int p = 0; p < 256; ++p)
                tables[i][c][p] = std::uint8_t((fade[c] * (kBand + 1 - i) + p * i) / (kBand + 1));
    for (auto _ : state) {
        blendBandOnce(image, [&](std::uint8_t *p, int ring) {
            const auto &t = tables[ring];
            p[0] = t[0][p[0]];
            p[1] = t[1][p[1]];
            p[2] = t[2][p[2]];
        });
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FloorTablePerRing)->Unit(benchmark::kMillisecond);

// The same blend as the table floor, with the division done for each channel of each pixel.
void BM_FloorDivision(benchmark::State &state)
{
    Image &image = bigImage();
    const int fade[3] = {kFade.blue, kFade.green, kFade.red};
    const int d = kBand + 1;
    for (auto _ : state) {
        blendBandOnce(image, [&](std::uint8_t *p, int ring) {
            const int a = d - ring;
            for (int c = 0; c < 3; ++c)
                p[c] = std::uint8_t((fade[c] * a + p[c] * ring) / d);
        });
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FloorDivision)->Unit(benchmark::kMillisecond);

void BM_FloorFwrite(benchmark::State &state)
{
    const Image &image = bigImage();
    const auto path = scratchFile();
    // As many bytes as BM_SaveBmp counts per iteration, so the two throughputs compare directly.
    std::vector<std::uint8_t> bytes(kBmpHeaderSize + image.byteCount());
    for (auto _ : state) {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("cannot create the scratch file");
            break;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_FloorFwrite)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
