// A mark turned about its centre, with a soft shadow behind it, or repeated
// over the whole picture: where its ink lands and how large it is.
#include "watermark/MaskTransforms.h"
#include "watermark/PlacedText.h"
#include "watermark/TextDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using picture::Bitmap;
using picture::Orientation;
using picture::PixelRect;
using watermark::PlacedText;
using watermark::TextFont;
using watermark::TextLook;

const std::string kText = "SHUIYIN 水印";
const TextFont kFont{"DejaVu Sans", -40, rtl::clBlack};

// A white 24-bit picture with the mark drawn on it.
Bitmap DrawnOn(const PlacedText& text, int width, int height)
{
    // Every byte of each row is set to 0xFF before drawing, so any pixel darker than white is the
    // mark's.
    Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) std::fill_n(bitmap.mutableScanLine(y), size_t(width) * 3, uint8_t{0xFF});
    text.draw(bitmap, 0, 0);
    return bitmap;
}

// The rectangle of pixels darker than `below`, and how many there are.
PixelRect Dark(const Bitmap& bitmap, int below, int64_t* count = nullptr)
{
    // Only the green byte (offset 1) is compared with below. Rows are scanned top down, so bottom
    // = y always holds the last matching row. The rectangle is empty if no pixel matches.
    int left = bitmap.width(), top = bitmap.height(), right = -1, bottom = -1;
    int64_t n = 0;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (bitmap.scanLine(y)[3 * x + 1] < below) {
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = y, ++n;
            }
    if (count != nullptr) *count = n;
    return right < 0 ? PixelRect{} : PixelRect{left, top, right - left + 1, bottom - top + 1};
}

TEST(ShapedMark, TurnedAboutTheCentreOfItsCells)
{
    // The cell from MeasureLines is the text's layout box. Its centre, placed at (x, y), is the
    // point the mark turns about.
    const watermark::TextCell cell = watermark::MeasureLines(kText, kFont);
    const int x = 200, y = 180;
    const double cx = x + cell.width / 2.0, cy = y + cell.height / 2.0;
    const PixelRect upright = Dark(DrawnOn(PlacedText(kText, kFont, x, y, 700, 500, Orientation::Normal, TextLook{}), 700, 500), 128);
    struct Case {
        double angle;
        bool swapsSides;
    };
    // Quarter turns swap the ink's width and height; 180 and 360 degrees keep them.
    for (const Case c : {Case{90, true}, Case{-90, true}, Case{180, false}, Case{360, false}}) {
        SCOPED_TRACE(c.angle);
        TextLook look;
        look.angle = c.angle;
        const PixelRect turned = Dark(DrawnOn(PlacedText(kText, kFont, x, y, 700, 500, Orientation::Normal, look), 700, 500), 128);
        EXPECT_NEAR(turned.width, c.swapsSides ? upright.height : upright.width, 2);
        EXPECT_NEAR(turned.height, c.swapsSides ? upright.width : upright.height, 2);
        // The ink's centre turned about the cells' centre.
        const double ux = upright.left + upright.width / 2.0 - cx, uy = upright.top + upright.height / 2.0 - cy;
        const double r = c.angle * 3.14159265358979 / 180;
        EXPECT_NEAR(turned.left + turned.width / 2.0, cx + ux * std::cos(r) - uy * std::sin(r), 2);
        EXPECT_NEAR(turned.top + turned.height / 2.0, cy + ux * std::sin(r) + uy * std::cos(r), 2);
    }
    // Clockwise: at 30 degrees the line falls to the right, its end lower than its start.
    TextLook look;
    look.angle = 30;
    const Bitmap falling = DrawnOn(PlacedText(kText, kFont, x, y, 700, 500, Orientation::Normal, look), 700, 500);
    const PixelRect all = Dark(falling, 128);
    const auto lowest = [&](int from, int to) {
        int deepest = -1;
        for (int row = 0; row < 500; ++row)
            for (int column = from; column < to; ++column)
                if (falling.scanLine(row)[3 * column + 1] < 128) deepest = row;
        return deepest;
    };
    // The lowest dark row in the rightmost fifth of the ink must lie more than 40 rows below the
    // lowest in the leftmost fifth.
    EXPECT_GT(lowest(all.left + all.width * 4 / 5, all.left + all.width), lowest(all.left, all.left + all.width / 5) + 40);
}

