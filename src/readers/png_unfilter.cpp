#include "readers/png_unfilter.h"

#include "readers/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace tavirel::png {

namespace {

// Branch-free: on noisy rows the choice is a coin toss for a predictor.
int paethPredictor(int left, int up, int upLeft)
{
    const int pa = std::abs(up - upLeft);
    const int pb = std::abs(left - upLeft);
    const int pc = std::abs(up + left - 2 * upLeft);
    const int upOrCorner = pb <= pc ? up : upLeft;
    return pa <= pb && pa <= pc ? left : upOrCorner;
}

// One pixel after another with the left pixel's bytes in locals, so that
// the chain from one pixel to the next stays out of memory. The first pixel
// has no left neighbour: its left and upper-left are zero.
template <Filter filter, std::size_t bpp>
void unfilterPixels(const std::uint8_t *in, const std::uint8_t *above, std::uint8_t *out, std::size_t size)
{
    std::uint8_t left[bpp] = {}, upLeft[bpp] = {};
    for (std::size_t i = 0; i < size; i += bpp)
        for (std::size_t k = 0; k < bpp; ++k) {
            int predicted = left[k];
            if constexpr (filter == Filter::Average)
                predicted = (left[k] + above[i + k]) >> 1;
            if constexpr (filter == Filter::Paeth) {
                predicted = paethPredictor(left[k], above[i + k], upLeft[k]);
                upLeft[k] = above[i + k];
            }
            left[k] = out[i + k] = std::uint8_t(in[i + k] + predicted);
        }
}

template <Filter filter>
void unfilterPixels(std::size_t bpp, const std::uint8_t *in, const std::uint8_t *above, std::uint8_t *out,
                    std::size_t size)
{
    switch (bpp) {
    case 1:
        return unfilterPixels<filter, 1>(in, above, out, size);
    case 2:
        return unfilterPixels<filter, 2>(in, above, out, size);
    case 3:
        return unfilterPixels<filter, 3>(in, above, out, size);
    default:
        return unfilterPixels<filter, 4>(in, above, out, size);
    }
}

void unfilterPortable(Filter filter, std::size_t bpp, const std::uint8_t *in, const std::uint8_t *above,
                      std::uint8_t *out, std::size_t size)
{
    switch (filter) {
    case Filter::None:
        std::memcpy(out, in, size);
        break;
    case Filter::Sub:
        unfilterPixels<Filter::Sub>(bpp, in, above, out, size);
        break;
    case Filter::Up:
        for (std::size_t i = 0; i < size; ++i)
            out[i] = std::uint8_t(in[i] + above[i]);
        break;
    case Filter::Average:
        unfilterPixels<Filter::Average>(bpp, in, above, out, size);
        break;
    case Filter::Paeth:
        unfilterPixels<Filter::Paeth>(bpp, in, above, out, size);
        break;
    }
}

#ifdef TAVIREL_X86

// Average and Paeth take one pixel per step in the low lanes of a vector, so
// that the left neighbour stays in a register instead of going through
// memory. Each step reads and writes four bytes, more than a pixel of fewer
// bytes, so the steps stop where those would leave the row and the last
// pixels are left to a plain loop.

std::uint32_t load32(const std::uint8_t *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store32(std::uint8_t *p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// Finishes a row from byte `done` on, where the vector loop stopped.
void finishPortable(Filter filter, std::size_t bpp, const std::uint8_t *in, const std::uint8_t *above,
                    std::uint8_t *out, std::size_t size, std::size_t done)
{
    for (std::size_t i = done; i < size; ++i) {
        const int left = i >= bpp ? out[i - bpp] : 0;
        int predicted = left;
        if (filter == Filter::Average)
            predicted = (left + above[i]) >> 1;
        else if (filter == Filter::Paeth)
            predicted = paethPredictor(left, above[i], i >= bpp ? above[i - bpp] : 0);
        out[i] = std::uint8_t(in[i] + predicted);
    }
}

__attribute__((target("sse2"))) void upSse2(const std::uint8_t *in, const std::uint8_t *above, std::uint8_t *out,
                                            std::size_t size)
{
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(above + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_add_epi8(a, b));
    }
    for (; i < size; ++i)
        out[i] = std::uint8_t(in[i] + above[i]);
}

// A running sum over one vector of pixels per step: shifted copies add each
// pixel to the ones after it, then the step's last pixel carries into the
// next step. Three-byte pixels use twelve of the sixteen lanes.
template <std::size_t bpp>
__attribute__((target("ssse3"))) void subSsse3(const std::uint8_t *in, std::uint8_t *out, std::size_t size)
{
    constexpr std::size_t step = bpp == 3 ? 12 : 16;
    alignas(16) std::uint8_t lastPixel[16];
    for (std::size_t k = 0; k < 16; ++k)
        lastPixel[k] = std::uint8_t(k < step ? step - bpp + k % bpp : 0x80);
    const __m128i carryMask = _mm_load_si128(reinterpret_cast<const __m128i *>(lastPixel));
    __m128i carry = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= size; i += step) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        v = _mm_add_epi8(v, _mm_slli_si128(v, bpp));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * bpp));
        if constexpr (4 * bpp < step)
            v = _mm_add_epi8(v, _mm_slli_si128(v, 4 * bpp));
        if constexpr (8 * bpp < step)
            v = _mm_add_epi8(v, _mm_slli_si128(v, 8 * bpp));
        v = _mm_add_epi8(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
        carry = _mm_shuffle_epi8(v, carryMask);
    }
    finishPortable(Filter::Sub, bpp, in, nullptr, out, size, i);
}

