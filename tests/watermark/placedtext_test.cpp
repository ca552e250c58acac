// A text placed on a picture draws DrawText's very pixels: whole, tile by
// tile in any order, and turned into a raster stored in any EXIF orientation.
#include "watermark/PlacedText.h"
#include "watermark/TextDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace {

using picture::Bitmap;
using picture::Orientation;
using picture::PixelRect;
using watermark::PlacedText;
using watermark::TextFont;

const std::string kText = "水印测试 Wg";
const TextFont kFont{"Tahoma", -27, 0x2040FF};

// Every byte is set to (x × 7 + y × 13) mod 256, so neighbouring bytes and rows differ and a pixel
// copied from the wrong place shows up. 8-bit pictures get the same grey palette as elsewhere.
Bitmap Pattern(int width, int height, int bitsPerPixel)
{
    Bitmap bitmap(width, height, bitsPerPixel);
    if (bitsPerPixel == 8) {
        std::vector<picture::RgbQuad> greys;
        for (int i = 0; i < 256; ++i) greys.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 0});
        bitmap.setPalette(greys);
    }
    const int bytes = bitsPerPixel / 8;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.mutableScanLine(y);
        for (int x = 0; x < width * bytes; ++x) row[x] = uint8_t(x * 7 + y * 13);
    }
    return bitmap;
}

bool SamePixels(const Bitmap& a, const Bitmap& b)
{
    // Only the visible width × bytes of each row is compared, so row padding never counts. Bit
    // depth enters only through a's bytes per pixel.
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.scanLine(y), b.scanLine(y), size_t(a.width()) * size_t(a.bitsPerPixel() / 8)) != 0)
            return false;
    return true;
}

// The 24-bit raster as a viewer shows it after the orientation.
Bitmap Shown(const Bitmap& stored, Orientation orientation)
{
    // For orientations that swap axes, the picture as shown is stored.height() wide and
    // stored.width() tall.
    const bool swapped = picture::SwapsAxes(orientation);
    Bitmap shown(swapped ? stored.height() : stored.width(), swapped ? stored.width() : stored.height(), 24);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            // Each shown pixel is pulled from the stored pixel that StoredPixelOf maps it to,
            // three bytes at a time, so only 24-bit pictures work here.
            const picture::PixelPoint s = picture::StoredPixelOf(orientation, stored.width(), stored.height(), {x, y});
            std::memcpy(shown.mutableScanLine(y) + 3 * x, stored.scanLine(s.y) + 3 * s.x, 3);
        }
    return shown;
}

// The bounds hold every changed pixel and little more: faint edge coverage
// may leave a pixel as it was, or below half coverage a palette pixel.
void ExpectBoundsHold(const PixelRect& changed, const PixelRect& bounds)
{
    // An empty change would mean nothing was drawn, and the containment checks would then say
    // nothing.
    EXPECT_FALSE(changed.empty());
    EXPECT_LE(bounds.left, changed.left);
    EXPECT_LE(bounds.top, changed.top);
    EXPECT_GE(bounds.left + bounds.width, changed.left + changed.width);
    EXPECT_GE(bounds.top + bounds.height, changed.top + changed.height);
    // The bounds may go past the changed pixels by at most 4 in each dimension.
    EXPECT_LE(bounds.width, changed.width + 4);
    EXPECT_LE(bounds.height, changed.height + 4);
}

