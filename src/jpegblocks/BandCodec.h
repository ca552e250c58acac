// A few MCUs of a frame to pixels and back, through libjpeg with the frame's
// own sampling, quantisation tables and colour space, so that the pixels are
// those the window's decoder shows and the blocks those a re-encode of the
// whole picture with the same settings would give.
#pragma once

#include "CoefficientBand.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jpegblocks {

// Samples of a rectangle of the frame, top row first, interleaved: grey,
// blue-green-red, or CMYK as the file stores it.
struct SampleTile {
    int width = 0, height = 0, channels = 1;
    std::vector<uint8_t> samples;

    uint8_t* row(int y) { return samples.data() + static_cast<size_t>(y) * width * channels; }
    const uint8_t* row(int y) const { return samples.data() + static_cast<size_t>(y) * width * channels; }
};

// 1 for grey, 3 for YCbCr and RGB (as blue, green, red), 4 for CMYK and YCCK.
int SampleChannels(ColourTransform transform);

// The MCUs of `region` (rows inside the band) as a JPEG file of their own,
// cut at MCU edges. A progressive frame is written with its own scans, so
// that the decoder sees the same incomplete coefficients (and smooths the
// same blocks) as in the whole file. Throws EJPEG.
std::vector<uint8_t> WriteRegion(const FrameInfo& frame, const CoefficientBand& band, McuRect region);

// Decodes with the window's settings (floating-point IDCT, fancy upsampling,
// block smoothing) to libjpeg's own samples: grey without the palette's
// dithering, CMYK as stored. Throws EJPEG.
SampleTile DecodeSamples(std::span<const uint8_t> jpeg, ColourTransform transform);

// Quantised blocks of a tile, per component, `across` blocks a row.
struct TileBlocks {
    std::vector<std::vector<Block>> blocks;
    std::vector<int> across, down;

    const Block& at(int component, int row, int col) const
    {
        return blocks[component][static_cast<size_t>(row) * across[component] + col];
    }
};

// Encodes samples whose top-left pixel is an MCU's top-left pixel as libjpeg
// encodes a whole picture: the colour transform, the encoder's downsampling,
// floating-point forward DCT and the frame's quantisation tables. A tile that
// ends inside an MCU is padded as the frame's right and bottom edges are.
// Throws EJPEG.
TileBlocks EncodeSamples(const FrameInfo& frame, const SampleTile& tile);

}  // namespace jpegblocks
