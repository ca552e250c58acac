#include "PlacedText.h"

#include "MaskTransforms.h"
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

// Scales the coverage by `opacity` (0 to 1) in whole steps of 1/25500, so
// that a whole percent scales it exactly as (coverage x percent + 50) / 100.
void Scale(TextMask& mask, double opacity)
{
    const int64_t weight = std::llround(std::clamp(opacity, 0.0, 1.0) * kOpacityScale);
    if (weight == kOpacityScale) return;
    for (uint8_t& value : mask.coverage) value = uint8_t((value * weight + kOpacityScale / 2) / kOpacityScale);
}

// The part of the mask inside `rect`.
TextMask Crop(const TextMask& mask, const PixelRect& rect)
{
    const int left = std::max(mask.left, rect.left), top = std::max(mask.top, rect.top);
    const int right = int(std::min<int64_t>(int64_t(mask.left) + mask.width, int64_t(rect.left) + rect.width));
    const int bottom = int(std::min<int64_t>(int64_t(mask.top) + mask.height, int64_t(rect.top) + rect.height));
    if (left >= right || top >= bottom) return {};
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
    const auto at = [&](int i) -> uint8_t { return i < 2 * reach || i >= 2 * reach + width ? 0 : row[i - 2 * reach]; };
    for (int i = 0; i < padded; ++i)
        forward[size_t(i)] = i % window == 0 ? at(i) : std::max(forward[size_t(i - 1)], at(i));
    for (int i = padded - 1; i >= 0; --i)
        backward[size_t(i)] =
            i % window == window - 1 || i == padded - 1 ? at(i) : std::max(backward[size_t(i + 1)], at(i));
    for (int x = 0; x < width + 2 * reach; ++x) out[x] = std::max(backward[size_t(x)], forward[size_t(x + 2 * reach)]);
}

