#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavirel {

// Greyscale JPEG samples reduced to 236 evenly spread grey levels with
// serpentine Floyd-Steinberg dithering, giving the same bytes as libjpeg's
// one-pass quantiser asked for 236 colours of a greyscale output: the same
// levels, the same rounding of the spread error and the same row directions.
// Rows are dithered in order from the top.
class GreyDither {
public:
    static constexpr int kLevels = 236;

    explicit GreyDither(int width);

    // Dithers the next row's `width` samples into `out` as grey pixels of
    // bytesPerPixel 3 (BGR) or 4 (BGRX, the fourth byte 0xFF). Every sample
    // is read before any pixel is written, so the samples may lie in `out`.
    void ditherRow(const std::uint8_t *samples, std::uint8_t *out, int bytesPerPixel);

private:
    void takeSamples(const std::uint8_t *samples, bool leftToRight);
    void chooseLevels(bool leftToRight);

    int m_width;
    int m_rows = 0;
    // Per column, with a spare column at each end: the previous row's
    // errors as states of the step table (see grey_dither.cpp).
    std::vector<std::uint8_t> m_states;
    // Per column: the index into the step table, then the level chosen.
    std::vector<std::int16_t> m_steps;
    std::vector<std::uint8_t> m_levels;
};

} // namespace tavirel
