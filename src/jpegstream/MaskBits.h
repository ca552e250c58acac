// Bit tricks on the 64-bit masks of a block's nonzero coefficients (bit k
// for zigzag position k), by which a progressive refinement is read.
#pragma once

#include <cstdint>

namespace jpegstream {

// Whether the processor has BMI2's PDEP and POPCNT, and runs PDEP in
// hardware (the first two Zen generations run it in microcode, slower than
// the loop it replaces). The program is built for processors without them,
// so they are written in assembly and used only where this says so.
inline bool HasBitInstructions()
{
#if defined(__x86_64__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && !__builtin_cpu_is("znver1") &&
               !__builtin_cpu_is("znver2");
    }();
    return has;
#else
    return false;
#endif
}

// The one bits of a mask. Without the instruction, counted in registers:
// the compiler's builtin would be a call into its library.
template <bool kInstructions>
[[gnu::always_inline]] inline int CountBits(uint64_t bits)
{
#if defined(__x86_64__)
    if constexpr (kInstructions) {
        uint64_t count;
        asm("popcntq %1, %0" : "=r"(count) : "r"(bits));
        return int(count);
    }
#endif
    bits -= (bits >> 1) & 0x5555555555555555ULL;
    bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return int((bits * 0x0101010101010101ULL) >> 56);
}

// The place of the (r + 1)th one bit of `bits` from the lowest (r is 0 to
// 15), 64 when it has r or fewer: PDEP puts a single bit there at once.
template <bool kInstructions>
[[gnu::always_inline]] inline int PlaceOfOne(uint64_t bits, int r)
{
#if defined(__x86_64__)
    if constexpr (kInstructions) {
        uint64_t one;
        asm("pdepq %2, %1, %0" : "=r"(one) : "r"(uint64_t{1} << r), "r"(bits));
        return one == 0 ? 64 : __builtin_ctzll(one);
    }
#endif
    for (int i = 0; i < r; ++i) bits &= bits - 1;
    return bits == 0 ? 64 : __builtin_ctzll(bits);
}

}  // namespace jpegstream
