#include "PlacedText.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace watermark {

namespace {

using picture::Orientation;
using picture::PixelPoint;
using picture::PixelRect;

constexpr int64_t kOpacityScale = 25500;

// The smallest part of the mask holding every covered pixel, so that tiles
// and blocks beside the ink are never touched.
TextMask CutToInk(const TextMask& mask)
{
    int left = mask.width, right = -1, top = mask.height, bottom = -1;
    for (int y = 0; y < mask.height; ++y) {
        const uint8_t* row = mask.coverage.data() + size_t(y) * size_t(mask.width);
        for (int x = 0; x < mask.width; ++x) {
            if (row[x] == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = y;
        }
    }
    if (right < 0) return {};
    TextMask cut;
    cut.left = mask.left + left;
    cut.top = mask.top + top;
    cut.width = right - left + 1;
    cut.height = bottom - top + 1;
    cut.coverage.resize(size_t(cut.width) * size_t(cut.height));
    for (int y = 0; y < cut.height; ++y)
        std::copy_n(mask.coverage.data() + size_t(top + y) * size_t(mask.width) + size_t(left), cut.width,
                    cut.coverage.data() + size_t(y) * size_t(cut.width));
    return cut;
}

// The mask as it lies in the stored raster: each shown pixel moved to the
// stored pixel that is shown there.
TextMask ToStored(const TextMask& shown, Orientation orientation, int storedWidth, int storedHeight)
{
    if (orientation == Orientation::Normal || shown.empty()) return shown;
    const PixelRect rect = picture::StoredRectOf(orientation, storedWidth, storedHeight,
                                                  PixelRect{shown.left, shown.top, shown.width, shown.height});
    TextMask stored;
    stored.left = rect.left;
    stored.top = rect.top;
    stored.width = rect.width;
    stored.height = rect.height;
    stored.coverage.resize(size_t(rect.width) * size_t(rect.height));
    for (int y = 0; y < shown.height; ++y) {
        const uint8_t* row = shown.coverage.data() + size_t(y) * size_t(shown.width);
        for (int x = 0; x < shown.width; ++x) {
            const PixelPoint p =
                picture::StoredPixelOf(orientation, storedWidth, storedHeight, {shown.left + x, shown.top + y});
            stored.coverage[size_t(p.y - rect.top) * size_t(rect.width) + size_t(p.x - rect.left)] = row[x];
        }
    }
    return stored;
}

}  // namespace

PlacedText::PlacedText(std::string_view text, const TextFont& font, int x, int y, int storedWidth, int storedHeight,
                       Orientation orientation, int opacity)
    : PlacedText(text, font, x, y, storedWidth, storedHeight, orientation,
                 TextLook{Align::Left, std::clamp(opacity, 0, 100) / 100.0})
{
}

PlacedText::PlacedText(std::string_view text, const TextFont& font, int x, int y, int storedWidth, int storedHeight,
                       Orientation orientation, const TextLook& look)
    : color_(font.color)
{
    const bool swapped = picture::SwapsAxes(orientation);
    const PixelRect shown{0, 0, swapped ? storedHeight : storedWidth, swapped ? storedWidth : storedHeight};
    // The coverage is scaled in whole steps of 1/25500, so that a whole
    // percent scales it exactly as (coverage x percent + 50) / 100.
    const int64_t weight = std::llround(std::clamp(look.opacity, 0.0, 1.0) * kOpacityScale);
    try {
        TextMask mask = RenderLines(x, y, text, font, shown, look.align);
        if (weight < kOpacityScale) {
            for (uint8_t& value : mask.coverage)
                value = uint8_t((value * weight + kOpacityScale / 2) / kOpacityScale);
        }
        mask_ = ToStored(CutToInk(mask), orientation, storedWidth, storedHeight);
    } catch (const std::bad_alloc&) {
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
}

void PlacedText::draw(picture::Bitmap& tile, int originX, int originY) const
{
    BlendMask(tile, originX, originY, mask_, color_);
}

}  // namespace watermark
