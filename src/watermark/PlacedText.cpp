/*
 * Builds a text's coverage once, in shown coordinates, and keeps it as masks in the stored
 * raster's coordinates, ready to blend into tiles. The constructor renders the lines with
 * RenderLines. For an outline, it renders reach pixels past the picture, grows the result with
 * Dilate and crops it back. Text and outline are then scaled by opacity, trimmed to their inked
 * pixels with CutToInk, and mapped with ToStored into the raster's own orientation. draw blends
 * the outline first and the text over it. inkBounds and luminanceUnder read the same two masks,
 * with a tile's origin giving its place in the raster.
 */
#include "PlacedText.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>

namespace watermark {

namespace {

using picture::Orientation;
using picture::PixelPoint;
using picture::PixelRect;

// A whole percent p becomes weight p x 255, so the scaling in Scale reduces exactly to (coverage x
// p + 50) / 100.
constexpr int64_t kOpacityScale = 25500;

// The smallest part of the mask holding every covered pixel, so that tiles
// and blocks beside the ink are never touched.
TextMask CutToInk(const TextMask& mask)
{
    // Starts with inverted bounds; any covered pixel pulls them in.
    int left = mask.width, right = -1, top = mask.height, bottom = -1;
    for (int y = 0; y < mask.height; ++y) {
        const uint8_t* row = mask.coverage.data() + size_t(y) * size_t(mask.width);
        for (int x = 0; x < mask.width; ++x) {
            if (row[x] == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            // Rows are scanned top-down, so the last covered row seen is the bottom.
            bottom = y;
        }
    }
    // A mask with no covered pixel becomes an empty mask.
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
            // Each stored pixel is indexed relative to the rectangle that StoredRectOf gives for
            // the whole mask.
            stored.coverage[size_t(p.y - rect.top) * size_t(rect.width) + size_t(p.x - rect.left)] = row[x];
        }
    }
    return stored;
}

// Scales the coverage by `opacity` (0 to 1) in whole steps of 1/25500, so
// that a whole percent scales it exactly as (coverage x percent + 50) / 100.
void Scale(TextMask& mask, double opacity)
{
    const int64_t weight = std::llround(std::clamp(opacity, 0.0, 1.0) * kOpacityScale);
    // Full opacity leaves the coverage untouched. For example, at opacity 0.5 the weight is 12750,
    // and coverage 255 becomes (3251250 + 12750) / 25500 = 128.
    if (weight == kOpacityScale) return;
    for (uint8_t& value : mask.coverage) value = uint8_t((value * weight + kOpacityScale / 2) / kOpacityScale);
}

// The part of the mask inside `rect`.
TextMask Crop(const TextMask& mask, const PixelRect& rect)
{
    const int left = std::max(mask.left, rect.left), top = std::max(mask.top, rect.top);
    // Right and bottom edges are summed in 64 bits so that edges near INT32_MAX do not overflow.
    const int right = int(std::min<int64_t>(int64_t(mask.left) + mask.width, int64_t(rect.left) + rect.width));
    const int bottom = int(std::min<int64_t>(int64_t(mask.top) + mask.height, int64_t(rect.top) + rect.height));
    if (left >= right || top >= bottom) return {};
    // A mask lying wholly inside rect is returned whole, without copying row by row.
    if (left == mask.left && top == mask.top && right - left == mask.width && bottom - top == mask.height) return mask;
    TextMask cut{left, top, right - left, bottom - top, {}};
    cut.coverage.resize(size_t(cut.width) * size_t(cut.height));
    for (int y = 0; y < cut.height; ++y)
        std::copy_n(mask.coverage.data() + size_t(top - mask.top + y) * size_t(mask.width) + size_t(left - mask.left),
                    cut.width, cut.coverage.data() + size_t(y) * size_t(cut.width));
    return cut;
}

// Each output pixel x (of width + 2 reach) takes the largest of row[x - 2
// reach .. x], nothing beyond the row, in one pass each way over blocks of
// the window's width (van Herk and Gil-Werman): the row spread `reach`
// either way.
void Spread(const uint8_t* row, int width, int reach, std::vector<uint8_t>& forward, std::vector<uint8_t>& backward,
            uint8_t* out)
{
    const int window = 2 * reach + 1;
    const int padded = width + 4 * reach;
    // The padded row has 2 x reach zeros on each side, so padded index i is row index i - 2 x
    // reach.
    const auto at = [&](int i) -> uint8_t { return i < 2 * reach || i >= 2 * reach + width ? 0 : row[i - 2 * reach]; };
    for (int i = 0; i < padded; ++i)
        forward[size_t(i)] = i % window == 0 ? at(i) : std::max(forward[size_t(i - 1)], at(i));
    for (int i = padded - 1; i >= 0; --i)
        backward[size_t(i)] =
            i % window == window - 1 || i == padded - 1 ? at(i) : std::max(backward[size_t(i + 1)], at(i));
    // Any window from x to x + 2 x reach spans at most two blocks, so two lookups give its
    // maximum. Each pixel costs the same, whatever the reach.
    for (int x = 0; x < width + 2 * reach; ++x) out[x] = std::max(backward[size_t(x)], forward[size_t(x + 2 * reach)]);
}

// The mask grown by a disc of radius `reach`: each pixel takes the most
// coverage within that distance, so the outline keeps the glyphs' soft edges.
TextMask Dilate(const TextMask& mask, int reach)
{
    if (mask.empty()) return {};
    TextMask grown{mask.left - reach, mask.top - reach, mask.width + 2 * reach, mask.height + 2 * reach, {}};
    grown.coverage.assign(size_t(grown.width) * size_t(grown.height), 0);
    // Sized for the widest spread, across = reach, and reused for every row.
    std::vector<uint8_t> forward(size_t(mask.width) + 4 * size_t(reach)), backward(forward.size());
    std::vector<uint8_t> spread(size_t(grown.width));
    for (int dy = -reach; dy <= reach; ++dy) {
        // The half-width of the disc at vertical offset dy. For example, reach 3 and dy 2 give
        // floor(sqrt(5)) = 2.
        const int across = int(std::floor(std::sqrt(double(reach) * reach - double(dy) * dy)));
        for (int y = 0; y < mask.height; ++y) {
            // Source row y spreads `across` either way into grown row y + reach + dy.
            Spread(mask.coverage.data() + size_t(y) * size_t(mask.width), mask.width, across, forward, backward,
                   spread.data() + (reach - across));
            uint8_t* target = grown.coverage.data() + size_t(y + reach + dy) * size_t(grown.width);
            for (int x = reach - across; x < reach + mask.width + across; ++x)
                target[x] = std::max(target[x], spread[size_t(x)]);
        }
    }
    return grown;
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
    : color_(font.color), outlineColor_(look.outlineColor)
{
    const bool swapped = picture::SwapsAxes(orientation);
    // The shown picture swaps width and height when the orientation swaps axes.
    const PixelRect shown{0, 0, swapped ? storedHeight : storedWidth, swapped ? storedWidth : storedHeight};
    const int reach = std::clamp(look.outline, 0, kMaxOutline);
    try {
        TextMask mask;
        if (reach == 0) {
            mask = RenderLines(x, y, text, font, shown, look.align);
        } else {
            // Glyphs just beyond the picture still outline pixels on it.
            const PixelRect around{-reach, -reach, int(std::min<int64_t>(int64_t(shown.width) + 2 * reach, INT32_MAX)),
                                   int(std::min<int64_t>(int64_t(shown.height) + 2 * reach, INT32_MAX))};
            mask = RenderLines(x, y, text, font, around, look.align);
            // Dilating before cropping lets text just off the picture still outline pixels on it.
            TextMask outline = Crop(Dilate(mask, reach), shown);
            // The outline's opacity is the text's opacity times its own; for example, 0.8 x 0.5
            // gives 0.4.
            Scale(outline, std::clamp(look.opacity, 0.0, 1.0) * std::clamp(look.outlineOpacity, 0.0, 1.0));
            outline_ = ToStored(CutToInk(outline), orientation, storedWidth, storedHeight);
            // The text is cropped only after the outline has been built from the wider rendering.
            mask = Crop(mask, shown);
        }
        Scale(mask, look.opacity);
        // Both masks are trimmed to their ink, then mapped into the stored raster with the same
        // orientation.
        mask_ = ToStored(CutToInk(mask), orientation, storedWidth, storedHeight);
    } catch (const std::bad_alloc&) {
        // Any allocation failure while building is reported as rtl::EOutOfMemory.
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
}

PixelRect PlacedText::inkBounds() const
{
    // With one mask empty, the other's rectangle is the bounds; with both empty, the bounds are
    // empty.
    if (outline_.empty()) return {mask_.left, mask_.top, mask_.width, mask_.height};
    if (mask_.empty()) return {outline_.left, outline_.top, outline_.width, outline_.height};
    const int left = std::min(mask_.left, outline_.left), top = std::min(mask_.top, outline_.top);
    const int right = std::max(mask_.left + mask_.width, outline_.left + outline_.width);
    const int bottom = std::max(mask_.top + mask_.height, outline_.top + outline_.height);
    return {left, top, right - left, bottom - top};
}

void PlacedText::draw(picture::Bitmap& tile, int originX, int originY) const
{
    // The outline goes first so the text is blended over it.
    if (!outline_.empty()) BlendMask(tile, originX, originY, outline_, outlineColor_);
    BlendMask(tile, originX, originY, mask_, color_);
}

double PlacedText::luminanceUnder(const picture::Bitmap& tile, int originX, int originY) const
{
    // sRGB values to linear light, as relative luminance counts them.
    static const std::array<double, 256> kLinear = [] {
        std::array<double, 256> table{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            // The sRGB decoding curve, computed once into a 256-entry table.
            table[size_t(i)] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    const PixelRect bounds = inkBounds();
    const int left = std::max(bounds.left, originX);
    const int right = int(std::min(int64_t(bounds.left) + bounds.width, int64_t(originX) + tile.width()));
    const int top = std::max(bounds.top, originY);
    const int bottom = int(std::min(int64_t(bounds.top) + bounds.height, int64_t(originY) + tile.height()));
    // Ink that misses the tile gives 0.
    if (left >= right || top >= bottom) return 0;
    const auto coverage = [](const TextMask& mask, int x, int y) -> int {
        if (x < mask.left || y < mask.top || x >= mask.left + mask.width || y >= mask.top + mask.height) return 0;
        return mask.coverage[size_t(y - mask.top) * size_t(mask.width) + size_t(x - mask.left)];
    };
    // The whole tile row is converted, so x - originX indexes into it directly.
    std::vector<uint8_t> row(size_t(tile.width()) * 3);
    double sum = 0, weights = 0;
    for (int y = top; y < bottom; ++y) {
        picture::RowToBgr24(tile, y - originY, row.data());
        for (int x = left; x < right; ++x) {
            // A pixel counts with the larger coverage of text and outline.
            const int weight = std::max(coverage(mask_, x, y), coverage(outline_, x, y));
            if (weight == 0) continue;
            const uint8_t* p = row.data() + size_t(x - originX) * 3;
            // Pixels are in BGR order, so p[0] is blue with weight 0.0722 and p[2] is red with
            // weight 0.2126.
            sum += weight * (0.0722 * kLinear[p[0]] + 0.7152 * kLinear[p[1]] + 0.2126 * kLinear[p[2]]);
            weights += weight;
        }
    }
    // A coverage-weighted mean of linear luminance, from 0 to 1; it is 0 when no covered pixel
    // lies on the tile.
    return weights > 0 ? sum / weights : 0;
}

}  // namespace watermark
