// The quantised DCT coefficients of a JPEG frame, a band of whole MCU rows
// at a time, as both block-preserving writers (the entropy-level fast path
// and the coefficient-level transcoder) hand them to the redrawing core.
#pragma once

#include "jpegstream/Markers.h"
#include "picture/Bitmap.h"
#include "picture/ByteSink.h"

#include <array>
#include <cstdint>
#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <functional>
#include <span>
#include <vector>

#include <jpeglib.h>

namespace jpegblocks {

using jpegstream::Block;
using jpegstream::Coefficient;

enum class ColourTransform { Grey, YCbCr, Rgb, Cmyk, Ycck };

struct ComponentInfo {
    int id = 0;
    int h = 1, v = 1;         // sampling factors
    int quantIndex = 0;
    // Blocks stored per row and per column: whole MCUs, so for a frame of
    // several components mcusAcross * h by mcusDown * v, padding blocks
    // included; for a single component the blocks that cover its pixels.
    int blocksAcross = 0;
    int blocksDown = 0;
};

struct FrameInfo {
    int width = 0, height = 0;
    int maxH = 1, maxV = 1;   // a single component's own factors when it is alone
    int mcusAcross = 0, mcusDown = 0;   // an MCU is maxH * 8 by maxV * 8 pixels
    ColourTransform transform = ColourTransform::YCbCr;
    std::vector<ComponentInfo> components;
    std::array<std::array<uint16_t, 64>, 4> quant{};   // natural order
    bool progressive = false;
    int restartInterval = 0;   // in MCUs, 0 without restart markers
    // CMYK and YCCK as Adobe's writers store them, inverted (255 = no ink):
    // the file has an Adobe marker.
    bool adobeInverted = false;
    // The file's scans in order, as libjpeg's encoder takes a script of
    // them; empty when only the header was read. The decoder smooths blocks
    // whose low coefficients the scans left incomplete, so a redraw of a
    // progressive frame decodes with them.
    std::vector<jpeg_scan_info> scans;
};

// MCU coordinates, half-open: columns [x0, x1), rows [y0, y1).
struct McuRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    friend bool operator==(const McuRect&, const McuRect&) = default;
};

// Whole MCU rows [firstMcuRow, firstMcuRow + mcuRows) of every component.
struct CoefficientBand {
    int firstMcuRow = 0;
    int mcuRows = 0;
    // Per component, row-major, blocksAcross blocks per row and
    // mcuRows * v block rows (fewer at the bottom of a single-component frame).
    std::vector<std::vector<Block>> blocks;

    // blockRow is counted from the top of the frame.
    Block& at(const FrameInfo& frame, int component, int blockRow, int blockCol)
    {
        const ComponentInfo& c = frame.components[component];
        return blocks[component][static_cast<size_t>(blockRow - firstMcuRow * c.v) * c.blocksAcross + blockCol];
    }
    const Block& at(const FrameInfo& frame, int component, int blockRow, int blockCol) const
    {
        return const_cast<CoefficientBand*>(this)->at(frame, component, blockRow, blockCol);
    }
};

// Paints on a tile of the picture whose top-left pixel is (originX, originY)
// of the stored raster. The tile has the pixel format the window's decoder
// gives the source: 24 bits for colour, 8 bits with a grey palette for grey.
using DrawTile = std::function<void(picture::Bitmap& tile, int originX, int originY)>;

// Rewrites the blocks of the touched MCUs (and nothing else) in a band of
// whole MCU rows, which holds them and, where the frame has them, rows of
// context above and below (one for the sequential writers, up to
// kSmoothingContextRows for the others); returns how many blocks it changed.
using Redraw = std::function<int(const FrameInfo&, CoefficientBand&)>;

using picture::ByteSink;

}  // namespace jpegblocks
