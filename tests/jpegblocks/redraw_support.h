// A stand-in for the redrawing core: it writes known coefficients into the
// blocks of the touched MCUs and remembers the band it was given and the
// one it gave back, so that tests can check both against libjpeg.
#pragma once

#include "patch_support.h"

#include "jpegblocks/CoefficientBand.h"
#include "jpegblocks/SequentialPatch.h"
#include "jpegblocks/SequentialHeaders.h"

#include <algorithm>
#include <sstream>
#include <string>

namespace blockstest {

enum class Pattern {
    Sparse,    // a new DC and a few low frequencies: room for padding codes before EOB
    Dense,     // every coefficient nonzero: no EOB at all
    Extreme,   // a large last coefficient, which optimised tables have no code for
    Gentle,    // the DC moved by one step, nothing else: codes even an optimised table is likely to have
};

struct RedrawState {
    explicit RedrawState(jpegblocks::McuRect t, Pattern p = Pattern::Sparse) : touched(t), pattern(p) {}

    jpegblocks::McuRect touched;
    Pattern pattern = Pattern::Sparse;
    bool strays = false;   // also changes every block outside `touched`, which must not reach the file
    int calls = 0;
    jpegblocks::FrameInfo frame;
    jpegblocks::CoefficientBand received;
    jpegblocks::CoefficientBand drawn;

    int draw(const jpegblocks::FrameInfo& f, jpegblocks::CoefficientBand& band)
    {
        ++calls;
        frame = f;
        received = band;
        const int x1 = std::min(touched.x1, f.mcusAcross), y1 = std::min(touched.y1, f.mcusDown);
        int changed = 0;
        if (strays)
            for (auto& component : band.blocks)
                for (jpegblocks::Block& b : component) b[0] = static_cast<jpegblocks::Coefficient>(b[0] / 2 + 3);
        for (int y = std::max(0, touched.y0); y < y1; ++y)
            for (int x = std::max(0, touched.x0); x < x1; ++x)
                for (size_t c = 0; c < f.components.size(); ++c) {
                    const jpegblocks::ComponentInfo& info = f.components[c];
                    for (int dy = 0; dy < info.v; ++dy)
                        for (int dx = 0; dx < info.h; ++dx) {
                            const int row = y * info.v + dy, column = x * info.h + dx;
                            // A lone component has no padding blocks at its edges.
                            if (row >= info.blocksDown || column >= info.blocksAcross) continue;
                            paint(band.at(f, static_cast<int>(c), row, column), row, column, static_cast<int>(c));
                            ++changed;
                        }
                }
        drawn = band;
        return changed;
    }

    void paint(jpegblocks::Block& b, int row, int column, int c) const
    {
        if (pattern == Pattern::Gentle) {
            b[0] = static_cast<jpegblocks::Coefficient>(b[0] + ((row + column + c) % 2 ? 1 : -1));
            return;
        }
        const int delta = ((row * 7 + column * 3 + c * 5) % 9 - 4) * 13;
        b[0] = static_cast<jpegblocks::Coefficient>(std::clamp(b[0] + delta, -1000, 1000));
        for (int k = 1; k < 64; ++k) {
            const int at = jpegstream::kNaturalOrder[k];
            if (pattern == Pattern::Dense)
                b[at] = static_cast<jpegblocks::Coefficient>((k % 2 ? 1 : -1) * (1 + (k + row + column + c) % 5));
            else
                b[at] = k == 1 ? 3 + c : k == 2 ? -2 : k == 5 ? (row + column) % 3 : 0;
        }
        if (pattern == Pattern::Extreme) b[63] = 900;
    }

    jpegblocks::Redraw callback()
    {
        return [this](const jpegblocks::FrameInfo& f, jpegblocks::CoefficientBand& band) { return draw(f, band); };
    }
};

inline bool Inside(const jpegblocks::McuRect& r, int mcuRow, int mcuColumn)
{
    return mcuRow >= r.y0 && mcuRow < r.y1 && mcuColumn >= r.x0 && mcuColumn < r.x1;
}

inline std::string Describe(const jpegblocks::Block& b)
{
    std::ostringstream s;
    for (int k = 0; k < 64; ++k) s << b[k] << (k < 63 ? "," : "");
    return s.str();
}

// Empty when the output keeps every block outside `touched` and holds what
// the redraw drew inside it; otherwise the first difference.
inline std::string CompareBlocks(const Coefficients& source, const Coefficients& output, const RedrawState& state,
                                 const jpegblocks::McuRect& touched)
{
    if (source.components.size() != output.components.size()) return "component count differs";
    for (size_t c = 0; c < source.components.size(); ++c) {
        const auto& in = source.components[c];
        const auto& out = output.components[c];
        if (in.blocksAcross != out.blocksAcross || in.blocksDown != out.blocksDown) return "block counts differ";
        // Blocks the frame codes; a lone component's padding blocks, which
        // libjpeg keeps as zeros, are never drawn.
        const jpegblocks::ComponentInfo* coded = c < state.frame.components.size() ? &state.frame.components[c] : nullptr;
        for (int row = 0; row < in.blocksDown; ++row)
            for (int column = 0; column < in.blocksAcross; ++column) {
                const bool inside = coded != nullptr && row < coded->blocksDown && column < coded->blocksAcross &&
                                    Inside(touched, row / in.v, column / in.h);
                const jpegblocks::Block& expected =
                    inside ? state.drawn.at(state.frame, static_cast<int>(c), row, column) : in.at(row, column);
                if (out.at(row, column) != expected) {
                    std::ostringstream s;
                    s << "component " << c << " block row " << row << " column " << column
                      << (inside ? " (touched)" : " (untouched)") << "\n expected " << Describe(expected)
                      << "\n got      " << Describe(out.at(row, column));
                    return s.str();
                }
            }
    }
    return {};
}

// Empty when the band handed to the redraw held the source's blocks of its rows.
inline std::string CompareBand(const Coefficients& source, const RedrawState& state)
{
    const auto& band = state.received;
    for (size_t c = 0; c < source.components.size(); ++c) {
        const auto& in = source.components[c];
        const jpegblocks::ComponentInfo& info = state.frame.components[c];
        const int end = std::min((band.firstMcuRow + band.mcuRows) * info.v, info.blocksDown);
        for (int row = band.firstMcuRow * info.v; row < end; ++row)
            for (int column = 0; column < info.blocksAcross; ++column)
                if (band.at(state.frame, static_cast<int>(c), row, column) != in.at(row, column)) {
                    std::ostringstream s;
                    s << "band component " << c << " block row " << row << " column " << column << " differs";
                    return s.str();
                }
    }
    return {};
}

}  // namespace blockstest
