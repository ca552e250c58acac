// Text output on a bitmap of any pixel format, as a canvas with a clear brush
// draws it: only the glyphs' pixels change.
#pragma once

#include "picture/Bitmap.h"
#include "picture/Orientation.h"
#include "rtl/Graphics.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace watermark {

// FreeType's metrics overflow a little beyond 16384 pixels and no picture
// needs text that tall, so taller fonts are drawn at this character height.
inline constexpr int kMaxPixelSize = 8192;

struct TextFont {
    std::string face;
    // The font's height in pixels as at 96 pixels per inch: negative is the
    // character height, positive the cell height (ascent plus descent), zero
    // the default height.
    int height = -11;
    rtl::TColor color = rtl::clBlack;
    // The window never draws a style; the batch command may.
    bool bold = false, italic = false, underline = false, strikeOut = false;
};

// Glyph coverage (0 to 255 a pixel, rows top down, `width` bytes a row) over
// a rectangle of some raster's pixels.
struct TextMask {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> coverage;
    bool empty() const { return width <= 0 || height <= 0; }
};

// The size of a line's character cell: its advance and ascent plus descent.
struct TextCell {
    int width = 0, height = 0;
};

// Rasterises one line of UTF-8 text with the top-left corner of the
// character cell (baseline minus ascent) at (x, y), over the part of the
// text's ink box that lies inside `clip`; empty when none does. Needs a
// QGuiApplication; may be called from any thread.
TextMask RenderText(int x, int y, std::string_view text, const TextFont& font, const picture::PixelRect& clip);

TextCell MeasureText(std::string_view text, const TextFont& font);

// Where the shorter lines of a text stand within its widest one.
enum class Align { Left, Center, Right };

// Rasterises a text of several lines as RenderText does one: a line feed
// (or CR LF) starts a new line, the font's line spacing below the last, and
// each line is aligned within the widest. (x, y) is the top-left corner of
// the block of character cells that MeasureLines measures. A text without a
// line feed gives RenderText's mask.
TextMask RenderLines(int x, int y, std::string_view text, const TextFont& font, const picture::PixelRect& clip,
                     Align align = Align::Left);

// The block of cells RenderLines fills: the widest line's advance, and the
// line spacing for every line but the last, which adds its cell's height.
TextCell MeasureLines(std::string_view text, const TextFont& font);

// Qt's font engines and glyph caches are shared by the whole process; one
// text at a time keeps them consistent when several pictures are drawn at
// once. Whatever else draws glyphs (an SVG drawing's text) holds it too.
std::mutex& GlyphLock();

// Puts the mask's ink onto a bitmap whose top-left pixel is (originX,
// originY) in the mask's coordinates: on 16, 24 and 32-bit bitmaps the
// coverage blends the colour into the picture; on bitmaps with a colour
// table a pixel takes the nearest palette entry once half covered. Rows
// without ink are not written, so shared pixels stay shared.
void BlendMask(picture::Bitmap& bitmap, int originX, int originY, const TextMask& mask, rtl::TColor color);

// Draws one line of UTF-8 text with a clear brush: the top-left corner of
// the character cell (baseline minus ascent) at (x, y); only glyph pixels
// change, to the font colour; clipped at the bitmap's edges. On 16, 24 and
// 32-bit bitmaps the glyph edges are blended into the picture; on bitmaps
// with a colour table the glyphs take the nearest palette entry, without
// smoothing. Nothing is written (and shared pixels stay shared) when no
// glyph pixel falls inside the bitmap. Needs a QGuiApplication.
void DrawText(picture::Bitmap& bitmap, int x, int y, std::string_view text, const TextFont& font);

}  // namespace watermark
