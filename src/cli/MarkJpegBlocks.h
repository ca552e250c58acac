// The block writer's way of marking a JPEG: only the blocks under the text
// coded again, with the source's own tables and scans (see jpegblocks/), and
// the segments and the data after the primary image kept as MarkJpeg keeps
// them.
#pragma once

#include "MarkSettings.h"
#include "picture/ByteSink.h"

#include <cstdint>
#include <span>
#include <string>

namespace cli {

// The marked JPEG of a whole file image, handed to `sink`. Every block the
// text does not touch and every segment is kept as it was, but for the
// edits MarkJpeg makes (SegmentEditor's); what follows the primary image
// comes after it byte for byte. Returns the block writer's path in words
// (see jpegblocks::BlockPathName). Throws what MarkJpeg throws. With
// `threads` 2, a second thread reads the scan through while the text is
// laid out, where the drawing may need the tables to grow.
std::string MarkJpegBlocks(std::span<const uint8_t> source, const MarkSettings& settings, const picture::ByteSink& sink,
                           int threads = 1);

}  // namespace cli
