// The values of `shuiyin mark`'s options, each read from its text. A value
// that is not what its option wants throws UsageError naming the option.
#pragma once

#include "Colours.h"
#include "MarkOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cli {

// The largest margin, spacing or shadow offset in pixels.
constexpr int kMaxMargin = 1 << 20;

// A whole decimal number within [low, high], nothing before or after it.
int ParseNumber(const std::string& option, const std::string& text, int low, int high);

// A count of pixels: a whole number, K, M or G after it for a thousand, a
// million or a billion of them.
uint64_t ParsePixelCount(const std::string& option, const std::string& text);

// "X,Y", each converted as the window converts its position boxes.
std::pair<int, int> ParsePoint(const std::string& option, const std::string& text);

// A colour as Colours.h reads it.
Colour ParseColourOption(const std::string& option, const std::string& text);

// "N%" with N within [low, high].
std::optional<double> ParsePercent(std::string_view text, double low, double high);

// "N%", a fraction "0.N" with a decimal point, or a whole number of percent.
double ParseOpacity(const std::string& text);

// "N%" of the shorter edge, "Npx", or points as the window's font dialog
// takes them: into options.size and, for points, the stamp's size.
void ParseSize(const std::string& text, MarkOptions& options);

// "N%" or "N", a percentage of the width above 0 and up to 100.
TextSize ParseFitWidth(const std::string& text);

// "N" pixels or "N%" of the shorter edge; "X,Y" for the two directions apart.
std::pair<Length, Length> ParseMargin(const std::string& text);

// "W" pixels or "W%" of the character height.
Length ParseOutline(const std::string& text);

// "DX,DY[,BLUR]", each in whole pixels or percent of the character height.
Shadow ParseShadow(const std::string& text);

// "N%" of the width as shown, or "Npx".
Length ParseLogoWidth(const std::string& text);

// Degrees, a decimal from -360 to 360.
double ParseAngle(const std::string& text);

// "N" pixels or "N%" of the shorter edge.
Length ParseSpacing(const std::string& text);

// left, centre (center) or right.
watermark::Align ParseAlign(const std::string& text);

// bold, italic, underline, strikeout or none, separated by commas: into
// the stamp's font.
void ParseStyle(const std::string& text, MarkOptions& options);

// NorthWest to SouthEast, in any case.
Gravity ParseGravity(const std::string& text);

// A size as the font dialog takes it ("8", "10.5") in whole points, rounded
// on the way through the dialog font's pixel height as the window rounds it.
// Throws UsageError for a size the dialog would not take.
int SizePointsFromText(const std::string& size);

}  // namespace cli
