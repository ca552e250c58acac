/*
 * Tests watermark::ScaleCoordinate, which turns a coordinate on the 309 × 277 control into a pixel
 * of the loaded picture. The results truncate toward zero. For example, 20 × 1024 / 309 ≈ 66.3
 * gives 66, and -1 × 768 / 277 ≈ -2.77 gives -2. Some inputs are extreme, and a control size of
 * zero raises floating-point errors.
 */
#include "rtl/Exceptions.h"
#include "watermark/Placement.h"

#include <gtest/gtest.h>

namespace {

// The loaded picture's size, a point in control units, and the pixel point it must scale to.
struct Worked {
    int32_t loadedWidth, loadedHeight, x, y, px, py;
};

// Picture-area units of the 309 x 277 control scaled to picture pixels.
TEST(ScaleCoordinate, GivesTheWorkedValuesExactly)
{
    const Worked cases[] = {
        {1024, 768, 20, 10, 66, 27},     {1024, 768, 308, 276, 1020, 765}, {1024, 768, -1, -1, -3, -2},
        {640, 480, 20, 10, 41, 17},      {1000, 127, 309, 277, 999, 126},  {309, 277, 100, 50, 100, 50},
        {0, 0, 20, 10, 0, 0},
    };
    for (const Worked& c : cases) {
        EXPECT_EQ(watermark::ScaleCoordinate(c.x, c.loadedWidth, 309), c.px) << c.loadedWidth << " x=" << c.x;
        EXPECT_EQ(watermark::ScaleCoordinate(c.y, c.loadedHeight, 277), c.py) << c.loadedHeight << " y=" << c.y;
    }
}

TEST(ScaleCoordinate, KeepsTheLowThirtyTwoBitsOfHugeProducts)
{
    // 2147483647 x 2 = 0xFFFFFFFE, whose low 32 bits read as -2.
    EXPECT_EQ(watermark::ScaleCoordinate(2147483647, 618, 309), -2);
    // INT32_MIN scaled by 309 / 309 must come back unchanged.
    EXPECT_EQ(watermark::ScaleCoordinate(INT32_MIN, 309, 309), INT32_MIN);
}

TEST(ScaleCoordinate, AZeroSizedControlFailsAsFloatingPointDivision)
{
    // A nonzero value over a zero size throws EZeroDivide.
    try {
        watermark::ScaleCoordinate(20, 1024, 0);
        FAIL();
    } catch (const rtl::EZeroDivide& e) {
        EXPECT_EQ(e.message(), "Floating point division by zero");
    }
    try {
        // Zero over zero throws EInvalidOp instead, with a different message.
        watermark::ScaleCoordinate(20, 0, 0);
        FAIL();
    } catch (const rtl::EInvalidOp& e) {
        EXPECT_EQ(e.message(), "Invalid floating point operation");
    }
}

}  // namespace