// The mask grown by a disc of radius `reach`: each pixel takes the most
// coverage within that distance, so the outline keeps the glyphs' soft edges.
TextMask Dilate(const TextMask& mask, int reach)
{
    if (mask.empty()) return {};
    TextMask grown{mask.left - reach, mask.top - reach, mask.width + 2 * reach, mask.height + 2 * reach, {}};
    grown.coverage.assign(size_t(grown.width) * size_t(grown.height), 0);
    std::vector<uint8_t> forward(size_t(mask.width) + 4 * size_t(reach)), backward(forward.size());
    std::vector<uint8_t> spread(size_t(grown.width));
    for (int dy = -reach; dy <= reach; ++dy) {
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

// What is drawn, in the picture as shown, before it is cut to the picture:
// the glyphs, the outline beneath them and the shadow beneath both.
struct Layers {
    TextMask glyphs, outline, shadow;
    // A logo's colours, premultiplied by the glyphs' coverage (its alpha);
    // empty for text, drawn in one colour.
    TextMask red, green, blue;
};

// The window's text, and its outline: the glyphs rendered only where they
// lie on the picture, or just beyond it where their outline reaches it.
Layers FlatLayers(std::string_view text, const TextFont& font, int x, int y, const PixelRect& shown,
                  const TextLook& look)
{
    const int reach = std::clamp(look.outline, 0, kMaxOutline);
    Layers layers;
    if (reach == 0) {
        layers.glyphs = RenderLines(x, y, text, font, shown, look.align);
        return layers;
    }
    const PixelRect around{-reach, -reach, int(std::min<int64_t>(int64_t(shown.width) + 2 * reach, INT32_MAX)),
                           int(std::min<int64_t>(int64_t(shown.height) + 2 * reach, INT32_MAX))};
    layers.glyphs = RenderLines(x, y, text, font, around, look.align);
    layers.outline = Dilate(layers.glyphs, reach);
    return layers;
}

PixelRect Intersection(const PixelRect& a, const PixelRect& b)
{
    const int64_t left = std::max(a.left, b.left), top = std::max(a.top, b.top);
    const int64_t right = std::min(int64_t(a.left) + a.width, int64_t(b.left) + b.width);
    const int64_t bottom = std::min(int64_t(a.top) + a.height, int64_t(b.top) + b.height);
    if (left >= right || top >= bottom) return {};
    return {int(left), int(top), int(right - left), int(bottom - top)};
}

int64_t Clip32(int64_t value)
{
    return std::clamp<int64_t>(value, INT32_MIN / 2, INT32_MAX / 2);
}

// The upright layers turned about `centre`, the centre of the mark's
// cells, the shadow cast from the glyphs and outline, and all repeated over
// the picture when tiled.
void Shape(Layers& layers, Centre centre, TextCell cell, const PixelRect& shown, const TextLook& look)
{
    const int reach = std::clamp(look.outline, 0, kMaxOutline), blur = std::clamp(look.shadowBlur, 0, kMaxBlur);
    for (TextMask* layer : {&layers.glyphs, &layers.outline, &layers.red, &layers.green, &layers.blue})
        *layer = Turn(*layer, look.angle, centre);
    if (look.shadow) {
        TextMask cast = Union(layers.glyphs, layers.outline);
        cast.left = int(Clip32(int64_t(cast.left) + look.shadowX));
        cast.top = int(Clip32(int64_t(cast.top) + look.shadowY));
        layers.shadow = Blur(cast, blur);
    }
    if (!look.tile) return;
    const double spacing = std::max(look.spacing, 0);
    const double extent = std::hypot(double(cell.width), double(cell.height)) / 2 + reach + 3.0 * blur +
                          std::abs(double(look.shadowX)) + std::abs(double(look.shadowY));
    const std::vector<Centre> centres = TileCentres(shown.width, shown.height, cell.width + 2.0 * reach + spacing,
                                                    cell.height + 2.0 * reach + spacing, look.angle, extent);
    for (TextMask* layer : {&layers.glyphs, &layers.outline, &layers.shadow, &layers.red, &layers.green, &layers.blue})
        *layer = Repeat(*layer, centre, centres, shown);
}

// Text turned, shadowed or repeated. Without a repeat only the glyphs that
// can land on the picture are rendered.
Layers ShapedLayers(std::string_view text, const TextFont& font, int x, int y, const PixelRect& shown,
                    const TextLook& look)
{
    const int reach = std::clamp(look.outline, 0, kMaxOutline), blur = std::clamp(look.shadowBlur, 0, kMaxBlur);
    const TextCell cell = MeasureLines(text, font);
    const Centre centre{x + cell.width / 2.0, y + cell.height / 2.0};
    // Room for ink beyond the cells (italics, accents) and for what grows from it.
    const int64_t pad = int64_t(cell.height) + reach;
    PixelRect clip{int(Clip32(int64_t(x) - pad)), int(Clip32(int64_t(y) - pad)),
                   int(Clip32(int64_t(cell.width) + 2 * pad)), int(Clip32(int64_t(cell.height) + 2 * pad))};
    if (!look.tile) {
        const int64_t beyond = int64_t(reach) + 3 * int64_t(blur) + std::abs(int64_t(look.shadowX)) +
                               std::abs(int64_t(look.shadowY)) + 2;
        const PixelRect wider{int(-Clip32(beyond)), int(-Clip32(beyond)), int(Clip32(shown.width + 2 * beyond)),
                              int(Clip32(shown.height + 2 * beyond))};
        clip = Intersection(clip, TurnedBox(wider, -look.angle, centre));
    }
    Layers layers;
    layers.glyphs = RenderLines(x, y, text, font, clip, look.align);
    if (reach > 0) layers.outline = Dilate(layers.glyphs, reach);
    Shape(layers, centre, cell, shown, look);
    return layers;
}

// A logo with its top-left corner at (x, y), shaped as text is; it takes
// no outline.
Layers LogoLayers(const LogoImage& logo, int x, int y, const PixelRect& shown, TextLook look)
{
    look.outline = 0;
    const auto placed = [&](const TextMask& plane) {
        TextMask moved = plane;
        moved.left = x;
        moved.top = y;
        return moved;
    };
    Layers layers;
    layers.glyphs = placed(logo.alpha);
    layers.red = placed(logo.red);
    layers.green = placed(logo.green);
    layers.blue = placed(logo.blue);
    Shape(layers, {x + logo.width() / 2.0, y + logo.height() / 2.0}, {logo.width(), logo.height()}, shown, look);
    return layers;
}

// Puts a logo's premultiplied colours onto a tile: 24 and 32-bit rows are
// blended here; other formats take each pixel's colour through BlendMask.
void BlendColours(picture::Bitmap& tile, int originX, int originY, const TextMask& alpha,
                  const std::array<const TextMask*, 3>& colours)
{
    const int bytes = tile.bitsPerPixel() / 8;
    for (int y = std::max(0, alpha.top - originY); y < std::min(tile.height(), alpha.top + alpha.height - originY); ++y) {
        const size_t row = size_t(originY + y - alpha.top) * size_t(alpha.width);
        for (int x = std::max(0, alpha.left - originX); x < std::min(tile.width(), alpha.left + alpha.width - originX); ++x) {
            const size_t at = row + size_t(originX + x - alpha.left);
            const int a = alpha.coverage[at];
            if (a == 0) continue;
            // Blue, green, red: the order of a row's bytes.
            const int c[3] = {colours[2]->coverage[at], colours[1]->coverage[at], colours[0]->coverage[at]};
            if (bytes == 3 || bytes == 4) {
                uint8_t* p = tile.mutableScanLine(y) + size_t(x) * size_t(bytes);
                for (int i = 0; i < 3; ++i) p[i] = uint8_t((c[i] * 255 + p[i] * (255 - a) + 127) / 255);
                continue;
            }
            const TextMask one{originX + x, originY + y, 1, 1, {uint8_t(a)}};
            const auto straight = [a](int value) { return uint32_t(std::min(255, (value * 255 + a / 2) / a)); };
            BlendMask(tile, originX, originY, one, rtl::TColor(straight(c[0]) << 16 | straight(c[1]) << 8 | straight(c[2])));
        }
    }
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
    const PixelRect shown{0, 0, swapped ? storedHeight : storedWidth, swapped ? storedWidth : storedHeight};
    const bool shaped = look.shadow || look.tile || std::fmod(look.angle, 360.0) != 0;
    try {
        Layers layers = shaped ? ShapedLayers(text, font, x, y, shown, look) : FlatLayers(text, font, x, y, shown, look);
        finish(layers.shadow, layers.outline, layers.glyphs, {&layers.red, &layers.green, &layers.blue}, shown,
               orientation, storedWidth, storedHeight, look);
    } catch (const std::bad_alloc&) {
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
}

PlacedText::PlacedText(const LogoImage& logo, int x, int y, int storedWidth, int storedHeight, Orientation orientation,
                       const TextLook& look)
    : color_(rtl::clBlack), outlineColor_(look.outlineColor)
{
    const bool swapped = picture::SwapsAxes(orientation);
    const PixelRect shown{0, 0, swapped ? storedHeight : storedWidth, swapped ? storedWidth : storedHeight};
    try {
        Layers layers = LogoLayers(logo, x, y, shown, look);
        finish(layers.shadow, layers.outline, layers.glyphs, {&layers.red, &layers.green, &layers.blue}, shown,
               orientation, storedWidth, storedHeight, look);
    } catch (const std::bad_alloc&) {
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
}

void PlacedText::finish(TextMask& shadow, TextMask& outline, TextMask& glyphs, const std::array<TextMask*, 3>& colours,
                        const PixelRect& shown, Orientation orientation, int storedWidth, int storedHeight,
                        const TextLook& look)
{
    const auto cut = [&](TextMask& layer, double scale) {
        layer = Crop(layer, shown);
        Scale(layer, scale);
        return CutToInk(layer);
    };
    const double second = std::clamp(look.opacity, 0.0, 1.0) * std::clamp(look.outlineOpacity, 0.0, 1.0);
    shadow_ = ToStored(cut(shadow, second), orientation, storedWidth, storedHeight);
    outline_ = ToStored(cut(outline, second), orientation, storedWidth, storedHeight);
    const TextMask inked = cut(glyphs, look.opacity);
    mask_ = ToStored(inked, orientation, storedWidth, storedHeight);
    if (colours[0]->empty()) return;
    // Colours are zero wherever the alpha is, so the alpha's rectangle holds them all.
    const PixelRect area{inked.left, inked.top, inked.width, inked.height};
    TextMask* const stored[] = {&red_, &green_, &blue_};
    for (size_t i = 0; i < 3; ++i) {
        TextMask colour = Crop(*colours[i], shown);
        Scale(colour, look.opacity);
        *stored[i] = ToStored(Crop(colour, area), orientation, storedWidth, storedHeight);
    }
}

PixelRect PlacedText::inkBounds() const
{
    int left = INT32_MAX, top = INT32_MAX;
    int64_t right = INT32_MIN, bottom = INT32_MIN;
    for (const TextMask* layer : {&shadow_, &outline_, &mask_}) {
        if (layer->empty()) continue;
        left = std::min(left, layer->left);
        top = std::min(top, layer->top);
        right = std::max(right, int64_t(layer->left) + layer->width);
        bottom = std::max(bottom, int64_t(layer->top) + layer->height);
    }
    if (right < left) return {};
    return {left, top, int(right - left), int(bottom - top)};
}

void PlacedText::draw(picture::Bitmap& tile, int originX, int originY) const
{
    if (!shadow_.empty()) BlendMask(tile, originX, originY, shadow_, outlineColor_);
    if (!outline_.empty()) BlendMask(tile, originX, originY, outline_, outlineColor_);
    if (red_.empty()) {
        BlendMask(tile, originX, originY, mask_, color_);
    } else if (!mask_.empty()) {
        BlendColours(tile, originX, originY, mask_, {&red_, &green_, &blue_});
    }
}

double PlacedText::luminanceUnder(const picture::Bitmap& tile, int originX, int originY) const
{
    // sRGB values to linear light, as relative luminance counts them.
    static const std::array<double, 256> kLinear = [] {
        std::array<double, 256> table{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            table[size_t(i)] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    const PixelRect bounds = inkBounds();
    const int left = std::max(bounds.left, originX);
    const int right = int(std::min(int64_t(bounds.left) + bounds.width, int64_t(originX) + tile.width()));
    const int top = std::max(bounds.top, originY);
    const int bottom = int(std::min(int64_t(bounds.top) + bounds.height, int64_t(originY) + tile.height()));
    if (left >= right || top >= bottom) return 0;
    const auto coverage = [](const TextMask& mask, int x, int y) -> int {
        if (x < mask.left || y < mask.top || x >= mask.left + mask.width || y >= mask.top + mask.height) return 0;
        return mask.coverage[size_t(y - mask.top) * size_t(mask.width) + size_t(x - mask.left)];
    };
    std::vector<uint8_t> row(size_t(tile.width()) * 3);
    double sum = 0, weights = 0;
    for (int y = top; y < bottom; ++y) {
        picture::RowToBgr24(tile, y - originY, row.data());
        for (int x = left; x < right; ++x) {
            const int weight = std::max({coverage(mask_, x, y), coverage(outline_, x, y), coverage(shadow_, x, y)});
            if (weight == 0) continue;
            const uint8_t* p = row.data() + size_t(x - originX) * 3;
            sum += weight * (0.0722 * kLinear[p[0]] + 0.7152 * kLinear[p[1]] + 0.2126 * kLinear[p[2]]);
            weights += weight;
        }
    }
    return weights > 0 ? sum / weights : 0;
}

}  // namespace watermark
