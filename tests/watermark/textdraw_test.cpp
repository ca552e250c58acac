// Text on bitmaps of every pixel format: where the ink lands, which colour it
// takes, clipping, and Chinese text in faces that have no Chinese glyphs.
#include "watermark/Fonts.h"
#include "watermark/TextDraw.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QStringList>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using picture::Bitmap;
using picture::RgbQuad;
using watermark::DrawText;
using watermark::TextFont;

// Chinese text shared by several tests; ChineseTextFindsGlyphsInEveryFace checks that each of its
// characters gets ink of its own.
const std::string kStartText = "水印测试";

// Reads the stored value of a pixel without palette or masks, so tests can compare formats bit for
// bit. At 1 bpp the leftmost pixel is the byte's top bit, so x = 10 reads byte 1, bit 5. At 4 bpp
// an even x is the high nibble. Wider pixels are little-endian, and any depth not listed is read
// as four bytes.
uint32_t RawPixel(const Bitmap& bitmap, int x, int y)
{
    const uint8_t* row = bitmap.scanLine(y);
    switch (bitmap.bitsPerPixel()) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
    case 8: return row[x];
    case 16: return row[2 * x] | uint32_t(row[2 * x + 1]) << 8;
    case 24: return row[3 * x] | uint32_t(row[3 * x + 1]) << 8 | uint32_t(row[3 * x + 2]) << 16;
    default:
        return row[4 * x] | uint32_t(row[4 * x + 1]) << 8 | uint32_t(row[4 * x + 2]) << 16 |
               uint32_t(row[4 * x + 3]) << 24;
    }
}

// Writes a raw value, the inverse of RawPixel. At 1 and 4 bpp only the target bits are cleared
// before the new ones are ORed in, so neighbours sharing the byte keep their values: x = 3 at 1
// bpp clears mask 0x10 and shifts the value left by 4. Other depths write bitsPerPixel / 8 bytes,
// lowest first.
void SetRawPixel(Bitmap& bitmap, int x, int y, uint32_t value)
{
    uint8_t* row = bitmap.mutableScanLine(y);
    switch (bitmap.bitsPerPixel()) {
    case 1: row[x / 8] = uint8_t((row[x / 8] & ~(0x80 >> x % 8)) | (value & 1) << (7 - x % 8)); break;
    case 4: {
        const int shift = x % 2 ? 0 : 4;
        row[x / 2] = uint8_t((row[x / 2] & ~(0x0F << shift)) | (value & 0x0F) << shift);
        break;
    }
    default:
        for (int i = 0; i < bitmap.bitsPerPixel() / 8; ++i) row[x * (bitmap.bitsPerPixel() / 8) + i] = uint8_t(value >> (8 * i));
        break;
    }
}

// Signed ints, so that channel differences can go negative before std::abs.
struct Rgb {
    int r, g, b;
};

// picture::RowToBgr24 fills three bytes per pixel in blue, green, red order for the whole row; the
// channels of x are then returned as red, green, blue.
Rgb ColorAt(const Bitmap& bitmap, int x, int y)
{
    std::vector<uint8_t> row(size_t(bitmap.width()) * 3);
    picture::RowToBgr24(bitmap, y, row.data());
    return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
}

// One pixel layout under test: a depth, a palette for depths up to 8, or channel masks when
// bitFields is set, plus the raw values a test expects for background and for full red ink.
struct Format {
    const char* name;
    int bitsPerPixel;
    bool bitFields = false;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    std::vector<RgbQuad> palette;
    uint32_t white = 0;  // raw background, with any spare bits set that must survive
    uint32_t red = 0;    // raw value of a pixel fully covered by red ink
    uint32_t spare = 0;  // bits outside the colour channels
};

// RgbQuad holds blue, green, red and a reserved byte, in that order; this takes the channels as
// red, green, blue.
RgbQuad Quad(uint8_t r, uint8_t g, uint8_t b)
{
    return RgbQuad{b, g, r, 0};
}

// Sixteen entries in which index 15 is white and index 9 is pure red, the values the 4 bpp format
// lists as its background and its ink.
std::vector<RgbQuad> StandardSixteen()
{
    return {Quad(0, 0, 0),     Quad(128, 0, 0),   Quad(0, 128, 0), Quad(128, 128, 0),
            Quad(0, 0, 128),   Quad(128, 0, 128), Quad(0, 128, 128), Quad(192, 192, 192),
            Quad(128, 128, 128), Quad(255, 0, 0), Quad(0, 255, 0), Quad(255, 255, 0),
            Quad(0, 0, 255),   Quad(255, 0, 255), Quad(0, 255, 255), Quad(255, 255, 255)};
}

