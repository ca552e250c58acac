// Coding a progressive scan's symbols again with other tables: the writer
// of the codes, and the translator that reads a scan's symbols from the
// source and writes each with another code, for a scan whose tables are
// replaced.
#pragma once

#include "ProgressiveScans.h"
#include "jpegstream/EntropyWriter.h"
#include "jpegstream/HuffmanTables.h"
#include "jpegstream/Markers.h"

#include <cstdint>
#include <span>
#include <vector>

namespace jpegblocks {

// Writes the coded bits; notes a symbol its table has no code for.
struct SymbolWriter {
    jpegstream::EntropyWriter& writer;
    const std::vector<jpegstream::HuffmanEncoder>& tables;
    bool lacking = false;
    void symbol(size_t table, int value)
    {
        lacking = lacking || tables[table].length[value] == 0;
        writer.putBits(tables[table].code[value], tables[table].length[value]);
    }
    // The coder hands over values with bits above `count` (a negative
    // value's complement, a run's leading one); the writer takes none.
    void bits(uint32_t value, int count) { writer.putBits(value & ((1u << count) - 1), count); }
    void restart(int number)
    {
        writer.padToByte();
        writer.marker(jpegstream::RestartMarker(number));
    }
};

// Codes again, one for one with other tables, the symbols of the units
// [from, to) of a scan, which start at `at` in interval `interval` with no
// run of empty blocks open: the same symbols, value bits and correction
// bits, other codes. A refinement's blocks are read by the nonzero
// positions they had before it. Each interval that ends in them, but the
// scan's last, ends with its restart marker.
class UnitTranslator {
public:
    // `codedWith`, for a one-component scan, is the table its data was
    // coded with where the file's table has since had codes moved.
    UnitTranslator(std::span<const uint8_t> source, const ProgressiveFile& file, const ProgressiveScan& scan,
                   SymbolWriter& sink, const jpegstream::HuffmanCodeTable* codedWith = nullptr);

    void translate(int from, int interval, jpegstream::SourcePos at, int to);
    // One unit of a one-component scan, with no run of empty blocks open at
    // its start and no restart marker after it; a refinement's block had
    // the nonzero positions `nonzeroBefore` before it.
    void translateUnit(int unit, int interval, jpegstream::SourcePos at, uint64_t nonzeroBefore);

private:
    void seek(int interval, jpegstream::SourcePos at);
    // A symbol (none for -1) and the `count` bits after it.
    void pass(size_t slot, int symbol, int count);
    void block(size_t slot, int unit);
    // As the reader reads a refinement: a correction bit for each
    // coefficient nonzero before, runs counting only the others.
    void refinement(uint64_t history);

    const ProgressiveFile& file_;
    const ProgressiveScan& scan_;
    SymbolWriter& sink_;
    jpegstream::EntropyReader reader_;
    std::vector<jpegstream::HuffmanDecoder> decoders_;
    int eobrun_ = 0;
};

}  // namespace jpegblocks
