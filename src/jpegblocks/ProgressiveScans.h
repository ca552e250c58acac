// A progressive Huffman JPEG file read at the entropy level: its segments,
// its scans' coded data (split at restart markers, read in place) and the
// coefficients of the MCU rows around a band (or of every row), with, for
// each scan, where in the file the bits of the band begin and end at points
// where the coding can be cut: no run of empty blocks carries over them, and
// the DC prediction starts afresh or follows unchanged blocks.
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

// What a read keeps: the coefficients of the rows around the MCU rows
// [firstRow, endRow), which the redraw and the cuts are likely to need (the
// caller checks that the cuts lie in them), or of every row; and the
// history of the refinement scans listed, by their index.
struct ReadRequest {
    int firstRow = 0, endRow = 0;
    bool everyRow = false;
    std::vector<size_t> history;
};

// Decodes all the scans of the file's codestream, side by side a row at a
// time, cutting each around the request's MCU rows. nullopt for anything
// but a clean progressive Huffman file this reader understands exactly as
// libjpeg does (any doubt leaves the file to the coefficient-level writer).
// `frame` is libjpeg's view of the same header.
std::optional<ProgressiveFile> ReadProgressive(std::span<const uint8_t> source, const jpegstream::Codestream& stream,
                                               const FrameInfo& frame, const ReadRequest& request);

// A decoder per component of the scan for the table it uses (none where it
// uses none); with `codedWith`, for a one-component scan, that table instead.
std::vector<jpegstream::HuffmanDecoder> ScanDecoders(const ProgressiveFile& file, const ProgressiveScan& scan,
                                                     const jpegstream::HuffmanCodeTable* codedWith = nullptr);

// The blocks of a unit of a scan: (component, block row, block column).
struct UnitBlock {
    int component, row, col;
};
void UnitBlocks(const FrameInfo& frame, const ProgressiveScan& scan, int unit, std::vector<UnitBlock>& out);

}  // namespace jpegblocks