// The smallest rectangle holding every pixel that differs.
PixelRect Changed(const Bitmap& a, const Bitmap& b)
{
    // left and top start past the far edge and right and bottom start at -1. If no pixel differs,
    // right stays negative and the empty PixelRect{} is returned.
    int left = a.width(), top = a.height(), right = -1, bottom = -1;
    const int bytes = a.bitsPerPixel() / 8;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (std::memcmp(a.scanLine(y) + x * bytes, b.scanLine(y) + x * bytes, size_t(bytes)) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? PixelRect{} : PixelRect{left, top, right - left + 1, bottom - top + 1};
}

TEST(PlacedText, DrawsDrawTextsPixelsWholeOrTileByTileInAnyOrder)
{
    struct Case {
        const char* name;
        int x, y;
    };
    // On the 203 × 97 picture, (-40, -9) cuts the text at the top-left, and x = 150 runs it past
    // the right edge.
    const Case cases[] = {{"inside", 30, 20}, {"cut at the left and top", -40, -9}, {"cut at the right", 150, 60}};
    for (int bitsPerPixel : {24, 8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bitsPerPixel) + " bits");
            const Bitmap source = Pattern(203, 97, bitsPerPixel);
            Bitmap expected = source;
            // DrawText on a copy gives the reference pixels that PlacedText must reproduce
            // exactly.
            watermark::DrawText(expected, c.x, c.y, kText, kFont);

            // The picture size is given at construction. draw(bitmap, left, top) then says where
            // the bitmap's first pixel sits in the picture, so (0, 0) means the whole picture.
            const PlacedText text(kText, kFont, c.x, c.y, source.width(), source.height());
            Bitmap whole = source;
            text.draw(whole, 0, 0);
            EXPECT_TRUE(SamePixels(whole, expected));
            // Bounds are checked against what DrawText actually changed.
            ExpectBoundsHold(Changed(source, expected), text.inkBounds());

            // Tiles of odd sizes, drawn in a shuffled order and copied back.
            std::vector<PixelRect> tiles;
            // 203 = 7 × 29, so every column of tiles is 29 wide. 97 = 7 × 13 + 6, so the last row
            // of tiles is only 6 pixels tall.
            for (int top = 0; top < source.height(); top += 13)
                for (int left = 0; left < source.width(); left += 29)
                    tiles.push_back({left, top, std::min(29, source.width() - left), std::min(13, source.height() - top)});
            // A fixed seed keeps the shuffled drawing order the same on every run.
            std::shuffle(tiles.begin(), tiles.end(), std::mt19937(7));
            Bitmap tiled = source;
            for (const PixelRect& t : tiles) {
                Bitmap tile(t.width, t.height, bitsPerPixel);
                // Giving the tile the source's palette makes an 8-bit tile choose the same nearest
                // entries as the whole picture.
                tile.setPalette(source.palette());
                const int bytes = bitsPerPixel / 8;
                for (int y = 0; y < t.height; ++y)
                    std::memcpy(tile.mutableScanLine(y), source.scanLine(t.top + y) + t.left * bytes, size_t(t.width * bytes));
                // The tile's offset in the picture tells the text which part of itself to draw.
                text.draw(tile, t.left, t.top);
                for (int y = 0; y < t.height; ++y)
                    std::memcpy(tiled.mutableScanLine(t.top + y) + t.left * bytes, tile.scanLine(y), size_t(t.width * bytes));
            }
            EXPECT_TRUE(SamePixels(tiled, expected));
        }
    }
}

TEST(PlacedText, ReadsUprightWhereAskedInEveryOrientation)
{
    const Bitmap stored = Pattern(150, 91, 24);
    // Orientation values 1 to 8 are all eight EXIF orientations, converted directly to the enum.
    for (int value = 1; value <= 8; ++value) {
        const auto orientation = static_cast<Orientation>(value);
        SCOPED_TRACE(value);
        // The expected result is the text drawn upright at (12, 30) on the picture as a viewer
        // would show it.
        Bitmap expected = Shown(stored, orientation);
        watermark::DrawText(expected, 12, 30, kText, kFont);

        const PlacedText text(kText, kFont, 12, 30, stored.width(), stored.height(), orientation);
        Bitmap marked = stored;
        text.draw(marked, 0, 0);
        EXPECT_TRUE(SamePixels(Shown(marked, orientation), expected));
        // The bounds are in stored coordinates: they are compared with the pixels changed in the
        // stored raster.
        ExpectBoundsHold(Changed(stored, marked), text.inkBounds());
    }
}

