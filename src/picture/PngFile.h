// PNG pictures for the batch command, through libpng.
//
// Read: every colour type and depth, interlaced or not; 1, 2 and 4-bit grey
// widened to 8 bits and palette pictures expanded for drawing (their indices
// kept); 16-bit samples kept whole. A single transparent colour (tRNS of a
// grey or RGB picture) stays the same colour, not an alpha channel.
//
// Written: the same colour type and depth wherever the marked pixels allow.
// A palette picture stays one when the mark's colours fit in 256 entries
// (new ones added after the old), otherwise it becomes RGB or RGBA; 1, 2 and
// 4-bit grey stays at its depth when every marked pixel is one of its levels
// (else 8 bits); a grey picture becomes RGB under coloured ink. Everything else the source carries beside
// its pixels is copied byte for byte at its place (see PngChunks.h): gAMA,
// cHRM, sRGB, iCCP, tEXt, zTXt, iTXt, eXIf, pHYs, tIME and every chunk
// marked safe to copy. The rows are written without interlacing, with
// compression chosen for speed. An animated PNG (APNG) is refused: only its
// first frame would be marked.
#pragma once

#include "RasterFile.h"

namespace picture {

extern const RasterFormat kPngFormat;

}  // namespace picture
