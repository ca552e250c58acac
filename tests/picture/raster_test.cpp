// The mark laid on a raster of any channels and depth: its colour and
// coverage found from the ink drawn over black and over white, blended at
// the raster's precision and over its alpha, pixels beside the ink untouched.
#include "picture/Raster.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using picture::Bitmap;
using picture::PixelRect;
using picture::Raster;

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// A one-pixel ink layer: what the drawing code leaves on black and on white.
struct Layer {
    Bitmap black{1, 1, 24}, white{1, 1, 24};
    Layer(Rgb overBlack, Rgb overWhite)
    {
        uint8_t* b = black.mutableScanLine(0);
        uint8_t* w = white.mutableScanLine(0);
        // 24-bit scan lines hold blue, green, red in that order, hence the reversed writes.
        b[0] = overBlack.b, b[1] = overBlack.g, b[2] = overBlack.r;
        w[0] = overWhite.b, w[1] = overWhite.g, w[2] = overWhite.r;
    }
};

std::vector<int> Samples(const Raster& raster, int x, int y)
{
    std::vector<int> samples;
    for (int c = 0; c < raster.channels(); ++c) {
        // The samples of a pixel sit together, so channel c of pixel x is sample x*channels + c;
        // for 16-bit rasters the index counts uint16_t, not bytes.
        const size_t at = size_t(x) * size_t(raster.channels()) + size_t(c);
        samples.push_back(raster.depth() == 16 ? reinterpret_cast<const uint16_t*>(raster.row(y))[at]
                                               : raster.row(y)[at]);
    }
    return samples;
}

Raster Filled(int channels, int depth, const std::vector<int>& pixel)
{
    // Every test raster is 3 wide and 2 high, so pixel (1,1) has untouched neighbours to its left
    // and above.
    Raster raster(3, 2, channels, depth);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < channels; ++c) {
                const size_t at = size_t(x) * size_t(channels) + size_t(c);
                if (depth == 16)
                    reinterpret_cast<uint16_t*>(raster.row(y))[at] = uint16_t(pixel[size_t(c)]);
                else
                    raster.row(y)[at] = uint8_t(pixel[size_t(c)]);
            }
    return raster;
}

TEST(RasterTest, InkIsBlendedAtTheRastersDepthAndOverItsAlpha)
{
    const Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, half{128, 128, 128};
    struct Case {
        const char* what;
        int channels, depth;
        std::vector<int> under;
        Rgb overBlack, overWhite;
        std::vector<int> expected;
    };
    // For half white on black, the ink gives 128 over black and 255 over white, so it covers
    // 128/255 of the pixel with white, and 255 * 128/255 leaves 128; at 16 bits that is 128 * 257
    // = 32896. Over a transparent pixel the ink's colour shows with its coverage as alpha, 128.
    // Grey stays grey under grey ink but gains colour channels under red.
    const Case cases[] = {
        {"solid red on opaque grey RGB", 3, 8, {100, 100, 100}, red, red, {255, 0, 0}},
        {"half white on black", 3, 8, {0, 0, 0}, half, white, {128, 128, 128}},
        {"no ink leaves the pixel alone", 3, 8, {7, 8, 9}, black, white, {7, 8, 9}},
        {"solid red on a transparent pixel is seen", 4, 8, {0, 0, 0, 0}, red, red, {255, 0, 0, 255}},
        {"half white on a transparent pixel is half seen", 4, 8, {0, 0, 0, 0}, half, white, {255, 255, 255, 128}},
        {"solid ink on a half transparent pixel", 4, 8, {10, 20, 30, 128}, red, red, {255, 0, 0, 255}},
        {"half white over 16-bit samples", 3, 16, {0, 0, 0}, half, white, {32896, 32896, 32896}},
        {"16-bit samples beside the ink keep their low bits", 3, 16, {12345, 1, 65535}, black, white,
         {12345, 1, 65535}},
        {"solid red on 16-bit RGBA", 4, 16, {0, 0, 0, 0}, red, red, {65535, 0, 0, 65535}},
        {"grey ink on grey stays grey", 1, 8, {10}, white, white, {255}},
        {"grey ink on grey and alpha", 2, 16, {1000, 0}, white, white, {65535, 65535}},
        {"red ink turns grey into RGB", 1, 8, {10}, red, red, {255, 0, 0}},
        {"red ink turns grey and alpha into RGBA", 2, 8, {10, 0}, red, red, {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        Raster raster = Filled(c.channels, c.depth, c.under);
        const Layer layer(c.overBlack, c.overWhite);
        // Rect {x, y, width, height} = {1, 1, 1, 1} covers only pixel (1,1).
        raster.blendInk({1, 1, 1, 1}, layer.black, layer.white);
        EXPECT_EQ(Samples(raster, 1, 1), c.expected) << c.what;
        std::vector<int> beside = c.under;
        // A grey raster turned into colour repeats the grey in all three colour channels of its
        // untouched pixels, so {10, 0} comes back as {10, 10, 10, 0}.
        if (raster.channels() != c.channels) beside.insert(beside.begin() + 1, {c.under[0], c.under[0]});
        EXPECT_EQ(Samples(raster, 0, 1), beside) << c.what << ": the pixel beside the ink";
        EXPECT_EQ(Samples(raster, 1, 0), beside) << c.what << ": the pixel above the ink";
    }
}

TEST(RasterTest, RemembersWhereTheInkChangedIt)
{
    Raster raster = Filled(3, 8, {0, 0, 0});
    EXPECT_TRUE(raster.changed().empty());
    const Layer layer({255, 255, 255}, {255, 255, 255});
    // Marks at opposite corners, (0,0) and (2,1); changed() keeps one rectangle enclosing both,
    // here the whole 3x2 raster.
    raster.blendInk({0, 0, 1, 1}, layer.black, layer.white);
    raster.blendInk({2, 1, 1, 1}, layer.black, layer.white);
    EXPECT_EQ(raster.changed(), (PixelRect{0, 0, 3, 2}));
}

TEST(RasterTest, ShowsItsColoursAsABitmapForTheInkToBeChosen)
{
    const Raster raster = Filled(2, 16, {0x1234, 0xFFFF});
    // Columns 1 and 2, rows 0 and 1, as a 24-bit bitmap 2 pixels wide.
    const Bitmap shown = raster.bgr24({1, 0, 2, 2});
    ASSERT_EQ(shown.width(), 2);
    // The 16-bit grey 0x1234 is reduced to 0x12 and written to blue and red alike.
    EXPECT_EQ(shown.scanLine(1)[0], 0x12);
    EXPECT_EQ(shown.scanLine(1)[2], 0x12);
}

TEST(RasterTest, RefusesWhatWouldNotFitInMemoryBeforeAllocating)
{
    // 100000 * 100000 pixels of 4 channels at 2 bytes each would need 8 * 10^10 bytes, and the
    // constructor throws EOutOfMemory for it.
    EXPECT_THROW(Raster(100000, 100000, 4, 16), rtl::EOutOfMemory);
    // Five channels and a depth of 12 are refused as invalid graphics rather than as memory
    // failures.
    EXPECT_THROW(Raster(1, 1, 5, 8), rtl::EInvalidGraphic);
    EXPECT_THROW(Raster(1, 1, 3, 12), rtl::EInvalidGraphic);
}

}  // namespace
