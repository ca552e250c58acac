// The fast block-preserving writer for sequential Huffman files: the
// entropy-coded data of untouched MCUs is copied as bits, and only the
// touched MCUs (and the DC difference of the block after each run of them)
// are coded again.
#pragma once

#include "CoefficientBand.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace jpegblocks {

// Returns nullopt when the source is not a single-scan sequential Huffman
// file or a Huffman code a redrawn block needs is missing from its tables;
// `redraw` changes the blocks of the touched MCUs in a band that holds them
// and returns how many it changed.
std::optional<std::vector<uint8_t>> PatchHuffmanScan(std::span<const uint8_t> source, McuRect touched,
                                                     const std::function<int(const FrameInfo&, CoefficientBand&)>& redraw);

}  // namespace jpegblocks