TEST(ShapedMark, AShadowLiesBehindTheTextMovedAndSoftened)
{
    TextLook look;
    look.shadow = true;
    look.shadowX = 6;
    look.shadowY = 9;
    look.outlineColor = 0x808080;  // the shadow takes the outline's colour
    const int x = 40, y = 30;
    TextLook plain;
    const PixelRect ink = PlacedText(kText, kFont, x, y, 600, 200, Orientation::Normal, plain).inkBounds();
    const PlacedText hard(kText, kFont, x, y, 600, 200, Orientation::Normal, look);
    // An unblurred shadow offset by (6, 9) extends the bounds only to the right and downward, by 6
    // and 9.
    EXPECT_EQ(hard.inkBounds(), (PixelRect{ink.left, ink.top, ink.width + 6, ink.height + 9}));
    const Bitmap drawn = DrawnOn(hard, 600, 200);
    const Bitmap alone = DrawnOn(PlacedText(kText, kFont, x, y, 600, 200, Orientation::Normal, plain), 600, 200);
    // The 0xF0 threshold also catches the faint grey shadow, not just the black glyphs.
    const PixelRect glyphs = Dark(alone, 0xF0), marked = Dark(drawn, 0xF0);
    EXPECT_NEAR(marked.left, glyphs.left, 1);
    EXPECT_NEAR(marked.top, glyphs.top, 1);
    EXPECT_NEAR(marked.left + marked.width, glyphs.left + glyphs.width + 6, 1);
    EXPECT_NEAR(marked.top + marked.height, glyphs.top + glyphs.height + 9, 1);
    // The glyphs stay on top: their fully covered pixels are as black as without a shadow.
    for (int row = 0; row < 200; ++row)
        for (int column = 0; column < 600; ++column)
            if (alone.scanLine(row)[3 * column] == 0) {
                ASSERT_EQ(drawn.scanLine(row)[3 * column], 0) << column << "," << row;
            }

    look.shadowBlur = 9;
    const PlacedText soft(kText, kFont, x, y, 600, 200, Orientation::Normal, look);
    const PixelRect blurred = soft.inkBounds();
    // A blur of 9 pushes the right edge 6 to 10 pixels beyond the shadow's own edge.
    EXPECT_GE(blurred.left + blurred.width, ink.left + ink.width + 6 + 6);
    EXPECT_LE(blurred.left + blurred.width, ink.left + ink.width + 6 + 10);
    // Drawn tile by tile it gives the same pixels.
    Bitmap tiled(600, 200, 24);
    // 1800 bytes is one 600-pixel row at 3 bytes per pixel.
    for (int row = 0; row < 200; ++row) std::fill_n(tiled.mutableScanLine(row), 1800, uint8_t{0xFF});
    // 600 = 6 × 96 + 24 and 200 = 3 × 64 + 8, so the last column of tiles is 24 wide and the last
    // row is 8 tall.
    for (int top = 0; top < 200; top += 64) {
        for (int left = 0; left < 600; left += 96) {
            Bitmap tile(std::min(96, 600 - left), std::min(64, 200 - top), 24);
            for (int row = 0; row < tile.height(); ++row)
                std::fill_n(tile.mutableScanLine(row), size_t(tile.width()) * 3, uint8_t{0xFF});
            soft.draw(tile, left, top);
            for (int row = 0; row < tile.height(); ++row)
                std::copy_n(tile.scanLine(row), size_t(tile.width()) * 3, tiled.mutableScanLine(top + row) + 3 * left);
        }
    }
    const Bitmap whole = DrawnOn(soft, 600, 200);
    for (int row = 0; row < 200; ++row)
        ASSERT_TRUE(std::equal(whole.scanLine(row), whole.scanLine(row) + 1800, tiled.scanLine(row))) << row;
}

TEST(ShapedMark, ARepeatCoversThePictureOnAStaggeredGrid)
{
    for (const Orientation orientation : {Orientation::Normal, Orientation::Rotate90}) {
        for (const double angle : {0.0, -30.0}) {
            SCOPED_TRACE(std::to_string(int(orientation)) + " at " + std::to_string(angle));
            TextLook look;
            look.tile = true;
            look.spacing = 40;
            look.angle = angle;
            // Where it is placed does not matter: the grid is centred on the picture.
            const PlacedText a(kText, kFont, 5000, -300, 1200, 900, orientation, look);
            const PlacedText b(kText, kFont, 10, 10, 1200, 900, orientation, look);
            const Bitmap drawn = DrawnOn(a, 1200, 900);
            const Bitmap same = DrawnOn(b, 1200, 900);
            for (int y = 0; y < 900; ++y) ASSERT_TRUE(std::equal(drawn.scanLine(y), drawn.scanLine(y) + 3600, same.scanLine(y)));
            // Every quarter of the picture carries ink, about as much as the others.
            int64_t quarters[4];
            // Quarter q starts at row 450 × (q / 2) and byte 1800 × (q % 2), which is column 600
            // for q = 1 and q = 3.
            for (int q = 0; q < 4; ++q) {
                Bitmap part(600, 450, 24);
                for (int y = 0; y < 450; ++y)
                    std::copy_n(drawn.scanLine(y + 450 * (q / 2)) + 1800 * (q % 2), 1800, part.mutableScanLine(y));
                Dark(part, 128, &quarters[q]);
            }
            const auto [least, most] = std::minmax_element(quarters, quarters + 4);
            EXPECT_GT(*least, 0);
            // No quarter may hold twice the dark pixels of the emptiest one.
            EXPECT_LT(*most, *least * 2);
            // The tiled mark's bounds must cover more than half the picture's area.
            EXPECT_EQ(a.inkBounds().width * a.inkBounds().height > 1200 * 900 / 2, true);
        }
    }
}

TEST(MaskTransforms, BlurKeepsTheInkAndGrowsByItsReach)
{
    // A single fully covered pixel at (10, 20).
    watermark::TextMask dot{10, 20, 1, 1, {255}};
    const watermark::TextMask blurred = watermark::Blur(dot, 9);
    EXPECT_EQ(blurred.left, 1);
    // A reach of 9 widens the mask by 9 on each side: left 10 - 9 = 1, width 1 + 2 × 9 = 19.
    EXPECT_EQ(blurred.width, 19);
    int sum = 0;
    for (const uint8_t v : blurred.coverage) sum += v;
    // The total coverage stays within 60 of the original 255, allowing for per-pixel rounding.
    EXPECT_NEAR(sum, 255, 60) << "a blur spreads the coverage, it does not make more";
    // A full turn about the pixel's own centre (10.5, 20.5) must leave its coverage unchanged.
    EXPECT_EQ(watermark::Turn(dot, 360, {10.5, 20.5}).coverage, dot.coverage);
}

}  // namespace
