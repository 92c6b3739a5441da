#include "readers/grey_dither.h"

#include <array>

namespace tavirel {
namespace {

constexpr int kMaxLevel = GreyDither::kLevels - 1;

// libjpeg's level j of n: j * 255 / (n - 1), rounded.
constexpr int levelValue(int j) { return (j * 255 + kMaxLevel / 2) / kMaxLevel; }

// The largest sample that libjpeg maps to level j: half way to the next one.
constexpr int largestSampleOf(int j) { return ((2 * j + 1) * 255 + kMaxLevel) / (2 * kMaxLevel); }

constexpr std::array<std::uint8_t, 256> makeNearest()
{
    std::array<std::uint8_t, 256> nearest{};
    int j = 0;
    for (int sample = 0; sample <= 255; ++sample) {
        while (sample > largestSampleOf(j))
            ++j;
        nearest[std::size_t(sample)] = std::uint8_t(levelValue(j));
    }
    return nearest;
}

constexpr auto kNearest = makeNearest();

constexpr int nearestLevel(int sample) { return kNearest[std::size_t(sample)]; }

// With 236 levels of 255 no sample is more than one from its level. So a
// pixel's error e is -1, 0 or 1, the sum it hands down to the next row is at
// most 9 (7 + 5 + 3 + 1 sixteenths of one), and libjpeg's rounded step,
// (carry + sum from above + 8) / 16 + sample with the carry 7 e from the
// previous pixel, comes from k = sum from above + 8 + 16 * sample and the
// previous pixel's e alone. One table entry per k holds the outcome for
// each of the three: the dither's only chain from pixel to pixel is then a
// shift and a mask.
constexpr int kMaxError = 1;
constexpr int kMaxBelow = 9 * kMaxError;
constexpr int kLowest = -kMaxBelow + 8;
constexpr int kHighest = kMaxBelow + 8 + 16 * 255;

// The state is the previous pixel's e as the offset of its slot in an
// entry: e + 1 slots of 13 bits, each holding the next state (5 bits) and
// the level (8 bits).
constexpr int kSlotBits = 13;
constexpr unsigned stateOf(int error) { return unsigned(error + 1) * kSlotBits; }
constexpr unsigned kStartState = stateOf(0);

constexpr int floorDiv16(int u) { return u >= 0 ? u / 16 : -((15 - u) / 16); }

constexpr std::array<std::uint64_t, kHighest - kLowest + 1> makeSteps()
{
    std::array<std::uint64_t, kHighest - kLowest + 1> steps{};
    for (int k = kLowest; k <= kHighest; ++k) {
        std::uint64_t entry = 0;
        for (int previous = -kMaxError; previous <= kMaxError; ++previous) {
            const int t = floorDiv16(k + 7 * previous);
            const int sample = t < 0 ? 0 : t > 255 ? 255 : t;
            const int level = nearestLevel(sample);
            const std::uint64_t slot = stateOf(sample - level) | std::uint64_t(level) << 5;
            entry |= slot << stateOf(previous);
        }
        steps[std::size_t(k - kLowest)] = entry;
    }
    return steps;
}

constexpr bool errorsWithinBound()
{
    for (int s = 0; s <= 255; ++s)
        if (s - nearestLevel(s) > kMaxError || nearestLevel(s) - s > kMaxError)
            return false;
    return true;
}
static_assert(errorsWithinBound());
static_assert(levelValue(0) == 0 && levelValue(kMaxLevel) == 255);

constexpr auto kSteps = makeSteps();

template <int Bpp> void putLevels(const std::uint8_t *levels, std::uint8_t *out, int width)
{
    for (int x = 0; x < width; ++x, out += Bpp) {
        out[0] = out[1] = out[2] = levels[x];
        if constexpr (Bpp == 4)
            out[3] = 0xFF;
    }
}

} // namespace

GreyDither::GreyDither(int width)
    : m_width(width), m_states(std::size_t(width) + 2, std::uint8_t(kStartState)), m_steps(std::size_t(width)),
      m_levels(std::size_t(width))
{
}

// The step index of each pixel: its sample and the sixteenths of error the
// previous row handed down. A pixel hands 7/16 of its error to the next
// pixel of its row and 3/16, 5/16 and 1/16 to the pixels behind, under and
// ahead of it in the next row, so the sums lean the previous row's way.
void GreyDither::takeSamples(const std::uint8_t *samples, bool leftToRight)
{
    // The previous row ran the other way; the first row has no errors above.
    const int fromLeft = leftToRight ? 3 : 1, fromRight = leftToRight ? 1 : 3;
    const std::uint8_t *states = m_states.data();
    std::int16_t *steps = m_steps.data();
    for (int x = 0; x < m_width; ++x) {
        const int left = (states[x] * 5 >> 6) - 1, under = (states[x + 1] * 5 >> 6) - 1,
                  right = (states[x + 2] * 5 >> 6) - 1;
        steps[x] = std::int16_t(fromLeft * left + 5 * under + fromRight * right + 8 + 16 * samples[x]);
    }
}

// The chain from pixel to pixel: the previous pixel's state picks the slot.
void GreyDither::chooseLevels(bool leftToRight)
{
    const std::uint64_t *const table = kSteps.data() - kLowest;
    const std::int16_t *steps = m_steps.data();
    std::uint8_t *states = m_states.data() + 1;
    std::uint8_t *levels = m_levels.data();
    unsigned state = kStartState;
    if (leftToRight) {
        for (int x = 0; x < m_width; ++x) {
            const std::uint64_t entry = table[steps[x]] >> state;
            state = unsigned(entry) & 31;
            states[x] = std::uint8_t(state);
            levels[x] = std::uint8_t(entry >> 5);
        }
    } else {
        for (int x = m_width - 1; x >= 0; --x) {
            const std::uint64_t entry = table[steps[x]] >> state;
            state = unsigned(entry) & 31;
            states[x] = std::uint8_t(state);
            levels[x] = std::uint8_t(entry >> 5);
        }
    }
}

void GreyDither::ditherRow(const std::uint8_t *samples, std::uint8_t *out, int bytesPerPixel)
{
    const bool leftToRight = m_rows % 2 == 0;
    takeSamples(samples, leftToRight);
    chooseLevels(leftToRight);
    if (bytesPerPixel == 4)
        putLevels<4>(m_levels.data(), out, m_width);
    else
        putLevels<3>(m_levels.data(), out, m_width);
    ++m_rows;
}

} // namespace tavirel
