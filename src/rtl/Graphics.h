// Colour values and font sizes as the program's settings hold them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace rtl {

// 0x00BBGGRR for a plain colour; a value with the top byte 0xFF refers to a
// system colour by index and is resolved only when something is drawn with it.
using TColor = uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = 0xFF000008;
inline constexpr TColor clBtnFace = 0xFF00000F;

// The 16 colours of the font dialog's colour list, by their English names.
struct NamedColor {
    const char* name;
    TColor color;
};
inline constexpr std::array<NamedColor, 16> kStandardColors{{
    {"Black", clBlack},   {"Maroon", clMaroon}, {"Green", clGreen},     {"Olive", clOlive},
    {"Navy", clNavy},     {"Purple", clPurple}, {"Teal", clTeal},       {"Gray", clGray},
    {"Silver", clSilver}, {"Red", clRed},       {"Lime", clLime},       {"Yellow", clYellow},
    {"Blue", clBlue},     {"Fuchsia", clFuchsia}, {"Aqua", clAqua},   {"White", clWhite},
}};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb, Rgb) = default;
};

// Plain colours convert directly; system colours go through the resolver that
// the application installs (black for window text and light grey for button
// face until it does).
Rgb ResolveColor(TColor color);
void SetSystemColorResolver(std::function<Rgb(TColor)> resolver);

// Font size in points and character height in pixels (negative), each
// quotient rounded to the nearest integer with halves away from zero.
int FontSizeFromHeight(int height, int ppi);
int FontHeightFromSize(int size, int ppi);
// The same for a size given in tenths of a point (the font dialog allows 10.5).
int FontHeightFromTenths(int tenths, int ppi);

// A size as the font dialog takes it, in tenths of a point: whole or with
// one decimal ("10.5", also "10,5"), blanks around it allowed, from 1 to
// 1638 points; nothing otherwise.
std::optional<int> ParseFontSizeTenths(std::string_view text);

}  // namespace rtl
