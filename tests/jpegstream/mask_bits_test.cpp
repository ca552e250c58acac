// The mask tricks a progressive refinement is read by, with the processor's
// bit instructions and without, against a walk over the bits one by one.
#include "jpegstream/MaskBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using jpegstream::CountBits;
using jpegstream::PlaceOfOne;

TEST(MaskBits, CountsAndPlacesAgreeWithABitByBitWalk)
{
    std::vector<uint64_t> masks = {0,
                                   1,
                                   uint64_t{1} << 63,
                                   ~uint64_t{0},
                                   0x8000000000000001ULL,
                                   0x00FF00FF00FF00FFULL,
                                   0xFFFF000000000000ULL,  // the ones all in the top bytes
                                   0x5555555555555555ULL};
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 200; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        masks.push_back(i % 2 == 0 ? seed : seed & (seed >> 3));  // sparse ones as well
    }
    const bool instructions = jpegstream::HasBitInstructions();
    for (const uint64_t mask : masks) {
        int count = 0;
        for (int bit = 0; bit < 64; ++bit) count += int(mask >> bit & 1);
        EXPECT_EQ(CountBits<false>(mask), count) << std::hex << mask;
        if (instructions) {
            EXPECT_EQ(CountBits<true>(mask), count) << std::hex << mask;
        }
        for (int r = 0; r < 16; ++r) {
            int place = 64;
            for (int bit = 0, seen = 0; bit < 64; ++bit)
                if ((mask >> bit & 1) != 0 && seen++ == r) {
                    place = bit;
                    break;
                }
            EXPECT_EQ(PlaceOfOne<false>(mask, r), place) << std::hex << mask << std::dec << ", r " << r;
            if (instructions) {
                EXPECT_EQ(PlaceOfOne<true>(mask, r), place) << std::hex << mask << std::dec << ", r " << r;
            }
        }
    }
}

}  // namespace
