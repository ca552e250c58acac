// A redraw that stands in for the drawing core where only the entropy-level
// patch is timed: every block of the touched MCUs gets a new DC and a few low
// frequencies, which costs about what quantising a drawn tile again does and
// makes the touched blocks code to new bits.
#pragma once

#include "jpegblocks/CoefficientBand.h"
#include "jpegblocks/SequentialHeaders.h"

#include <algorithm>

namespace bench {

inline int StandInRedraw(const jpegblocks::FrameInfo& frame, jpegblocks::CoefficientBand& band,
                         const jpegblocks::McuRect& touched)
{
    using jpegstream::kNaturalOrder;
    int changed = 0;
    for (int y = touched.y0; y < touched.y1; ++y)
        for (int x = touched.x0; x < touched.x1; ++x)
            for (size_t c = 0; c < frame.components.size(); ++c) {
                const jpegblocks::ComponentInfo& info = frame.components[c];
                for (int dy = 0; dy < info.v; ++dy)
                    for (int dx = 0; dx < info.h; ++dx) {
                        jpegblocks::Block& b = band.at(frame, static_cast<int>(c), y * info.v + dy, x * info.h + dx);
                        b[0] = static_cast<jpegblocks::Coefficient>(std::clamp(b[0] + 24, -1000, 1000));
                        for (int k = 3; k < 64; ++k) b[kNaturalOrder[k]] = 0;
                        b[kNaturalOrder[1]] = 6;
                        b[kNaturalOrder[2]] = -4;
                        ++changed;
                    }
            }
    return changed;
}

}  // namespace bench
