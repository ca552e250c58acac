// The mark's ink on a picture: the rectangle it covers, the text drawn alone
// over plain tiles for a raster to blend, and white or black ink chosen to
// contrast with what lies under the text.
#pragma once

#include "MarkSettings.h"
#include "picture/Bitmap.h"
#include "picture/Orientation.h"
#include "watermark/PlacedText.h"

#include <cstdint>
#include <span>

namespace cli {

struct Contrast {
    rtl::TColor ink, outline;
};

// White or black ink, whichever contrasts more with pixels of the relative
// luminance given, and the other for the outline.
Contrast ContrastingInk(double luminance);

// The settings with the ink chosen for a whole JPEG file image: the text
// placed as the JPEG paths place it, the picture decoded, and the contrast
// taken of its pixels under the text; automatic ink is then off. Throws the
// decoder's failures and what CheckedText throws.
MarkSettings WithContrastingInk(std::span<const uint8_t> file, const MarkSettings& settings);

// The part of the text's ink that lies on a width x height raster; empty
// when none does.
picture::PixelRect InkArea(const watermark::PlacedText& text, int width, int height);

// The text drawn by itself over a plain 24-bit tile covering `at` of the
// raster, every sample `background`: drawn over 0 and over 255, two tiles
// give a raster of any kind the ink and its coverage to blend.
picture::Bitmap InkOver(const watermark::PlacedText& text, const picture::PixelRect& at, uint8_t background);

}  // namespace cli
