// A progressive Huffman file as its entropy-level reader and writer hold
// it: its scans with their coded data split at restart markers, the cuts
// around the band, the units that read long codes, and the coefficients of
// the rows kept; and the check of the codestream's segments, frame and
// scan headers against what the reader decodes exactly as libjpeg does.
#pragma once

#include "CoefficientBand.h"
#include "jpegstream/Codestream.h"
#include "jpegstream/EntropyReader.h"

#include <cstddef>
#include <cstdint>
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
    // For a refinement read again to be coded with tables of its own: its
    // component's nonzero positions before it (bit k for zigzag position
    // k), every block row by row, by which its symbols are read again.
    std::vector<uint64_t> history;
    // For an AC scan: the units that read a code longer than the decoder's
    // lookup (a code of the scan's rarest symbols), where their bits begin
    // and end, and for a refinement the block's nonzero positions before
    // it; all of them while `longCodesKept`, which a scan with too many of
    // them to be worth it is not.
    struct LongCodeUnit {
        int unit = 0, interval = 0;
        SourcePos begin, end;
        uint64_t nonzeroBefore = 0;
    };
    std::vector<LongCodeUnit> longCodeUnits;
    bool longCodesKept = false;
};

struct ProgressiveFile {
    FrameInfo frame;
    const std::vector<jpegstream::Segment>* segments = nullptr;  // the codestream's
    std::vector<HuffmanDefinition> tables;   // the codestream's, to be grown
    std::vector<ProgressiveScan> scans;
    // The blocks of the MCU rows [keptFirstRow, keptEndRow) of every
    // component, laid out as CoefficientBand's rows: the rows a redraw and
    // the cuts need, or every row.
    int keptFirstRow = 0, keptEndRow = 0;
    std::vector<std::vector<Block>> blocks;

    // A block of a component by its block row and column; nullptr outside
    // the kept rows.
    Block* kept(int component, int row, int col)
    {
        const ComponentInfo& c = frame.components[size_t(component)];
        const int first = keptFirstRow * c.v;
        if (row < first || row >= keptEndRow * c.v) return nullptr;
        return &blocks[size_t(component)][size_t(row - first) * size_t(c.blocksAcross) + size_t(col)];
    }
    const Block* kept(int component, int row, int col) const
    {
        return const_cast<ProgressiveFile*>(this)->kept(component, row, col);
    }
    // Whether a scan's units [begin, end) lie in the kept rows.
    bool keeps(const ProgressiveScan& scan, int begin, int end) const;
};

// The blocks of a unit of a scan: (component, block row, block column).
struct UnitBlock {
    int component, row, col;
};
void UnitBlocks(const FrameInfo& frame, const ProgressiveScan& scan, int unit, std::vector<UnitBlock>& out);

// Fills `file.scans` from the codestream's headers (the frame already in
// `file.frame`). False for anything this reader does not read exactly as
// libjpeg does: the file is then left to the coefficient-level writer.
bool ReadScanHeaders(const jpegstream::Codestream& stream, ProgressiveFile& file);

}  // namespace jpegblocks
