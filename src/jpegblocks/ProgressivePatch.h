// The fast block-preserving writer for progressive Huffman files: in every
// scan, the coded bits before and after the touched MCU rows are copied as
// they are, and only the bits of those rows (stretched to where a run of
// empty blocks or the DC prediction lets the coding be cut) are coded again.
// Huffman codes a redrawn block needs and a table lacks are added to it:
// at the end of its code space when it has room, else in room made by
// moving its rarest codes to 16 bits, the units that read a moved code
// being coded again. A scan that cannot take either (its table shared, too
// many units with long codes) gets a table of its own and its symbols are
// coded again one for one. The scans are read a row at a time; only the
// rows around the text keep their coefficients (the file is read again
// whole when a cut reaches past them), so the memory taken is about the
// source and the output.
#pragma once

#include "CoefficientBand.h"
#include "jpegstream/Codestream.h"

#include <cstdint>
#include <span>

namespace jpegblocks {

// How the scans coded again got the codes they needed, the furthest step
// any scan took.
enum class ProgressiveCoding {
    TablesAsTheyWere,   // every code was there
    TablesExtended,     // codes added at the end of a table's code space
    CodesMoved,         // room made by moving a table's rarest codes
    OwnTables,          // a scan given tables of its own, coded again whole
};

// Writes `source` with the touched MCUs redrawn to `sink`, in pieces, given
// the codestream ReadCodestream gave for it and the frame ReadFrameInfo gave
// for it, which are not read again. False when the source is not a clean
// progressive Huffman file this writer reads exactly as libjpeg does, or a
// redrawn value has no code at all: the coefficient-level writer then takes
// the file (and reports any damage). Nothing reaches the sink before every
// check has passed: a false return leaves it untouched. Throws what `redraw`
// throws, EJPEG for a header libjpeg refuses. `coding`, where given, learns
// how the scans were coded.
bool PatchProgressiveScansTo(std::span<const uint8_t> source, const jpegstream::Codestream& stream,
                             const FrameInfo& frame, McuRect touched, const Redraw& redraw, const ByteSink& sink,
                             ProgressiveCoding* coding = nullptr);

}  // namespace jpegblocks
