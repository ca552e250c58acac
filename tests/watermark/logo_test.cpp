// A logo instead of text: an SVG drawing rendered at the size asked, a PNG
// scaled, both blended by their alpha, turned and repeated as text is.
#include "watermark/Logo.h"
#include "watermark/PlacedText.h"

#include "rtl/Exceptions.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using picture::Bitmap;
using picture::Orientation;
using picture::PixelRect;
using watermark::Logo;
using watermark::PlacedText;
using watermark::TextLook;

// Copies the characters as raw bytes, with no terminating zero, which is the input form Logo
// takes.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The left half opaque red, the right half empty.
const std::string kHalfSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50">
  <rect x="0" y="0" width="50" height="50" fill="#ff0000"/></svg>)";

// The QBuffer writes into bytes, so once save returns the encoded PNG is in memory and is copied
// out byte by byte.
std::vector<uint8_t> Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// Fills only width × bytes-per-pixel bytes of each row, leaving any row padding alone. An 8-bit
// bitmap gets a grey palette whose entry i is (i, i, i), so value is also its grey level.
Bitmap Filled(int width, int height, uint8_t value, int bitsPerPixel = 24)
{
    Bitmap bitmap(width, height, bitsPerPixel);
    if (bitsPerPixel == 8) {
        std::vector<picture::RgbQuad> greys;
        for (int i = 0; i < 256; ++i) greys.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 0});
        bitmap.setPalette(greys);
    }
    for (int y = 0; y < height; ++y)
        std::fill_n(bitmap.mutableScanLine(y), size_t(width) * size_t(bitsPerPixel / 8), value);
    return bitmap;
}

TEST(Logo, AnSvgDrawingIsRenderedAtTheWidthAsked)
{
    const Logo logo(Bytes(kHalfSvg), "half.svg");
    // The 100 × 50 viewBox gives height / width = 0.5, and render keeps that ratio, so width 40
    // yields 40 × 20.
    EXPECT_DOUBLE_EQ(logo.aspect(), 0.5);
    for (const int width : {40, 400}) {
        const watermark::LogoImage image = logo.render(width);
        ASSERT_EQ(image.width(), width);
        ASSERT_EQ(image.height(), width / 2);
        // Each plane is stored row after row with the rendered width as stride. Column width / 4
        // falls in the red half and column 3 × width / 4 falls in the empty half.
        const auto at = [&](const watermark::TextMask& plane, int x, int y) {
            return plane.coverage[size_t(y) * size_t(width) + size_t(x)];
        };
        EXPECT_EQ(at(image.alpha, width / 4, width / 4), 255);
        EXPECT_EQ(at(image.red, width / 4, width / 4), 255);
        EXPECT_EQ(at(image.green, width / 4, width / 4), 0);
        EXPECT_EQ(at(image.alpha, width * 3 / 4, width / 4), 0) << "the empty half stays clear";
    }
}

TEST(Logo, APngIsBlendedByItsAlpha)
{
    QImage image(4, 2, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 255, 128));  // blue at half
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    const Logo logo(Png(image), "a.png");
    // The 4 × 2 rendering is placed at (3, 5) on a 20 × 10 picture. Its bounds cover the whole
    // rectangle, including the fully clear pixel at the logo's (0, 0).
    const PlacedText placed(logo.render(4), 3, 5, 20, 10, Orientation::Normal, TextLook{});
    EXPECT_EQ(placed.inkBounds(), (PixelRect{3, 5, 4, 2}));
    Bitmap white = Filled(20, 10, 0xFF);
    placed.draw(white, 0, 0);
    // Pixel (4, 5) is the logo's pixel (1, 0), stored blue first. Blue at alpha 128 over white
    // keeps blue at 255 and leaves green and red near 255 × (1 - 128 / 255) ≈ 127.
    const uint8_t* pixel = white.scanLine(5) + 3 * 4;
    EXPECT_EQ(pixel[0], 0xFF) << "blue";
    EXPECT_NEAR(pixel[1], 127, 1) << "green: half the white is left";
    EXPECT_NEAR(pixel[2], 127, 1);
    // Column 3 is the logo's clear pixel (0, 0); ANDing its three bytes gives 0xFF only if all
    // three are still white.
    const uint8_t* clear = white.scanLine(5) + 3 * 3;
    EXPECT_EQ(clear[0] & clear[1] & clear[2], 0xFF) << "a clear pixel of the logo changes nothing";

    // Pictures with a colour table take the nearest entry, as text does.
    Bitmap grey = Filled(20, 10, 0xFF, 8);
    placed.draw(grey, 0, 0);
    // On the 8-bit copy, index 4 lies under half-blue ink and must have become a darker grey
    // entry, while index 3 lies under the clear pixel and must stay at 0xFF.
    EXPECT_LT(grey.scanLine(5)[4], 0xFF);
    EXPECT_EQ(grey.scanLine(5)[3], 0xFF);
}

TEST(Logo, TurnsRepeatsAndThinsAsTextDoes)
{
    const Logo logo(Bytes(kHalfSvg), "half.svg");
    TextLook turned;
    turned.angle = 90;
    // A 90-degree turn should swap the ink rectangle's sides, within a pixel for rounding.
    const PixelRect upright = PlacedText(logo.render(100), 50, 50, 300, 300, Orientation::Normal, TextLook{}).inkBounds();
    const PixelRect quarter = PlacedText(logo.render(100), 50, 50, 300, 300, Orientation::Normal, turned).inkBounds();
    EXPECT_NEAR(quarter.width, upright.height, 1);
    EXPECT_NEAR(quarter.height, upright.width, 1);

    TextLook tiled;
    tiled.tile = true;
    tiled.spacing = 10;
    // A 60-wide logo repeated with spacing 10 over a 300-wide picture must reach within 10 pixels
    // of both side edges.
    const PixelRect all = PlacedText(logo.render(60), 0, 0, 300, 200, Orientation::Normal, tiled).inkBounds();
    EXPECT_LE(all.left, 10);
    EXPECT_GE(all.left + all.width, 290);

    TextLook thin;
    thin.opacity = 0.5;
    Bitmap white = Filled(300, 300, 0xFF);
    PlacedText(logo.render(100), 50, 50, 300, 300, Orientation::Normal, thin).draw(white, 0, 0);
    // Pixel (60, 60) lies in the red half of the 100 × 50 logo placed at (50, 50). Full red would
    // set its green byte to 0; at opacity 0.5, half of white's 255 remains, about 128.
    EXPECT_NEAR(white.scanLine(60)[3 * 60 + 1], 128, 1) << "half the red's missing green";
}

TEST(Logo, WhatIsNoPictureIsRefused)
{
    // Plain text, broken SVG and an empty buffer must all throw an rtl::Exception from the
    // constructor itself, before any rendering.
    for (const std::string& bytes : {std::string("not a picture"), std::string("<svg but broken"), std::string()})
        EXPECT_THROW(Logo(Bytes(bytes), "x"), rtl::Exception) << bytes;
}

}  // namespace
