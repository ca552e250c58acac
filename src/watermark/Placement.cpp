/*
 * Converts a position typed in picture-area units into pixels of the loaded picture, keeping
 * extended-precision rounding and raising the floating-point exceptions of a zero divisor.
 */
#include "Placement.h"

#include "rtl/Exceptions.h"

#include <cmath>

namespace watermark {

static_assert(sizeof(long double) > sizeof(double), "the scaling relies on 80-bit extended precision");

int32_t ScaleCoordinate(int32_t entered, int32_t loadedSize, int32_t controlSize)
{
    if (controlSize == 0) {
        // Both sizes zero make 0 / 0, which is an invalid operation rather than a division by
        // zero.
        if (loadedSize == 0) throw rtl::EInvalidOp("Invalid floating point operation");
        throw rtl::EZeroDivide("Floating point division by zero");
    }
    // volatile keeps each step rounded to extended precision, in this order.
    volatile long double ratio = static_cast<long double>(loadedSize) / static_cast<long double>(controlSize);
    volatile long double product = static_cast<long double>(entered) * ratio;
    const auto truncated = static_cast<int64_t>(std::trunc(static_cast<long double>(product)));
    // Only the low 32 bits are kept, so a product past the 32-bit range wraps: 4294967301 becomes
    // 5.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(truncated)));
}

}  // namespace watermark
