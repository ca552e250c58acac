/*
 * Turns the text of command-line option values into numbers, lengths, colours and enums. Every
 * refusal is a UsageError naming the option, the forms it takes and the text given. Most length
 * options share one shape: ParsePercent tries "N%" first, and anything else must be a whole pixel
 * count checked by ParseNumber. ParseSize and ParseStyle write straight into MarkOptions instead
 * of returning a value.
 */
#include "OptionValues.h"

#include "rtl/SysUtils.h"
#include "watermark/PlacedText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace cli {

// A whole decimal number within [low, high], nothing before or after it.
int ParseNumber(const std::string& option, const std::string& text, int low, int high)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars takes a leading minus but no '+' or spaces, and it reports overflow as an error.
    // The check stop != end refuses trailing text such as "12px".
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high)
        throw UsageError(option + " wants a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    return value;
}

// A count of pixels: a whole number, K, M or G after it for a thousand, a
// million or a billion of them.
uint64_t ParsePixelCount(const std::string& option, const std::string& text)
{
    static constexpr uint64_t kMost = 10'000'000'000;
    std::string_view digits(text);
    uint64_t unit = 1;
    // Empty text leaves digits empty, which is refused below.
    if (!digits.empty()) {
        const char last = digits.back();
        unit = last == 'K' || last == 'k'   ? 1'000
               : last == 'M' || last == 'm' ? 1'000'000
               : last == 'G' || last == 'g' ? 1'000'000'000
                                            : 1;
        // The last character is dropped only when it is a known suffix. In "5x" the x stays and
        // from_chars stops before it, so the text is refused.
        if (unit != 1) digits.remove_suffix(1);
    }
    uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    // Bounding value by kMost / unit before multiplying keeps value * unit within 10G and free of
    // overflow. "10G" passes because 10 <= 10, while "11G" and "10000001K" are refused.
    if (digits.empty() || error != std::errc() || stop != end || value < 1 || value > kMost / unit)
        throw UsageError(option + " wants a whole number of pixels from 1 to 10G (K, M, G: thousand, million, "
                                  "billion), not '" + text + "'");
    return value * unit;
}

// "X,Y", each converted as the window converts its position boxes.
std::pair<int, int> ParsePoint(const std::string& option, const std::string& text)
{
    // Only the first comma splits the text. In "1,2,3" the second part "2,3" goes to StrToInt as
    // it stands.
    const size_t comma = text.find(',');
    if (comma == std::string::npos) throw UsageError(option + " wants X,Y, not '" + text + "'");
    try {
        return {rtl::StrToInt(std::string_view(text).substr(0, comma)),
                rtl::StrToInt(std::string_view(text).substr(comma + 1))};
    } catch (const rtl::EConvertError& e) {
        throw UsageError(option + ": " + e.message());
    }
}

Colour ParseColourOption(const std::string& option, const std::string& text)
{
    if (const std::optional<Colour> colour = ParseColour(text)) return *colour;
    throw UsageError(option + " wants a CSS colour name (red, steelblue), #RGB, #RRGGBB, #RRGGBBAA, rgb(R,G,B) or "
                     "rgba(R,G,B,A), not '" +
                     text + "'");
}

