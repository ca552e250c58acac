// Text output on a bitmap of any pixel format, as a canvas with a clear brush
// draws it: only the glyphs' pixels change.
#pragma once

#include "picture/Bitmap.h"
#include "rtl/Graphics.h"

#include <string>
#include <string_view>

namespace watermark {

struct TextFont {
    std::string face;
    // The font's height in pixels as at 96 pixels per inch: negative is the
    // character height, positive the cell height (ascent plus descent), zero
    // the default height.
    int height = -11;
    rtl::TColor color = rtl::clBlack;
};

// Draws one line of UTF-8 text with a clear brush: the top-left corner of
// the character cell (baseline minus ascent) at (x, y); only glyph pixels
// change, to the font colour; clipped at the bitmap's edges. On 16, 24 and
// 32-bit bitmaps the glyph edges are blended into the picture; on bitmaps
// with a colour table the glyphs take the nearest palette entry, without
// smoothing. Nothing is written (and shared pixels stay shared) when no
// glyph pixel falls inside the bitmap. Needs a QGuiApplication.
void DrawText(picture::Bitmap& bitmap, int x, int y, std::string_view text, const TextFont& font);

}  // namespace watermark
