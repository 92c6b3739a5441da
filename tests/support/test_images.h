#pragma once

#include "core/image.h"

#include <cstdint>
#include <random>
#include <vector>

namespace tavirel::test {

// An image of reproducible random pixels.
inline Image randomImage(int width, int height, PixelFormat format = PixelFormat::Bgr24, unsigned seed = 1)
{
    Image image(width, height, format);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, Color{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())});
    return image;
}

inline std::vector<std::uint8_t> bytesOf(const Image &image)
{
    return {image.bits(), image.bits() + image.byteCount()};
}

} // namespace tavirel::test
