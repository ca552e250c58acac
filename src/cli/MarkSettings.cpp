/*
 * Turns the parsed options into the settings every picture of a run shares, and refuses a picture
 * whose pixel count passes --max-pixels. SettingsOf copies the options field by field, scaling the
 * opacity by the colour's alpha and filling in the alignment. CheckPixelCount builds its message
 * through PixelCountText, which never rounds a count down.
 */
#include "MarkSettings.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <string>

namespace cli {

namespace {

// "600 million" and "1.5 million" for counts that are that exactly, the
// digits in groups of three otherwise ("42,177,408"): never a rounded
// figure that would make a picture look no bigger than the limit.
std::string PixelCountText(uint64_t count)
{
    // Only counts that are whole tenths of a million get the short form: 1,500,000 gives tenths
    // 15, so "1.5 million"; 600,000,000 gives tenths 6000 and no decimal, so "600 million". A
    // count such as 1,234,567 falls through to grouping.
    if (count >= 1'000'000 && count % 100'000 == 0) {
        const uint64_t tenths = count / 100'000;
        return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") +
               " million";
    }
    std::string digits = std::to_string(count);
    // Commas go in from the right, so the earlier positions stay valid: "42177408" takes a comma
    // at 5, then at 2, giving "42,177,408". The loop stops at three or fewer digits, so no comma
    // ever leads.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

}  // namespace

MarkSettings SettingsOf(const MarkOptions& options)
{
    MarkSettings settings;
    settings.text = options.stamp.text;
    settings.font = options.font();
    settings.opacity = options.opacity * options.colourAlpha;
    settings.placement = options.placement;
    settings.quality = options.quality;
    settings.qualityGiven = options.qualityGiven;
    settings.reencode = options.reencode;
    settings.ignoreOrientation = options.ignoreOrientation;
    settings.tagInPlace = options.inPlace;
    settings.maxPixels = options.maxPixels;
    settings.stripGps = options.stripGps;
    settings.preserveTime = options.preserveTime;
    settings.size = options.size;
    // Lines stand against the side the gravity puts them on.
    static constexpr watermark::Align kColumns[] = {watermark::Align::Left, watermark::Align::Center,
                                                     watermark::Align::Right};
    const bool gravity = options.placement.kind == Placement::Kind::Gravity;
    // An explicit --align wins. Otherwise a gravity placement takes the column from its value
    // modulo 3, and any other placement is left-aligned.
    settings.align = options.align.value_or(
        gravity ? kColumns[static_cast<int>(options.placement.gravity) % 3] : watermark::Align::Left);
    settings.outline = options.outline;
    settings.outlineColor = options.outlineColour;
    settings.outlineAlpha = options.outlineAlpha;
    settings.autoColour = options.autoColour;
    return settings;
}

void CheckPixelCount(int width, int height, uint64_t maxPixels)
{
    // A negative side counts as zero rather than wrapping around. The product is taken in 64 bits,
    // so 30000 x 20000 = 600,000,000 cannot overflow an int.
    const uint64_t pixels = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    if (pixels <= maxPixels) return;
    throw rtl::Exception("The picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
                         PixelCountText(pixels) + "), more than --max-pixels allows (" + PixelCountText(maxPixels) +
                         ")");
}

}  // namespace cli
