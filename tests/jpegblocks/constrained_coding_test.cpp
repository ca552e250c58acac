// Blocks kept to the codes a table has: every symbol of the result has a
// code, a block the table codes already stays as it is, and what moves goes
// to the nearest value the table codes, the error weighed by the
// quantisation step.
#include "jpegblocks/ConstrainedCoding.h"
#include "jpegstream/Markers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

namespace {

using jpegblocks::Block;
using jpegstream::HuffmanEncoder;
using jpegstream::kNaturalOrder;

// An encoder that codes exactly the given symbols (the codes themselves do
// not matter here, only whether there is one).
HuffmanEncoder Coding(std::initializer_list<int> symbols)
{
    HuffmanEncoder e;
    for (const int symbol : symbols) e.length[size_t(symbol)] = 8;
    return e;
}

// Every (run, size) of the given sizes, with ZRL and EOB.
HuffmanEncoder AllRunsOfSizes(int maxSize, bool zrl = true, bool eob = true)
{
    HuffmanEncoder e;
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= maxSize; ++size) e.length[size_t(run << 4 | size)] = 8;
    if (zrl) e.length[0xF0] = 8;
    if (eob) e.length[0x00] = 8;
    return e;
}

Block Zigzag(std::initializer_list<std::pair<int, int>> values)
{
    Block b{};
    for (const auto& [k, v] : values) b[size_t(kNaturalOrder[k])] = jpegblocks::Coefficient(v);
    return b;
}

std::array<uint16_t, 64> Flat(uint16_t step)
{
    std::array<uint16_t, 64> q;
    q.fill(step);
    return q;
}

TEST(FitAcToCodes, LeavesABlockTheTableCodes)
{
    Block b = Zigzag({{0, 100}, {1, 5}, {3, -2}, {40, 1}});
    const Block before = b;
    EXPECT_TRUE(jpegblocks::FitAcToCodes(b, AllRunsOfSizes(3), Flat(10)));
    EXPECT_EQ(b, before);
}

TEST(FitAcToCodes, MovesAValueToTheLargestSizeCoded)
{
    // 20 needs five bits; the table codes four at most: 15 is nearest.
    Block b = Zigzag({{0, 7}, {1, 20}, {2, -1}});
    EXPECT_TRUE(jpegblocks::FitAcToCodes(b, AllRunsOfSizes(4), Flat(4)));
    EXPECT_EQ(b, Zigzag({{0, 7}, {1, 15}, {2, -1}}));
    b = Zigzag({{1, -600}});
    EXPECT_TRUE(jpegblocks::FitAcToCodes(b, AllRunsOfSizes(4), Flat(4)));
    EXPECT_EQ(b, Zigzag({{1, -15}}));
}

TEST(FitAcToCodes, WithoutZrlLongRunsAreBrokenWhereItCostsLeast)
{
    // A lone value at position 40 needs ZRL codes first. Without them the
    // path puts the smallest values on the way, at most 16 positions apart,
    // one of them where the step is finest (dropping the 3 costs more).
    Block b = Zigzag({{40, 3}});
    std::array<uint16_t, 64> quant = Flat(20);
    quant[size_t(kNaturalOrder[30])] = 1;
    EXPECT_TRUE(jpegblocks::FitAcToCodes(b, AllRunsOfSizes(4, false), quant));
    EXPECT_EQ(b[size_t(kNaturalOrder[40])], 3);
    EXPECT_EQ(b[size_t(kNaturalOrder[30])], 1);
    int others = 0;
    for (int k = 1; k < 64; ++k)
        if (k != 30 && k != 40 && b[size_t(kNaturalOrder[k])] != 0) {
            EXPECT_TRUE(k >= 14 && k <= 16 && b[size_t(kNaturalOrder[k])] == 1) << k;
            ++others;
        }
    EXPECT_EQ(others, 1);
}

TEST(FitAcToCodes, WithoutEobTheLastCoefficientIsNeverZero)
{
    Block b = Zigzag({{1, 2}});
    EXPECT_TRUE(jpegblocks::FitAcToCodes(b, AllRunsOfSizes(4, true, false), Flat(2)));
    EXPECT_NE(b[size_t(kNaturalOrder[63])], 0);
    EXPECT_EQ(b[size_t(kNaturalOrder[1])], 2);
}

TEST(FitAcToCodes, EveryResultIsCoded)
{
    // Tables that code odd mixtures of symbols, on blocks of every kind.
    const HuffmanEncoder tables[] = {Coding({0x00, 0x01, 0x11, 0x21, 0xF0}), Coding({0x00, 0x02, 0x13, 0x31}),
                                     Coding({0x01, 0x02, 0x03}), AllRunsOfSizes(2, false, true)};
    uint32_t seed = 99;
    for (const HuffmanEncoder& table : tables)
        for (int round = 0; round < 40; ++round) {
            Block b{};
            for (int k = 1; k < 64; ++k) {
                seed = seed * 1103515245 + 12345;
                if ((seed >> 16) % 5 == 0) b[size_t(kNaturalOrder[k])] = jpegblocks::Coefficient(int((seed >> 8) % 401) - 200);
            }
            if (!jpegblocks::FitAcToCodes(b, table, Flat(3))) continue;
            int run = 0;
            for (int k = 1; k < 64; ++k) {
                const int v = b[size_t(kNaturalOrder[k])];
                if (v == 0) {
                    ++run;
                    continue;
                }
                int size = 0;
                while ((std::abs(v) >> size) != 0) ++size;
                EXPECT_TRUE(run < 16 || table.length[0xF0] != 0);
                EXPECT_NE(table.length[size_t((run & 15) << 4 | size)], 0) << "run " << run << " size " << size;
                run = 0;
            }
            EXPECT_TRUE(run == 0 || table.length[0x00] != 0);
        }
    // A table that codes nothing codes no block.
    Block b = Zigzag({{1, 1}});
    EXPECT_FALSE(jpegblocks::FitAcToCodes(b, HuffmanEncoder{}, Flat(1)));
}

TEST(NearestCodableDc, KeepsOrMovesToTheNearestCodedDifference)
{
    // Sizes 0 to 3: differences of -7..7.
    const HuffmanEncoder dc = Coding({0, 1, 2, 3});
    EXPECT_EQ(jpegblocks::NearestCodableDc(105, 100, dc, std::nullopt), 105);
    EXPECT_EQ(jpegblocks::NearestCodableDc(130, 100, dc, std::nullopt), 107);
    EXPECT_EQ(jpegblocks::NearestCodableDc(60, 100, dc, std::nullopt), 93);
    // The next block keeps its 110: the value must reach that too, or
    // nothing will do when it is too far.
    EXPECT_EQ(jpegblocks::NearestCodableDc(100, 100, dc, 110), 103);
    EXPECT_EQ(jpegblocks::NearestCodableDc(100, 100, dc, 120), std::nullopt);
    // Sizes 4 and 5 only: a difference of zero cannot be written.
    const HuffmanEncoder large = Coding({4, 5});
    EXPECT_EQ(jpegblocks::NearestCodableDc(100, 100, large, std::nullopt), 108);
    EXPECT_EQ(jpegblocks::NearestCodableDc(100, 100, HuffmanEncoder{}, std::nullopt), std::nullopt);
}

}  // namespace