// Index i is the grey of level i, so 255 is white. Entry 200 becomes pure red, giving the 8 bpp
// format exactly one entry that holds the ink colour.
std::vector<RgbQuad> GreysWithRedAt200()
{
    std::vector<RgbQuad> palette;
    for (int i = 0; i < 256; ++i) palette.push_back(Quad(uint8_t(i), uint8_t(i), uint8_t(i)));
    palette[200] = Quad(255, 0, 0);
    return palette;
}

// Each white sets all channel bits plus the spare bits, and each red keeps those spare bits. For
// 5-5-5, red is 0x8000 | 0x7C00 = 0xFC00; for 10-10-10 it is 0xC0000000 | 0x3FF00000 = 0xFFF00000.
// At 1 bpp the ink can only be black, index 0.
std::vector<Format> AllFormats()
{
    return {
        {"1 bpp", 1, false, 0, 0, 0, {Quad(0, 0, 0), Quad(255, 255, 255)}, 1, 0, 0},
        {"4 bpp", 4, false, 0, 0, 0, StandardSixteen(), 15, 9, 0},
        {"8 bpp", 8, false, 0, 0, 0, GreysWithRedAt200(), 255, 200, 0},
        {"16 bpp 5-5-5", 16, false, 0, 0, 0, {}, 0xFFFF, 0xFC00, 0x8000},
        {"16 bpp 5-6-5", 16, true, 0xF800, 0x07E0, 0x001F, {}, 0xFFFF, 0xF800, 0},
        {"24 bpp", 24, false, 0, 0, 0, {}, 0xFFFFFF, 0xFF0000, 0},
        {"32 bpp", 32, false, 0, 0, 0, {}, 0x80FFFFFF, 0x80FF0000, 0xFF000000},
        {"32 bpp 10-10-10", 32, true, 0x3FF00000, 0x000FFC00, 0x000003FF, {}, 0xFFFFFFFF, 0xFFF00000, 0xC0000000},
    };
}

// Sets the palette and masks on the bitmap, then writes the raw white into every pixel, spare bits
// included, so a test can tell whether drawing kept them.
Bitmap Filled(const Format& format, int width, int height)
{
    Bitmap bitmap(width, height, format.bitsPerPixel);
    bitmap.setPalette(format.palette);
    bitmap.fileInfo().bitFields = format.bitFields;
    bitmap.fileInfo().redMask = format.redMask;
    bitmap.fileInfo().greenMask = format.greenMask;
    bitmap.fileInfo().blueMask = format.blueMask;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) SetRawPixel(bitmap, x, y, format.white);
    return bitmap;
}

// Plain 24-bit white, where a pixel's channels directly show the blend of ink and background.
Bitmap White24(int width, int height)
{
    return Filled(Format{"24 bpp", 24, false, 0, 0, 0, {}, 0xFFFFFF, 0xFF0000, 0}, width, height);
}

