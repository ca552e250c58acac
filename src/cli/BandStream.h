// A JPEG decoded, drawn on and encoded again a band of MCU rows at a time,
// so that a whole photo is never held.
#pragma once

#include "picture/JpegCodec.h"
#include "watermark/PlacedText.h"

namespace cli {

// Reads every row of `decoder` (started), draws `text` on it and hands it to
// `encoder`, a band at a time: on the calling thread, or with `threads` 2 the
// encoding on a second one (on one when no thread can be had). Throws the
// decoder's, the encoder's and the sink's failures; the encoder is not
// finished.
void StreamBands(picture::JpegDecoder& decoder, picture::JpegEncoder& encoder, const watermark::PlacedText& text,
                 int width, int height, int threads);

}  // namespace cli
