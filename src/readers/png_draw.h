#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavirel::png {

enum class DrawMode { Opaque, Keyed, Alpha };

// The samples of a decoded row, one byte each (16-bit samples by their high
// byte, smaller ones unpacked).
enum class RowLayout { Grey, GreyAlpha, Rgb, Rgba, Index };

// A display pixel's bytes in the order a target row holds them: blue, green,
// red. Kept as bytes so that palette expansion copies them whole.
using PixelBytes = std::array<std::uint8_t, 3>;

// How decoded rows turn into display pixels and land on the target; the
// header decides all of it.
struct DrawRules {
    std::uint32_t width = 0;
    RowLayout layout = RowLayout::Rgb;
    DrawMode mode = DrawMode::Opaque;
    std::array<std::uint8_t, 256> gamma{};
    // Display colour per grey level or palette index; alpha per palette index.
    std::array<PixelBytes, 256> colors{};
    std::array<std::uint8_t, 256> alphas{};
    PixelBytes key{};
    bool hasKey = false;
};

// 3 (blue, green, red) in the opaque and keyed modes, 4 (and alpha) in the
// alpha mode.
std::size_t displayPixelBytes(DrawMode mode);

// Turns one decoded row into a row of display pixels.
void convertRow(const DrawRules &rules, const std::uint8_t *in, std::uint8_t *out);

// Draws `count` display pixels over a target row whose pixels are
// `targetStep` bytes apart (3 or 4; a fourth byte is left alone).
void drawRow(const DrawRules &rules, const std::uint8_t *display, std::uint8_t *target, int count, int targetStep);

} // namespace tavirel::png
