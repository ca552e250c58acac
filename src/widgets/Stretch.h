// Turning bitmaps into Qt images for the screen.
#pragma once

#include "picture/Bitmap.h"

#include <QImage>
#include <QRect>

namespace widgets {

// The whole bitmap scaled to width x height without smoothing: each target
// pixel takes the source pixel its centre falls on. Only the rows and
// columns that are picked are converted, so a 24-megapixel picture costs
// no more than the target's pixels.
QImage StretchNearest(const picture::Bitmap& bitmap, int width, int height);

// The part `region` of the bitmap at its own size (clipped to the bitmap).
QImage CropToImage(const picture::Bitmap& bitmap, const QRect& region);

}  // namespace widgets
