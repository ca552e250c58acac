// What every picture of a run is marked with, read once from the options.
#pragma once

#include "MarkOptions.h"
#include "watermark/PlacedText.h"
#include "watermark/TextDraw.h"

#include <cstdint>
#include <string>

namespace cli {

// What every picture of a run is marked with.
struct MarkSettings {
    std::string text;
    watermark::TextFont font;  // its height is the stamp's, unless `size` says otherwise
    double opacity = 100;      // percent, the colour's alpha folded in
    Placement placement;
    int quality = 90;
    bool qualityGiven = false;  // --quality: lossy formats other than JPEG take it over their estimate
    bool reencode = false;
    bool ignoreOrientation = false;
    bool tagInPlace = false;  // results carry the tag of InPlaceTag.h
    uint64_t maxPixels = 250'000'000;
    bool stripGps = false;
    bool preserveTime = false;  // the result gets the source's times
    TextSize size;
    watermark::Align align = watermark::Align::Left;
    Length outline;  // pixels, or percent of the character height
    rtl::TColor outlineColor = rtl::clBlack;
    double outlineAlpha = 1;
    // White or black ink for each picture, whichever contrasts more with
    // the pixels under the text, and the other for the outline; MarkBmp and
    // MarkFileImage choose, MarkJpeg and MarkJpegBlocks draw the colours set.
    bool autoColour = false;
};

// The options' settings: the alignment as asked, or the gravity column's.
MarkSettings SettingsOf(const MarkOptions& options);

// Refuses a picture of width x height pixels when that is more than
// maxPixels: rtl::Exception "The picture is 30000 x 20000 pixels (600
// million), more than --max-pixels allows (250 million)".
void CheckPixelCount(int width, int height, uint64_t maxPixels);

}  // namespace cli
