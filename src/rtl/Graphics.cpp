#include "Graphics.h"

#include <cstdlib>

namespace rtl {

namespace {

std::function<Rgb(TColor)>& resolver()
{
    static std::function<Rgb(TColor)> instance;
    return instance;
}

// round(numerator / denominator), halves away from zero, for denominator > 0.
int64_t roundQuotient(int64_t numerator, int64_t denominator)
{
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
    return Rgb{static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
               static_cast<uint8_t>((color >> 16) & 0xFF)};
}

void SetSystemColorResolver(std::function<Rgb(TColor)> newResolver)
{
    resolver() = std::move(newResolver);
}

int FontSizeFromHeight(int height, int ppi)
{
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

}  // namespace rtl
