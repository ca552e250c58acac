// Huffman tables: a DHT table as the file stores it, what can be made of one
// (a longer table, an optimal one), and what coding takes from it: a lookup
// by the next bits for the decoder (with a second one that only says how far
// to skip) and the code of every symbol for the encoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jpegstream {

// A DHT table as the file gives it: how many codes of each length 1..16,
// then the symbols in code order.
struct HuffmanCodeTable {
    std::array<uint8_t, 17> counts{};  // [0] unused
    std::vector<uint8_t> symbols;
    friend bool operator==(const HuffmanCodeTable&, const HuffmanCodeTable&) = default;
};

// Whether the counts make a prefix code (and at most 256 symbols), as
// libjpeg checks before it uses a table.
bool IsValidCodeTable(const HuffmanCodeTable& codes);

// The symbols `counts` counts that `codes` has no code for, in symbol order.
std::vector<uint8_t> LackingSymbols(const HuffmanCodeTable& codes, const std::array<uint32_t, 256>& counts);

// How many codes ExtendedCodeTable can still add to a valid table. An
// encoder's table made to measure leaves exactly one code unused, the
// all-ones code of its longest length (JPEG keeps it for padding); every
// 16-bit code under that prefix but the all-ones one can take a new symbol.
// 0 for a table whose longest codes are 16 bits long already.
int ExtensionRoom(const HuffmanCodeTable& codes);

// `codes` with a code for every symbol of `needed` that it has none for,
// without moving one code it has: the new codes are 16 bits long and come
// after every existing code, in the order `needed` lists them (a symbol
// listed twice gets one code). Returns nullopt when they do not all fit
// (see ExtensionRoom) or the table would pass 256 symbols; `codes` as it is
// when it lacks none of them.
std::optional<HuffmanCodeTable> ExtendedCodeTable(const HuffmanCodeTable& codes, std::span<const uint8_t> needed);

// The same in place, for symbols known to be missing; false, the table
// untouched, when they do not fit.
bool ExtendCodeTable(HuffmanCodeTable& codes, const std::vector<uint8_t>& missing);

// A table given room for new symbols by moving its last codes: the last
// codes shorter than 16 bits become 16 bits long, one by one from the end,
// until every symbol of `missing` (which the table lacks) fits after them.
// Every code before the first moved one keeps its place; the moved ones and
// the codes after them (the longest, a picture's rarest symbols) change, so
// data that uses them must be coded again. `firstMoved` is where the codes
// that change begin in the old table, its bits left-aligned in 16: a code
// whose bits read at least that changes. nullopt when the room would take
// a code shorter than `shortest` bits, or the table would pass 256 symbols.
struct TableWithRoom {
    HuffmanCodeTable table;
    uint32_t firstMoved = 0;
};
std::optional<TableWithRoom> MakeRoom(const HuffmanCodeTable& codes, std::span<const uint8_t> missing, int shortest);

// The first code of `length` bits or more, its bits left-aligned in 16 as
// MakeRoom's firstMoved; 1 << 16 when there is none.
uint32_t FirstCodeOfLength(const HuffmanCodeTable& codes, int length);

// The shortest code of at most 16 bits for symbols of the given counts (a
// symbol of count 0 gets no code), built as JPEG's Annex K.2 builds it: the
// all-ones code stays unused.
HuffmanCodeTable OptimalCodeTable(const std::array<uint32_t, 256>& counts);

// A table for data coded whole again with blocks its source's encoder never
// saw: each code the table had keeps about its length (which says how often
// the source used it), and every other symbol a DC (`dc`) or AC table can
// code gets a code among the rarest. No counting pass is needed.
HuffmanCodeTable TableWithEverySymbol(const HuffmanCodeTable& had, bool dc);

// One table of a DHT segment: class 0 for DC, 1 for AC, its slot, its codes.
struct DhtTable {
    int tableClass = 0;
    int slot = 0;
    HuffmanCodeTable codes;
};

// Reads the tables a DHT segment's body (what follows its length field)
// defines, in order, into `out`. Returns 0, or libjpeg's message code for
// the first fault as libjpeg meets it: JERR_BAD_HUFF_TABLE for more than 256
// symbols or symbols past the segment's end, JERR_DHT_INDEX for a class
// above 1 or a slot above 3, JERR_BAD_LENGTH for bytes left over that hold
// no whole table. The codes themselves are BuildDecoder's to check.
int ReadDhtSegment(std::span<const uint8_t> body, std::vector<DhtTable>& out);

// Appends a DHT segment, marker and length included, defining `tables` in order.
void AppendDhtSegment(const std::vector<const DhtTable*>& tables, std::vector<uint8_t>& out);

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
// Codes from `watchFrom` on (their bits left-aligned in 16, as MakeRoom's
// firstMoved) stay out of the skip table's runs, so that a walk watching for
// them reads each one by itself.
HuffmanDecoder BuildDecoder(const HuffmanCodeTable& codes, bool dc, uint32_t watchFrom = uint32_t{1} << 16);
HuffmanEncoder BuildEncoder(const HuffmanCodeTable& codes);

}  // namespace jpegstream
