// A progressive script's blocks written by ProgressiveEncoder and read back
// by ProgressiveDecoder: every scan of a successive-approximation script,
// with runs of empty blocks over many blocks and correction bits carried
// by them, gives the blocks back exactly; a refinement read only for its
// nonzero positions ends where the full read ends, with the same positions.
#include "jpegstream/EntropyReader.h"
#include "jpegstream/EntropyWriter.h"
#include "jpegstream/HuffmanTables.h"
#include "jpegstream/MaskBits.h"
#include "jpegstream/ProgressiveCoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace jpegstream;

struct ScanBand {
    int ss, se, ah, al;
};

// Sends the encoder's codes with one table that codes every symbol.
struct TableSink {
    EntropyWriter& writer;
    const HuffmanEncoder& table;
    void symbol(size_t, int value) { writer.putBits(table.code[size_t(value)], table.length[size_t(value)]); }
    void bits(uint32_t value, int count) { writer.putBits(value & ((1u << count) - 1), count); }
    void restart(int) {}
};

HuffmanCodeTable EverySymbol(bool dc)
{
    std::array<uint32_t, 256> counts{};
    for (int symbol = 0; symbol < (dc ? 16 : 256); ++symbol) counts[size_t(symbol)] = 1;
    return OptimalCodeTable(counts);
}

// Blocks as a quantised photo has them: a DC value, a few low frequencies,
// and every third block empty above its DC, so that first AC scans make
// long runs of empty blocks.
std::vector<Block> Blocks(int count)
{
    std::mt19937 random(20261218);
    std::vector<Block> blocks(size_t(count), Block{});
    for (int b = 0; b < count; ++b) {
        Block& block = blocks[size_t(b)];
        block[0] = Coefficient(std::uniform_int_distribution<int>(-1000, 1000)(random));
        if (b % 3 == 0) continue;
        const int spread = b % 7 == 0 ? 63 : 12;
        for (int k = 1; k <= spread; ++k)
            if (std::uniform_int_distribution<int>(0, 3)(random) == 0)
                block[kNaturalOrder[size_t(k)]] = Coefficient(std::uniform_int_distribution<int>(-300, 300)(random));
    }
    return blocks;
}

std::vector<uint8_t> Encode(const ScanBand& scan, const std::vector<Block>& blocks)
{
    std::vector<uint8_t> out;
    const ByteSink append = [&](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); };
    EntropyWriter writer(append);
    const HuffmanEncoder table = BuildEncoder(EverySymbol(scan.ss == 0));
    TableSink sink{writer, table};
    ProgressiveEncoder<TableSink> encoder(scan.ss, scan.se, scan.ah, scan.al, sink);
    for (const Block& block : blocks) EXPECT_TRUE(encoder.code(block, 0));
    encoder.finish();
    writer.padToByte();
    writer.finish();
    return out;
}

// Reads a scan into `blocks`, whose nonzero positions so far are `masks`;
// returns where the reader stopped.
SourcePos Decode(const ScanBand& scan, const std::vector<uint8_t>& data, std::vector<Block>& blocks,
                 std::vector<uint64_t>& masks)
{
    const ProgressiveDecoder decoder(scan.ss, scan.se, scan.al, {BuildDecoder(EverySymbol(scan.ss == 0), scan.ss == 0)});
    EntropyReader reader(data);
    reader.seek({0, 0}, 0, data.size());
    std::array<int, 4> predictions{};
    int eobrun = 0;
    bool longCode = false;
    for (size_t b = 0; b < blocks.size(); ++b) {
        bool ok = true;
        if (scan.ss == 0)
            ok = scan.ah == 0 ? decoder.dcFirst(reader, &blocks[b], 0, predictions) : decoder.dcRefine(reader, &blocks[b]);
        else if (scan.ah == 0 && eobrun > 0)
            --eobrun;
        else if (scan.ah == 0)
            ok = decoder.acFirst(reader, &blocks[b], masks[b], eobrun, longCode);
        else
            ok = decoder.acRefine(reader, blocks[b], masks[b], eobrun, longCode);
        EXPECT_TRUE(ok) << "block " << b;
    }
    EXPECT_FALSE(reader.overrun());
    return reader.position();
}

// The same refinement read for its positions only, as blocks outside the
// kept rows are.
template <bool kInstructions>
SourcePos Pass(const ScanBand& scan, const std::vector<uint8_t>& data, std::vector<uint64_t>& masks)
{
    const ProgressiveDecoder decoder(scan.ss, scan.se, scan.al, {BuildDecoder(EverySymbol(false), false)});
    EntropyReader reader(data);
    reader.seek({0, 0}, 0, data.size());
    int eobrun = 0;
    bool longCode = false;
    for (uint64_t& mask : masks) EXPECT_TRUE(decoder.acRefinePassing<kInstructions>(reader, mask, eobrun, longCode));
    return reader.position();
}

TEST(ProgressiveCoder, EveryScanOfAScriptReadsBackWhatWasWritten)
{
    const std::vector<Block> source = Blocks(600);
    // Each scan sends the source's bits down to its al: what the decoder
    // has after it is the source with the lower bits dropped.
    const ScanBand script[] = {{0, 0, 0, 1}, {1, 5, 0, 2}, {6, 63, 0, 2}, {1, 63, 2, 1},
                               {1, 63, 1, 0}, {0, 0, 1, 0}};
    std::vector<Block> decoded(source.size(), Block{});
    std::vector<uint64_t> masks(source.size(), 0);
    for (const ScanBand& scan : script) {
        SCOPED_TRACE("scan " + std::to_string(scan.ss) + "-" + std::to_string(scan.se) + ", ah " + std::to_string(scan.ah) +
                     ", al " + std::to_string(scan.al));
        const std::vector<uint8_t> data = Encode(scan, source);
        if (scan.ss != 0 && scan.ah != 0) {
            std::vector<uint64_t> passedPlain = masks, passedFast = masks;
            std::vector<Block> full = decoded;
            std::vector<uint64_t> fullMasks = masks;
            const SourcePos end = Decode(scan, data, full, fullMasks);
            const SourcePos plain = Pass<false>(scan, data, passedPlain);
            EXPECT_EQ(plain.byte, end.byte);
            EXPECT_EQ(plain.bit, end.bit);
            EXPECT_EQ(passedPlain, fullMasks);
            if (HasBitInstructions()) {
                const SourcePos fast = Pass<true>(scan, data, passedFast);
                EXPECT_EQ(fast.byte, end.byte);
                EXPECT_EQ(fast.bit, end.bit);
                EXPECT_EQ(passedFast, fullMasks);
            }
        }
        Decode(scan, data, decoded, masks);
    }
    for (size_t b = 0; b < source.size(); ++b) ASSERT_EQ(decoded[b], source[b]) << "block " << b;
}

}  // namespace
