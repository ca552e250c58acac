// The pixels of a picture in one of the formats kept by their own libraries
// (PNG, WebP, TIFF, HEIF): grey, grey and alpha, RGB or RGBA, at 8 or 16 bits
// a sample, rows top first and packed, 16-bit samples in the machine's order.
// The mark is put on it as a layer drawn twice by the drawing code, once over
// black and once over white: the two give the ink's colour and coverage at
// every pixel, so it is blended at the raster's own depth and over its alpha.
#pragma once

#include "Bitmap.h"
#include "Orientation.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace picture {

class Raster {
public:
    Raster() = default;

    // A raster of `channels` (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA)
    // samples of `depth` bits (8 or 16) a pixel, its samples left for the
    // reader to fill (a picture's decoder writes every row). Throws EOutOfMemory
    // when it would be larger than kMaxBitmapBytes or cannot be allocated,
    // EInvalidGraphic for another channel count or depth.
    Raster(int width, int height, int channels, int depth);

    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    int depth() const { return depth_; }
    bool grey() const { return channels_ <= 2; }
    bool hasAlpha() const { return channels_ == 2 || channels_ == 4; }
    size_t rowBytes() const { return rowBytes_; }

    uint8_t* row(int y) { return samples_.get() + rowBytes_ * size_t(y); }
    const uint8_t* row(int y) const { return samples_.get() + rowBytes_ * size_t(y); }

    // The part of the raster the ink has changed so far; empty before.
    const PixelRect& changed() const { return changed_; }

    // Blends the ink drawn over `at`: overBlack and overWhite are 24-bit
    // bitmaps of at's size, the drawing code's result on black and on white.
    // Where the ink is transparent nothing changes; over an alpha channel the
    // ink is laid as "over" lays it, so that a mark on a transparent part is
    // seen. A grey raster becomes RGB (with its alpha) when the ink has
    // colour where it covers. `at` must lie inside the raster.
    void blendInk(const PixelRect& at, const Bitmap& overBlack, const Bitmap& overWhite);

    // The pixels of `rect` (inside the raster) as a 24-bit bitmap, 16-bit
    // samples by their high byte and alpha left out: what the eye takes for
    // the colour under the text.
    Bitmap bgr24(const PixelRect& rect) const;

    // Grey samples become RGB, keeping the depth and any alpha.
    void makeColour();

private:
    int width_ = 0, height_ = 0, channels_ = 0, depth_ = 8;
    size_t rowBytes_ = 0;
    std::unique_ptr<uint8_t[]> samples_;
    PixelRect changed_;
};

}  // namespace picture
