// Small builders shared by the image tests (and the render tests): bitmaps from pixel lists
// and seeded random bitmaps, and pixel-by-pixel readings that rely on GetPixel alone.
#pragma once

#include "image/bitmap.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <utility>
#include <vector>

namespace PixmillTest {

// Runs `action`, expecting an exception of class E with exactly `message`.
template <typename E, typename Action>
void ExpectError(Action action, const char* message)
{
    try {
        action();
        ADD_FAILURE() << "expected \"" << message << "\"";
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

template <typename Action>
void ExpectBitmapError(Action action, const char* message)
{
    ExpectError<Pixmill::BitmapException>(action, message);
}

inline Pixmill::Bitmap WithPixels(uint32_t width, uint32_t height,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& black)
{
    Pixmill::Bitmap bitmap(width, height);
    for (const auto& [x, y] : black) {
        bitmap.SetPixel(x, y, true);
    }
    return bitmap;
}

// Random pixels with the given chance of black; padding bits set too when asked.
inline Pixmill::Bitmap Random(std::mt19937& rng, uint32_t width, uint32_t height, double density,
                              bool dirtyPadding = false)
{
    std::bernoulli_distribution black(density);
    Pixmill::Bitmap bitmap(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (black(rng)) {
                bitmap.SetPixel(x, y, true);
            }
        }
        if (dirtyPadding && width % 8 != 0) {
            bitmap.GetData()[(y + 1) * bitmap.GetBytesPerRow() - 1] |= static_cast<uint8_t>(0xFF >> (width % 8));
        }
    }
    return bitmap;
}

// The black pixels as (x, y) pairs, row by row.
inline std::vector<std::pair<uint32_t, uint32_t>> BlackPixels(const Pixmill::Bitmap& bitmap)
{
    std::vector<std::pair<uint32_t, uint32_t>> black;
    for (uint32_t y = 0; y < bitmap.GetHeight(); ++y) {
        for (uint32_t x = 0; x < bitmap.GetWidth(); ++x) {
            if (bitmap.GetPixel(x, y)) {
                black.emplace_back(x, y);
            }
        }
    }
    return black;
}

// Every pixel, row by row, read through the checked accessor.
inline std::vector<bool> Pixels(const Pixmill::Bitmap& bitmap)
{
    std::vector<bool> pixels;
    for (uint32_t y = 0; y < bitmap.GetHeight(); ++y) {
        for (uint32_t x = 0; x < bitmap.GetWidth(); ++x) {
            pixels.push_back(bitmap.GetPixel(x, y));
        }
    }
    return pixels;
}

}  // namespace PixmillTest