// The font as the drawing builds it, for measuring where the ink may go.
QFont Measured(const std::string& face, int pixelSize)
{
    QFont font(QString::fromStdString(face));
    // Callers pass the character height as a positive pixel size, the negation of the negative
    // height they gave TextFont.
    font.setPixelSize(pixelSize);
    // Hinting shifts ascent, descent and advances, so measuring with another preference would move
    // the bounds the tests check.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

// The bounds start inverted so that the first changed pixel sets all four. While count is 0 they
// stay inverted, so callers check count before using them.
struct Ink {
    int count = 0;
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;  // inclusive
};

// Counts pixels whose raw value differs from blank. Only drawn's size is walked, so blank must be
// at least as large.
Ink InkOf(const Bitmap& drawn, const Bitmap& blank)
{
    Ink ink;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (RawPixel(drawn, x, y) == RawPixel(blank, x, y)) continue;
            ++ink.count;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

// Red on white: a 24-bit pixel's green (or blue) tells how much of it the
// glyph covers, which every other format must follow at its own precision.
TEST(TextDraw, InksOnlyTheGlyphsInTheFontColourInEveryPixelFormat)
{
    constexpr int kX = 10, kY = 8, kPixels = 16;
    const std::string text = "Wg水";
    // A negative height gives the character height in pixels, which
    // APositiveHeightIsTheWholeCellAndSoSmallerText compares against a positive one.
    const TextFont font{"Tahoma", -kPixels, rtl::clRed};
    // Drawn at 24 bpp as the reference every other format is measured against.
    const Bitmap blank24 = White24(96, 40);
    Bitmap reference = blank24;
    DrawText(reference, kX, kY, text, font);

    const QFontMetricsF metrics(Measured("Tahoma", kPixels));
    const Ink ink = InkOf(reference, blank24);
    ASSERT_GT(ink.count, 40);
    // The bounds allow one pixel of blending either side of the advance, none above the point, and
    // nothing below the cell's ascent plus descent.
    EXPECT_GE(ink.left, kX - 1);
    EXPECT_LE(ink.right, kX + int(std::ceil(metrics.horizontalAdvance(QString::fromStdString(text)))) + 1);
    EXPECT_GE(ink.top, kY);
    EXPECT_LE(ink.bottom, kY + int(std::ceil(metrics.ascent() + metrics.descent())));

    for (const Format& format : AllFormats()) {
        SCOPED_TRACE(format.name);
        const Bitmap blank = Filled(format, 96, 40);
        Bitmap bitmap = blank;
        DrawText(bitmap, kX, kY, text, font);

        // Every bit outside spare belongs to a channel, so raw & channels compares colours while
        // ignoring the spare bits.
        const uint32_t channels = ~format.spare;
        int fullInk = 0, smoothed = 0;
        for (int y = 0; y < bitmap.height(); ++y) {
            for (int x = 0; x < bitmap.width(); ++x) {
                const uint32_t raw = RawPixel(bitmap, x, y);
                const Rgb expected = ColorAt(reference, x, y);
                // Spare bits must come through drawing unchanged everywhere, whether or not ink
                // lands there.
                ASSERT_EQ(raw & format.spare, format.white & format.spare) << x << "," << y;
                const bool changed = raw != format.white;
                // Palette formats get no blending: a pixel turns to the red entry exactly where
                // the reference is more than half covered. Reference green 100 means raw == red,
                // and green 200 means the pixel stays white.
                if (format.bitsPerPixel <= 8) {
                    ASSERT_EQ(changed, expected.g < 128) << x << "," << y;
                    if (changed) {
                        ASSERT_EQ(raw, format.red) << x << "," << y;
                    }
                    continue;
                }
                // Red ink over white keeps red full. Green and blue may differ from the reference
                // by 9, which covers the step of a 5-bit channel, 255 / 31, about 8.2.
                const Rgb c = ColorAt(bitmap, x, y);
                ASSERT_EQ(c.r, 255) << x << "," << y;
                ASSERT_LE(std::abs(c.g - expected.g), 9) << x << "," << y;
                ASSERT_LE(std::abs(c.b - expected.b), 9) << x << "," << y;
                if (!changed) continue;
                // A pixel whose channels equal the format's red is fully covered; any other
                // changed pixel is a blend.
                if ((raw & channels) == (format.red & channels)) ++fullInk;
                else ++smoothed;
            }
        }
        if (format.bitsPerPixel > 8) {
            EXPECT_GT(fullInk, 0);
            EXPECT_GT(smoothed, 0) << "edges are blended";
        }
    }
}

TEST(TextDraw, PutsTheTopLeftOfTheCharacterCellAtThePoint)
{
    // A large bitmap, so the text is not clipped. With the -11 height, the ink must start within 3
    // pixels right and 5 down of the point and end within 14 below it.
    const Bitmap blank = White24(1024, 768);
    Bitmap bitmap = blank;
    DrawText(bitmap, 66, 27, kStartText, TextFont{"Tahoma", -11, rtl::clRed});

    const Ink ink = InkOf(bitmap, blank);
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.left, 66);
    EXPECT_GE(ink.top, 27);
    EXPECT_LE(ink.left, 66 + 3);
    EXPECT_LE(ink.top, 27 + 5);
    EXPECT_LE(ink.bottom, 27 + 14);
    const Rgb first = ColorAt(bitmap, ink.left, ink.top);
    EXPECT_EQ(first.r, 255);
}

// Drawing into a small bitmap must give exactly the pixels that the same
// drawing gives in the matching part of a bitmap large enough for all of it.
TEST(TextDraw, ClipsAtEveryEdgeExactlyAsTheUnclippedDrawing)
{
    // A kPad of 64 on each side leaves room for the whole text wherever the small bitmap clips it.
    // The points put the text across each edge and corner, mostly off the left edge at -30, and
    // wholly inside at 1, 1.
    constexpr int kWidth = 41, kHeight = 19, kPad = 64;
    const struct {
        int x, y;
    } points[] = {{-9, 3}, {25, 3}, {4, -7}, {4, 11}, {-9, -7}, {25, 11}, {-30, 2}, {1, 1}};
    const TextFont font{"Tahoma", -16, rtl::clRed};
    for (const Format& format : AllFormats()) {
        for (const auto& point : points) {
            SCOPED_TRACE(std::string(format.name) + " at " + std::to_string(point.x) + "," + std::to_string(point.y));
            Bitmap clipped = Filled(format, kWidth, kHeight);
            Bitmap whole = Filled(format, kWidth + 2 * kPad, kHeight + 2 * kPad);
            DrawText(clipped, point.x, point.y, "Wg水", font);
            DrawText(whole, point.x + kPad, point.y + kPad, "Wg水", font);
            int differences = 0, inked = 0;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    // Pixel x, y of the small bitmap must match pixel x + kPad, y + kPad of the
                    // padded one, since that drawing was shifted by the same pad.
                    const uint32_t expected = RawPixel(whole, x + kPad, y + kPad);
                    differences += RawPixel(clipped, x, y) != expected;
                    inked += expected != format.white;
                }
            }
            EXPECT_EQ(differences, 0);
            EXPECT_GT(inked, 0) << "the case should leave part of the text visible";
        }
    }
}

