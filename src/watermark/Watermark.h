// The watermark and the fixed-text stamps drawn on bitmaps and files.
#pragma once

#include "TextDraw.h"
#include "picture/Bitmap.h"
#include "rtl/Graphics.h"

#include <optional>
#include <string>

namespace watermark {

// Text, colour, face and size in points; nothing else of a font is ever drawn.
struct Stamp {
    std::string text;
    rtl::TColor color = rtl::clRed;
    std::string face;
    int sizePoints = 8;
};

// Screen resolution the sizes are converted at.
inline constexpr int kPixelsPerInch = 96;

// The font a stamp is drawn with: its size in whole points becomes a
// character height at the screen resolution.
TextFont FontOf(const Stamp& stamp);

// Draws the stamp with the top-left corner of its character cell at (x, y).
void DrawStamp(picture::Bitmap& bitmap, int x, int y, const Stamp& stamp);

// The fixed stamps of the secondary commands.
Stamp WhiteStamp(std::string text);   // white, "黑体", 15 points
Stamp RedSystemStamp(std::string text);  // red, "System", 18 points

// Reads a JPEG file and decodes it; nullopt when the file has no pixels
// (zero bytes). Throws what reading and decoding throw.
std::optional<picture::Bitmap> DecodeJpegFile(const std::string& name);

// Stamps `text` at (0, 5), red "System" 18 points, on the JPEG file `source`
// and writes the result as JPEG to `dest`; returns the stamped bitmap, or
// nullopt when the source has no pixels (nothing is written then).
std::optional<picture::Bitmap> WatermarkJpegFile(const std::string& source, const std::string& text,
                                                 const std::string& dest);

}  // namespace watermark
