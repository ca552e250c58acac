// A 24-bit photo-like bitmap for benchmarks: smooth gradients plus ±8 of
// sensor-like grain, so that JPEG coding costs what it does on a photo and
// no benchmark times a flat picture that compresses to nothing.
#pragma once

#include "picture/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace bench {

inline picture::Bitmap SyntheticPhoto(int width, int height)
{
    picture::Bitmap bitmap(width, height, 24);
    uint32_t state = 2463534242u;  // xorshift32: the same grain in every run
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.mutableScanLine(y);
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int noise = int(state % 17) - 8;
            const double wave = 40 * std::sin(x * 0.004) * std::cos(y * 0.006);
            const int base[3] = {int(60 + 120.0 * y / height + wave), int(90 + 80.0 * x / width - wave),
                                 int(140 + 60 * std::sin((x + y) * 0.002))};
            for (int c = 0; c < 3; ++c) row[3 * x + c] = uint8_t(std::clamp(base[c] + noise, 0, 255));
        }
    }
    return bitmap;
}

}  // namespace bench
