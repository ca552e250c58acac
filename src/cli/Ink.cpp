/*
 * Chooses white or black ink by contrast with the pixels under the text, and gives the raster
 * blending paths the clipped ink rectangle and plain tiles to draw on. WithContrastingInk reads
 * the JPEG header with its segments kept, places the mark as MarkOnJpeg does, then decodes the
 * whole file to measure the luminance under the text.
 */
#include "Ink.h"

#include "Placing.h"
#include "picture/JpegImage.h"

#include <algorithm>
#include <cstring>

namespace cli {

// White or black, whichever has the higher contrast ratio with a relative
// luminance: black's (y + 0.05) / 0.05 passes white's 1.05 / (y + 0.05)
// where (y + 0.05)^2 passes 1.05 x 0.05.
Contrast ContrastingInk(double luminance)
{
    // The switch falls near y = 0.179: at y = 0.3, 0.35² = 0.1225 passes 0.0525, so the ink is
    // black with a white outline.
    const bool light = (luminance + 0.05) * (luminance + 0.05) > 1.05 * 0.05;
    return light ? Contrast{rtl::clBlack, rtl::clWhite} : Contrast{rtl::clWhite, rtl::clBlack};
}

MarkSettings WithContrastingInk(std::span<const uint8_t> file, const MarkSettings& unfilled)
{
    picture::JpegDecoder decoder(file);
    decoder.keepSegments();
    const picture::JpegHeader header = decoder.readHeader();
    const JpegMark mark = MarkOnJpeg(header, decoder.segments(), unfilled);
    const Contrast chosen = ContrastingInk(mark.text.luminanceUnder(picture::DecodeJpeg(file)));
    MarkSettings resolved = unfilled;
    resolved.autoColour = false;
    resolved.font.color = chosen.ink;
    resolved.outlineColor = chosen.outline;
    return resolved;
}

picture::PixelRect InkArea(const watermark::PlacedText& text, int width, int height)
{
    const picture::PixelRect rect = text.inkBounds();
    const int left = std::max(rect.left, 0), top = std::max(rect.top, 0);
    const int right = std::min(rect.left + rect.width, width), bottom = std::min(rect.top + rect.height, height);
    // A text lying wholly off the raster, say with rect.left past width, clips to left >= right
    // and gives an empty rectangle.
    if (left >= right || top >= bottom) return {};
    return {left, top, right - left, bottom - top};
}

picture::Bitmap InkOver(const watermark::PlacedText& text, const picture::PixelRect& at, uint8_t background)
{
    picture::Bitmap tile(at.width, at.height, 24);
    std::memset(tile.mutableBits(), background, tile.imageSize());
    text.draw(tile, at.left, at.top);
    return tile;
}

}  // namespace cli