TEST(TextDraw, WritesNothingAndKeepsPixelsSharedWhenNoInkLands)
{
    const Bitmap original = White24(64, 32);
    const struct {
        const char* what;
        std::string text;
        int x, y;
    } cases[] = {
        {"empty text", "", 5, 5},
        {"only spaces", "   ", 5, 5},
        {"far left and up", kStartText, INT_MIN, INT_MIN},
        {"far right and down", kStartText, INT_MAX, INT_MAX},
        {"far left", kStartText, INT_MIN, 5},
        {"far down", kStartText, 5, INT_MAX},
        {"just past the right edge", kStartText, 64, 5},
        {"just above the top", kStartText, 5, -40},
        {"just left of the left edge", kStartText, -200, 5},
    };
    // A copy shares its pixels with the original. When nothing would be inked, DrawText must not
    // write, so the copy still shares afterwards. The INT_MIN and INT_MAX points also exercise
    // arithmetic with the text's extent at the ends of the int range.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap = original;
        DrawText(bitmap, c.x, c.y, c.text, TextFont{"Tahoma", -11, rtl::clRed});
        EXPECT_TRUE(bitmap.sharesPixelsWith(original));
    }

    // A default-constructed bitmap has no pixels, and drawing into it leaves it empty.
    Bitmap empty;
    DrawText(empty, 0, 0, kStartText, TextFont{"Tahoma", -11, rtl::clRed});
    EXPECT_TRUE(empty.empty());
}

TEST(TextDraw, DrawingDetachesFromACopyAndLeavesTheCopyAlone)
{
    const Bitmap original = White24(64, 32);
    Bitmap bitmap = original;
    DrawText(bitmap, 2, 2, kStartText, TextFont{"Tahoma", -11, rtl::clRed});
    // Writing ink makes the copy stop sharing, while the original keeps no ink, as InkOf against a
    // fresh white bitmap shows.
    EXPECT_FALSE(bitmap.sharesPixelsWith(original));
    EXPECT_EQ(InkOf(original, White24(64, 32)).count, 0);
    EXPECT_GT(InkOf(bitmap, original).count, 0);
}

TEST(TextDraw, SurvivesExtremeHeights)
{
    // Only requires that drawing returns for each height. INT_MIN has no positive counterpart in
    // int, and 0 and ±1 give fonts with hardly any pixels.
    for (int height : {INT_MIN, -100000, INT_MAX, 100000, 0, 1, -1}) {
        SCOPED_TRACE(height);
        Bitmap bitmap = White24(50, 30);
        DrawText(bitmap, -3, -3, kStartText, TextFont{"Tahoma", height, rtl::clRed});
    }
}

TEST(TextDraw, APositiveHeightIsTheWholeCellAndSoSmallerText)
{
    const Bitmap blank = White24(120, 60);
    Bitmap character = blank, cell = blank;
    // +40 counts the whole cell, so the glyph comes out shorter than with -40, and its ink still
    // ends within the 40 pixels below the point.
    DrawText(character, 2, 2, "水", TextFont{"Tahoma", -40, rtl::clRed});
    DrawText(cell, 2, 2, "水", TextFont{"Tahoma", 40, rtl::clRed});
    const Ink big = InkOf(character, blank), small = InkOf(cell, blank);
    ASSERT_GT(small.count, 0);
    EXPECT_LT(small.bottom - small.top, big.bottom - big.top);
    EXPECT_LE(small.bottom, 2 + 40);
}

