// The frame of a JPEG file as the block writers see it, read with libjpeg.
#pragma once

#include "CoefficientBand.h"
#include "picture/JpegSession.h"

#include <cstdint>
#include <span>

namespace jpegblocks {

// The frame a decompressor has read the header of (scans left empty).
// Throws EJPEG with libjpeg's "Unsupported color conversion request" for a
// colour space the window cannot show, as its decoder would.
FrameInfo FrameFromHeader(j_decompress_ptr cinfo);

// Reads only the header. Throws EJPEG, EOutOfMemory.
FrameInfo ReadFrameInfo(std::span<const uint8_t> source);

// Blocks of a component that cover its samples, per row and per column (a
// scan of that component alone codes these, without MCU padding).
int CodedBlocksAcross(const FrameInfo& frame, int component);
int CodedBlocksDown(const FrameInfo& frame, int component);

// Rows of blocks of a component that the band of MCU rows [first, first + rows) holds.
int BandBlockRows(const FrameInfo& frame, int component, int firstMcuRow, int mcuRows);

// The band of whole MCU rows that holds `touched` and up to `contextRows`
// rows either side, where the frame has them, its blocks zero.
CoefficientBand BandAround(const FrameInfo& frame, McuRect touched, int contextRows);

// The part of `r` inside the frame's MCUs.
McuRect Clip(McuRect r, const FrameInfo& frame);

}  // namespace jpegblocks
