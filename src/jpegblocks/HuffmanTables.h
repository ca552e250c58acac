// Huffman tables derived from a DHT table: a lookup by the next bits for the
// decoder (with a second one that only says how far to skip) and the code of
// every symbol for the encoder.
#pragma once

#include "ScanHeaders.h"

#include <array>
#include <cstdint>

namespace jpegblocks {

struct HuffmanDecoder {
    static constexpr int kLookBits = 10;
    static constexpr int kRunBits = 12;

    // Indexed by the next kLookBits bits: (code length << 8) | symbol, or 0
    // when the code is longer than kLookBits.
    std::array<uint16_t, 1 << kLookBits> fast{};
    // For AC tables, how a walk that keeps no coefficients moves on, indexed
    // by the next kRunBits bits: every whole code those bits hold, in a row,
    // each with its magnitude bits (which may reach past them). Bits 0-4 the
    // bits all of that takes, bits 5-12 how far the position in the block
    // advances, bit 13 set when the last code is the block's EOB. 0 when not
    // even one code fits.
    std::array<uint16_t, 1 << kRunBits> skip{};
    static constexpr int kSkipEnd = 1 << 13;
    // Codes longer than kLookBits: the largest code of each length (-1 when
    // there is none; entry 17 stops any search) and the index of the first
    // symbol of that length minus its first code.
    std::array<int32_t, 18> maxCode{};
    std::array<int32_t, 17> valueOffset{};
    std::array<uint8_t, 256> symbols{};
};

struct HuffmanEncoder {
    std::array<uint16_t, 256> code{};
    std::array<uint8_t, 256> length{};   // 0: the table has no code for the symbol
};

// Throws EJPEG (JERR_BAD_HUFF_TABLE) for a table libjpeg refuses: more codes
// than the lengths leave room for, or a DC symbol above 15.
HuffmanDecoder BuildDecoder(const HuffmanCodeTable& codes, bool dc);
HuffmanEncoder BuildEncoder(const HuffmanCodeTable& codes);

}  // namespace jpegblocks