// "N%" with N within [low, high].
std::optional<double> ParsePercent(std::string_view text, double low, double high)
{
    // Returns nullopt rather than throwing, so callers can try other forms and give their own
    // message.
    if (!text.ends_with('%')) return std::nullopt;
    const std::optional<double> value = ParseDecimal(text.substr(0, text.size() - 1));
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

// "N%", a fraction "0.N" with a decimal point, or a whole number of percent.
double ParseOpacity(const std::string& text)
{
    std::optional<double> percent = ParsePercent(text, 0, 100);
    // A decimal point makes the value a fraction: "0.5" gives 50 and "1.0" gives 100. A fraction
    // above 1, such as "50.5", is refused.
    if (!percent && text.find('.') != std::string::npos) {
        const std::optional<double> fraction = ParseDecimal(text);
        if (fraction && *fraction >= 0 && *fraction <= 1) percent = *fraction * 100;
    } else if (!percent && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        const std::optional<double> whole = ParseDecimal(text);
        if (whole && *whole <= 100) percent = whole;
    }
    if (!percent)
        throw UsageError("--opacity wants a whole number from 0 to 100 (percent), a percentage (12.5%) or a fraction "
                         "with a decimal point (0.0 to 1.0), not '" +
                         text + "'");
    return *percent;
}

void ParseSize(const std::string& text, MarkOptions& options)
{
    // A percentage of the shorter edge must be above 0. "0%" passes ParsePercent but is refused
    // here.
    if (text.ends_with('%')) {
        const std::optional<double> percent = ParsePercent(text, 0, 100);
        if (!percent || *percent == 0)
            throw UsageError("--size wants a percentage of the shorter edge above 0 and up to 100, not '" + text + "'");
        options.size = TextSize{TextSize::Unit::ShorterEdge, *percent};
    } else if (text.ends_with("px")) {
        // For "px" alone the part before the suffix is empty, and ParseNumber refuses it.
        const int pixels = ParseNumber("--size", text.substr(0, text.size() - 2), 1, watermark::kMaxPixelSize);
        options.size = TextSize{TextSize::Unit::Pixels, double(pixels)};
    } else {
        // Plain points reset size to the default TextSize, so the stamp's own point size applies
        // again.
        options.stamp.sizePoints = SizePointsFromText(text);
        options.size = TextSize{};
    }
}

// "N%" or "N", a percentage of the width above 0 and up to 100.
TextSize ParseFitWidth(const std::string& text)
{
    // A bare number gets '%' appended, so "40" and "40%" mean the same.
    const std::optional<double> percent = ParsePercent(text.ends_with('%') ? text : text + "%", 0, 100);
    if (!percent || *percent == 0)
        throw UsageError("--fit-width wants a percentage of the width above 0 and up to 100, not '" + text + "'");
    return TextSize{TextSize::Unit::FitWidth, *percent};
}

// "N" pixels or "N%" of the shorter edge; "X,Y" for the two directions apart.
std::pair<Length, Length> ParseMargin(const std::string& text)
{
    const auto length = [&](const std::string& part) {
        if (const std::optional<double> percent = ParsePercent(part, 0, 100)) return Length{*percent, true};
        // This text ends in '%' but ParsePercent refused it, so it is a malformed or out-of-range
        // percentage. It gets its own message instead of ParseNumber's.
        if (part.ends_with('%')) throw UsageError("--margin wants a percentage from 0 to 100, not '" + part + "'");
        return Length{double(ParseNumber("--margin", part, 0, kMaxMargin)), false};
    };
    const size_t comma = text.find(',');
    // One value serves both directions, and the two parts may mix forms, as in "10,5%".
    if (comma == std::string::npos) return {length(text), length(text)};
    return {length(text.substr(0, comma)), length(text.substr(comma + 1))};
}

// "W" pixels or "W%" of the character height.
Length ParseOutline(const std::string& text)
{
    if (const std::optional<double> percent = ParsePercent(text, 0, 100)) return Length{*percent, true};
    if (text.ends_with('%')) throw UsageError("--outline wants a percentage from 0 to 100, not '" + text + "'");
    return Length{double(ParseNumber("--outline", text, 0, watermark::kMaxOutline)), false};
}

// "DX,DY[,BLUR]", each in whole pixels or percent of the character height.
Shadow ParseShadow(const std::string& text)
{
    const auto refuse = [&]() {
        return UsageError("--shadow wants DX,DY or DX,DY,BLUR: pixels, or N% of the character height (BLUR from 0, "
                          "at most " + std::to_string(watermark::kMaxBlur) + " pixels), not '" + text + "'");
    };
    std::vector<std::string> parts;
    // Running while start <= size keeps empty parts, including one after a trailing comma. "1,,2"
    // therefore has three parts, and the count check sees the real number of fields.
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) throw refuse();
    const auto length = [&](const std::string& part, double low, double most) {
        // Offsets may take negative percentages down to -100, but the blur starts at 0.
        if (const std::optional<double> percent = ParsePercent(part, low < 0 ? -100 : 0, 100)) return Length{*percent, true};
        const std::optional<double> pixels = part.ends_with('%') ? std::nullopt : ParseDecimal(part);
        // Pixel values must be whole: "2.5" is refused, and a negative blur fails the low bound of
        // 0.
        if (!pixels || *pixels != std::floor(*pixels) || *pixels < low || *pixels > most) throw refuse();
        return Length{*pixels, false};
    };
    return Shadow{length(parts[0], -kMaxMargin, kMaxMargin), length(parts[1], -kMaxMargin, kMaxMargin),
                  parts.size() == 3 ? length(parts[2], 0, watermark::kMaxBlur) : Length{}};
}