TEST(TextDraw, ResolvesSystemColoursWhenDrawing)
{
    // The resolver is global. The test installs one that maps every system colour to 0, 128, 255,
    // and clears it after drawing so later tests get the default.
    rtl::SetSystemColorResolver([](rtl::TColor) { return rtl::Rgb{0, 128, 255}; });
    const Bitmap blank = White24(64, 32);
    Bitmap bitmap = blank;
    DrawText(bitmap, 2, 2, "W水", TextFont{"Tahoma", -16, rtl::clWindowText});
    rtl::SetSystemColorResolver({});

    // A fully covered pixel shows the resolved colour exactly, so finding one shows that
    // clWindowText was resolved at drawing time.
    bool found = false;
    for (int y = 0; y < bitmap.height() && !found; ++y)
        for (int x = 0; x < bitmap.width() && !found; ++x) {
            const Rgb c = ColorAt(bitmap, x, y);
            found = c.r == 0 && c.g == 128 && c.b == 255;
        }
    EXPECT_TRUE(found);
}

// Each character of the start text gets its own glyph in its own share of
// the advance: no blanks, and no boxes (boxes would all look alike).
TEST(TextDraw, ChineseTextFindsGlyphsInEveryFace)
{
    const struct {
        const char* face;
        int height;
    } faces[] = {{"Tahoma", -11}, {"黑体", -20}, {"System", -24}};
    constexpr int kX = 5, kY = 5;
    for (const auto& face : faces) {
        SCOPED_TRACE(face.face);
        const Bitmap blank = White24(200, 60);
        Bitmap bitmap = blank;
        DrawText(bitmap, kX, kY, kStartText, TextFont{face.face, face.height, rtl::clRed});

        const QString text = QString::fromStdString(kStartText);
        // Measured takes a positive pixel size, the negated face height.
        const QFontMetricsF metrics(Measured(face.face, -face.height));
        const int cellBottom = kY + int(std::ceil(metrics.ascent() + metrics.descent()));
        std::vector<std::vector<bool>> shapes;
        for (int i = 0; i < int(text.size()); ++i) {
            // Character i's slot runs from the advance of the first i characters to that of the
            // first i + 1, so for i = 0 it starts at kX.
            const int left = kX + int(std::lround(metrics.horizontalAdvance(text.left(i))));
            const int right = kX + int(std::lround(metrics.horizontalAdvance(text.left(i + 1))));
            std::vector<bool> shape;
            int inked = 0;
            for (int y = kY; y < cellBottom; ++y)
                for (int x = left; x < right; ++x) {
                    const bool changed = RawPixel(bitmap, x, y) != RawPixel(blank, x, y);
                    shape.push_back(changed);
                    inked += changed;
                }
            // At least as many inked pixels as the character height in pixels means the slot is
            // not blank.
            EXPECT_GE(inked, -face.height) << "character " << i;
            shapes.push_back(shape);
        }
        // Every pair of slots must differ; vectors of different lengths count as different too.
        for (size_t i = 0; i < shapes.size(); ++i)
            for (size_t j = i + 1; j < shapes.size(); ++j) EXPECT_NE(shapes[i], shapes[j]) << i << " and " << j;
    }
}

TEST(TextDraw, ChineseFacesMatchInstalledFonts)
{
    // Checks the families Qt resolves: the Chinese face name and its alias land on the same
    // installed family, System lands on a sans family, and the first face has no substitutes.
    EXPECT_EQ(QFontInfo(QFont(QString::fromUtf8("黑体"))).family(), "WenQuanYi Zen Hei");
    EXPECT_EQ(QFontInfo(QFont("SimHei")).family(), "WenQuanYi Zen Hei");
    EXPECT_EQ(QFontInfo(QFont("System")).family(), "DejaVu Sans");
    EXPECT_TRUE(QFont::substitutes("Tahoma").isEmpty());

    // The substitutes for the Chinese face are read first, and calling
    // watermark::InstallFontSubstitutions again must leave them the same.
    const QStringList before = QFont::substitutes(QString::fromUtf8("黑体"));
    watermark::InstallFontSubstitutions();
    EXPECT_EQ(QFont::substitutes(QString::fromUtf8("黑体")), before) << "a second call changes nothing";
}

}  // namespace