TEST(PlacedText, OpacityThinsTheInkAndNothingOutsideIsEmpty)
{
    const Bitmap white = [] {
        Bitmap b(120, 60, 24);
        // Fills the whole pixel buffer, padding included, so every pixel starts white.
        std::memset(b.mutableBits(), 0xFF, b.imageSize());
        return b;
    }();
    // The last argument is opacity in percent.
    const PlacedText full(kText, kFont, 5, 5, white.width(), white.height(), Orientation::Normal, 100);
    const PlacedText half(kText, kFont, 5, 5, white.width(), white.height(), Orientation::Normal, 50);
    Bitmap a = white, b = white;
    full.draw(a, 0, 0);
    half.draw(b, 0, 0);
    int darker = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 3; ++x) {
            const uint8_t fullInk = a.scanLine(y)[x], halfInk = b.scanLine(y)[x];
            EXPECT_GE(halfInk, fullInk) << "half the opacity never covers more";
            if (fullInk < 0xFF && halfInk < 0xFF) {
                // Where both versions are inked, the half-opacity byte lies midway between white
                // and full ink. For example, full ink 0x41 should give (255 + 65) / 2 = 160,
                // within 1.5.
                EXPECT_NEAR(halfInk, (0xFF + fullInk) / 2.0, 1.5);
            }
            // At least 50 bytes must actually be darker at full opacity, so the comparisons above
            // cannot pass on an undrawn picture.
            darker += fullInk < halfInk;
        }
    EXPECT_GT(darker, 50);

    EXPECT_TRUE(PlacedText(kText, kFont, 5, 5, 120, 60, Orientation::Normal, 0).empty());
    // Each position puts the text wholly outside the 120 × 60 picture, even after a quarter turn.
    for (const auto& [x, y] : {std::pair{500, 5}, {-900, 5}, {5, 200}, {5, -100}}) {
        const PlacedText outside(kText, kFont, x, y, 120, 60, Orientation::Rotate90);
        EXPECT_TRUE(outside.empty()) << x << "," << y;
        Bitmap untouched = white;
        outside.draw(untouched, 0, 0);
        // Drawing an empty text may leave the copy sharing white's pixels, or may copy them
        // unchanged; either way the pixels stay the same.
        EXPECT_TRUE(untouched.sharesPixelsWith(white) || SamePixels(untouched, white));
    }
}

TEST(PlacedText, StartsANewLineAtEachLineFeedAlignedWithinTheWidest)
{
    using watermark::Align;
    const std::string lines[] = {"水印 Wg", "", "ab"};
    // The second, blank line ends with "\r\n", so a carriage return before a line feed must not be
    // drawn or counted.
    const std::string text = lines[0] + "\n" + lines[1] + "\r\n" + lines[2];
    // The line spacing is measured as the extra height that a second line adds.
    const int spacing = watermark::MeasureLines("a\nb", kFont).height - watermark::MeasureLines("a", kFont).height;
    ASSERT_GE(spacing, watermark::MeasureText("a", kFont).height) << "lines never overlap";
    const int widest = watermark::MeasureText(lines[0], kFont).width;
    const int shortest = watermark::MeasureText(lines[2], kFont).width;
    EXPECT_EQ(watermark::MeasureLines(text, kFont).width, widest);
    // Three lines take two spacings plus the height of one line.
    EXPECT_EQ(watermark::MeasureLines(text, kFont).height, 2 * spacing + watermark::MeasureText("a", kFont).height);

    struct Case {
        Align align;
        int indent;  // of the short last line
    };
    // Center's indent is truncated by integer division; Right's is the whole difference in widths.
    const Case cases[] = {{Align::Left, 0}, {Align::Center, (widest - shortest) / 2}, {Align::Right, widest - shortest}};
    const Bitmap stored = Pattern(140, 230, 24);
    for (const Case& c : cases) {
        for (const Orientation orientation : {Orientation::Normal, Orientation::Rotate270}) {
            // Alignment and orientation are combined into one number to label the trace.
            SCOPED_TRACE(int(c.align) * 10 + int(orientation));
            // Each line drawn alone where it belongs, a blank line between.
            Bitmap expected = Shown(stored, orientation);
            watermark::DrawText(expected, 9, 11, lines[0], kFont);
            // The second line is blank, so the third is expected two spacings below the first,
            // indented for the alignment.
            watermark::DrawText(expected, 9 + c.indent, 11 + 2 * spacing, lines[2], kFont);

            const PlacedText placed(text, kFont, 9, 11, stored.width(), stored.height(), orientation,
                                    watermark::TextLook{c.align, 1});
            Bitmap marked = stored;
            placed.draw(marked, 0, 0);
            EXPECT_TRUE(SamePixels(Shown(marked, orientation), expected));
            ExpectBoundsHold(Changed(stored, marked), placed.inkBounds());
        }
    }
}

TEST(PlacedText, AFractionOfOpacityScalesAsAWholePercentDoes)
{
    const Bitmap source = Pattern(160, 50, 24);
    // 29 is included because 29 / 100.0 is not exact in binary, yet it must give the same pixels
    // as the whole percent 29.
    for (const int percent : {0, 29, 50, 100}) {
        const PlacedText whole(kText, kFont, 3, 4, 160, 50, Orientation::Normal, percent);
        const PlacedText fraction(kText, kFont, 3, 4, 160, 50, Orientation::Normal,
                                  watermark::TextLook{watermark::Align::Right, percent / 100.0});
        Bitmap a = source, b = source;
        whole.draw(a, 0, 0);
        fraction.draw(b, 0, 0);
        // Right alignment is used so that a whole-percent text and a fraction text differ only in
        // how opacity is given.
        EXPECT_TRUE(SamePixels(a, b)) << percent << "%; a single line is the same in any alignment";
    }
}

