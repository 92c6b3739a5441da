#pragma once

#include <cstddef>
#include <cstdint>

namespace tavirel::png {

// The filter byte in front of every row of image data.
enum class Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
inline constexpr std::uint8_t kFilterCount = 5;

// Undoes one row's filter: `out` receives the row's `size` bytes, worked out
// from its filtered bytes `in` and the row above, already unfiltered
// (`above`, all zeros for the first row). `bytesPerPixel` is 1 to 4 (8-bit
// samples) and `size` a multiple of it. `out` overlaps neither input.
void unfilterRow(Filter filter, int bytesPerPixel, const std::uint8_t *in, const std::uint8_t *above,
                 std::uint8_t *out, std::size_t size);

// The same with the portable code only, whatever the processor offers: the
// tests hold the vector code to it.
void unfilterRowPortable(Filter filter, int bytesPerPixel, const std::uint8_t *in, const std::uint8_t *above,
                         std::uint8_t *out, std::size_t size);

} // namespace tavirel::png
