// Converting a typed position into pixels of the picture.
#pragma once

#include <cstdint>

namespace watermark {

// The window's picture area, whose units the position boxes count in.
inline constexpr int kPictureAreaWidth = 309;
inline constexpr int kPictureAreaHeight = 277;

// entered x (loadedSize / controlSize), in extended precision: the ratio is
// rounded first, then the product, which is truncated toward zero to 64 bits
// and read as a signed 32-bit value. The order matters: 309 x (1000 / 309)
// gives 999, not 1000. A zero controlSize throws EZeroDivide, or EInvalidOp
// when loadedSize is zero as well (0 / 0).
int32_t ScaleCoordinate(int32_t entered, int32_t loadedSize, int32_t controlSize);

}  // namespace watermark
