/*
 * Turns the settings' colour values into RGB and converts font sizes between points, tenths of a
 * point and negative pixel heights, parsing the font dialog's size text. System colours go through
 * one resolver that SetSystemColorResolver installs and ResolveColor reads.
 */
#include "Graphics.h"

#include <cstdlib>

namespace rtl {

namespace {

// Empty until SetSystemColorResolver installs one.
std::function<Rgb(TColor)>& resolver()
{
    static std::function<Rgb(TColor)> instance;
    return instance;
}

// round(numerator / denominator), halves away from zero, for denominator > 0.
int64_t roundQuotient(int64_t numerator, int64_t denominator)
{
    // For -7/2: (14 + 2) / 4 = 4, so -3.5 gives -4.
    const int64_t magnitude = (2 * std::llabs(numerator) + denominator) / (2 * denominator);
    return numerator < 0 ? -magnitude : magnitude;
}

}  // namespace

Rgb ResolveColor(TColor color)
{
    if ((color >> 24) == 0xFF) {
        if (resolver()) return resolver()(color);
        return color == clBtnFace ? Rgb{0xF0, 0xF0, 0xF0} : Rgb{0, 0, 0};
    }
    // The low byte is red: clRed 0x0000FF gives r = 255.
    return Rgb{static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
               static_cast<uint8_t>((color >> 16) & 0xFF)};
}

void SetSystemColorResolver(std::function<Rgb(TColor)> newResolver)
{
    resolver() = std::move(newResolver);
}

int FontSizeFromHeight(int height, int ppi)
{
    // Height -16 at 96 ppi: -1152/96 = -12, negated to 12 points.
    return static_cast<int>(-roundQuotient(int64_t{height} * 72, ppi));
}

int FontHeightFromSize(int size, int ppi)
{
    return static_cast<int>(-roundQuotient(int64_t{size} * ppi, 72));
}

int FontHeightFromTenths(int tenths, int ppi)
{
    return static_cast<int>(-roundQuotient(int64_t{tenths} * ppi, 720));
}

std::optional<int> ParseFontSizeTenths(std::string_view text)
{
    constexpr int kMinTenths = 10;
    constexpr int kMaxTenths = 16380;
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);

    size_t i = 0;
    int whole = 0;
    while (i < text.size() && digit(text[i]) && i < 4) whole = whole * 10 + (text[i++] - '0');
    if (i == 0) return std::nullopt;
    int tenths = whole * 10;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        ++i;
        // Only one decimal digit is taken; a second leaves i short of the end and is rejected
        // below; "10." gives 100.
        if (i < text.size() && digit(text[i])) tenths += text[i++] - '0';
    }
    if (i != text.size() || tenths < kMinTenths || tenths > kMaxTenths) return std::nullopt;
    return tenths;
}

}  // namespace rtl
