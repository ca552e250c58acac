// What the batch command does to a mark's coverage beyond drawing it:
// turning it, blurring it into a soft shadow, and repeating it over a whole
// picture. Each works on TextMask coverage in one raster's coordinates.
#pragma once

#include "TextDraw.h"

namespace watermark {

// A point in a raster's pixel coordinates, fractions allowed.
struct Centre {
    double x = 0, y = 0;
};

// The smallest rectangle holding `rect` turned `degrees` clockwise about `centre`.
picture::PixelRect TurnedBox(const picture::PixelRect& rect, double degrees, Centre centre);

// The mask turned `degrees` clockwise (on a raster whose rows run down)
// about `centre`, sampled bilinearly, so edges stay soft.
TextMask Turn(const TextMask& mask, double degrees, Centre centre);

// The mask blurred over about `radius` pixels each way (three box passes,
// close to a Gaussian), grown by that much on every side.
TextMask Blur(const TextMask& mask, int radius);

// The larger coverage of the two at each pixel, over both rectangles.
TextMask Union(const TextMask& a, const TextMask& b);

// Where the copies of a repeated mark go: centres on a staggered grid of
// `stepX` x `stepY` (odd rows moved half a step across) about the centre of
// a width x height raster, the grid turned `degrees` clockwise about that
// centre, as many as cover the raster for a mark within `reach` pixels of
// its centre.
std::vector<Centre> TileCentres(int width, int height, double stepX, double stepY, double degrees, double reach);

// The mask, whose centre is `from`, copied to each of `to` (rounded to whole
// pixels) over the raster `area`: the larger coverage where copies meet.
TextMask Repeat(const TextMask& mask, Centre from, const std::vector<Centre>& to, const picture::PixelRect& area);

}  // namespace watermark
