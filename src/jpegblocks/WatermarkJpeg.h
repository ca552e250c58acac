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
    SequentialPatch,        // sequential: the entropy-coded data of untouched MCUs copied as bits
    SequentialExtended,     // the same, the file's tables given codes they lacked
    SequentialMoved,        // the same, room for those codes made by moving the tables' rarest ones
    SequentialRecode,       // sequential: every MCU coded again, streamed, with tables that code every symbol
    ProgressivePatch,       // progressive: each scan's bits outside the touched rows copied
    ProgressiveExtended,    // the same, tables given codes they lacked
    ProgressiveMoved,       // the same, room for those codes made by moving the tables' rarest ones
    ProgressiveOwnTables,   // the same, a scan whose table had no room coded again with tables of its own
    Transcode,              // every coefficient read and written again
};

// The path in a word or two, as `shuiyin mark --verbose` names it.
const char* BlockPathName(BlockPath path);

struct BlockReport {
    int blocksChanged = 0;
    BlockPath path = BlockPath::Transcode;
    McuRect touched;
};

// Draws on the MCUs that `ink` (stored-raster pixels) touches and hands the
// new file to `sink`, in pieces that make it up in order; `draw` paints on a
// tile of them as DrawTile says. Sequential Huffman files go the fast way
// when they can, or are coded again MCU by MCU when their tables lack a
// code the drawing needs; either way the output is never held whole: the
// peak memory is the source plus a few MB. Progressive Huffman files are
// patched scan by scan, streamed too, with the coefficients of the rows
// around the text and eight bytes for every other block. Every other file
// is transcoded (see TranscodeJpeg) and handed over in one piece.
//
// A damaged or truncated source is an error before anything reaches the
// sink. An exception after that (the sink's own, say) comes out as it is,
// and what the sink has taken is not a file: the caller discards it.
// Throws EJPEG (libjpeg's text, for damaged data and for a file it refuses
// outright), EOutOfMemory, and whatever `draw` and `sink` throw.
//
// A survey started on `source` (or on a file with the same scan) before the
// text was laid out spares the sequential patch reading the scan itself;
// the output is the same.
class ScanSurvey;
void WatermarkJpeg(std::span<const uint8_t> source, PixelBounds ink, const DrawTile& draw, const ByteSink& sink,
                   BlockReport* report = nullptr, ScanSurvey* survey = nullptr);

// The same, returning the new file whole.
std::vector<uint8_t> WatermarkJpeg(std::span<const uint8_t> source, PixelBounds ink, const DrawTile& draw,
                                   BlockReport* report = nullptr);

}  // namespace jpegblocks
