// Conversion of every pixel format to 24-bit rows, and the nearest palette entry.
#include "bmp_fixtures.h"

#include <cstring>

namespace {

using picture::Bitmap;
using picture::NearestPaletteIndex;
using picture::RgbQuad;
using picture::RowToBgr24;

struct FormatCase {
    const char* name;
    int bitsPerPixel;
    std::vector<uint8_t> row;  // the stored bytes of one row
    std::vector<RgbQuad> palette;
    std::optional<std::array<uint32_t, 3>> masks;
    std::vector<uint8_t> expected;  // blue, green, red per pixel
};

TEST(RowToBgr24, EveryFormat)
{
    const RgbQuad red{0, 0, 255, 0}, grey{128, 128, 128, 0};
    // For example, the 5-5-5 rounding case stores 0x0C63, whose three 5-bit channels are each 3,
    // and 3 * 255 / 31 = 24.7 is expected as 25; with masks 0x1, 0xE and 0x30 the value 0x0D gives
    // red 1 of 1 (255), green 6 of 7 (219) and blue 0.
    const FormatCase cases[] = {
        {"1 bit, second index past a one-entry palette is black", 1, {0x40}, {red}, {}, {0, 0, 255, 0, 0, 0}},
        {"4 bit, high nibble first", 4, {0x10}, {red, grey}, {}, {128, 128, 128, 0, 0, 255}},
        {"8 bit, index past the palette is black", 8, {1, 200}, {red, grey}, {}, {128, 128, 128, 0, 0, 0}},
        {"16 bit 5-5-5, top bit ignored", 16, {0x1F, 0x80, 0xE0, 0x03}, {}, {}, {255, 0, 0, 0, 255, 0}},
        {"16 bit 5-5-5, channels scaled with rounding", 16, {0x63, 0x0C}, {}, {}, {25, 25, 25}},
        {"16 bit 5-6-5 bit fields", 16, {0xE0, 0x07, 0x00, 0xF8}, {}, {{0xF800, 0x07E0, 0x001F}}, {0, 255, 0, 0, 0, 255}},
        {"16 bit 1-bit and 3-bit channels", 16, {0x0D, 0x00}, {}, {{0x1, 0xE, 0x30}}, {0, 219, 255}},
        {"16 bit zero masks", 16, {0xFF, 0xFF}, {}, {{0, 0, 0}}, {0, 0, 0}},
        {"24 bit copied", 24, {1, 2, 3, 4, 5, 6}, {}, {}, {1, 2, 3, 4, 5, 6}},
        {"32 bit B, G, R, x", 32, {1, 2, 3, 99}, {}, {}, {1, 2, 3}},
        {"32 bit 10-bit channels", 32, {0xFF, 0x03, 0x00, 0x20}, {}, {{0x3FF00000, 0x000FFC00, 0x000003FF}}, {255, 0, 128}},
        {"32 bit masks in the top byte", 32, {0, 0, 0, 0x80}, {}, {{0xFF000000, 0x00FF0000, 0x0000FF00}}, {0, 0, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three expected bytes per pixel, so each case's width follows from its expectation.
        const int width = int(c.expected.size() / 3);
        Bitmap bitmap(width, 1, c.bitsPerPixel);
        // Only the case's own bytes are copied; a 1-bit row, for instance, fills a single byte of
        // the scan line.
        std::memcpy(bitmap.mutableScanLine(0), c.row.data(), c.row.size());
        bitmap.setPalette(c.palette);
        if (c.masks) {
            bitmap.fileInfo().bitFields = true;
            bitmap.fileInfo().redMask = (*c.masks)[0];
            bitmap.fileInfo().greenMask = (*c.masks)[1];
            bitmap.fileInfo().blueMask = (*c.masks)[2];
        }
        std::vector<uint8_t> out(c.expected.size());
        RowToBgr24(bitmap, 0, out.data());
        EXPECT_EQ(out, c.expected);
    }
}

TEST(NearestPaletteIndex, PicksTheClosestAndTheFirstOfEquals)
{
    // Entries 2 and 3 are the same colour, so an exact match at (200, 0, 0) must give the lower
    // index, and an empty palette gives 0.
    const std::vector<RgbQuad> palette = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 200, 0}, {0, 0, 200, 0}};
    EXPECT_EQ(NearestPaletteIndex({}, 10, 20, 30), 0);
    EXPECT_EQ(NearestPaletteIndex(palette, 0, 0, 0), 0);
    EXPECT_EQ(NearestPaletteIndex(palette, 250, 250, 240), 1);
    EXPECT_EQ(NearestPaletteIndex(palette, 180, 10, 0), 2);
    EXPECT_EQ(NearestPaletteIndex(palette, 200, 0, 0), 2);
}

}  // namespace
