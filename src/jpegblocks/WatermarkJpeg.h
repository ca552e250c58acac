// Watermarking a JPEG file without a generation of loss: only the blocks
// under the ink are coded again, with the file's own settings.
#pragma once

#include "BlockRedraw.h"
#include "CoefficientBand.h"

#include <cstdint>
#include <span>
#include <vector>

namespace jpegblocks {

enum class BlockPath {
    HuffmanPatch,      // sequential: the entropy-coded data of untouched MCUs copied as bits
    ProgressivePatch,  // progressive: each scan's bits outside the touched rows copied
    Transcode,         // every coefficient read and written again
};

struct BlockReport {
    int blocksChanged = 0;
    BlockPath path = BlockPath::Transcode;
    McuRect touched;
};

// Draws on the MCUs that `ink` (stored-raster pixels) touches and returns
// the new file; `draw` paints on a tile of them as DrawTile says. Sequential
// and progressive Huffman files go the fast ways when they can; every other
// file is transcoded (see TranscodeJpeg). A damaged or truncated source is an error
// and gives no output. Throws EJPEG "JPEG error #n", EOutOfMemory, and
// whatever `draw` throws.
std::vector<uint8_t> WatermarkJpeg(std::span<const uint8_t> source, PixelRect ink, const DrawTile& draw,
                                   BlockReport* report = nullptr);

}  // namespace jpegblocks
