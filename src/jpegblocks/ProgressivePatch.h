// The fast block-preserving writer for progressive Huffman files: in every
// scan, the coded bits before and after the touched MCU rows are copied as
// they are, and only the bits of those rows (stretched to where a run of
// empty blocks or the DC prediction lets the coding be cut) are coded again.
// Huffman codes a redrawn block needs and a table lacks are added to it
// without changing any code it has; a scan whose table has no room gets a
// table of its own, and its symbols outside the cut are coded again one for
// one with it. Only the rows around the text keep their coefficients (the
// file is read again whole when a cut reaches past them), so the memory
// taken is the source, the output and eight bytes a block.
#pragma once

#include "CoefficientBand.h"
#include "jpegstream/Codestream.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jpegblocks {

// nullopt when the source is not a clean progressive Huffman file this
// writer reads exactly as libjpeg does, or a redrawn value has no code at
// all: the coefficient-level writer then takes the file (and reports any
// damage). Throws what `redraw` throws, EJPEG for a header libjpeg refuses.
std::optional<std::vector<uint8_t>> PatchProgressiveScans(std::span<const uint8_t> source, McuRect touched,
                                                          const Redraw& redraw);
// The same with the codestream ReadCodestream gave for `source` and the
// frame ReadFrameInfo gave for it, which are not read again, handing the new
// file to `sink` in pieces; false where the other returns nullopt. Nothing
// reaches the sink before every check has passed: a false return leaves it
// untouched.
bool PatchProgressiveScansTo(std::span<const uint8_t> source, const jpegstream::Codestream& stream,
                             const FrameInfo& frame, McuRect touched, const Redraw& redraw, const ByteSink& sink);

}  // namespace jpegblocks
