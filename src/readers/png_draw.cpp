/*
 * Turns decoded PNG rows, one byte a sample, into blue-green-red display pixels and lays those
 * over a target row. convertRow picks a converter by the row's layout, and drawRow then copies,
 * skips or blends its pixels by the draw mode. On x86 a vector loop may do the front of a row and
 * return how many pixels it did; the portable loop goes on from that count, so both must give the
 * same bytes. The shared state is the DrawRules, which is only read here.
 */
#include "readers/png_draw.h"

#include "readers/cpu_features.h"

#include <cstring>

namespace tavirel::png {

namespace {

// The vector converters only move bytes and cannot look samples up, so they may stand in for the
// gamma table only when it maps every value to itself.
bool isIdentity(const std::array<std::uint8_t, 256> &table)
{
    for (int s = 0; s < 256; ++s)
        if (table[s] != s)
            return false;
    return true;
}

// Palette and grey rows: each pixel copies its colour's bytes (and alpha in
// the alpha mode). Every pixel but the last is stored as a whole word; with
// three-byte pixels its fourth byte is the next pixel's first, stored over
// next.
void convertLookup(const DrawRules &rules, const std::uint8_t *in, std::uint8_t *out, bool withAlpha)
{
    const std::uint32_t n = rules.width;
    // With no pixels, n - 1 below would wrap round and read far outside the row.
    if (n == 0)
        return;
    // One load and one store per pixel replace separate colour and alpha lookups; the table is
    // built anew for each row.
    std::array<std::uint32_t, 256> words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint8_t bytes[4] = {rules.colors[i][0], rules.colors[i][1], rules.colors[i][2],
                                       withAlpha ? rules.alphas[i] : std::uint8_t(0)};
        std::memcpy(&words[i], bytes, 4);
    }
    const std::size_t step = withAlpha ? 4 : 3;
    for (std::uint32_t x = 0; x + 1 < n; ++x, out += step)
        std::memcpy(out, &words[in[x]], 4);
    // Only the pixel's own bytes are written here, so nothing lands past the row: two three-byte
    // pixels store bytes 0-3, then 3-5.
    std::memcpy(out, &words[in[n - 1]], step);
}

// Writes four bytes a pixel without looking at the mode, so the output must have been sized for
// the alpha mode.
void convertGreyAlpha(const DrawRules &rules, const std::uint8_t *in, std::uint8_t *out)
{
    for (std::uint32_t x = 0; x < rules.width; ++x, in += 2) {
        std::memcpy(out, rules.colors[in[0]].data(), 3);
        out[3] = in[1];
        out += 4;
    }
}

// `done` pixels are already converted.
void convertRgbPortable(const DrawRules &rules, const std::uint8_t *in, std::uint8_t *out, std::uint32_t done)
{
    const auto &gamma = rules.gamma;
    in += 3 * std::size_t(done);
    out += 3 * std::size_t(done);
    for (std::uint32_t x = done; x < rules.width; ++x, in += 3, out += 3) {
        // The first output byte is written before the first input byte is read, so converting a
        // row onto itself would lose its red sample.
        out[0] = gamma[in[2]];
        out[1] = gamma[in[1]];
        out[2] = gamma[in[0]];
    }
}

void convertRgbaPortable(const DrawRules &rules, const std::uint8_t *in, std::uint8_t *out, std::uint32_t done)
{
    const auto &gamma = rules.gamma;
    in += 4 * std::size_t(done);
    out += 4 * std::size_t(done);
    for (std::uint32_t x = done; x < rules.width; ++x, in += 4, out += 4) {
        out[0] = gamma[in[2]];
        out[1] = gamma[in[1]];
        out[2] = gamma[in[0]];
        // Alpha is coverage, not colour, and bypasses the gamma table.
        out[3] = in[3];
    }
}

void blendPortable(const std::uint8_t *src, std::uint8_t *dst, int count, int dstStep)
{
    for (int x = 0; x < count; ++x, src += 4, dst += dstStep) {
        const unsigned a = src[3];
        // Adding 255 before the shift makes the ends exact: alpha 255 gives the source and alpha 0
        // keeps the target. Source 200 over target 100 at alpha 128 gives (25600 + 12700 + 255) >>
        // 8 = 150.
        for (int c = 0; c < 3; ++c)
            dst[c] = std::uint8_t((src[c] * a + (255 - a) * dst[c] + 255) >> 8);
    }
}

#ifdef TAVIREL_X86

// Red and blue swap places by a byte shuffle, four pixels per step; the
// sixteen-byte loads and stores stop short of the row's end.
__attribute__((target("ssse3"))) std::uint32_t swapRedBlueSsse3(const std::uint8_t *in, std::uint8_t *out,
                                                                std::uint32_t width, std::size_t pixelBytes)
{
    // With three-byte pixels the last four bytes pass through unswapped; they belong to later
    // pixels, which the next step or the portable loop writes again from the input.
    const __m128i order = pixelBytes == 3
                              ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15)
                              : _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const std::size_t rowBytes = std::size_t(width) * pixelBytes;
    std::uint32_t x = 0;
    // Six three-byte pixels make 18 bytes: one step fits and two pixels are left over. Five make
    // 15 bytes, so no step runs and 0 is returned.
    for (; x * pixelBytes + 16 <= rowBytes; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x * pixelBytes));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x * pixelBytes), _mm_shuffle_epi8(v, order));
    }
    return x;
}

