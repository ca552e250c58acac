// The scans of a progressive Huffman file as its reader takes them: the
// codestream's segments, frame and scan headers checked against what the
// reader decodes exactly as libjpeg does, and each scan's coded data split
// at its restart markers.
#pragma once

#include "ProgressiveScans.h"
#include "jpegstream/Codestream.h"

namespace jpegblocks {

// Fills `file.scans` from the codestream's headers (the frame already in
// `file.frame`). False for anything this reader does not read exactly as
// libjpeg does: the file is then left to the coefficient-level writer.
bool ReadScanHeaders(const jpegstream::Codestream& stream, ProgressiveFile& file);

}  // namespace jpegblocks
