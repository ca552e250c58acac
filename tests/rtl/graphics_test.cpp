// Font sizes and heights as the font dialog and the drawing convert them.
#include "rtl/Graphics.h"

#include <gtest/gtest.h>

namespace {

TEST(FontSize, FromHeightRoundsHalvesAwayFromZero)
{
    const struct {
        int height, ppi, size;
    } cases[] = {
        {-11, 96, 8},  {-11, 120, 7}, {-15, 96, 11}, {-20, 96, 15}, {-24, 96, 18}, {-27, 96, 20},
        {-14, 96, 11},  // 10.5 points
        {-2, 96, 2},    // 1.5
        {2, 96, -2},    // a cell height gives a negative size, rounded away from zero too
        {11, 96, -8},  {0, 96, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtl::FontSizeFromHeight(c.height, c.ppi), c.size) << c.height << " at " << c.ppi;
}

TEST(FontSize, ToHeightRoundsHalvesAwayFromZero)
{
    const struct {
        int size, ppi, height;
    } cases[] = {
        {8, 96, -11}, {7, 120, -12}, {11, 96, -15}, {15, 96, -20}, {18, 96, -24}, {20, 96, -27},
        {3, 60, -3},  // 2.5
        {-3, 60, 3},  {0, 96, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtl::FontHeightFromSize(c.size, c.ppi), c.height) << c.size << " at " << c.ppi;

    const struct {
        int tenths, ppi, height;
    } fractional[] = {{105, 96, -14}, {80, 96, -11}, {200, 96, -27}, {25, 72, -3}, {-25, 72, 3}, {5, 96, -1}};
    for (const auto& c : fractional)
        EXPECT_EQ(rtl::FontHeightFromTenths(c.tenths, c.ppi), c.height) << c.tenths << " tenths at " << c.ppi;
}

// Every size passes through whole points on its way to the drawing.
TEST(FontSize, RoundTripsThroughWholePoints)
{
    EXPECT_EQ(rtl::FontHeightFromSize(rtl::FontSizeFromHeight(-11, 96), 96), -11);
    EXPECT_EQ(rtl::FontHeightFromSize(rtl::FontSizeFromHeight(-11, 120), 120), -12);
    const int fromDialog = rtl::FontHeightFromTenths(105, 96);
    EXPECT_EQ(rtl::FontHeightFromSize(rtl::FontSizeFromHeight(fromDialog, 96), 96), -15);
}

TEST(Colors, PlainColoursAreBlueGreenRed)
{
    EXPECT_EQ(rtl::ResolveColor(rtl::clRed), (rtl::Rgb{255, 0, 0}));
    EXPECT_EQ(rtl::ResolveColor(rtl::clNavy), (rtl::Rgb{0, 0, 128}));
    EXPECT_EQ(rtl::ResolveColor(0x123456), (rtl::Rgb{0x56, 0x34, 0x12}));
    EXPECT_EQ(rtl::ResolveColor(rtl::clWindowText), (rtl::Rgb{0, 0, 0}));
}

}  // namespace