// floor((left + up) / 2) is ~avg(~left, ~up) with the rounding-up average
// the processor has; keeping ~left in the register leaves two operations on
// the chain from one pixel to the next.
__attribute__((target("sse2"))) void averageSse2(std::size_t bpp, const std::uint8_t *in,
                                                 const std::uint8_t *above, std::uint8_t *out, std::size_t size)
{
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i notLeft = ones;
    std::size_t i = 0;
    for (; i + 4 <= size; i += bpp) {
        const __m128i filtered = _mm_cvtsi32_si128(int(load32(in + i)));
        const __m128i notUp = _mm_xor_si128(_mm_cvtsi32_si128(int(load32(above + i))), ones);
        notLeft = _mm_sub_epi8(_mm_avg_epu8(notLeft, notUp), filtered);
        store32(out + i, std::uint32_t(_mm_cvtsi128_si32(_mm_xor_si128(notLeft, ones))));
    }
    finishPortable(Filter::Average, bpp, in, above, out, size, i);
}

// The predictor's three distances in 16-bit lanes; |p - a| = |up - upLeft|
// needs no left pixel, so only |p - b| and |p - c| wait on the chain.
__attribute__((target("sse4.1"))) void paethSse41(std::size_t bpp, const std::uint8_t *in,
                                                  const std::uint8_t *above, std::uint8_t *out, std::size_t size)
{
    __m128i left = _mm_setzero_si128(), upLeft = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 4 <= size; i += bpp) {
        const __m128i up = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(int(load32(above + i))));
        const __m128i filtered = _mm_cvtsi32_si128(int(load32(in + i)));
        const __m128i upMinusCorner = _mm_sub_epi16(up, upLeft);
        const __m128i leftMinusCorner = _mm_sub_epi16(left, upLeft);
        const __m128i pa = _mm_abs_epi16(upMinusCorner);
        const __m128i pb = _mm_abs_epi16(leftMinusCorner);
        const __m128i pc = _mm_abs_epi16(_mm_add_epi16(upMinusCorner, leftMinusCorner));
        const __m128i upOrCorner = _mm_blendv_epi8(up, upLeft, _mm_cmpgt_epi16(pb, pc));
        const __m128i predicted = _mm_blendv_epi8(left, upOrCorner, _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)));
        const __m128i pixel = _mm_add_epi8(filtered, _mm_packus_epi16(predicted, predicted));
        store32(out + i, std::uint32_t(_mm_cvtsi128_si32(pixel)));
        left = _mm_cvtepu8_epi16(pixel);
        upLeft = up;
    }
    finishPortable(Filter::Paeth, bpp, in, above, out, size, i);
}

#endif

} // namespace

void unfilterRowPortable(Filter filter, int bytesPerPixel, const std::uint8_t *in, const std::uint8_t *above,
                         std::uint8_t *out, std::size_t size)
{
    unfilterPortable(filter, std::size_t(bytesPerPixel), in, above, out, size);
}

void unfilterRow(Filter filter, int bytesPerPixel, const std::uint8_t *in, const std::uint8_t *above,
                 std::uint8_t *out, std::size_t size)
{
    const std::size_t bpp = std::size_t(bytesPerPixel);
#ifdef TAVIREL_X86
    if (haveSse41()) {
        switch (filter) {
        case Filter::None:
            break;
        case Filter::Up:
            upSse2(in, above, out, size);
            return;
        case Filter::Sub:
            switch (bpp) {
            case 1:
                return subSsse3<1>(in, out, size);
            case 2:
                return subSsse3<2>(in, out, size);
            case 3:
                return subSsse3<3>(in, out, size);
            default:
                return subSsse3<4>(in, out, size);
            }
        case Filter::Average:
            averageSse2(bpp, in, above, out, size);
            return;
        case Filter::Paeth:
            paethSse41(bpp, in, above, out, size);
            return;
        }
    }
#endif
    unfilterPortable(filter, bpp, in, above, out, size);
}

} // namespace tavirel::png
