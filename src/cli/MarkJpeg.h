// The full re-encode of a JPEG: the picture streamed in bands of MCU rows
// (decoded and drawn on one thread, encoded on another), its segments and
// orientation kept, and whatever follows its primary image carried after it.
#pragma once

#include "MarkSettings.h"
#include "picture/ByteSink.h"
#include "picture/JpegCodec.h"

namespace cli {

// The marked JPEG, handed to `sink` in pieces as it is encoded (held until
// its end when an MPF index must be set). The source's segments go in as
// CarriedSegments and SegmentEditor leave them; whatever follows the
// source's primary image comes after it byte for byte. `threads` is 2 to
// encode on a second thread, 1 to do everything on the calling thread.
// Throws the decoder's, the encoder's and the sink's failures, and
// rtl::Exception when the text lies wholly outside the picture or the
// picture has more pixels than settings.maxPixels; nothing has reached the
// sink when the picture or the text is refused.
void MarkJpeg(const picture::JpegByteSource& source, const MarkSettings& settings, int threads,
              const picture::ByteSink& sink);

}  // namespace cli
