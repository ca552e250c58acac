// A text placed on one picture: rasterised once, then drawn onto the
// picture's raster whole or a tile at a time, so that a picture streamed in
// bands, or rewritten only where the text lands, gets the very pixels that
// DrawText gives the whole bitmap.
#pragma once

#include "TextDraw.h"
#include "picture/Bitmap.h"
#include "picture/Orientation.h"

#include <string_view>

namespace watermark {

// How the batch command draws beyond the window's single line.
struct TextLook {
    Align align = Align::Left;  // of the lines within the widest
    double opacity = 1;         // 0 to 1, scales the coverage
    // An outline this many pixels wide around the glyphs, drawn beneath
    // them, its coverage scaled by `outlineOpacity` as well; at most
    // kMaxOutline.
    int outline = 0;
    rtl::TColor outlineColor = rtl::clBlack;
    double outlineOpacity = 1;
};

inline constexpr int kMaxOutline = 200;

class PlacedText {
public:
    // The text with the top-left corner of its character cell at (x, y) of
    // the picture as shown, on a raster stored as storedWidth x storedHeight
    // that is shown after `orientation`: the text is turned and mirrored so
    // that it reads upright where it was asked for. `opacity` (0 to 100)
    // scales the coverage; 100 gives DrawText's pixels. Needs a
    // QGuiApplication; may be constructed on any thread.
    PlacedText(std::string_view text, const TextFont& font, int x, int y, int storedWidth, int storedHeight,
               picture::Orientation orientation = picture::Orientation::Normal, int opacity = 100);

    // The same for a text of several lines, laid out as RenderLines lays
    // them out, with (x, y) the top-left corner of their block of cells.
    // With an opacity of a whole percent it gives the constructor above's
    // pixels, and a text of one line DrawText's.
    PlacedText(std::string_view text, const TextFont& font, int x, int y, int storedWidth, int storedHeight,
               picture::Orientation orientation, const TextLook& look);

    // The smallest rectangle of the stored raster holding every pixel the
    // text changes; empty when none lies on the picture.
    picture::PixelRect inkBounds() const;
    bool empty() const { return mask_.empty() && outline_.empty(); }

    // Draws the text onto a tile of the stored raster whose top-left pixel is
    // (originX, originY); pixels of the tile outside the picture, or beyond
    // the text, are left alone. Tiles may be drawn in any order and on any
    // thread, each once. A tile of 8 bits or fewer needs its palette: the
    // ink takes the entry nearest the text's colour, as on the window's
    // greyscale pictures.
    void draw(picture::Bitmap& tile, int originX, int originY) const;

    // The relative luminance (0 to 1, linear light) of the stored raster's
    // pixels under the text and its outline, each weighted by how much ink
    // covers it; 0 when the text covers nothing. `tile` is the part of the
    // stored raster whose top-left pixel is (originX, originY), the whole
    // raster by default; only the pixels on it are counted.
    double luminanceUnder(const picture::Bitmap& tile, int originX = 0, int originY = 0) const;

    // Draws with other colours, the coverage unchanged.
    void setColours(rtl::TColor ink, rtl::TColor outline)
    {
        color_ = ink;
        outlineColor_ = outline;
    }

private:
    TextMask mask_;     // in stored coordinates, cut to the ink
    TextMask outline_;  // the same, drawn first; empty without an outline
    rtl::TColor color_;
    rtl::TColor outlineColor_ = rtl::clBlack;
};

}  // namespace watermark
