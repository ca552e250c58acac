// Redrawing a few MCUs of a JPEG frame at the coefficient level: the blocks
// under the ink are decoded as the window shows them, painted on, and coded
// again with the frame's own settings; every other block keeps its
// coefficients.
#pragma once

#include "CoefficientBand.h"

namespace jpegblocks {

// The bounds of an area of the stored raster in pixels, half-open: [left,
// right) by [top, bottom). (picture::PixelRect gives a size instead.)
struct PixelBounds {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The MCUs holding a pixel of `ink`, clipped to the frame.
McuRect TouchedMcus(const FrameInfo& frame, PixelBounds ink);

// MCU rows of context a redraw decodes above and below the touched MCUs
// where the band holds them: one for the decoder's upsampling, two for its
// block smoothing of a progressive frame whose scans leave low coefficients
// incomplete (it looks two blocks away).
inline constexpr int kSmoothingContextRows = 2;

// Decodes the touched MCUs and their neighbours in the band as the window's
// decoder does, calls `draw` on a tile of the touched MCUs (clipped to the
// frame) in the window's pixel format, and codes again, with the frame's
// sampling and quantisation tables, every block of the touched MCUs that
// covers a pixel the drawing changed. Touched MCUs outside the band are
// ignored; no block outside them is written. Returns how many blocks
// changed. Throws EJPEG, EOutOfMemory, and whatever `draw` throws.
int RedrawMcus(const FrameInfo& frame, CoefficientBand& band, McuRect touched, const DrawTile& draw);

}  // namespace jpegblocks