// The blend in 16-bit lanes, four pixels per step: src * a + (255 - a) *
// dst + 255 stays below 65536, so the lanes hold it exactly.
__attribute__((target("sse4.1"))) int blendSse41(const std::uint8_t *src, std::uint8_t *dst, int count,
                                                 int dstStep)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    // The target's pixels 0-1 and 2-3 widened to B G R _ lanes, and back.
    const __m128i widenLow = dstStep == 3 ? _mm_setr_epi8(0, -1, 1, -1, 2, -1, -1, -1, 3, -1, 4, -1, 5, -1, -1, -1)
                                          : _mm_setr_epi8(0, -1, 1, -1, 2, -1, -1, -1, 4, -1, 5, -1, 6, -1, -1, -1);
    // Pixel 2 starts at byte 6 or 8 depending on the step. An index of -1 yields a zero byte,
    // which clears the lanes' high halves and the unused fourth lane.
    const __m128i widenHigh = dstStep == 3
                                  ? _mm_setr_epi8(6, -1, 7, -1, 8, -1, -1, -1, 9, -1, 10, -1, 11, -1, -1, -1)
                                  : _mm_setr_epi8(8, -1, 9, -1, 10, -1, -1, -1, 12, -1, 13, -1, 14, -1, -1, -1);
    const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i keepFourth = _mm_setr_epi8(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
    const __m128i keepLastFour = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1);
    int x = 0;
    // Four pixels left are not enough at three bytes each, as the load and store span sixteen: a
    // count of 5 (15 bytes) runs no step, a count of 6 (18 bytes) runs one.
    for (; x + 4 <= count && std::size_t(x) * std::size_t(dstStep) + 16 <= std::size_t(count) * std::size_t(dstStep);
         x += 4) {
        std::uint8_t *d = dst + std::size_t(x) * std::size_t(dstStep);
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * std::size_t(x)));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d));
        const __m128i sLow = _mm_unpacklo_epi8(s, zero), sHigh = _mm_unpackhi_epi8(s, zero);
        // 0xFF picks the fourth lane of each half, spreading a pixel's alpha over all its lanes.
        const __m128i aLow = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sLow, 0xFF), 0xFF);
        const __m128i aHigh = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sHigh, 0xFF), 0xFF);
        const __m128i tLow = _mm_shuffle_epi8(t, widenLow), tHigh = _mm_shuffle_epi8(t, widenHigh);
        // The shift must be a logical one, since sums above 32767 would count as negative in an
        // arithmetic shift.
        const __m128i rLow = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(sLow, aLow), _mm_mullo_epi16(_mm_sub_epi16(full, aLow), tLow)),
                          full),
            8);
        const __m128i rHigh = _mm_srli_epi16(
            _mm_add_epi16(
                _mm_add_epi16(_mm_mullo_epi16(sHigh, aHigh), _mm_mullo_epi16(_mm_sub_epi16(full, aHigh), tHigh)),
                full),
            8);
        const __m128i packed = _mm_packus_epi16(rLow, rHigh); // B G R _ per pixel
        if (dstStep == 4) {
            // The blend takes the target's old byte where the mask's top bit is set, so the fourth
            // byte goes back as it was read.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_blendv_epi8(packed, t, keepFourth));
        } else {
            // Twelve bytes out, the sixteenth to the thirteenth as they were.
            const __m128i bgr = _mm_shuffle_epi8(packed, narrow);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_blendv_epi8(bgr, t, keepLastFour));
        }
    }
    return x;
}

