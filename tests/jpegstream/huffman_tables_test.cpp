// Tables given codes they lack: every code the table had stays as it was
// (so data coded with it reads the same), the result is a prefix code that
// libjpeg accepts, and a table with no room left says so instead of growing.
#include "jpegstream/HuffmanTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using jpegstream::HuffmanCodeTable;

struct TableCase {
    std::string name;
    HuffmanCodeTable codes;
};

HuffmanCodeTable FromCounts(std::vector<int> counts, std::vector<uint8_t> symbols)
{
    HuffmanCodeTable table;
    for (size_t length = 1; length <= counts.size(); ++length) table.counts[length] = uint8_t(counts[length - 1]);
    table.symbols = std::move(symbols);
    return table;
}

// An encoder's table made to measure for the symbols 0..n-1 used with the
// given weights, the way libjpeg's optimiser makes them.
HuffmanCodeTable Measured(int n, uint32_t (*weight)(int))
{
    std::array<uint32_t, 256> counts{};
    for (int symbol = 0; symbol < n; ++symbol) counts[size_t(symbol)] = weight(symbol);
    return jpegstream::OptimalCodeTable(counts);
}

std::vector<TableCase> Tables()
{
    std::vector<uint8_t> standardAc;
    for (int i = 0; i < 162; ++i) standardAc.push_back(uint8_t(i == 0 ? 0 : i));
    return {
        {"empty", {}},
        {"one_short_code", FromCounts({1}, {7})},
        {"dc_of_a_small_picture", Measured(6, [](int s) { return uint32_t(100 >> s) + 1; })},
        {"ac_of_a_small_picture", Measured(40, [](int s) { return uint32_t(1 + (s * 37) % 50); })},
        // Lengths that reach 16 bits: the only free code is the all-ones one.
        {"ac_reaching_16_bits", Measured(30, [](int s) { return uint32_t(1) << (30 - s); })},
        // The standard luminance AC lengths: 16-bit codes with a few to spare.
        {"standard_ac_lengths", FromCounts({0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, standardAc)},
        // A table that leaves more than the one code unused.
        {"sparse", FromCounts({0, 1, 0, 1, 0, 0, 1}, {1, 2, 3})},
    };
}

class Extension : public ::testing::TestWithParam<TableCase> {};

// Every code of every length, as (length, code).
std::vector<std::pair<int, int>> AllCodes(const jpegstream::HuffmanEncoder& e)
{
    std::vector<std::pair<int, int>> codes;
    for (int symbol = 0; symbol < 256; ++symbol)
        if (e.length[size_t(symbol)] != 0) codes.emplace_back(e.length[size_t(symbol)], e.code[size_t(symbol)]);
    return codes;
}

TEST_P(Extension, KeepsEveryCodeAndStaysAPrefixCode)
{
    const HuffmanCodeTable& codes = GetParam().codes;
    ASSERT_TRUE(jpegstream::IsValidCodeTable(codes));
    const jpegstream::HuffmanEncoder before = jpegstream::BuildEncoder(codes);
    const int room = jpegstream::ExtensionRoom(codes);

    // Symbols the table lacks, in a scattered order, with some it has mixed in.
    std::vector<uint8_t> lacking;
    for (int i = 0; i < 256; ++i) {
        const int symbol = (i * 97 + 13) % 256;
        if (before.length[size_t(symbol)] == 0) lacking.push_back(uint8_t(symbol));
    }
    const size_t fits = std::min(lacking.size(), size_t(room));
    std::vector<uint8_t> needed(lacking.begin(), lacking.begin() + long(fits));
    needed.insert(needed.end(), codes.symbols.begin(), codes.symbols.begin() + long(std::min<size_t>(3, codes.symbols.size())));
    if (!needed.empty()) needed.push_back(needed.front());  // listed twice, coded once

    const auto grown = jpegstream::ExtendedCodeTable(codes, needed);
    ASSERT_TRUE(grown.has_value());
    EXPECT_TRUE(jpegstream::IsValidCodeTable(*grown));
    EXPECT_EQ(grown->symbols.size(), codes.symbols.size() + fits);
    EXPECT_NO_THROW(jpegstream::BuildDecoder(*grown, false));  // libjpeg's checks, the all-ones code among them
    const jpegstream::HuffmanEncoder after = jpegstream::BuildEncoder(*grown);
    for (int symbol = 0; symbol < 256; ++symbol) {
        if (before.length[size_t(symbol)] == 0) continue;
        EXPECT_EQ(after.length[size_t(symbol)], before.length[size_t(symbol)]) << symbol;
        EXPECT_EQ(after.code[size_t(symbol)], before.code[size_t(symbol)]) << symbol;
    }
    for (size_t i = 0; i < fits; ++i) EXPECT_EQ(after.length[needed[i]], 16) << int(needed[i]);

    const std::vector<std::pair<int, int>> all = AllCodes(after);
    for (const auto& [length, code] : all) EXPECT_NE(code, (1 << length) - 1) << "all ones at " << length;
    for (size_t a = 0; a < all.size(); ++a)
        for (size_t b = 0; b < all.size(); ++b) {
            if (a == b || all[a].first > all[b].first) continue;
            EXPECT_NE(all[b].second >> (all[b].first - all[a].first), all[a].second) << "a prefix of another code";
        }

    // One more than the room: refused, and nothing is half done.
    if (lacking.size() > size_t(room)) {
        std::vector<uint8_t> tooMany(lacking.begin(), lacking.begin() + long(room) + 1);
        EXPECT_FALSE(jpegstream::ExtendedCodeTable(codes, tooMany).has_value());
        HuffmanCodeTable untouched = codes;
        EXPECT_FALSE(jpegstream::ExtendCodeTable(untouched, tooMany));
        EXPECT_EQ(untouched.symbols, codes.symbols);
    }
    // Nothing lacking: the table as it was.
    const auto same = jpegstream::ExtendedCodeTable(codes, codes.symbols);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->symbols, codes.symbols);
    EXPECT_EQ(same->counts, codes.counts);
}

