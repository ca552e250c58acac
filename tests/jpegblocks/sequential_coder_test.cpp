// The walk that keeps no coefficients must stop where full decoding stops,
// with the same DC predictors, and the encoder must give back the very bits
// libjpeg wrote for the same blocks: the patch relies on both.
#include "patch_support.h"

#include "jpegstream/EntropyReader.h"
#include "jpegstream/EntropyWriter.h"
#include "jpegstream/SequentialCoder.h"
#include "jpegblocks/SequentialHeaders.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace blockstest;
using namespace jpegblocks;

namespace {

struct Decoded {
    std::vector<SourcePos> after;          // position after each MCU
    std::vector<Predictors> predictors;    // DC predictors after each MCU
    std::vector<std::vector<Block>> mcus;  // blocks of each MCU
};

// A source without restart markers: its one stretch ends at the final EOI.
Decoded DecodeAll(const std::vector<uint8_t>& file, const SequentialScan& scan, const SequentialCoder& coder)
{
    Decoded d;
    EntropyReader reader(file);
    reader.seek({scan.dataBegin, 0}, scan.dataBegin, file.size() - 2);
    Predictors predictors{};
    const int total = scan.mcusAcross * scan.mcusDown;
    for (int m = 0; m < total; ++m) {
        std::vector<Block> blocks(coder.blocks().size());
        std::vector<Block*> pointers;
        for (Block& b : blocks) pointers.push_back(&b);
        EXPECT_TRUE(coder.decode(reader, pointers.data(), predictors));
        d.after.push_back(reader.position());
        d.predictors.push_back(predictors);
        d.mcus.push_back(std::move(blocks));
    }
    EXPECT_TRUE(reader.atEnd());
    return d;
}

// The unstuffed bits of the scan from its start, one per element.
std::vector<bool> SourceBits(const std::vector<uint8_t>& file, size_t begin, size_t end)
{
    std::vector<bool> bits;
    for (size_t i = begin; i < end; ++i) {
        for (int b = 7; b >= 0; --b) bits.push_back(((file[i] >> b) & 1) != 0);
        if (file[i] == 0xFF) ++i;
    }
    return bits;
}

std::vector<bool> BufferBits(const BitBuffer& buffer)
{
    std::vector<bool> bits;
    for (const uint8_t byte : buffer.wholeBytes())
        for (int b = 7; b >= 0; --b) bits.push_back(((byte >> b) & 1) != 0);
    for (int b = buffer.tailBits() - 1; b >= 0; --b) bits.push_back(((buffer.tail() >> b) & 1) != 0);
    return bits;
}

struct Source {
    const char* name;
    SourceOptions options;
};

// A source of the given size, its headers and its coder, decoded in full.
struct Prepared {
    std::vector<uint8_t> file;
    SequentialScan scan;
    SequentialCoder coder;
    Decoded decoded;
};

Prepared Prepare(SourceOptions options, int width, int height)
{
    options.width = width;
    options.height = height;
    std::vector<uint8_t> file = Encode(options);
    const auto scan = ReadSequentialHeaders(file);
    if (!scan) throw std::runtime_error("not a sequential Huffman file");
    SequentialCoder coder(scan->mcuBlocks, scan->tables);
    Decoded decoded = DecodeAll(file, *scan, coder);
    return {std::move(file), *scan, std::move(coder), std::move(decoded)};
}

std::vector<Source> Sources()
{
    SourceOptions grainy, smooth, optimised, grey, wide;
    grainy.noise = 60;
    grainy.quality = 100;   // large coefficients: long codes and many magnitude bits
    smooth.noise = 2;
    smooth.quality = 50;    // mostly EOB and short runs
    optimised.optimize = true;
    grey.components = 1;
    grey.quality = 97;
    wide.h = 2;
    wide.v = 1;
    wide.noise = 30;
    wide.quality = 95;
    return {{"grainy q100", grainy}, {"smooth q50", smooth}, {"optimised", optimised}, {"grey q97", grey},
            {"4:2:2 q95", wide}};
}

TEST(SequentialCoder, SkippingWalkStopsWhereDecodingStops)
{
    for (const Source& s : Sources()) {
        SCOPED_TRACE(s.name);
        const Prepared p = Prepare(s.options, 144, 97);
        const auto& [file, scan, coder, decoded] = p;
        const int total = static_cast<int>(decoded.after.size());
        for (int count = 1; count <= total; count += (count < 20 ? 1 : 13)) {
            EntropyReader reader(file);
            reader.seek({scan.dataBegin, 0}, scan.dataBegin, file.size() - 2);
            Predictors predictors{};
            ASSERT_TRUE(coder.skip(reader, count, predictors));
            ASSERT_EQ(reader.position(), decoded.after[count - 1]) << "after " << count << " MCUs";
            ASSERT_EQ(predictors, decoded.predictors[count - 1]) << "after " << count << " MCUs";
        }
    }
}

TEST(SequentialCoder, EncodingGivesBackLibjpegsBits)
{
    for (const Source& s : Sources()) {
        SCOPED_TRACE(s.name);
        const Prepared p = Prepare(s.options, 101, 66);
        const auto& [file, scan, coder, decoded] = p;
        BitBuffer encoded;
        Predictors lastDc{};
        const std::vector<uint8_t> noPadding(coder.blocks().size(), 0);
        for (const std::vector<Block>& mcu : decoded.mcus) {
            std::vector<const Block*> pointers;
            for (const Block& b : mcu) pointers.push_back(&b);
            ASSERT_TRUE(coder.encode(encoded, pointers.data(), lastDc, noPadding.data()));
        }
        std::vector<bool> source = SourceBits(file, scan.dataBegin, file.size() - 2);
        const std::vector<bool> ours = BufferBits(encoded);
        ASSERT_LE(ours.size(), source.size());
        ASSERT_LT(source.size() - ours.size(), 8u) << "only the final padding is left over";
        source.resize(ours.size());
        EXPECT_TRUE(ours == source);
    }
}

TEST(SequentialCoder, TablesWithMoreCodesThanTheirLengthsHoldAreRefused)
{
    HuffmanCodeTable codes;
    codes.counts[1] = 3;   // only two codes of one bit exist
    codes.symbols = {1, 2, 3};
    EXPECT_THROW(BuildDecoder(codes, false), rtl::EJPEG);
    EXPECT_THROW(BuildEncoder(codes), rtl::EJPEG);
    HuffmanCodeTable allOnes;
    allOnes.counts[2] = 4;  // uses 11, the code of all ones JPEG reserves
    allOnes.symbols = {1, 2, 3, 4};
    EXPECT_THROW(BuildDecoder(allOnes, false), rtl::EJPEG);
    HuffmanCodeTable fewSymbols;
    fewSymbols.counts[2] = 2;   // two codes, one symbol
    fewSymbols.symbols = {1};
    EXPECT_THROW(BuildDecoder(fewSymbols, false), rtl::EJPEG);
    EXPECT_THROW(BuildEncoder(fewSymbols), rtl::EJPEG);
    HuffmanCodeTable dc;
    dc.counts[2] = 1;
    dc.symbols = {16};      // a DC difference of 16 bits
    EXPECT_THROW(BuildDecoder(dc, true), rtl::EJPEG);
    EXPECT_NO_THROW(BuildDecoder(dc, false));
}

TEST(SequentialCoder, PaddingRoomLeavesTheEndOfBlockInsideTheBlock)
{
    Block empty{};
    EXPECT_EQ(SequentialCoder::PaddingRoom(empty), 3);   // EOB read at 49 after three ZRLs
    Block last{};
    last[kNaturalOrder[63]] = 1;
    EXPECT_EQ(SequentialCoder::PaddingRoom(last), 0);    // no EOB at all
    Block at46{}, at47{};
    at46[kNaturalOrder[46]] = 2;
    at47[kNaturalOrder[47]] = 2;
    EXPECT_EQ(SequentialCoder::PaddingRoom(at46), 1);    // one ZRL: EOB read at 63
    EXPECT_EQ(SequentialCoder::PaddingRoom(at47), 0);    // one ZRL would end the block at 64, swallowing the EOB
}

}  // namespace
