// A progressive Huffman JPEG file read at the entropy level: its segments,
// its scans' coded data (split at restart markers, read in place) and every
// coefficient, with, for each scan, where in the file the bits of a band of
// MCU rows begin and end at points where the coding can be cut: no run of
// empty blocks carries over them, and the DC prediction starts afresh or
// follows unchanged blocks.
#pragma once

#include "CoefficientBand.h"
#include "jpegstream/Codestream.h"
#include "jpegstream/EntropyReader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jpegblocks {

using jpegstream::HuffmanDefinition;
using jpegstream::SourcePos;

// A unit is an MCU of an interleaved scan or a block of a one-component scan.
struct ScanCut {
    int unit = 0;
    int interval = 0;   // restart interval the unit is in
    SourcePos at;       // where its bits begin in the file
};

// One scan of the file: its header, its restart intervals, and the units to
// code again.
struct ProgressiveScan {
    std::vector<int> components;
    std::vector<int> tables;  // per component: the HuffmanDefinition in use, -1 for none
    int ss = 0, se = 0, ah = 0, al = 0;
    int restartInterval = 0;  // units; 0 for none
    int units = 0;
    size_t dataBegin = 0, dataEnd = 0;  // the coded bytes in the file, restart markers included
    struct Interval {
        size_t rawBegin = 0, rawEnd = 0;  // in the file, up to and with its restart marker
        size_t dataEnd = 0;               // the 0xFF of the marker that ends its data
        SourcePos codedEnd;               // where the last unit's bits end
        int firstUnit = 0;
    };
    std::vector<Interval> intervals;
    ScanCut cutBegin, cutEnd;   // the coding to redo: units [cutBegin.unit, cutEnd.unit)
};

struct ProgressiveFile {
    FrameInfo frame;
    const std::vector<jpegstream::Segment>* segments = nullptr;  // the codestream's
    std::vector<HuffmanDefinition> tables;   // the codestream's, to be grown
    std::vector<ProgressiveScan> scans;
    // Every block of every component, laid out as CoefficientBand's rows.
    std::vector<std::vector<Block>> blocks;
};

// Decodes all the scans of the file's codestream, cutting each around the
// MCU rows [firstRow, endRow). nullopt for anything but a clean progressive
// Huffman file this reader understands exactly as libjpeg does (any doubt
// leaves the file to the coefficient-level writer). `frame` is libjpeg's
// view of the same header.
std::optional<ProgressiveFile> ReadProgressive(std::span<const uint8_t> source, const jpegstream::Codestream& stream,
                                               const FrameInfo& frame, int firstRow, int endRow);

// The blocks of a unit of a scan: (component, block row, block column).
struct UnitBlock {
    int component, row, col;
};
void UnitBlocks(const FrameInfo& frame, const ProgressiveScan& scan, int unit, std::vector<UnitBlock>& out);

}  // namespace jpegblocks
