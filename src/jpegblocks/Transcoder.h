// The general block-preserving writer: coefficient-level transcoding, as
// jpegtran does it, with a redraw of a few MCUs in between.
#pragma once

#include "CoefficientBand.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace jpegblocks {

// Reads every coefficient of `source`, lets `redraw` change the blocks of
// the touched MCUs, and writes the file again: the same frame, quantisation
// tables and scans (a progressive file stays progressive, with its own scan
// script; arithmetic coding and the restart interval stay), every APPn and
// COM segment in its order, and each block outside the touched MCUs exactly
// as it was. Huffman tables are computed for the data (libjpeg does so for
// every progressive file anyway). A damaged or truncated source is an
// error: nothing is written from a guess. `redraw` is not called when
// `touched` is empty. Throws EJPEG (libjpeg's text for damaged data, "JPEG
// error #n" for a file it refuses outright), EOutOfMemory, and whatever
// `redraw` throws.
std::vector<uint8_t> TranscodeJpeg(std::span<const uint8_t> source, McuRect touched, const Redraw& redraw);

}  // namespace jpegblocks
