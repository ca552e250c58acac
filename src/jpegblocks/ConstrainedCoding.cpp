// The AC coefficients are chosen by a shortest path through the block in
// zigzag order, the state being the run of zeros since the last nonzero
// coefficient: at each position the coefficient becomes zero (the run grows)
// or, where the table codes the run with that size, the value of that size
// nearest to it (the run starts again). The end needs EOB after a run, or
// a nonzero last coefficient. Sixty-three positions, 64 runs and 15 sizes
// are a few tens of thousands of steps, and only for a block that needs it.
#include "ConstrainedCoding.h"

#include "jpegstream/EntropyWriter.h"
#include "jpegstream/Markers.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace jpegblocks {

namespace {

using jpegstream::BitLength;
using jpegstream::HuffmanEncoder;
using jpegstream::kNaturalOrder;

constexpr int kZrl = 0xF0;
constexpr int kEob = 0x00;

int SizeOf(int value)
{
    return BitLength(static_cast<unsigned>(std::abs(value)));
}

bool Codes(const HuffmanEncoder& table, int symbol)
{
    return table.length[size_t(symbol)] != 0;
}

// Whether the table codes every symbol of the block as it is.
bool CodesBlock(const Block& block, const HuffmanEncoder& ac)
{
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int value = block[kNaturalOrder[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        const int size = SizeOf(value);
        if (size > 15 || (run > 15 && !Codes(ac, kZrl)) || !Codes(ac, ((run & 15) << 4) | size)) return false;
        run = 0;
    }
    return run == 0 || Codes(ac, kEob);
}

// The value of `size` bits nearest `value`, on its side of zero.
int NearestOfSize(int value, int size)
{
    const int low = 1 << (size - 1), high = (1 << size) - 1;
    const int magnitude = std::clamp(std::abs(value), low, high);
    return value < 0 ? -magnitude : magnitude;
}

}  // namespace

bool FitAcToCodes(Block& block, const HuffmanEncoder& ac, const std::array<uint16_t, 64>& quant)
{
    if (CodesBlock(block, ac)) return true;
    constexpr double kNone = std::numeric_limits<double>::infinity();
    // cost[r]: the least error of the positions before k with a run of r
    // zeros at their end. cameFrom[k] and valueAt[k] say how a run of 0
    // after position k was reached; any longer run comes from a zero.
    std::array<double, 64> cost;
    cost.fill(kNone);
    cost[0] = 0;
    std::array<int8_t, 64> cameFrom{};
    std::array<int16_t, 64> valueAt{};
    for (int k = 1; k < 64; ++k) {
        const int value = block[kNaturalOrder[k]];
        const double weight = double(quant[kNaturalOrder[k]]) * quant[kNaturalOrder[k]];
        std::array<double, 64> next;
        next.fill(kNone);
        for (int run = 0; run < k; ++run) {
            if (cost[run] == kNone) continue;
            next[run + 1] = cost[run] + weight * double(value) * value;
            if (run > 15 && !Codes(ac, kZrl)) continue;
            for (int size = 1; size <= 15; ++size) {
                if (!Codes(ac, ((run & 15) << 4) | size)) continue;
                const double error = double(NearestOfSize(value, size) - value);
                const double total = cost[run] + weight * error * error;
                if (total < next[0]) {
                    next[0] = total;
                    cameFrom[k] = int8_t(run);
                    valueAt[k] = int16_t(NearestOfSize(value, size));
                }
            }
        }
        cost = next;
    }
    // The block ends after position 63 with a run, which needs EOB, or without.
    int run = -1;
    double best = kNone;
    for (int r = 0; r < 64; ++r)
        if (cost[r] < best && (r == 0 || Codes(ac, kEob))) {
            best = cost[r];
            run = r;
        }
    if (run < 0) return false;
    for (int k = 63; k >= 1; --k) {
        if (run > 0) {
            block[kNaturalOrder[k]] = 0;
            --run;
        } else {
            block[kNaturalOrder[k]] = valueAt[k];
            run = cameFrom[k];
        }
    }
    return true;
}

std::optional<int> NearestCodableDc(int value, int predictor, const HuffmanEncoder& dc, std::optional<int> next)
{
    const auto codable = [&](int candidate) {
        if (candidate < -32767 || candidate > 32767) return false;
        const int size = SizeOf(candidate - predictor);
        if (size > 15 || !Codes(dc, size)) return false;
        if (!next) return true;
        const int after = SizeOf(*next - candidate);
        return after <= 15 && Codes(dc, after);
    };
    for (int step = 0; step <= 65535; ++step) {
        if (codable(value + step)) return value + step;
        if (codable(value - step)) return value - step;
    }
    return std::nullopt;
}

}  // namespace jpegblocks
