// Marking one picture: a JPEG streamed in bands of MCU rows (decoded and
// drawn on one thread, encoded on another) with its segments and orientation
// kept, a BMP drawn whole, both with the window's drawing and writers; the
// other formats read and written by their own libraries, drawn by the same code.
#pragma once

#include "Interruption.h"
#include "MarkJobs.h"
#include "MarkOptions.h"
#include "MarkSettings.h"
#include "Placing.h"
#include "picture/JpegCodec.h"
#include "picture/Orientation.h"
#include "picture/RasterFile.h"
#include "watermark/PlacedText.h"
#include "watermark/TextDraw.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cli {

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

// The marked file of a picture in a format kept by its own library (see
// picture/RasterFile.h): the size checked against settings.maxPixels from the
// header before anything is decoded, the text drawn where it reads upright
// on the picture as shown by the drawing code of BMP and JPEG, and the file
// written in the source's format with what the format keeps. Throws the
// format's failures and what MarkBmp throws; nothing reaches the sink then.
void MarkRasterFile(std::span<const uint8_t> file, const picture::RasterFormat& format, const MarkSettings& settings,
                    const picture::ByteSink& sink);

// A result's folder that cannot be made or written: every other result that
// goes there would fail the same way.
class OutputFolderError : public rtl::Exception {
public:
    using Exception::Exception;
};

// The marked picture of a whole file image, of the kind given, handed to
// `sink` (the JPEG path as the settings choose; a JPEG whose ink is chosen
// automatically is decoded once more to look under the text). Throws what MarkJpeg,
// MarkBmp and MarkRasterFile throw, and rtl::Exception for an empty file.
void MarkFileImage(std::span<const uint8_t> file, PictureKind kind, const MarkSettings& settings, int threads,
                   const picture::ByteSink& sink);

// Reads the job's input, marks it and writes the result with the safe
// replace, so that a failure never leaves a partial file. Returns, for a
// picture written by its format's own library (whose compression is not the
// source's), the result's size against the source's for --verbose:
// "PNG 12.6 kB, the source 10.2 kB"; nothing for JPEG and BMP. Throws
// rtl::Exception (or std::bad_alloc) carrying the message for the user,
// OutputFolderError when the result's folder is at fault, and Abandoned
// when `stop` is requested before the result is complete.
std::string MarkPicture(const MarkJob& job, const MarkSettings& settings, int threads, const RunStop* stop = nullptr);

}  // namespace cli
