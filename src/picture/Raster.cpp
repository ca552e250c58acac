/*
 * Puts a mark onto a raster of 8 or 16-bit samples, given the mark drawn once over black and once
 * over white. InkAt turns the two drawings into each pixel's premultiplied colour and the share of
 * the background it lets through. BlendRows walks the rectangle, and BlendPixel lays that ink over
 * the sample and any alpha at the raster's own depth. blendInk first widens a grey raster to RGB
 * through makeColour when any covering ink is coloured, then grows changed_ to the union of every
 * blended rectangle.
 */
#include "Raster.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstring>

namespace picture {

namespace {

// The largest sample value: 255 for uint8_t, 65535 for uint16_t.
template <class Sample>
constexpr double kMax = double((1u << (8 * sizeof(Sample))) - 1);

// One pixel of the ink: its colour laid over black (the ink premultiplied by
// its coverage) and the share of the background each channel lets through.
struct InkPixel {
    double premultiplied[3];  // red, green, blue, 0 to 1
    double through[3];
    bool empty() const { return through[0] >= 1 && through[1] >= 1 && through[2] >= 1; }
};

// Over black a pixel shows only the ink's own light; over white it also shows the white the ink
// lets through, so white minus black is that share. Example: half-covering red drawn as (128,0,0)
// on black and (255,128,128) on white gives red premultiplied about 0.5, and about 0.5 let through
// in every channel.
InkPixel InkAt(const uint8_t* black, const uint8_t* white)
{
    InkPixel ink{};
    for (int c = 0; c < 3; ++c) {
        // The bitmaps hold blue, green, red.
        const int b = black[2 - c], w = white[2 - c];
        ink.premultiplied[c] = b / 255.0;
        // Clamped so that white below black still gives a share of 0, not a negative one.
        ink.through[c] = std::clamp((w - b) / 255.0, 0.0, 1.0);
    }
    return ink;
}

bool GreyInk(const InkPixel& ink)
{
    return ink.premultiplied[0] == ink.premultiplied[1] && ink.premultiplied[1] == ink.premultiplied[2] &&
           ink.through[0] == ink.through[1] && ink.through[1] == ink.through[2];
}

template <class Sample>
void BlendPixel(Sample* pixel, int channels, const InkPixel& ink)
{
    const bool alpha = channels == 2 || channels == 4;
    const int colours = alpha ? channels - 1 : channels;
    const double below = alpha ? pixel[colours] / kMax<Sample> : 1.0;
    // Coverage is one minus the mean share let through; result is the "over" alpha, the ink's
    // coverage plus what still shows of the alpha below. Example: coverage 0.5 over alpha 0.4
    // gives 0.5 + 0.4 × 0.5 = 0.7.
    const double coverage = 1 - (ink.through[0] + ink.through[1] + ink.through[2]) / 3;
    const double result = coverage + below * (1 - coverage);
    // Result is zero only when neither the ink nor the pixel covers anything; returning here also
    // avoids dividing by zero below.
    if (result <= 0) return;
    for (int c = 0; c < colours; ++c) {
        // A grey raster takes grey ink only, whose channels are all alike.
        const int from = colours == 1 ? 1 : c;
        // The sample below is premultiplied by its alpha and the ink added over it. The sum is
        // divided by the new alpha to store an unpremultiplied value again, and +0.5 rounds to the
        // nearest sample.
        const double under = pixel[c] / kMax<Sample> * below;
        const double value = (ink.premultiplied[from] + under * ink.through[from]) / result;
        pixel[c] = Sample(std::clamp(value, 0.0, 1.0) * kMax<Sample> + 0.5);
    }
    if (alpha) pixel[colours] = Sample(result * kMax<Sample> + 0.5);
}

template <class Sample>
void BlendRows(Raster& raster, const PixelRect& at, const Bitmap& overBlack, const Bitmap& overWhite)
{
    for (int y = 0; y < at.height; ++y) {
        const uint8_t* black = overBlack.scanLine(y);
        const uint8_t* white = overWhite.scanLine(y);
        // The raster row is offset by at.left whole pixels in Sample units, while both bitmaps
        // start at their own column 0 and step three bytes a pixel.
        Sample* line = reinterpret_cast<Sample*>(raster.row(at.top + y)) + size_t(at.left) * size_t(raster.channels());
        for (int x = 0; x < at.width; ++x, black += 3, white += 3, line += raster.channels()) {
            const InkPixel ink = InkAt(black, white);
            // Untouched pixels are skipped, so their samples keep their exact bits with no
            // rounding through doubles.
            if (!ink.empty()) BlendPixel(line, raster.channels(), ink);
        }
    }
}

// The whole rectangle is scanned before any pixel is blended, so the choice to widen a grey raster
// is made before BlendRows reads its channel count.
bool InkIsGrey(const PixelRect& at, const Bitmap& overBlack, const Bitmap& overWhite)
{
    for (int y = 0; y < at.height; ++y) {
        const uint8_t* black = overBlack.scanLine(y);
        const uint8_t* white = overWhite.scanLine(y);
        for (int x = 0; x < at.width; ++x) {
            const InkPixel ink = InkAt(black + 3 * x, white + 3 * x);
            if (!ink.empty() && !GreyInk(ink)) return false;
        }
    }
    return true;
}

PixelRect Union(const PixelRect& a, const PixelRect& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    const int right = std::max(a.left + a.width, b.left + b.width);
    const int bottom = std::max(a.top + a.height, b.top + b.height);
    return {left, top, right - left, bottom - top};
}

}  // namespace

Raster::Raster(int width, int height, int channels, int depth)
{
    if (channels < 1 || channels > 4 || (depth != 8 && depth != 16) || width < 0 || height < 0)
        throw rtl::EInvalidGraphic(rtl::kBitmapInvalid);
    const uint64_t rowBytes = uint64_t(width) * uint64_t(channels) * uint64_t(depth / 8);
    // Compared by division, so the product of row size and height cannot wrap; a zero height skips
    // dividing by zero. Example: 1000 pixels wide, RGBA at 16 bits gives 8000 bytes a row.
    if (height > 0 && rowBytes > kMaxBitmapBytes / uint64_t(height)) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    samples_ = rtl::TranslateOutOfMemory(
        [&] { return std::make_unique_for_overwrite<uint8_t[]>(size_t(rowBytes * uint64_t(height))); });
    width_ = width;
    height_ = height;
    channels_ = channels;
    depth_ = depth;
    rowBytes_ = size_t(rowBytes);
}

void Raster::blendInk(const PixelRect& at, const Bitmap& overBlack, const Bitmap& overWhite)
{
    if (at.empty()) return;
    // Widened first, because BlendPixel reads only one ink channel for a raster with one colour.
    if (grey() && !InkIsGrey(at, overBlack, overWhite)) makeColour();
    if (depth_ == 16)
        BlendRows<uint16_t>(*this, at, overBlack, overWhite);
    else
        BlendRows<uint8_t>(*this, at, overBlack, overWhite);
    changed_ = Union(changed_, at);
}

Bitmap Raster::bgr24(const PixelRect& rect) const
{
    Bitmap bitmap(rect.width, rect.height, 24);
    // A grey raster's single sample at index 0 fills all three channels. A 16-bit sample gives its
    // high byte, read in the machine's order, and the output is written blue first.
    const int colours = hasAlpha() ? channels_ - 1 : channels_;
    for (int y = 0; y < rect.height; ++y) {
        uint8_t* out = bitmap.mutableScanLine(y);
        const uint8_t* in = row(rect.top + y);
        for (int x = 0; x < rect.width; ++x, out += 3) {
            const size_t first = (size_t(rect.left) + size_t(x)) * size_t(channels_);
            for (int c = 0; c < 3; ++c) {
                const size_t at = first + size_t(colours == 1 ? 0 : c);
                const uint8_t value = depth_ == 16 ? uint8_t(reinterpret_cast<const uint16_t*>(in)[at] >> 8) : in[at];
                out[2 - c] = value;
            }
        }
    }
    return bitmap;
}

void Raster::makeColour()
{
    if (!grey()) return;
    // Grey gets two more channels: 1 becomes 3, and grey and alpha becomes 4, at the same depth.
    // Each grey sample is copied into red, green and blue, and any alpha follows.
    Raster colour(width_, height_, channels_ + 2, depth_);
    const size_t bytes = size_t(depth_ / 8);
    for (int y = 0; y < height_; ++y) {
        const uint8_t* in = row(y);
        uint8_t* out = colour.row(y);
        for (int x = 0; x < width_; ++x) {
            for (int c = 0; c < 3; ++c, out += bytes) std::memcpy(out, in, bytes);
            in += bytes;
            if (hasAlpha()) {
                std::memcpy(out, in, bytes);
                out += bytes;
                in += bytes;
            }
        }
    }
    // The changed area carries over before the new raster replaces this one, row size included.
    colour.changed_ = changed_;
    *this = std::move(colour);
}

}  // namespace picture
