#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavirel {

struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    // The 32-bit colour value: red in the low byte, then green, then blue.
    static constexpr Color fromValue(std::uint32_t value)
    {
        return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16)};
    }
    constexpr std::uint32_t value() const
    {
        return std::uint32_t(red) | std::uint32_t(green) << 8 | std::uint32_t(blue) << 16;
    }
    friend constexpr bool operator==(Color, Color) = default;
};

inline constexpr Color kWhite{255, 255, 255};
inline constexpr Color kBlack{0, 0, 0};

// Six upper-case hex digits, red first: (255, 128, 0) reads "FF8000".
std::string hexReadout(Color c);

// Parses the read-out form back (case ignored); nothing unless exactly six hex digits.
std::optional<Color> parseHexReadout(const std::string &text);

} // namespace tavirel
