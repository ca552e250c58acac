// Marking one picture: a JPEG streamed in bands of MCU rows (decoded and
// drawn on one thread, encoded on another) with its segments and orientation
// kept, a BMP drawn whole; both with the window's drawing and writers.
#pragma once

#include "Interruption.h"
#include "MarkJobs.h"
#include "MarkOptions.h"
#include "picture/JpegCodec.h"
#include "picture/Orientation.h"
#include "watermark/PlacedText.h"
#include "watermark/TextDraw.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cli {

// What every picture of a run is marked with.
struct MarkSettings {
    std::string text;
    watermark::TextFont font;  // its height is the stamp's, unless `size` says otherwise
    double opacity = 100;      // percent, the colour's alpha folded in
    Placement placement;
    int quality = 90;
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

// The top-left corner of the text's character cell in the picture as shown.
// The top-left corner of the text's block of character cells in the picture
// as shown, margins in percent taken of its shorter edge.
picture::PixelPoint PlaceText(const Placement& placement, int shownWidth, int shownHeight,
                              const watermark::TextCell& cell);

// The settings' font at the size they ask for on a picture shown as
// shownWidth x shownHeight.
watermark::TextFont FontOn(const MarkSettings& settings, int shownWidth, int shownHeight);

// Where the text lies on a picture: the top-left of its block of character
// cells in the picture as shown, on a raster stored as storedWidth x
// storedHeight and shown after `orientation`, in the font sized for it.
struct TextPlace {
    picture::PixelPoint at;
    int storedWidth = 0, storedHeight = 0;
    picture::Orientation orientation = picture::Orientation::Normal;
    watermark::TextFont font;
};

// Where the settings put the text on such a raster; nothing is refused.
TextPlace LocateText(int storedWidth, int storedHeight, picture::Orientation orientation, const MarkSettings& settings);

// The text sized and placed as the settings ask on a raster stored as
// storedWidth x storedHeight and shown after `orientation`. Throws
// rtl::Exception when the text would draw nothing (a transparent one draws
// nothing anyway, and is taken).
watermark::PlacedText PlaceOn(int storedWidth, int storedHeight, picture::Orientation orientation,
                              const MarkSettings& settings);

// The source's segments that go into the result, in order. A result is
// always three-component YCbCr, so the segments that describe another
// encoding are left out: an Adobe segment whose transform is not YCbCr
// (read by decoders as RGB or CMYK data), and the ICC profile of a
// greyscale or four-component source (a profile of the wrong colour space).
std::vector<picture::JpegSegment> CarriedSegments(const std::vector<picture::JpegSegment>& segments,
                                                  int components);

// The marked JPEG, handed to `sink` in pieces as it is encoded (held until
// its end when an MPF index must be set). Whatever follows the source's
// primary image comes after it byte for byte; the EXIF thumbnail is marked
// too (see SegmentEditor). `threads` is
// 2 to encode on a second thread, 1 to do everything on the calling thread.
// Throws the decoder's, the encoder's and the sink's failures, and
// rtl::Exception when the text lies wholly outside the picture or the
// picture has more pixels than settings.maxPixels; nothing has reached the
// sink when the picture or the text is refused.
void MarkJpeg(const picture::JpegByteSource& source, const MarkSettings& settings, int threads,
              const picture::ByteSink& sink);

// The marked JPEG with only the blocks under the text coded again, with the
// source's own tables and scans; every other block and every segment is
// kept as it was, but for the edits MarkJpeg makes. Throws what MarkJpeg throws.
void MarkJpegBlocks(std::span<const uint8_t> source, const MarkSettings& settings, const picture::ByteSink& sink);

// The marked BMP file image of a BMP file image. Throws what MarkJpeg
// throws, and the BMP reader's failures.
std::vector<uint8_t> MarkBmp(std::span<const uint8_t> file, const MarkSettings& settings);

// A result's folder that cannot be made or written: every other result that
// goes there would fail the same way.
class OutputFolderError : public rtl::Exception {
public:
    using Exception::Exception;
};

// The marked picture of a whole file image, of the kind given, handed to
// `sink` (the JPEG path as the settings choose; a JPEG whose ink is chosen
// automatically is decoded once more to look under the text). Throws what MarkJpeg and
// MarkBmp throw, and rtl::Exception for an empty file.
void MarkFileImage(std::span<const uint8_t> file, PictureKind kind, const MarkSettings& settings, int threads,
                   const picture::ByteSink& sink);

// Reads the job's input, marks it and writes the result with the safe
// replace, so that a failure never leaves a partial file. Throws
// rtl::Exception (or std::bad_alloc) carrying the message for the user,
// OutputFolderError when the result's folder is at fault, and Abandoned
// when `stop` is requested before the result is complete.
void MarkPicture(const MarkJob& job, const MarkSettings& settings, int threads, const RunStop* stop = nullptr);

}  // namespace cli