#endif

} // namespace

std::size_t displayPixelBytes(DrawMode mode) { return mode == DrawMode::Alpha ? 4 : 3; }

// The row's layout must suit the mode: Rgb always writes three bytes a pixel and Rgba four,
// whereas lookup rows follow the mode.
void convertRow(const DrawRules &rules, const std::uint8_t *in, std::uint8_t *out)
{
    const bool alpha = rules.mode == DrawMode::Alpha;
    std::uint32_t done = 0;
    switch (rules.layout) {
    case RowLayout::Grey:
    case RowLayout::Index:
        convertLookup(rules, in, out, alpha);
        break;
    case RowLayout::GreyAlpha:
        convertGreyAlpha(rules, in, out);
        break;
    case RowLayout::Rgb:
#ifdef TAVIREL_X86
        // A processor with SSE4.1 also has SSSE3, so this one check covers the shuffle.
        if (haveSse41() && isIdentity(rules.gamma))
            done = swapRedBlueSsse3(in, out, rules.width, 3);
#endif
        convertRgbPortable(rules, in, out, done);
        break;
    case RowLayout::Rgba:
#ifdef TAVIREL_X86
        if (haveSse41() && isIdentity(rules.gamma))
            done = swapRedBlueSsse3(in, out, rules.width, 4);
#endif
        convertRgbaPortable(rules, in, out, done);
        break;
    }
}

void drawRow(const DrawRules &rules, const std::uint8_t *display, std::uint8_t *target, int count, int targetStep)
{
    switch (rules.mode) {
    case DrawMode::Opaque:
        // Only at three bytes apart do both rows have the same shape and copy whole; at four, each
        // pixel is copied alone to spare the fourth byte.
        if (targetStep == 3) {
            std::memcpy(target, display, 3 * std::size_t(count));
            break;
        }
        for (int x = 0; x < count; ++x, display += 3, target += targetStep)
            std::memcpy(target, display, 3);
        break;
    // The key is compared after conversion, so it must hold display bytes, blue first. A matching
    // pixel leaves the target showing.
    case DrawMode::Keyed:
        for (int x = 0; x < count; ++x, display += 3, target += targetStep)
            if (!rules.hasKey || std::memcmp(display, rules.key.data(), 3) != 0)
                std::memcpy(target, display, 3);
        break;
    case DrawMode::Alpha: {
        int done = 0;
#ifdef TAVIREL_X86
        if (haveSse41())
            done = blendSse41(display, target, count, targetStep);
#endif
        // Source pixels are four bytes apart whatever the target's step, so the two pointers
        // advance by different amounts.
        blendPortable(display + 4 * std::size_t(done), target + std::size_t(done) * std::size_t(targetStep),
                      count - done, targetStep);
        break;
    }
    }
}

} // namespace tavirel::png
