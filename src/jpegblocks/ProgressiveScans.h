// A progressive Huffman JPEG file read at the entropy level: its scans
// decoded side by side a row at a time, keeping the coefficients of the
// MCU rows around a band (or of every row) and finding, for each scan,
// where in the file the bits of the band begin and end at points where the
// coding can be cut: no run of empty blocks carries over them, and the DC
// prediction starts afresh or follows unchanged blocks.
#pragma once

#include "ProgressiveFile.h"
#include "jpegstream/Codestream.h"
#include "jpegstream/HuffmanTables.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jpegblocks {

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

}  // namespace jpegblocks