INSTANTIATE_TEST_SUITE_P(Tables, Extension, ::testing::ValuesIn(Tables()),
                         [](const auto& info) { return info.param.name; });

TEST(ExtensionRoom, IsTheSixteenBitCodesUnderTheFreePrefix)
{
    // Longest codes of 12 bits: the free 12-bit prefix holds 16 codes of 16
    // bits, all ones among them.
    std::array<uint32_t, 256> counts{};
    for (int symbol = 0; symbol < 13; ++symbol) counts[size_t(symbol)] = uint32_t(1) << (13 - symbol);
    const HuffmanCodeTable codes = jpegstream::OptimalCodeTable(counts);
    int longest = 16;
    while (codes.counts[size_t(longest)] == 0) --longest;
    EXPECT_EQ(jpegstream::ExtensionRoom(codes), (1 << (16 - longest)) - 1);
    EXPECT_EQ(jpegstream::ExtensionRoom(Measured(30, [](int s) { return uint32_t(1) << (30 - s); })), 0);
    // Capped by the 256 symbols a table can hold and the count byte of a length.
    EXPECT_EQ(jpegstream::ExtensionRoom(HuffmanCodeTable{}), 255);
}

}  // namespace

namespace {

// A table with no room left gets it by moving its last codes: the codes
// before the first moved one stay, the new symbols get codes, and a code
// changes only where its bits read at least `firstMoved`.
TEST(MakeRoom, MovesOnlyTheCodesFromTheFirstMovedOne)
{
    const HuffmanCodeTable full = Measured(30, [](int s) { return uint32_t(1) << (30 - s); });
    ASSERT_EQ(jpegstream::ExtensionRoom(full), 0);
    const jpegstream::HuffmanEncoder before = jpegstream::BuildEncoder(full);
    std::vector<uint8_t> lacking;
    for (int symbol = 30; symbol < 256; ++symbol) lacking.push_back(uint8_t(symbol));
    // Up to every symbol the table lacks: 256 in all.
    for (const size_t wanted : {size_t{1}, size_t{2}, size_t{7}, size_t{40}, lacking.size()}) {
        const std::span<const uint8_t> missing = std::span(lacking).first(wanted);
        const auto room = jpegstream::MakeRoom(full, missing, 1);
        ASSERT_TRUE(room.has_value()) << wanted;
        EXPECT_TRUE(jpegstream::IsValidCodeTable(room->table));
        EXPECT_NO_THROW(jpegstream::BuildDecoder(room->table, false));
        const jpegstream::HuffmanEncoder after = jpegstream::BuildEncoder(room->table);
        int moved = 0;
        for (int symbol = 0; symbol < 30; ++symbol) {
            const int length = before.length[size_t(symbol)];
            const uint32_t aligned = uint32_t(before.code[size_t(symbol)]) << (16 - length);
            const bool same = after.length[size_t(symbol)] == length && after.code[size_t(symbol)] == before.code[size_t(symbol)];
            EXPECT_EQ(same, aligned < room->firstMoved) << wanted << " new symbols, symbol " << symbol;
            moved += aligned >= room->firstMoved ? 1 : 0;
        }
        EXPECT_GT(moved, 0);
        for (const uint8_t symbol : missing) EXPECT_EQ(after.length[symbol], 16) << int(symbol);
    }
    // Room that would take a code shorter than allowed.
    EXPECT_FALSE(jpegstream::MakeRoom(full, std::span(lacking).first(40), 15).has_value());
}

}  // namespace
