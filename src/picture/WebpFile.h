// WebP pictures for the batch command, through libwebp.
//
// Read: still pictures, lossy or lossless, with or without alpha, decoded to
// 8-bit RGB or RGBA. An animated WebP is refused.
//
// Written: a lossless source losslessly (every pixel the mark leaves alone
// keeps its exact value, under full transparency too); a lossy one lossy, at
// the quality given, or else at the quality its VP8 frame header shows it
// was made at (see WebpChunks.h), alpha kept losslessly beside it. The
// ICCP, EXIF and XMP chunks and chunks of names libwebp does not use are
// copied byte for byte (see WebpChunks.h); EXIF gives the orientation.
#pragma once

#include "RasterFile.h"

namespace picture {

extern const RasterFormat kWebpFormat;

}  // namespace picture