TEST(PlacedText, AnOutlineSurroundsTheGlyphsBeneathThemAndStaysWithinTheBounds)
{
    const Bitmap stored = Pattern(150, 91, 24);
    watermark::TextLook outlined;
    outlined.outline = 3;
    outlined.outlineColor = 0x00FF00;
    for (int value = 1; value <= 8; ++value) {
        const auto orientation = static_cast<Orientation>(value);
        SCOPED_TRACE(value);
        const bool swapped = picture::SwapsAxes(orientation);
        const int shownWidth = swapped ? stored.height() : stored.width();
        const int shownHeight = swapped ? stored.width() : stored.height();
        // Drawn upright on the picture as shown, the outline is the same.
        Bitmap expected = Shown(stored, orientation);
        // The reference is the outlined text drawn in Normal orientation on the shown picture, at
        // the shown size.
        PlacedText(kText, kFont, 12, 30, shownWidth, shownHeight, Orientation::Normal, outlined).draw(expected, 0, 0);
        const PlacedText text(kText, kFont, 12, 30, stored.width(), stored.height(), orientation, outlined);
        Bitmap marked = stored;
        text.draw(marked, 0, 0);
        EXPECT_TRUE(SamePixels(Shown(marked, orientation), expected));
        ExpectBoundsHold(Changed(stored, marked), text.inkBounds());
    }

    // The outline reaches exactly its width past the ink on every side, and
    // the glyphs' fully covered pixels are the text's colour still.
    const Bitmap wide = Pattern(220, 91, 24);
    const PlacedText plain(kText, kFont, 12, 30, 220, 91);
    const PlacedText text(kText, kFont, 12, 30, 220, 91, Orientation::Normal, outlined);
    const PixelRect ink = plain.inkBounds();
    // An outline 3 wide adds 3 on each side, so 6 to both width and height.
    EXPECT_EQ(text.inkBounds(), (PixelRect{ink.left - 3, ink.top - 3, ink.width + 6, ink.height + 6}));
    Bitmap a = wide, b = wide;
    plain.draw(a, 0, 0);
    text.draw(b, 0, 0);
    int green = 0;
    for (int y = 0; y < 91; ++y)
        for (int x = 0; x < 220; ++x) {
            const uint8_t* p = b.scanLine(y) + 3 * x;
            // Counts the pixels that are exactly the outline's green (B 0, G 0xFF, R 0).
            green += p[1] == 0xFF && p[0] == 0 && p[2] == 0;
            const uint8_t* q = a.scanLine(y) + 3 * x;
            // Pure ink (0x2040FF is blue 0xFF, green 0x40, red 0x20 in BGR order) is kept.
            if (q[0] == 0xFF && q[1] == 0x40 && q[2] == 0x20) {
                EXPECT_EQ(std::memcmp(p, q, 3), 0) << x << "," << y;
            }
        }
    EXPECT_GT(green, 100) << "a solid outline around the glyphs";

    // Glyphs just beyond the picture's edge outline the pixels inside it:
    // cut at the left edge, the outline is that of a wider picture.
    Bitmap whole = wide;
    PlacedText(kText, kFont, 12, 30, 220, 91, Orientation::Normal, outlined).draw(whole, 0, 0);
    // The part is the wide picture without its first cutAt columns. The text is shifted left by
    // the same amount, so it lands on the same pixels.
    for (const int cutAt : {20, 40, 41, 42, 60}) {
        Bitmap part(220 - cutAt, 91, 24);
        for (int y = 0; y < 91; ++y) std::memcpy(part.mutableScanLine(y), wide.scanLine(y) + 3 * cutAt, size_t(part.width()) * 3);
        // Glyphs to the left of the part's edge still outline pixels inside it, so each row must
        // match the whole picture from column cutAt on.
        PlacedText(kText, kFont, 12 - cutAt, 30, part.width(), 91, Orientation::Normal, outlined).draw(part, 0, 0);
        for (int y = 0; y < 91; ++y)
            EXPECT_EQ(std::memcmp(part.scanLine(y), whole.scanLine(y) + 3 * cutAt, size_t(part.width()) * 3), 0)
                << "cut at " << cutAt << ", row " << y;
    }
}

}  // namespace
