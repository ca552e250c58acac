/*
 * Builds the styled font, reads strict decimals and turns a Length into whole pixels.
 */
#include "MarkOptions.h"

#include "watermark/Fonts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace cli {

watermark::TextFont MarkOptions::font() const
{
    watermark::TextFont result = watermark::FontOf(stamp);
    result.bold = bold;
    result.italic = italic;
    result.underline = underline;
    result.strikeOut = strikeOut;
    return result;
}

std::optional<double> ParseDecimal(std::string_view text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    // The fixed format turns down exponents, and the whole text must be consumed.
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

int64_t Length::pixelsOn(int shownWidth, int shownHeight) const
{
    // A length in pixels is truncated toward zero.
    if (!percent) return int64_t(value);
    // Percent of the shorter edge, rounded to nearest: 5 on 4000 x 3000 gives 150.
    return std::llround(value / 100 * double(std::min(shownWidth, shownHeight)));
}

}  // namespace cli
