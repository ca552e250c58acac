// Which of a JPEG's own segments go into a result encoded anew.
#pragma once

#include "picture/JpegCodec.h"

#include <vector>

namespace cli {

// The source's segments that go into the result, in order. A result is
// always three-component YCbCr, so the segments that describe another
// encoding are left out: an Adobe segment whose transform is not YCbCr
// (read by decoders as RGB or CMYK data), and the ICC profile of a
// greyscale or four-component source (a profile of the wrong colour space).
// What the carried segments then lose or gain (the thumbnail marked, GPS
// data removed) is SegmentEditor's.
std::vector<picture::JpegSegment> CarriedSegments(const std::vector<picture::JpegSegment>& segments,
                                                  int components);

}  // namespace cli