// "N%" of the width as shown, or "Npx".
Length ParseLogoWidth(const std::string& text)
{
    const std::optional<double> percent = ParsePercent(text, 0, 100);
    // "0%" is refused, and the size check on "px" ensures there are digits before it.
    if (percent && *percent > 0) return Length{*percent, true};
    if (text.ends_with("px") && text.size() > 2)
        return Length{double(ParseNumber("--logo-width", text.substr(0, text.size() - 2), 1, watermark::kMaxLogoSide)),
                      false};
    throw UsageError("--logo-width wants N% of the width (above 0, up to 100) or Npx, not '" + text + "'");
}

// Degrees, a decimal from -360 to 360.
double ParseAngle(const std::string& text)
{
    const std::optional<double> degrees = ParseDecimal(text);
    if (!degrees || *degrees < -360 || *degrees > 360)
        throw UsageError("--angle wants degrees from -360 to 360, not '" + text + "'");
    return *degrees;
}

// "N" pixels or "N%" of the shorter edge.
Length ParseSpacing(const std::string& text)
{
    if (const std::optional<double> percent = ParsePercent(text, 0, 100)) return Length{*percent, true};
    if (text.ends_with('%')) throw UsageError("--spacing wants a percentage from 0 to 100, not '" + text + "'");
    return Length{double(ParseNumber("--spacing", text, 0, kMaxMargin)), false};
}

watermark::Align ParseAlign(const std::string& text)
{
    // Matching ignores ASCII case, so "Right" and "RIGHT" both work.
    const std::string word = rtl::LowerAscii(text);
    if (word == "left") return watermark::Align::Left;
    if (word == "center" || word == "centre") return watermark::Align::Center;
    if (word == "right") return watermark::Align::Right;
    throw UsageError("--align wants left, center or right, not '" + text + "'");
}

void ParseStyle(const std::string& text, MarkOptions& options)
{
    // Every flag is cleared first, so the option replaces earlier styles instead of adding to
    // them. A list of only "none" or empty words leaves all four off.
    options.bold = options.italic = options.underline = options.strikeOut = false;
    size_t start = 0;
    // Running while start <= size reads the word after the last comma, or the whole text when
    // there is no comma.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string word = rtl::LowerAscii(text.substr(start, comma - start));
        if (word == "bold") {
            options.bold = true;
        } else if (word == "italic") {
            options.italic = true;
        } else if (word == "underline") {
            options.underline = true;
        } else if (word == "strikeout") {
            options.strikeOut = true;
        } else if (word != "none" && !word.empty()) {
            throw UsageError("--style wants bold, italic, underline or strikeout, not '" + word + "'");
        }
        start = comma + 1;
    }
}

Gravity ParseGravity(const std::string& text)
{
    // Keys are lower case because the lookup lowers the text first. Both spellings of centre lead
    // to Gravity::Center.
    static const std::map<std::string, Gravity> kNames{
        {"northwest", Gravity::NorthWest}, {"north", Gravity::North},         {"northeast", Gravity::NorthEast},
        {"west", Gravity::West},           {"center", Gravity::Center},       {"centre", Gravity::Center},
        {"east", Gravity::East},           {"southwest", Gravity::SouthWest}, {"south", Gravity::South},
        {"southeast", Gravity::SouthEast}};
    const auto found = kNames.find(rtl::LowerAscii(text));
    if (found == kNames.end())
        throw UsageError("--gravity wants NorthWest, North, NorthEast, West, Center, East, SouthWest, South or "
                         "SouthEast, not '" +
                         text + "'");
    return found->second;
}

int SizePointsFromText(const std::string& size)
{
    const std::optional<int> tenths = rtl::ParseFontSizeTenths(size);
    if (!tenths) throw UsageError("--size wants points from 1 to 1638 with at most one decimal, not '" + size + "'");
    // The dialog keeps the size as a pixel height; the watermark reads it
    // back in whole points.
    const int height = rtl::FontHeightFromTenths(*tenths, watermark::kPixelsPerInch);
    return rtl::FontSizeFromHeight(height, watermark::kPixelsPerInch);
}

}  // namespace cli
