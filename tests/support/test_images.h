#pragma once

#include "core/image.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// Smooth shading with a little texture, the kind of picture JPEG is made for:
// its error on it stays small.
inline Image shadedImage(int width, int height, PixelFormat format = PixelFormat::Bgr24)
{
    Image image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, Color{std::uint8_t(40 + x % 150), std::uint8_t(200 - y % 120),
                                       std::uint8_t(90 + (x + y) % 7)});
    return image;
}

// The largest and the mean difference of any channel between two images of
// one size.
struct Difference {
    int largest = 0;
    double mean = 0;
};

inline Difference difference(const Image &a, const Image &b)
{
    Difference d;
    double total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const Color p = a.pixel(x, y), q = b.pixel(x, y);
            for (int e : {p.red - q.red, p.green - q.green, p.blue - q.blue}) {
                d.largest = std::max(d.largest, std::abs(e));
                total += std::abs(e);
            }
        }
    d.mean = total / (3.0 * a.width() * a.height());
    return d;
}

inline std::vector<std::uint8_t> bytesOf(const Image &image)
{
    return {image.bits(), image.bits() + image.byteCount()};
}

} // namespace tavirel::test
