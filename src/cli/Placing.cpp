/*
 * Turns mark settings into a font and a position on a picture. LocateText works in the picture as
 * shown, with axes exchanged for a turning orientation: it sizes the font through FontOn, renders
 * the logo if there is one, and places the mark's cell by PlaceText, or for a turned mark the box
 * it fills. TextAt resolves outline, shadow and spacing into pixels and builds the PlacedText.
 * CheckedText refuses a visible mark that would draw nothing, and ScaledText scales a place down
 * to a smaller bitmap such as a thumbnail. For JPEG, MarkOnJpeg fills the text's fields from EXIF
 * before placing, so the text measured is the filled text.
 */
#include "Placing.h"

#include "rtl/Exceptions.h"
#include "picture/ExifFields.h"
#include "watermark/MaskTransforms.h"
#include "watermark/Placement.h"
#include "watermark/TextFields.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace cli {

namespace {

// The character height at which a text is first measured to fit a width.
constexpr int kProbeHeight = 100;

}  // namespace

// PreviewAt points are in the window's picture area and are scaled to the shown size, and At
// points are taken as pixels. Gravity takes its column from g % 3 and its row from g / 3, so a
// value of 5 gives column 2 and row 1: against the right edge, centred vertically.
picture::PixelPoint PlaceText(const Placement& placement, int shownWidth, int shownHeight,
                              const watermark::TextCell& cell)
{
    switch (placement.kind) {
    case Placement::Kind::PreviewAt:
        return {watermark::ScaleCoordinate(placement.x, shownWidth, watermark::kPictureAreaWidth),
                watermark::ScaleCoordinate(placement.y, shownHeight, watermark::kPictureAreaHeight)};
    case Placement::Kind::At:
        return {placement.x, placement.y};
    case Placement::Kind::Gravity:
        break;
    }
    // 0: against the left or top edge, 1: centred, 2: against the right or
    // bottom edge; the offset goes away from the edge, or right and down.
    const auto along = [&](int position, int size, int extent, const Length& margin, int offset) -> int {
        // The sums are done in 64 bits and clamped back. For a width of 1000, a cell of 200, a
        // margin of 20 and an offset of 5, this gives 25 at position 0, 405 at 1 and 775 at 2;
        // centring uses the offset but not the margin.
        const int64_t inset = margin.pixelsOn(shownWidth, shownHeight) + offset;
        const int64_t value = position == 0 ? inset
                              : position == 1 ? (int64_t(size) - extent) / 2 + offset
                                              : int64_t(size) - extent - inset;
        return int(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    };
    const int g = static_cast<int>(placement.gravity);
    return {along(g % 3, shownWidth, cell.width, placement.marginX, placement.x),
            along(g / 3, shownHeight, cell.height, placement.marginY, placement.y)};
}

namespace {

// A character height in whole pixels, as the font takes it.
int PixelHeight(double pixels)
{
    // Never below 1, so a computed height never becomes 0.
    return int(std::clamp<double>(std::round(pixels), 1, watermark::kMaxPixelSize));
}

// The width of the ink the text leaves at a character height of `height`.
int InkWidth(const MarkSettings& settings, watermark::TextFont font, int height)
{
    font.height = -height;
    const watermark::TextCell cell = watermark::MeasureLines(settings.text, font);
    // Room on every side for ink that reaches beyond the cells: italics, accents.
    const int64_t pad = 2 * int64_t(height);
    const int64_t width = cell.width + 2 * pad, tall = cell.height + 2 * pad;
    // A probe too large for int gives 0, which makes HeightForInkWidth keep its current height.
    if (width > INT32_MAX || tall > INT32_MAX) return 0;
    // The probe is drawn with the padding on every side and at full opacity, so only its ink
    // bounds matter.
    const watermark::PlacedText probe(settings.text, font, int(pad), int(pad), int(width), int(tall),
                                      picture::Orientation::Normal, watermark::TextLook{settings.align, 1});
    return probe.inkBounds().width;
}

// The character height at which the ink is `target` pixels wide. The width
// grows with the height (the glyphs are hinted only vertically), so the
// height measured at a probe size is corrected once at the size found.
int HeightForInkWidth(const MarkSettings& settings, const watermark::TextFont& font, double target)
{
    // With ink 400 at height 100 and a target of 1000, the first pass gives 250, and the second
    // pass measures at 250 and corrects once more. There are at most two passes, and the loop
    // stops early when the height no longer changes.
    int height = kProbeHeight;
    for (int pass = 0; pass < 2; ++pass) {
        const int ink = InkWidth(settings, font, height);
        if (ink <= 0) break;
        const int next = PixelHeight(height * target / ink);
        if (next == height) break;
        height = next;
    }
    return height;
}

}  // namespace

watermark::TextFont FontOn(const MarkSettings& settings, int shownWidth, int shownHeight)
{
    // Points keep settings.font's height. The other units set a negative pixel height: ShorterEdge
    // 5 on 4000 by 3000 gives 150, and FitWidth 50 on a width of 4000 aims the ink at 2000 pixels.
    watermark::TextFont font = settings.font;
    const double value = settings.size.value;
    switch (settings.size.unit) {
    case TextSize::Unit::Points: break;
    case TextSize::Unit::Pixels: font.height = -PixelHeight(value); break;
    case TextSize::Unit::ShorterEdge:
        font.height = -PixelHeight(value / 100 * std::min(shownWidth, shownHeight));
        break;
    case TextSize::Unit::FitWidth:
        font.height = -HeightForInkWidth(settings, font, value / 100 * shownWidth);
        break;
    }
    return font;
}

TextPlace LocateText(int storedWidth, int storedHeight, picture::Orientation orientation, const MarkSettings& settings)
{
    const bool swapped = picture::SwapsAxes(orientation);
    const int shownWidth = swapped ? storedHeight : storedWidth;
    const int shownHeight = swapped ? storedWidth : storedHeight;
    const watermark::TextFont font = FontOn(settings, shownWidth, shownHeight);
    std::shared_ptr<const watermark::LogoImage> logo;
    if (settings.logo) {
        const Length& width = settings.logoWidth;
        // A percent logo width is taken of the shown width; the result is rounded and held between
        // 1 and kMaxLogoSide.
        logo = std::make_shared<const watermark::LogoImage>(settings.logo->render(
            int(std::clamp<double>(std::round(width.percent ? width.value / 100 * shownWidth : width.value), 1,
                                   watermark::kMaxLogoSide))));
    }
    const watermark::TextCell cell =
        logo ? watermark::TextCell{logo->width(), logo->height()} : watermark::MeasureLines(settings.text, font);
    // Any multiple of 360, negatives included, places the cell as it is.
    if (std::fmod(settings.angle, 360.0) == 0)
        return {PlaceText(settings.placement, shownWidth, shownHeight, cell), storedWidth, storedHeight, orientation,
                font, logo};
    // A turned mark is placed by the box it fills, and turned about the centre of its cells.
    const picture::PixelRect box =
        watermark::TurnedBox({0, 0, cell.width, cell.height}, settings.angle, {cell.width / 2.0, cell.height / 2.0});
    const picture::PixelPoint corner = PlaceText(settings.placement, shownWidth, shownHeight, {box.width, box.height});
    // The box's corner moves in by half the box's excess over the cell, so the two centres meet. A
    // 200 by 50 cell turned into a 180 by 180 box moves x by -10 and y by 65.
    const picture::PixelPoint at{int(std::clamp<int64_t>(int64_t(corner.x) + (box.width - cell.width) / 2, INT32_MIN, INT32_MAX)),
                                 int(std::clamp<int64_t>(int64_t(corner.y) + (box.height - cell.height) / 2, INT32_MIN, INT32_MAX))};
    return {at, storedWidth, storedHeight, orientation, font, logo};
}

watermark::PlacedText PlaceOn(int storedWidth, int storedHeight, picture::Orientation orientation,
                              const MarkSettings& settings)
{
    return CheckedText(LocateText(storedWidth, storedHeight, orientation, settings), settings);
}

watermark::PlacedText TextAt(const TextPlace& place, const MarkSettings& settings)
{
    // Percent of the character height, or pixels.
    const auto pixels = [&](const Length& length, double most) {
        // Percent lengths count against the absolute font height: an outline of 5% at height -80
        // is 4 pixels. Every value is rounded and clamped to plus or minus `most`.
        const double value = length.percent ? length.value / 100 * std::abs(double(place.font.height)) : length.value;
        return int(std::clamp<double>(std::round(value), -most, most));
    };
    // Outline and blur below 0 become 0; opacity goes from percent to a fraction.
    watermark::TextLook look{settings.align, settings.opacity / 100, std::max(0, pixels(settings.outline, watermark::kMaxOutline)),
                             settings.outlineColor, settings.outlineAlpha};
    if (settings.shadow) {
        look.shadow = true;
        look.shadowX = pixels(settings.shadow->x, 1 << 20);
        look.shadowY = pixels(settings.shadow->y, 1 << 20);
        look.shadowBlur = std::max(0, pixels(settings.shadow->blur, watermark::kMaxBlur));
    }
    look.angle = settings.angle;
    look.tile = settings.tile;
    const bool swapped = picture::SwapsAxes(place.orientation);
    // Spacing is counted on the shown sizes, like the other lengths on the picture.
    look.spacing = int(std::clamp<int64_t>(settings.spacing.pixelsOn(swapped ? place.storedHeight : place.storedWidth,
                                                                     swapped ? place.storedWidth : place.storedHeight),
                                           0, INT32_MAX));
    // A logo mark uses the logo's constructor, and the text and font are not used.
    if (place.logo)
        return watermark::PlacedText(*place.logo, place.at.x, place.at.y, place.storedWidth, place.storedHeight,
                                     place.orientation, look);
    return watermark::PlacedText(settings.text, place.font, place.at.x, place.at.y, place.storedWidth,
                                 place.storedHeight, place.orientation, look);
}

watermark::PlacedText ScaledText(const TextPlace& place, const MarkSettings& settings, int width, int height)
{
    const auto scaled = [](int64_t value, int to, int from) {
        // Maps a coordinate from the stored size to the new one in 64 bits: x 3000 on 4000 scaled
        // to 160 gives 120. A zero source size gives 0.
        return from <= 0 ? 0 : int(std::clamp<int64_t>(value * to / from, INT32_MIN, INT32_MAX));
    };
    TextPlace small = place;
    small.storedWidth = width;
    small.storedHeight = height;
    // The point lies in the picture as shown, whose axes may be the stored ones exchanged.
    const bool swapped = picture::SwapsAxes(place.orientation);
    small.at.x = swapped ? scaled(place.at.x, height, place.storedHeight) : scaled(place.at.x, width, place.storedWidth);
    small.at.y = swapped ? scaled(place.at.y, width, place.storedWidth) : scaled(place.at.y, height, place.storedHeight);
    MarkSettings smaller = settings;
    if (place.storedWidth > 0) {
        // One ratio, taken from the widths, scales every pixel length. Percent lengths follow the
        // font or picture and stay as they are.
        const double ratio = double(width) / place.storedWidth;
        if (place.font.height != 0) {
            // Never 0, which would mean the default height.
            const int fontHeight = int(std::round(place.font.height * ratio));
            // The sign of the height is kept.
            small.font.height = place.font.height < 0 ? std::min(-1, fontHeight) : std::max(1, fontHeight);
        }
        if (!settings.outline.percent) smaller.outline.value = settings.outline.value * ratio;
        if (smaller.shadow) {
            for (Length* length : {&smaller.shadow->x, &smaller.shadow->y, &smaller.shadow->blur})
                if (!length->percent) length->value *= ratio;
        }
        if (!settings.spacing.percent) smaller.spacing.value = settings.spacing.value * ratio;
        // The logo is rendered again at the scaled width rather than shrunk.
        if (place.logo && settings.logo)
            small.logo = std::make_shared<const watermark::LogoImage>(
                settings.logo->render(std::max(1, int(std::round(place.logo->width() * ratio)))));
    }
    return TextAt(small, smaller);
}

watermark::PlacedText CheckedText(const TextPlace& place, const MarkSettings& settings)
{
    watermark::PlacedText text = TextAt(place, settings);
    // An empty mark is refused only when it would be visible; at opacity 0 it passes.
    if (text.empty() && settings.opacity > 0)
        throw rtl::Exception("The text lies outside the picture; nothing would be drawn");
    return text;
}

TextPlace PlaceOnJpeg(const picture::JpegHeader& header, const std::vector<picture::JpegSegment>& segments,
                      const MarkSettings& settings)
{
    // With ignoreOrientation, the stored axes are treated as the shown ones.
    const picture::Orientation orientation =
        settings.ignoreOrientation ? picture::Orientation::Normal : picture::OrientationOf(segments);
    return LocateText(header.width, header.height, orientation, settings);
}

MarkSettings WithFields(const MarkSettings& settings, std::span<const uint8_t> exif, int shownWidth, int shownHeight)
{
    // Text without fields passes unchanged, and the EXIF is not read.
    if (!watermark::HasFields(settings.text)) return settings;
    MarkSettings filled = settings;
    filled.text = watermark::FillFields(settings.text, {settings.pictureName, shownWidth, shownHeight, exif});
    // A filled text of whitespace alone is refused, since the mark would show nothing.
    if (filled.text.find_first_not_of(" \t\n\r\v\f") == std::string::npos)
        throw rtl::Exception("The text's fields leave nothing to write");
    return filled;
}

MarkSettings WithFieldsOfJpeg(const picture::JpegHeader& header, const std::vector<picture::JpegSegment>& segments,
                              const MarkSettings& settings)
{
    if (!watermark::HasFields(settings.text)) return settings;
    // The sizes are exchanged as in LocateText, so the fields get the shown width and height.
    const bool swapped = !settings.ignoreOrientation && picture::SwapsAxes(picture::OrientationOf(segments));
    return WithFields(settings, picture::ExifPayloadOf(segments), swapped ? header.height : header.width,
                      swapped ? header.width : header.height);
}

JpegMark MarkOnJpeg(const picture::JpegHeader& header, const std::vector<picture::JpegSegment>& segments,
                    const MarkSettings& unfilled)
{
    // Fields are filled before placing, because the filled text is the one measured and drawn.
    MarkSettings settings = WithFieldsOfJpeg(header, segments, unfilled);
    TextPlace place = PlaceOnJpeg(header, segments, settings);
    watermark::PlacedText text = CheckedText(place, settings);
    return {std::move(settings), std::move(place), std::move(text)};
}

}  // namespace cli
