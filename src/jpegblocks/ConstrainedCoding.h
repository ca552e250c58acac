// Coding redrawn blocks with only the codes a file's Huffman tables have,
// for a file whose tables an encoder made to measure for its own blocks
// and which leave no room for more. A value whose symbol has no code moves
// to the nearest value whose symbol has one, or to zero; the error is
// weighed in the pixels it makes, so it goes where the quantiser's steps are
// smallest. Only blocks that need it change at all.
#pragma once

#include "CoefficientBand.h"
#include "jpegstream/HuffmanTables.h"

#include <array>
#include <cstdint>
#include <optional>

namespace jpegblocks {

// Moves the AC coefficients of `block` (natural order, quantised with
// `quant`, natural order too) to the values closest to them, in the squared
// error of the pixels they decode to, whose run and size symbols all have
// codes in `ac`, ZRL included for runs past 15 and EOB for a block that
// ends in zeros. A block the table codes already is left as it is. Returns
// false, the block untouched, when the table codes no block at all (an
// empty table, say).
bool FitAcToCodes(Block& block, const jpegstream::HuffmanEncoder& ac, const std::array<uint16_t, 64>& quant);

// The DC value nearest `value` whose difference from `predictor` has a code
// in `dc`, and, when the block after it keeps its DC value `next`, whose
// difference to that has one too. `value` itself when it can stay; nullopt
// when no 16-bit value will do.
std::optional<int> NearestCodableDc(int value, int predictor, const jpegstream::HuffmanEncoder& dc,
                                    std::optional<int> next);

}  // namespace jpegblocks
